import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { Console, PILLAR_VIEWS } from '../src/app/Console';
import { FundingDialog } from '../src/funding';
import { TX_POLL_LIMIT, TX_POLL_MS } from '../src/funding/useFundingFlow';
import { spendRecord } from '../src/funding/spendRecord';
import { funds } from '../src/funding/funds';
import { faucetClaim } from '../src/funding/faucetClaim';
import { pageWallet } from '../src/funding/wallet';
import {
  WALLET,
  chainInfo,
  commandError,
  faucetResult,
  sessionStatusResponse,
  spendingCapSessionResponse,
} from '../../tests/support/console-records.mjs';
import { advance } from './support/timers';
import { installFakeNative } from './support/fakeNative';
import { settlePageWallet } from './support/wallet';
import { clickTwiceBeforeRedraw } from './support/clicks';

const FAUCET_TX = `0x${'f'.repeat(64)}`;
const APPROVE_TX = `0x${'a'.repeat(64)}`;
const DEPOSIT_TX = `0x${'d'.repeat(64)}`;
const TOKENS = (n: string) => `${n}000000000000000000`;
const MAINNET = chainInfo({ chainId: 42161, chainName: 'Arbitrum One', isMainnet: true });

// Each test walks a whole flow through many renders; a busy machine must not fail it on the clock.
vi.setConfig({ testTimeout: 30_000 });

let fake: ReturnType<typeof installFakeNative>;
let onFunded: ReturnType<typeof vi.fn<() => void>>;
let onClose: ReturnType<typeof vi.fn<() => void>>;
/** Statuses `chain_tx_status` answers per hash, in order; the last one repeats; "throw" rejects the query. */
let statuses: Record<string, string[]>;

/** A view that opens its own dialog, as the chat credit panel and the Settings wallet card each do. */
function Opener({ name = 'open funding', initiallyOpen = true }: { name?: string; initiallyOpen?: boolean }) {
  const [open, setOpen] = useState(initiallyOpen);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        {name}
      </button>
      <FundingDialog
        open={open}
        onClose={() => {
          onClose();
          setOpen(false);
        }}
        onFunded={onFunded}
      />
    </>
  );
}

beforeEach(() => {
  vi.useFakeTimers();
  settlePageWallet();
  fake = installFakeNative();
  onFunded = vi.fn<() => void>();
  onClose = vi.fn<() => void>();
  statuses = {};
  fake
    .reply('chain_info', chainInfo())
    .reply('wallet_status', { hasKey: true, address: WALLET, sessionState: { state: 'active' } })
    .reply('chain_token_balance', { wei: TOKENS('250') })
    .reply('gateway_request_faucet', faucetResult({ velm_tx: FAUCET_TX }))
    .reply('chain_approve', { txHash: APPROVE_TX })
    .reply('chain_deposit', { txHash: DEPOSIT_TX })
    .reply('wallet_sign_spending_cap', spendingCapSessionResponse())
    .reply('gateway_get_session_status', sessionStatusResponse())
    .on('chain_tx_status', ({ txHash }) => {
      const queue = statuses[txHash] ?? ['success'];
      const status = queue.length > 1 ? queue.shift() : queue[0];
      if (status === 'throw') throw commandError('unreachable', 'rpc unreachable: connection refused');
      return { status };
    });
});

afterEach(() => {
  cleanup();
  // The record lives as long as the page; each test starts with none of its spends.
  spendRecord.clear();
  funds.clear();
  faucetClaim.clear();
  fake.uninstall();
  vi.useRealTimers();
});

const settle = () => advance(0);
const button = (name: string) => screen.getByRole('button', { name });
const click = async (name: string) => {
  await act(async () => {
    fireEvent.click(button(name));
  });
  await settle();
};
const type = async (label: string, value: string) => {
  await act(async () => {
    fireEvent.input(screen.getByLabelText(label), { target: { value } });
  });
};
const escape = async () => {
  await act(async () => {
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
  });
  await settle();
};
const banner = () => screen.queryByRole('alert')?.textContent ?? null;
const currentStep = () => document.querySelector('[aria-current="step"]')?.textContent;
const dialogOpen = () => document.querySelector('dialog') !== null;
const text = (t: string) => screen.queryByText(t, { exact: true });
const input = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const lineStatus = (label: string) =>
  screen.getByText(label, { selector: '.fund-tx-label' }).closest('li')?.dataset.status;
const card = (title: string) => screen.getByRole('region', { name: title }).dataset.state;
const queriesOf = (hash: string) => fake.callsOf('chain_tx_status').filter((a) => a.txHash === hash).length;

async function openDialog() {
  render(<Opener />);
  await settle();
}

/** Another wallet's address, for the key replaced under the dialog. */
const OTHER = '0x2222222222222222222222222222222222222222';

/**
 * Skips step 1 and sends approve + deposit, then leaves the opening
 * ("abandon") while the first call of `command` is held; resolves with it.
 */
async function abandonWhileOut(command = 'chain_deposit') {
  const held = fake.hold(command);
  await openDialog();
  await click('skip');
  await click('approve + deposit');
  const call = await held.next();
  await escape();
  await escape();
  return call;
}

/** The key is replaced by `address`: the page's wallet is that one now, with no tokens. */
function replaceWallet(address: string) {
  pageWallet.changing();
  pageWallet.note(address);
  fake.reply('wallet_status', { hasKey: true, address, sessionState: { state: 'active' } });
  fake.reply('chain_token_balance', { wei: '0' });
}

/** Balance positive, step 1 skipped, approve and deposit settled at once: the spending-cap step. */
async function reachStepThree() {
  await openDialog();
  await click('skip');
  await click('approve + deposit');
  await settle();
  expect(currentStep()).toBe('3');
}

describe('funding dialog on the testnet', () => {
  it('claims, approves, deposits and signs; onFunded once; a reopening starts over', async () => {
    let balances = [TOKENS('0'), TOKENS('100')];
    fake.on('chain_token_balance', () => ({ wei: balances.shift() ?? TOKENS('100') }));
    statuses[APPROVE_TX] = ['pending', 'success'];
    statuses[DEPOSIT_TX] = ['pending', 'pending', 'success'];
    await openDialog();

    expect(text('faucet · testnet VELM')).not.toBeNull();
    expect(text('testnet $VELM · no real value')).not.toBeNull();
    expect((screen.getByLabelText('Wallet address') as HTMLInputElement).value).toBe(WALLET);
    expect(text('0 VELM')).not.toBeNull();
    expect(screen.queryByRole('button', { name: 'skip' })).toBeNull();
    expect(currentStep()).toBe('1');

    await click('claim from faucet');
    expect(fake.callsOf('gateway_request_faucet')).toEqual([{ address: WALLET }]);
    expect(text('100 VELM')).not.toBeNull();
    expect(text('velm_tx')).not.toBeNull();
    expect(currentStep()).toBe('2');

    await click('approve + deposit');
    expect(fake.callsOf('chain_approve')).toEqual([{ amountWeiDecimal: TOKENS('100'), confirmMainnet: false }]);
    expect(button('approving…')).toBeTruthy();
    expect(text('pending')).not.toBeNull();
    await advance(TX_POLL_MS);
    expect(fake.callsOf('chain_deposit')).toEqual([{ amountWeiDecimal: TOKENS('100'), confirmMainnet: false }]);
    expect(button('depositing…')).toBeTruthy();
    await advance(2 * TX_POLL_MS);
    expect(currentStep()).toBe('3');
    expect(document.querySelectorAll('[data-status="success"]')).toHaveLength(3);

    await click('sign spending cap');
    expect(fake.callsOf('wallet_sign_spending_cap')).toEqual([
      { maxSpendWeiDecimalString: TOKENS('500'), durationHours: 24 },
    ]);
    expect(onFunded).toHaveBeenCalledTimes(1);
    expect(screen.getByTitle('3 VELM').textContent).toBe('3 VELM');
    expect(screen.getByTitle('2.98 VELM')).toBeTruthy();
    await click('sign spending cap');
    expect(fake.callsOf('wallet_sign_spending_cap')).toHaveLength(2);
    expect(onFunded).toHaveBeenCalledTimes(1);

    await click('finish');
    expect(dialogOpen()).toBe(false);
    await click('open funding');
    expect(currentStep()).toBe('1');
    expect((screen.getByLabelText('Deposit amount in VELM') as HTMLInputElement).value).toBe('100');
    expect((screen.getByLabelText('Max spend in VELM') as HTMLInputElement).value).toBe('500');
    expect((screen.getByLabelText('Cap duration in hours') as HTMLInputElement).value).toBe('24');
    expect(text('velm_tx')).toBeNull();
  });

  // An approve or a deposit is done only when its receipt says so: a line whose
  // poll ran out, or whose status query failed, holds the flow where it is.
  it.each([
    ['approve', 'its 30 queries run out', APPROVE_TX, Array<string>(TX_POLL_LIMIT).fill('pending'), TX_POLL_LIMIT],
    ['approve', 'a status query fails', APPROVE_TX, ['pending', 'throw'], 2],
    ['deposit', 'its 30 queries run out', DEPOSIT_TX, Array<string>(TX_POLL_LIMIT).fill('pending'), TX_POLL_LIMIT],
    ['deposit', 'a status query fails', DEPOSIT_TX, ['throw'], 1],
  ])('holds at a pending %s line when %s; "check again" goes on once it succeeds', async (label, _how, hash, answers, n) => {
    statuses[hash] = [...answers, 'pending'];
    await openDialog();
    await click('skip');
    await click('approve + deposit');
    await advance(2 * TX_POLL_LIMIT * TX_POLL_MS);
    expect(queriesOf(hash)).toBe(n);
    expect(banner()).toBe('still pending — check again');
    expect(lineStatus(label)).toBe('pending');
    expect(fake.callsOf('chain_deposit')).toHaveLength(label === 'approve' ? 0 : 1);
    expect(card('approve + deposit')).toBe('active');
    expect(card('spending cap · no gas')).toBe('locked');
    await click('Go to step 3');
    expect(currentStep()).toBe('2');
    // Nothing is busy: closing needs no prompt; a deposit that may still land
    // cannot be sent a second time, and a held approve keeps the amount it carries.
    expect(input('Deposit amount in VELM').disabled).toBe(label === 'approve');
    expect(input('Deposit amount in VELM').value).toBe('100');
    expect((button('approve + deposit') as HTMLButtonElement).disabled).toBe(label === 'deposit');

    statuses[hash] = ['pending', 'success'];
    await click('check again');
    expect(banner()).toBeNull();
    expect(button(label === 'approve' ? 'approving…' : 'depositing…')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'check again' })).toBeNull();
    await advance(2 * TX_POLL_MS);
    expect(currentStep()).toBe('3');
    expect(card('approve + deposit')).toBe('done');
    expect(lineStatus('approve')).toBe('success');
    expect(lineStatus('deposit')).toBe('success');
    expect(fake.callsOf('chain_approve')).toHaveLength(1);
    expect(fake.callsOf('chain_deposit')).toEqual([{ amountWeiDecimal: TOKENS('100'), confirmMainnet: false }]);
  });

  it('"check again" asks another 30 times, and a line that fails then stops the flow', async () => {
    statuses[APPROVE_TX] = ['pending'];
    await openDialog();
    await click('skip');
    await click('approve + deposit');
    await advance(TX_POLL_LIMIT * TX_POLL_MS);
    expect(queriesOf(APPROVE_TX)).toBe(TX_POLL_LIMIT);
    await click('check again');
    await advance(2 * TX_POLL_LIMIT * TX_POLL_MS);
    expect(queriesOf(APPROVE_TX)).toBe(2 * TX_POLL_LIMIT);
    expect(banner()).toBe('still pending — check again');
    expect(fake.callsOf('chain_deposit')).toHaveLength(0);

    statuses[APPROVE_TX] = ['failed'];
    await click('check again');
    expect(banner()).toBe(`approve transaction failed on-chain (${APPROVE_TX})`);
    expect(screen.queryByRole('button', { name: 'check again' })).toBeNull();
    expect(fake.callsOf('chain_deposit')).toHaveLength(0);
    expect(currentStep()).toBe('2');
  });

  it('a status reply that comes after the dialog closed changes nothing and starts no deposit', async () => {
    const query = await abandonWhileOut('chain_tx_status');
    expect(dialogOpen()).toBe(false);
    query.resolve({ status: 'success' });
    await advance(TX_POLL_MS);
    expect(fake.callsOf('chain_deposit')).toHaveLength(0);
  });

  it.each([
    ['approve', APPROVE_TX, 0],
    ['deposit', DEPOSIT_TX, 1],
  ])('stops when the %s transaction failed on-chain', async (label, hash, deposits) => {
    statuses[hash] = ['failed'];
    await openDialog();
    await click('skip');
    await click('approve + deposit');
    await settle();
    expect(banner()).toBe(`${label} transaction failed on-chain (${hash})`);
    expect(fake.callsOf('chain_deposit')).toHaveLength(deposits);
    expect(button('approve + deposit')).toBeTruthy();
    expect(currentStep()).toBe('2');
  });

  it.each([
    ['success', { line: 'success', banner: null, step: '3', card2: 'done', card3: 'active' }],
    ['failed', { line: 'failed', banner: `deposit transaction failed on-chain (${DEPOSIT_TX})`, step: '2', card2: 'active', card3: 'locked' }],
  ])('a deposit rejected once broadcast and then settled "%s" shows how it ended', async (status, shown) => {
    const lost = `failed while waiting for receipt: server returned an error response: error code -32000: node is syncing (transaction ${DEPOSIT_TX} was broadcast)`;
    fake.reject('chain_deposit', commandError('unreachable', lost));
    statuses[DEPOSIT_TX] = ['pending', status];
    await openDialog();
    await click('skip');
    await click('approve + deposit');
    expect(fake.callsOf('chain_deposit')).toHaveLength(1);
    expect(banner()).toBe(lost);
    expect(lineStatus('deposit')).toBe('pending');
    // The record's next query finds the receipt; the dialog follows it, though its own flow ended in the rejection.
    await advance(TX_POLL_MS);
    expect({
      line: lineStatus('deposit'),
      banner: banner(),
      step: currentStep(),
      card2: card('approve + deposit'),
      card3: card('spending cap · no gas'),
    }).toEqual(shown);
    if (status === 'success') {
      await click('sign spending cap');
      expect(fake.callsOf('wallet_sign_spending_cap')).toHaveLength(1);
    }
    expect(fake.callsOf('chain_deposit')).toHaveLength(1);
  });

  it('switches to self-funding when the faucet answers that it is off', async () => {
    fake.reject('gateway_request_faucet', commandError('not_found', 'The faucet is not enabled on this gateway.'));
    await openDialog();
    await click('claim from faucet');
    expect(banner()).toBe('This gateway has no faucet (mainnet). Fund the wallet yourself, then continue.');
    expect(text('fund wallet · self-funding')).not.toBeNull();
    expect(button('continue')).toBeTruthy();
  });

  it('shows any other faucet rejection as it is and stays on the faucet', async () => {
    const refused = 'Faucet rate limit reached — try again later (one claim per address).';
    fake.reject('gateway_request_faucet', commandError('faucet_refused', refused));
    await openDialog();
    await type('Wallet address', ' not-an-address ');
    await click('claim from faucet');
    expect(banner()).toBe('Enter a valid 0x wallet address.');
    expect(fake.callsOf('gateway_request_faucet')).toHaveLength(0);
    await type('Wallet address', ` ${WALLET} `);
    await click('claim from faucet');
    expect(fake.callsOf('gateway_request_faucet')).toEqual([{ address: WALLET }]);
    expect(banner()).toBe(refused);
    expect(text('faucet · testnet VELM')).not.toBeNull();
  });

  it('shows only the way back with no key', async () => {
    fake.reply('wallet_status', { hasKey: false, sessionState: { state: 'none' } });
    await openDialog();
    expect(text('no wallet key found')).not.toBeNull();
    expect(text('Create or import a wallet first — funding needs your signed key.')).not.toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(fake.callsOf('chain_token_balance')).toHaveLength(0);
    await click('back to wallet setup');
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('a failed wallet read is not taken for a missing key: "read again" probes anew', async () => {
    fake.reject('wallet_status', commandError('internal_error', 'keyring unavailable: locked'));
    await openDialog();
    expect(text('no wallet key found')).toBeNull();
    expect(text('the wallet could not be read — spends wait until it is.')).not.toBeNull();
    expect(text('keyring unavailable: locked')).not.toBeNull();
    expect(fake.callsOf('chain_token_balance')).toHaveLength(0);
    fake.reply('wallet_status', { hasKey: true, address: WALLET, sessionState: { state: 'active' } });
    await click('read again');
    expect(text('the wallet could not be read — spends wait until it is.')).toBeNull();
    expect(input('Wallet address').value).toBe(WALLET);
    expect(fake.callsOf('chain_token_balance')).toHaveLength(1);
    await click('Close');
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('a second click before the dialog redraws claims once and signs once', async () => {
    fake.on('chain_token_balance', () => ({ wei: TOKENS('100') }));
    const faucet = fake.hold('gateway_request_faucet');
    const cap = fake.hold('wallet_sign_spending_cap');
    await openDialog();
    await clickTwiceBeforeRedraw(button('claim from faucet'));
    (await faucet.next()).resolve(faucetResult({ velm_tx: FAUCET_TX }));
    await settle();
    expect(currentStep()).toBe('2');
    await click('approve + deposit');
    await settle();
    expect(currentStep()).toBe('3');
    await clickTwiceBeforeRedraw(button('sign spending cap'));
    (await cap.next()).resolve(spendingCapSessionResponse());
    await settle();
    expect([fake.callsOf('gateway_request_faucet').length, fake.callsOf('wallet_sign_spending_cap').length]).toEqual([1, 1]);
    expect(onFunded).toHaveBeenCalledTimes(1);
    expect(banner()).toBeNull();
  });

  it('moves between steps only as far as they are unlocked, and not while busy', async () => {
    await openDialog();
    await click('Go to step 2');
    await click('Go to step 3');
    expect(currentStep()).toBe('1');
    await click('skip');
    await click('Go to step 3');
    expect(currentStep()).toBe('2');
    await click('Go to step 1');
    expect(currentStep()).toBe('1');
    await click('Go to step 2');
    expect(currentStep()).toBe('2');
    statuses[APPROVE_TX] = ['pending', 'success'];
    await click('approve + deposit');
    expect((button('Go to step 1') as HTMLButtonElement).disabled).toBe(true);
    await advance(TX_POLL_MS);
    await click('Go to step 1');
    await click('Go to step 3');
    expect(currentStep()).toBe('3');
  });
});

describe('funding dialog input checks', () => {
  it.each([
    ['Deposit amount in VELM', 'abc', 'approve + deposit', 'Enter a valid positive amount.'],
    ['Deposit amount in VELM', '0', 'approve + deposit', 'Enter an amount greater than 0.'],
    ['Max spend in VELM', '0', 'sign spending cap', 'Enter an amount greater than 0.'],
    ['Cap duration in hours', '0', 'sign spending cap', 'Duration must be between 1 and 87600 hours.'],
    ['Cap duration in hours', '87601', 'sign spending cap', 'Duration must be between 1 and 87600 hours.'],
    ['Cap duration in hours', '1.5', 'sign spending cap', 'Duration must be a whole number of hours.'],
  ])('%s %j: %s shows %j and sends nothing', async (label, value, action, message) => {
    await reachStepThree();
    const before = fake.calls.length;
    await type(label, value);
    await click(action);
    expect(banner()).toBe(message);
    expect(fake.calls.length).toBe(before);
  });

  it('reads hours with spaces around them', async () => {
    await reachStepThree();
    await type('Cap duration in hours', ' 24 ');
    await click('sign spending cap');
    expect(fake.callsOf('wallet_sign_spending_cap')[0].durationHours).toBe(24);
    expect(banner()).toBeNull();
  });

  it('keeps the key when the balance read fails and says why', async () => {
    fake.reject('chain_token_balance', commandError('unreachable', 'rpc unreachable: connection refused'));
    await openDialog();
    expect(banner()).toBe('rpc unreachable: connection refused');
    expect(text('—')).not.toBeNull();
  });
});

describe('funding dialog mainnet guard', () => {
  const ONE = { wei: TOKENS('2') };
  it.each([
    ['chain 421614', () => fake.reply('chain_info', chainInfo()), 'faucet', null],
    ['chain 42161', () => fake.reply('chain_info', MAINNET), 'self', 'Arbitrum One'],
    ['another chain', () => fake.reply('chain_info', chainInfo({ chainId: 1, chainName: 'chain 1' })), 'self', null],
    ['a failed chain_info', () => fake.reject('chain_info', commandError('unauthorized', 'no wallet key')), 'faucet', 'mainnet'],
  ])('%s', async (_name, script, card1, confirmOn) => {
    script();
    fake.reply('chain_token_balance', ONE);
    await openDialog();
    expect(text(card1 === 'faucet' ? 'faucet · testnet VELM' : 'fund wallet · self-funding')).not.toBeNull();
    await click(card1 === 'faucet' ? 'skip' : 'continue');
    await type('Deposit amount in VELM', '1.5');
    await click('approve + deposit');
    if (confirmOn === null) {
      expect(fake.callsOf('chain_approve')).toEqual([{ amountWeiDecimal: '1500000000000000000', confirmMainnet: false }]);
      return;
    }
    expect(screen.getByRole('alertdialog')).toBeTruthy();
    expect(text('mainnet transaction')).not.toBeNull();
    expect(screen.getByTitle(confirmOn).textContent).toBe(confirmOn);
    expect(screen.getByTitle('approve + deposit')).toBeTruthy();
    expect(screen.getByTitle('1.5 VELM')).toBeTruthy();
    expect(screen.getByTitle('REAL — this is not testnet')).toBeTruthy();
    expect(
      text(`You are about to move real value on ${confirmOn}. Testnet safeguards do not apply here.`),
    ).not.toBeNull();
    await click('cancel');
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(fake.callsOf('chain_approve')).toHaveLength(0);

    await click('approve + deposit');
    await click(`confirm on ${confirmOn}`);
    await settle();
    expect(fake.callsOf('chain_approve')).toEqual([{ amountWeiDecimal: '1500000000000000000', confirmMainnet: true }]);
    expect(fake.callsOf('chain_deposit')).toEqual([{ amountWeiDecimal: '1500000000000000000', confirmMainnet: true }]);

    await click('sign spending cap');
    expect(screen.getByTitle('spending-cap signature')).toBeTruthy();
    expect(fake.callsOf('wallet_sign_spending_cap')).toHaveLength(0);
    await click(`confirm on ${confirmOn}`);
    expect(fake.callsOf('wallet_sign_spending_cap')).toHaveLength(1);
  });

  it.each([
    ['turned mainnet', () => fake.reply('chain_info', MAINNET), 'Arbitrum One'],
    ['cannot be read', () => fake.reject('chain_info', commandError('unreachable', 'rpc unreachable')), 'mainnet'],
  ])('reads the chain again before a spend: one that %s since the opening asks first', async (_how, script, chain) => {
    await openDialog();
    expect(text('testnet $VELM · no real value')).not.toBeNull();
    await click('claim from faucet');
    script();
    await click('approve + deposit');
    expect(screen.getByTitle(chain)).toBeTruthy();
    expect(fake.callsOf('chain_info')).toHaveLength(2);
    expect(fake.callsOf('chain_approve')).toHaveLength(0);
  });

  it('a second click while the chain is read decides once', async () => {
    await openDialog();
    await click('claim from faucet');
    const chain = fake.hold('chain_info');
    const approve = fake.hold('chain_approve');
    await clickTwiceBeforeRedraw(button('approve + deposit'));
    (await chain.next()).resolve(chainInfo());
    await settle();
    (await approve.next()).resolve({ txHash: APPROVE_TX });
    await settle();
    expect(fake.callsOf('chain_info')).toHaveLength(2);
    expect(fake.callsOf('chain_approve')).toHaveLength(1);
  });

  it('sends what the confirmation names, whatever the fields behind it are changed to', async () => {
    fake.reply('chain_info', MAINNET).reply('chain_token_balance', ONE);
    await openDialog();
    expect(text('mainnet $VELM · real value on Arbitrum One')).not.toBeNull();
    await click('continue');
    await click('approve + deposit');
    expect(screen.getByTitle('100 VELM')).toBeTruthy();
    // Everything behind the overlay is inert; an edit that still got there is not what is sent.
    expect(input('Deposit amount in VELM').closest('[inert]')).not.toBeNull();
    expect(button('Close').closest('[inert]')).not.toBeNull();
    expect(button('confirm on Arbitrum One').closest('[inert]')).toBeNull();
    await type('Deposit amount in VELM', '10000');
    const approve = fake.hold('chain_approve');
    await click('confirm on Arbitrum One');
    expect(screen.queryByRole('alertdialog')).toBeNull();
    const call = await approve.next();
    expect(call.args).toEqual({ amountWeiDecimal: TOKENS('100'), confirmMainnet: true });
    // While the spend runs, no input takes a change.
    for (const label of ['Deposit amount in VELM', 'Max spend in VELM', 'Cap duration in hours']) {
      expect(input(label).disabled).toBe(true);
    }
    call.resolve({ txHash: APPROVE_TX });
    await advance(TX_POLL_MS);
    expect(fake.callsOf('chain_deposit')).toEqual([{ amountWeiDecimal: TOKENS('100'), confirmMainnet: true }]);
    expect(currentStep()).toBe('3');
    expect(input('Deposit amount in VELM').closest('[inert]')).toBeNull();

    await type('Max spend in VELM', '2.5');
    await type('Cap duration in hours', '48');
    await click('sign spending cap');
    expect(screen.getByTitle('2.5 VELM')).toBeTruthy();
    await type('Max spend in VELM', '9999');
    await type('Cap duration in hours', 'abc');
    await click('confirm on Arbitrum One');
    expect(fake.callsOf('wallet_sign_spending_cap')).toEqual([
      { maxSpendWeiDecimalString: '2500000000000000000', durationHours: 48 },
    ]);
  });

  it('without a positive balance, self-funding cannot continue', async () => {
    fake.reply('chain_info', MAINNET).reply('chain_token_balance', { wei: '0' });
    await openDialog();
    expect((button('continue') as HTMLButtonElement).disabled).toBe(true);
    expect(text('wallet balance must be positive to continue')).not.toBeNull();
  });
});

describe('closing the funding dialog', () => {
  it('asks while a transaction is in flight; a second request abandons and late results change nothing', async () => {
    const approve = fake.hold('chain_approve');
    await openDialog();
    await click('skip');
    await click('approve + deposit');
    await escape();
    expect(text('transaction in flight')).not.toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    await click('stay');
    expect(text('transaction in flight')).toBeNull();
    await click('Close');
    expect(text('transaction in flight')).not.toBeNull();
    await escape();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(dialogOpen()).toBe(false);
    (await approve.next()).resolve({ txHash: APPROVE_TX });
    await advance(TX_POLL_MS);
    // The page's record takes the late reply and follows the approve; the abandoned flow sends no deposit.
    expect(fake.callsOf('chain_tx_status')).toEqual([{ txHash: APPROVE_TX }]);
    expect(fake.callsOf('chain_deposit')).toHaveLength(0);
  });

  it('closes at once when nothing is busy, by Escape and by the backdrop', async () => {
    await openDialog();
    await escape();
    expect(onClose).toHaveBeenCalledTimes(1);
    await click('open funding');
    await act(async () => {
      fireEvent.click(screen.getByTestId('fund-backdrop'));
    });
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});

const disabled = (name: string) => (button(name) as HTMLButtonElement).disabled;
const STILL = 'still pending — check again';

/** Skip, approve + deposit; the deposit's receipt is not seen within its 30 queries. */
async function stallDeposit() {
  statuses[DEPOSIT_TX] = ['pending'];
  await click('skip');
  await click('approve + deposit');
  await advance(TX_POLL_LIMIT * TX_POLL_MS);
  expect(banner()).toBe(STILL);
  expect(fake.callsOf('chain_deposit')).toHaveLength(1);
}

/** What card 2 shows of a deposit: its line's status and hash, the banner and whether it can be sent. */
const depositView = () => ({
  line: lineStatus('deposit'),
  hash: screen.getByText('deposit', { selector: '.fund-tx-label' }).closest('li')?.querySelector('.fund-tx-hash')?.getAttribute('title') ?? null,
  banner: banner(),
  send: disabled('approve + deposit') ? 'disabled' : 'enabled',
});

describe('a deposit that may still land', () => {
  it.each([
    ['Escape', () => escape()],
    ['✕', () => click('Close')],
  ])('closed by %s during a stall and opened again: it shows, and nothing sends it twice', async (_how, close) => {
    await openDialog();
    await stallDeposit();
    // Nothing is busy: the dialog closes at once.
    await close();
    expect(dialogOpen()).toBe(false);
    await click('open funding');
    // Everything else starts over; card 2 holds the deposit before step 1 is even done.
    expect(currentStep()).toBe('1');
    expect(input('Deposit amount in VELM').value).toBe('100');
    expect(card('approve + deposit')).toBe('active');
    expect(depositView()).toEqual({ line: 'pending', hash: DEPOSIT_TX, banner: STILL, send: 'disabled' });
    expect(text('approve')).toBeNull();
    await click('skip');
    expect(disabled('approve + deposit')).toBe(true);
    await click('approve + deposit');
    await advance(TX_POLL_MS);
    expect([fake.callsOf('chain_approve').length, fake.callsOf('chain_deposit').length]).toEqual([1, 1]);

    // "check again" asks anew; once it lands this opening, which did not send it, goes on to the cap.
    statuses[DEPOSIT_TX] = ['pending', 'success'];
    await click('check again');
    expect(button('depositing…')).toBeTruthy();
    await advance(TX_POLL_MS);
    expect(queriesOf(DEPOSIT_TX)).toBe(TX_POLL_LIMIT + 2);
    expect(banner()).toBeNull();
    expect(lineStatus('deposit')).toBe('success');
    expect(currentStep()).toBe('3');
    expect([card('approve + deposit'), card('spending cap · no gas')]).toEqual(['done', 'active']);
    await click('sign spending cap');
    expect(fake.callsOf('wallet_sign_spending_cap')).toHaveLength(1);
    expect(onFunded).toHaveBeenCalledTimes(1);
    expect(fake.callsOf('chain_deposit')).toHaveLength(1);
  });

  it('with an empty wallet "check again" is still reachable, and the landed deposit opens the cap', async () => {
    await openDialog();
    await stallDeposit();
    await escape();
    fake.reply('chain_token_balance', { wei: '0' });
    await click('open funding');
    expect(screen.queryByRole('button', { name: 'skip' })).toBeNull();
    expect(card('approve + deposit')).toBe('active');
    expect(button('check again').closest('[inert]')).toBeNull();
    statuses[DEPOSIT_TX] = ['success'];
    await click('check again');
    expect(banner()).toBeNull();
    expect([card('approve + deposit'), card('spending cap · no gas')]).toEqual(['done', 'active']);
  });

  it('abandoned while the deposit command is out: the reopened dialog holds it, and the late reply reaches it', async () => {
    const deposit = fake.hold('chain_deposit');
    statuses[DEPOSIT_TX] = ['pending'];
    await openDialog();
    await click('skip');
    await click('approve + deposit');
    const call = await deposit.next();
    await escape();
    await escape();
    expect(onClose).toHaveBeenCalledTimes(1);

    await click('open funding');
    await click('skip');
    // Sent and unanswered: awaiting its receipt, with no hash yet and nothing to forget.
    expect(depositView()).toEqual({ line: 'pending', hash: null, banner: STILL, send: 'disabled' });
    expect(disabled('forget this transaction')).toBe(true);
    await click('approve + deposit');
    await click('check again');
    expect(depositView()).toEqual({ line: 'pending', hash: null, banner: STILL, send: 'disabled' });
    expect([fake.callsOf('chain_approve').length, fake.callsOf('chain_deposit').length]).toEqual([1, 1]);

    call.resolve({ txHash: DEPOSIT_TX });
    await settle();
    expect(depositView()).toEqual({ line: 'pending', hash: DEPOSIT_TX, banner: STILL, send: 'disabled' });
    expect(queriesOf(DEPOSIT_TX)).toBe(1);
    expect(fake.callsOf('chain_deposit')).toHaveLength(1);
  });

  it.each([
    ['names the hash it broadcast', `failed while waiting for receipt: server returned an error response: error code -32000: node is syncing (transaction ${DEPOSIT_TX} was broadcast)`, 'disabled'],
    ['may have broadcast it', `failed to broadcast transaction: operation timed out (transaction ${DEPOSIT_TX} may have been broadcast)`, 'disabled'],
    ['names no hash', 'failed to broadcast transaction: insufficient funds for gas', 'enabled'],
  ])('a deposit rejection that %s', async (_name, message, send) => {
    fake.reject('chain_deposit', commandError('unreachable', message));
    statuses[DEPOSIT_TX] = ['pending'];
    await openDialog();
    await click('skip');
    await click('approve + deposit');
    expect(banner()).toBe(message);
    expect(disabled('approve + deposit')).toBe(send === 'disabled');
    if (send === 'enabled') {
      expect(screen.queryByText('deposit', { selector: '.fund-tx-label' })).toBeNull();
      return;
    }
    // Held by the record in this very opening: shown, polled, and never sent again.
    expect(depositView()).toEqual({ line: 'pending', hash: DEPOSIT_TX, banner: message, send: 'disabled' });
    await click('approve + deposit');
    expect(fake.callsOf('chain_deposit')).toHaveLength(1);
    expect(queriesOf(DEPOSIT_TX)).toBe(1);

    // This opening sent it: once its receipt says so, the flow goes on to the cap.
    await advance(TX_POLL_LIMIT * TX_POLL_MS);
    statuses[DEPOSIT_TX] = ['success'];
    await click('check again');
    expect(currentStep()).toBe('3');
    expect(card('approve + deposit')).toBe('done');
    expect(banner()).toBeNull();
  });

  it('a deposit from the chat dialog blocks the Settings dialog, and the other way round', async () => {
    statuses[DEPOSIT_TX] = ['pending'];
    render(
      <>
        <Opener name="chat credit" initiallyOpen={false} />
        <Opener name="settings wallet" initiallyOpen={false} />
      </>,
    );
    await click('chat credit');
    await stallDeposit();
    await click('Close');
    await click('settings wallet');
    await click('skip');
    expect(depositView()).toEqual({ line: 'pending', hash: DEPOSIT_TX, banner: STILL, send: 'disabled' });
    statuses[DEPOSIT_TX] = ['success'];
    await click('check again');
    expect([currentStep(), card('spending cap · no gas')]).toEqual(['3', 'active']);
    expect(disabled('approve + deposit')).toBe(false);

    // Now Settings sends one that stalls; the chat dialog holds it in turn.
    const second = `0x${'e'.repeat(64)}`;
    fake.reply('chain_deposit', { txHash: second });
    statuses[second] = ['pending'];
    await click('approve + deposit');
    await advance(TX_POLL_LIMIT * TX_POLL_MS);
    await click('Close');
    await click('chat credit');
    await click('skip');
    expect(depositView()).toEqual({ line: 'pending', hash: second, banner: STILL, send: 'disabled' });
    await click('approve + deposit');
    expect(fake.callsOf('chain_deposit')).toHaveLength(2);
  });

  it.each([
    ['success', { line: 'success', banner: null, step: '3', card3: 'active' }],
    ['failed', { line: 'failed', banner: `deposit transaction failed on-chain (${DEPOSIT_TX})`, step: '1', card3: 'locked' }],
  ])('a deposit the chat dialog left while the record still asks, settled "%s" under the Settings dialog', async (status, shown) => {
    statuses[DEPOSIT_TX] = ['pending', 'pending', status];
    render(
      <>
        <Opener name="chat credit" initiallyOpen={false} />
        <Opener name="settings wallet" initiallyOpen={false} />
      </>,
    );
    await click('chat credit');
    await click('skip');
    await click('approve + deposit');
    // Abandoned while its round runs: the record asks on by itself.
    await escape();
    await escape();
    await click('settings wallet');
    expect(lineStatus('deposit')).toBe('pending');
    await advance(2 * TX_POLL_MS);
    expect({
      line: lineStatus('deposit'),
      banner: banner(),
      step: currentStep(),
      card3: card('spending cap · no gas'),
    }).toEqual(shown);
    expect(disabled('approve + deposit')).toBe(false);
    expect(fake.callsOf('chain_deposit')).toHaveLength(1);
  });

  it('"forget this transaction" asks first: "cancel" keeps it, "forget" frees the button', async () => {
    await openDialog();
    statuses[DEPOSIT_TX] = ['pending'];
    await click('skip');
    await click('approve + deposit');
    // Not while the record is asking about it.
    expect(screen.queryByRole('button', { name: 'forget this transaction' })).toBeNull();
    await advance(TX_POLL_LIMIT * TX_POLL_MS);
    await click('forget this transaction');
    const question = screen.getByRole('alertdialog', { name: 'forget this transaction' });
    expect(question.textContent).toContain(
      'forget this transaction? only if you are sure it will not land — sending again may spend twice.',
    );
    expect(document.activeElement).toBe(button('cancel'));
    await click('cancel');
    expect(document.activeElement).toBe(button('forget this transaction'));
    expect(depositView()).toEqual({ line: 'pending', hash: DEPOSIT_TX, banner: STILL, send: 'disabled' });

    await click('forget this transaction');
    await click('forget');
    expect(banner()).toBeNull();
    expect(screen.queryByText('deposit', { selector: '.fund-tx-label' })).toBeNull();
    expect(disabled('approve + deposit')).toBe(false);
    // The focus stays in the dialog, not on the page's body.
    expect(document.activeElement).toBe(document.querySelector('.fund-panel'));
    // At the user's word: a second deposit may now go out.
    statuses[DEPOSIT_TX] = ['success'];
    await click('approve + deposit');
    expect(fake.callsOf('chain_deposit')).toHaveLength(2);
    expect(currentStep()).toBe('3');
  });
});

const NO_FAUCET = 'This gateway has no faucet (mainnet). Fund the wallet yourself, then continue.';
const RATE_LIMITED = 'Faucet rate limit reached — try again later (one claim per address).';

/** What card 1 shows of the faucet claim, with the banner and the step in view. */
const claimView = () => {
  const claim = screen.queryByRole('button', { name: /^(claim from faucet|claiming…)$/ }) as HTMLButtonElement | null;
  return {
    card1: (document.querySelector('.fund-card') as HTMLElement | null)?.dataset.state,
    faucet: text('faucet · testnet VELM') !== null ? 'offered' : 'self-funding',
    velm: screen.queryByText('velm_tx', { selector: '.fund-tx-label' }) ? lineStatus('velm_tx') : null,
    claim: claim ? `${claim.textContent?.trim()}${claim.disabled ? ' (disabled)' : ''}` : null,
    banner: banner(),
    step: currentStep(),
  };
};

const STARTED_OVER = { card1: 'active', faucet: 'offered', velm: null, claim: 'claim from faucet', banner: null, step: '1' };
const UNDER_WAY = { ...STARTED_OVER, claim: 'claiming… (disabled)' };

/** The chat credit panel's and the Settings wallet card's dialogs, both closed. */
async function twoViews() {
  render(
    <>
      <Opener name="chat credit" initiallyOpen={false} />
      <Opener name="settings wallet" initiallyOpen={false} />
    </>,
  );
  await settle();
}

/** The chat dialog claims for `address` and is abandoned while the claim is out; the held call is returned. */
async function abandonClaim(address = WALLET) {
  const faucet = fake.hold('gateway_request_faucet');
  await twoViews();
  await click('chat credit');
  await type('Wallet address', address);
  await click('claim from faucet');
  const call = await faucet.next();
  // The opening that sent it asks before letting it go.
  await escape();
  expect(text('transaction in flight')).not.toBeNull();
  await click('abandon');
  expect([dialogOpen(), onClose.mock.calls.length]).toEqual([false, 1]);
  return call;
}

describe('a faucet claim still out', () => {
  it('abandoned and opened again from either view: under way in each, never sent twice; its answer shows once', async () => {
    const call = await abandonClaim(WALLET.toLowerCase());

    for (const view of ['chat credit', 'settings wallet', 'chat credit']) {
      await click(view);
      expect(claimView(), view).toEqual(UNDER_WAY);
      // The field names the address the claim went out for; nothing else of the flow takes input meanwhile.
      expect(input('Wallet address')).toMatchObject({ value: WALLET.toLowerCase(), disabled: true });
      expect(disabled('Go to step 2')).toBe(true);
      await clickTwiceBeforeRedraw(button('claiming…'));
      // This opening did not send it: closing lets nothing go, so it does not ask.
      await escape();
      expect(dialogOpen()).toBe(false);
    }
    expect(onClose).toHaveBeenCalledTimes(4);
    expect(fake.callsOf('gateway_request_faucet')).toEqual([{ address: WALLET.toLowerCase() }]);

    await click('settings wallet');
    const reads = fake.callsOf('chain_token_balance').length;
    call.resolve(faucetResult({ velm_tx: FAUCET_TX }));
    await settle();
    expect(claimView()).toEqual({ ...STARTED_OVER, card1: 'done', velm: 'success', step: '2' });
    expect(screen.getByTitle(FAUCET_TX)).toBeTruthy();
    // The page reads the balance again once, for every view.
    expect(fake.callsOf('chain_token_balance')).toHaveLength(reads + 1);
    await escape();
    expect(dialogOpen()).toBe(false);

    // Shown: the next opening starts over, and a new claim may go out.
    fake.reply('gateway_request_faucet', faucetResult({ velm_tx: FAUCET_TX }));
    await click('chat credit');
    expect(claimView()).toEqual(STARTED_OVER);
    await click('claim from faucet');
    expect(fake.callsOf('gateway_request_faucet')).toHaveLength(2);
  });

  const claimed = { ...STARTED_OVER, card1: 'done', velm: 'success', step: '2' };
  it.each([
    ['with the token transaction', 'while the other view shows it', claimed],
    ['with the token transaction', 'while no dialog is open', claimed],
    ['that the faucet is off', 'while the other view shows it', { ...STARTED_OVER, faucet: 'self-funding', claim: null, banner: NO_FAUCET }],
    ['that the faucet is off', 'while no dialog is open', { ...STARTED_OVER, faucet: 'self-funding', claim: null, banner: NO_FAUCET }],
    ['with a refusal', 'while the other view shows it', { ...STARTED_OVER, banner: RATE_LIMITED }],
    ['with a refusal', 'while no dialog is open', { ...STARTED_OVER, banner: RATE_LIMITED }],
  ])('answered %s %s, after the sending dialog was abandoned: shown in one opening', async (answer, when, shown) => {
    const call = await abandonClaim();
    if (when === 'while the other view shows it') {
      await click('settings wallet');
      expect(claimView()).toEqual(UNDER_WAY);
    }

    if (answer === 'with the token transaction') call.resolve(faucetResult({ velm_tx: FAUCET_TX }));
    else if (answer === 'that the faucet is off') call.reject(commandError('not_found', 'The faucet is not enabled on this gateway.'));
    else call.reject(commandError('faucet_refused', RATE_LIMITED));
    await settle();
    if (when === 'while no dialog is open') {
      expect(dialogOpen()).toBe(false);
      await click('settings wallet');
    }
    expect(claimView()).toEqual(shown);
    // Openings read the balance at their start; a claim that went through adds one read for the page.
    expect(fake.callsOf('chain_token_balance')).toHaveLength(2 + (answer === 'with the token transaction' ? 1 : 0));

    // Nothing is busy any more: the dialog closes at once, and the next opening starts over.
    await escape();
    expect(dialogOpen()).toBe(false);
    await click('chat credit');
    expect(claimView()).toEqual(STARTED_OVER);
    expect(fake.callsOf('gateway_request_faucet')).toHaveLength(1);
  });

  it('a dialog its opener leaves on screen after "abandon" joins the claim still out rather than sending another', async () => {
    const faucet = fake.hold('gateway_request_faucet');
    render(<FundingDialog open onClose={onClose} />);
    await settle();
    await click('claim from faucet');
    const call = await faucet.next();
    await escape();
    await click('abandon');
    expect(onClose).toHaveBeenCalledTimes(1);
    // Let go of here, the claim is still the page's: another click follows it and sends nothing.
    expect(claimView()).toEqual(STARTED_OVER);
    await clickTwiceBeforeRedraw(button('claim from faucet'));
    expect(claimView()).toEqual(UNDER_WAY);
    expect(fake.callsOf('gateway_request_faucet')).toHaveLength(1);
    call.resolve(faucetResult({ velm_tx: FAUCET_TX }));
    await settle();
    expect(claimView()).toEqual(claimed);
  });

  it('the opening that sent it, closed only after it answered, shows it and the next one starts over', async () => {
    const faucet = fake.hold('gateway_request_faucet');
    await openDialog();
    await click('claim from faucet');
    await escape();
    expect(text('transaction in flight')).not.toBeNull();
    // The answer comes while the prompt asks: the claim is shown, and closing no longer needs to ask.
    (await faucet.next()).resolve(faucetResult({ velm_tx: FAUCET_TX }));
    await settle();
    await click('stay');
    expect(claimView()).toEqual(claimed);
    await escape();
    expect(dialogOpen()).toBe(false);
    await click('open funding');
    expect(claimView()).toEqual(STARTED_OVER);
  });
});

describe('the mainnet confirmation', () => {
  it.each([
    ['deposit', 'Deposit amount in VELM', '0.0000001', '100000000000'],
    ['deposit', 'Deposit amount in VELM', '1.0000009', '1000000900000000000'],
    ['cap', 'Max spend in VELM', '0.0000001', '100000000000'],
    ['cap', 'Max spend in VELM', '1.0000009', '1000000900000000000'],
  ])('names the %s amount %s exactly and sends that', async (kind, label, amount, wei) => {
    fake.reply('chain_info', MAINNET);
    await openDialog();
    await click('continue');
    if (kind === 'cap') {
      await click('approve + deposit');
      await click('confirm on Arbitrum One');
      await settle();
    }
    await type(label, amount);
    await click(kind === 'cap' ? 'sign spending cap' : 'approve + deposit');
    expect(screen.getByTitle(`${amount} VELM`).textContent).toBe(`${amount} VELM`);
    await click('confirm on Arbitrum One');
    const sent = kind === 'cap' ? fake.callsOf('wallet_sign_spending_cap')[0].maxSpendWeiDecimalString : fake.callsOf('chain_deposit')[0].amountWeiDecimal;
    expect(sent).toBe(wei);
  });

  it('Escape answers the confirmation and leaves the dialog open; Escape again closes it', async () => {
    fake.reply('chain_info', MAINNET);
    await openDialog();
    await click('continue');
    button('approve + deposit').focus();
    await click('approve + deposit');
    expect(screen.getByRole('alertdialog')).toBeTruthy();
    await escape();
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(dialogOpen()).toBe(true);
    expect(onClose).not.toHaveBeenCalled();
    expect(fake.callsOf('chain_approve')).toHaveLength(0);
    // The focus is back in the dialog, on the control that asked.
    expect(document.activeElement).toBe(button('approve + deposit'));
    await escape();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(dialogOpen()).toBe(false);
  });
});

describe('funding dialog in the console', () => {
  it('keeps the digit keys from switching the pillar behind it', async () => {
    globalThis.ResizeObserver ??= class {
      observe() {}
      unobserve() {}
      disconnect() {}
    };
    fake.reply('plugin:app|version', '0.3.5').reply('smoke_ready', 1);
    render(<Console views={{ ...PILLAR_VIEWS, chat: () => <Opener /> }} />);
    await settle();
    const close = button('Close');
    close.focus();
    fireEvent.keyDown(close, { key: '2' });
    expect(screen.getByRole('button', { name: /^Chat/ }).getAttribute('aria-current')).toBe('page');
    await click('Close');
    const opener = button('open funding');
    opener.focus();
    fireEvent.keyDown(opener, { key: '2' });
    expect(screen.getByRole('button', { name: /^Node/ }).getAttribute('aria-current')).toBe('page');
  });
});

describe("funding dialog: a landed deposit is the page's", () => {
  it('closed before the cap: every later opening, of either view, starts at the cap until one is signed', async () => {
    render(
      <>
        <Opener name="open chat funding" />
        <Opener name="open settings funding" initiallyOpen={false} />
      </>,
    );
    await settle();
    await click('skip');
    await click('approve + deposit');
    await settle();
    expect(currentStep()).toBe('3');
    await click('Close');
    for (const opener of ['open settings funding', 'open chat funding']) {
      await click(opener);
      expect(currentStep()).toBe('3');
      expect(card('approve + deposit')).toBe('done');
      expect(card('spending cap · no gas')).toBe('active');
      expect(lineStatus('deposit')).toBe('success');
      await click('Close');
    }
    await click('open settings funding');
    await click('sign spending cap');
    await settle();
    await click('Close');
    await click('open chat funding');
    expect(currentStep()).toBe('1');
    expect(card('spending cap · no gas')).toBe('locked');
    expect(fake.callsOf('chain_deposit')).toHaveLength(1);
  });

  it('the wallet balance shown is the one the landed deposit left, before anything is read again', async () => {
    await openDialog();
    await click('skip');
    fake.hold('chain_token_balance');
    await click('approve + deposit');
    await settle();
    expect(text('150 VELM')).not.toBeNull();
  });
});

describe('funding dialog: a spend belongs to the wallet that sent it', () => {

  it('a deposit that fails after its opening was abandoned is told in the next opening until dismissed', async () => {
    statuses[DEPOSIT_TX] = ['pending', 'failed'];
    await openDialog();
    await click('skip');
    await click('approve + deposit');
    await escape();
    await escape();
    await advance(TX_POLL_MS);
    const told = `deposit transaction failed on-chain (${DEPOSIT_TX})`;
    for (let opening = 0; opening < 2; opening += 1) {
      await click('open funding');
      expect(banner()).toBe(told);
      expect(lineStatus('deposit')).toBe('failed');
      await click('Close');
    }
    await click('open funding');
    await click('dismiss');
    expect(banner()).toBeNull();
    expect(screen.queryByText('deposit', { selector: '.fund-tx-label' })).toBeNull();
    await click('Close');
    await click('open funding');
    expect(banner()).toBeNull();
  });

  it('a new approve + deposit ends the told failure', async () => {
    statuses[DEPOSIT_TX] = ['failed'];
    await openDialog();
    await click('skip');
    await click('approve + deposit');
    await settle();
    expect(banner()).toBe(`deposit transaction failed on-chain (${DEPOSIT_TX})`);
    statuses[DEPOSIT_TX] = ['success'];
    await click('approve + deposit');
    await settle();
    expect(banner()).toBeNull();
    expect(currentStep()).toBe('3');
  });

  it("another wallet's deposit and claim that end after the key was replaced change nothing of this wallet's opening and are told under their address", async () => {
    const claim = fake.hold('gateway_request_faucet');
    const deposited = await abandonWhileOut();
    await click('open funding');
    await click('claim from faucet');
    const claimed = await claim.next();
    await escape();
    await escape();
    replaceWallet(OTHER);
    claimed.resolve(faucetResult({ velm_tx: FAUCET_TX }));
    deposited.resolve({ txHash: DEPOSIT_TX });
    await settle();
    await click('open funding');
    // Step 1 is not done by the other wallet's claim, nor card 2 by its deposit.
    expect(currentStep()).toBe('1');
    expect(card('approve + deposit')).toBe('locked');
    expect(screen.queryByText('velm_tx', { selector: '.fund-tx-label' })).toBeNull();
    expect(text(`faucet claim of wallet 0x8ba1…BA72 · velm_tx ${FAUCET_TX.slice(0, 12)}…${FAUCET_TX.slice(-10)}`)).not.toBeNull();
    expect(text(`deposit of wallet 0x8ba1…BA72 · ${DEPOSIT_TX.slice(0, 12)}…${DEPOSIT_TX.slice(-10)} · confirmed`)).not.toBeNull();
    // This wallet claims on its own.
    await click('claim from faucet');
    expect(fake.callsOf('gateway_request_faucet')).toEqual([{ address: WALLET }, { address: OTHER }]);
  });
});

describe('funding dialog: spends only for the wallet the page is settled on', () => {
  const otherStatus = { hasKey: true, address: OTHER, sessionState: { state: 'active' } };
  const disabled = (name: string) => (button(name) as HTMLButtonElement).disabled;

  it('a landed deposit at the cap: nothing is signed while the key may be changing or cannot be read; the next wallet starts at step 1 and the first keeps its landed deposit', async () => {
    await reachStepThree();
    pageWallet.changing();
    await settle();
    expect(text('the wallet key is being changed — spends wait until it is stored.')).not.toBeNull();
    expect(disabled('sign spending cap')).toBe(true);
    pageWallet.unreadable();
    await settle();
    expect(text('the wallet could not be read — spends wait until it is.')).not.toBeNull();
    // Opened again meanwhile: still at the first wallet's landed deposit, and still nothing signs.
    await click('Close');
    await click('open funding');
    expect(currentStep()).toBe('3');
    fireEvent.click(button('sign spending cap'));
    await settle();
    expect(fake.callsOf('wallet_sign_spending_cap')).toEqual([]);
    // "read again" names the key stored now: the other wallet's opening starts over.
    onTestFinished(() => pageWallet.linkRead(null));
    pageWallet.linkRead(async () => {
      pageWallet.note(OTHER);
      return otherStatus;
    });
    await click('read again');
    expect(currentStep()).toBe('1');
    expect(card('spending cap · no gas')).toBe('locked');
    expect(spendRecord.endFor(WALLET, 'fund')).toMatchObject({ kind: 'deposit', status: 'success' });
    expect(input('Wallet address').value).toBe(OTHER);
  });

  it('a cap signature out while the key is replaced ends only the signing wallet\'s landed deposit', async () => {
    await reachStepThree();
    const signing = fake.hold('wallet_sign_spending_cap');
    await click('sign spending cap');
    const call = await signing.next();
    pageWallet.changing();
    pageWallet.note(OTHER);
    call.resolve(spendingCapSessionResponse());
    await settle();
    expect(spendRecord.endFor(WALLET, 'fund')).toBeUndefined();
    // The next wallet's opening never took the signature as its own.
    expect(currentStep()).toBe('1');
    expect(onFunded).not.toHaveBeenCalled();
  });

  it('a held cap confirmation closes when the wallet changes, and "confirm" then signs nothing', async () => {
    fake.reply('chain_info', MAINNET);
    await openDialog();
    await click('Go to step 3');
    await click('sign spending cap');
    expect(text('mainnet transaction')).not.toBeNull();
    pageWallet.changing();
    await settle();
    expect(text('mainnet transaction')).toBeNull();
    expect(fake.callsOf('wallet_sign_spending_cap')).toEqual([]);
  });

  it("another wallet's deposit whose queries failed is followed from outside the locked card: \"check again\" tells its end, \"forget\" asks first", async () => {
    const call = await abandonWhileOut();
    replaceWallet(OTHER);
    statuses[DEPOSIT_TX] = ['throw', 'success'];
    call.resolve({ txHash: DEPOSIT_TX });
    await settle();
    await click('open funding');
    expect(card('approve + deposit')).toBe('locked');
    const short = `${DEPOSIT_TX.slice(0, 12)}…${DEPOSIT_TX.slice(-10)}`;
    const line = text(`deposit of wallet 0x8ba1…BA72 · ${short} · pending`)!;
    expect(line).not.toBeNull();
    expect(line.closest('[inert]')).toBeNull();
    expect(disabled('forget this transaction')).toBe(false);
    await click('check again');
    await settle();
    expect(text(`deposit of wallet 0x8ba1…BA72 · ${short} · confirmed`)?.closest('[inert]')).toBeNull();
    await click('dismiss');
    expect(document.querySelector('.fund-other')).toBeNull();
    expect(currentStep()).toBe('1');
  });
});
