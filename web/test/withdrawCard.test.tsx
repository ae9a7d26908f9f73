import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import { WithdrawCard } from '../src/funding';
import {
  UNLOCK_READ_MS,
  UNLOCK_READS,
  WITHDRAW_POLL_MS,
  WITHDRAW_POLL_QUERIES,
} from '../src/funding/useWithdrawal';
import { chainInfo, commandError, sessionStatusResponse } from '../../tests/support/console-records.mjs';
import { advance } from './support/timers';
import { installFakeNative } from './support/fakeNative';
import { clickTwiceBeforeRedraw } from './support/clicks';

const T0 = Date.UTC(2026, 0, 1) / 1000;
const TX = `0x${'ab'.repeat(32)}`;
const SHORT_TX = '0xabababab…ababab';
const MAINNET = chainInfo({ chainId: 42161, chainName: 'Arbitrum One', isMainnet: true });
const deposited = (balanceWei: string) => sessionStatusResponse({ credit: { balanceWei } });

// Each test walks a whole flow through many renders; a busy machine must not fail it on the clock.
vi.setConfig({ testTimeout: 30_000 });

let fake: ReturnType<typeof installFakeNative>;
/** Replies of `chain_withdrawable_at` in order; the last one repeats. */
let unlocks: (number | null)[];
let statuses: string[];

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0 * 1000);
  fake = installFakeNative();
  unlocks = [null];
  statuses = ['success'];
  fake
    .reply('chain_info', chainInfo())
    .reply('gateway_get_session_status', deposited('3000000000000000000'))
    .reply('chain_token_balance', { wei: '7000000000000000000' })
    .on('chain_withdrawable_at', () => ({ unixSeconds: unlocks.length > 1 ? unlocks.shift()! : unlocks[0] }))
    .on('chain_tx_status', () => ({ status: statuses.length > 1 ? statuses.shift() : statuses[0] }))
    .reply('chain_initiate_withdrawal', { txHash: TX })
    .reply('chain_complete_withdrawal', { txHash: TX });
});

afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.useRealTimers();
});

const settle = () => advance(0);
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const text = (t: string) => screen.queryByText(t, { exact: true });
const alerts = () => screen.queryAllByRole('alert').map((e) => e.textContent);
const click = async (name: string) => {
  await act(async () => {
    fireEvent.click(button(name));
  });
  await settle();
};
const typeAmount = async (value: string) => {
  await act(async () => {
    fireEvent.input(screen.getByLabelText('amount (VELM)'), { target: { value } });
  });
};
const amountInput = () => screen.getByLabelText('amount (VELM)') as HTMLInputElement;

async function mount() {
  const view = render(<WithdrawCard />);
  await settle();
  return view;
}

describe('withdrawal card: load and form', () => {
  it('shows both balances with their raw wei and sizes the amount', async () => {
    fake.reply('gateway_get_session_status', deposited('3000000000000000001'));
    await mount();
    expect(text('3 VELM')).not.toBeNull();
    expect(text('3000000000000000001 wei')).not.toBeNull();
    expect(text('7 VELM')).not.toBeNull();
    await typeAmount('1.5');
    expect(text('= 1500000000000000000 wei')).not.toBeNull();
    await typeAmount('0');
    expect(screen.queryByText(/^= /)).toBeNull();
    await click('max');
    expect(amountInput().value).toBe('3.000000000000000001');
  });

  it('a zero deposit disables max and initiate and says why', async () => {
    fake.reply('gateway_get_session_status', deposited('0'));
    await mount();
    expect(text('zero deposited balance — fund your credit account first')).not.toBeNull();
    expect(button('max').disabled).toBe(true);
    expect(button('initiate withdrawal').disabled).toBe(true);
  });

  it('shows one box per failed read, in arrival order, and no amount can be sized without the deposit', async () => {
    fake
      .reject('gateway_get_session_status', commandError('unauthorized', 'no gateway session — sign in first'), {
        delayMs: 10,
      })
      .reject('chain_token_balance', commandError('unreachable', 'rpc unreachable'));
    await mount();
    expect(screen.getAllByText('loading…')).toHaveLength(2);
    await advance(10);
    expect(alerts()).toEqual(['rpc unreachable', 'no gateway session — sign in first']);
    expect(screen.getAllByText('unavailable')).toHaveLength(2);
    expect(text('deposited balance unavailable — cannot size the withdrawal')).not.toBeNull();
    expect(button('initiate withdrawal').disabled).toBe(true);
  });

  it.each([
    ['abc', 'enter a valid VELM amount, e.g. 1.5'],
    ['0', 'enter a valid VELM amount, e.g. 1.5'],
    ['3.000000000000000001', 'amount exceeds deposited credit balance'],
  ])('amount %j: %j and nothing is sent', async (amount, message) => {
    await mount();
    await typeAmount(amount);
    await click('initiate withdrawal');
    expect(alerts()).toEqual([message]);
    expect(fake.callsOf('chain_initiate_withdrawal')).toHaveLength(0);
  });
});

describe('withdrawal card: initiate', () => {
  it('polls until success, waits for the unlock time, clears the input and loads', async () => {
    const initiate = fake.hold('chain_initiate_withdrawal');
    statuses = ['pending', 'success'];
    await mount();
    unlocks = [null, null, T0 + 172_800];
    await typeAmount('1.5');
    await click('initiate withdrawal');
    expect(text('signing initiate_withdrawal…')).not.toBeNull();
    expect(button('initiate withdrawal').disabled).toBe(true);
    const call = await initiate.next();
    expect(call.args).toEqual({ amountWeiDecimal: '1500000000000000000', confirmMainnet: false });
    call.resolve({ txHash: TX });
    await settle();
    expect(text(`pending tx · ${SHORT_TX}`)).not.toBeNull();
    expect(fake.callsOf('chain_tx_status')).toEqual([{ txHash: TX }]);
    await advance(WITHDRAW_POLL_MS);
    expect(fake.callsOf('chain_tx_status')).toHaveLength(2);
    await advance(2 * UNLOCK_READ_MS);
    expect(amountInput).toThrow();
    // Seven seconds have passed: one poll wait and two unlock-read waits.
    expect(screen.getByTestId('withdraw-countdown').textContent).toBe('47:59:53');
    expect(text(`unlocks · unix ${T0 + 172_800}`)).not.toBeNull();
    // The first load, three reads after the initiation, and the load that follows.
    expect(fake.callsOf('chain_withdrawable_at')).toHaveLength(5);
    expect(alerts()).toEqual([]);
  });

  it('gives up on the unlock time after six empty reads and still loads', async () => {
    await mount();
    await typeAmount('1');
    await click('initiate withdrawal');
    await advance(UNLOCK_READS * UNLOCK_READ_MS);
    expect(fake.callsOf('chain_withdrawable_at')).toHaveLength(1 + UNLOCK_READS + 1);
    expect(alerts()).toEqual(['initiation confirmed but withdrawable_at did not appear on-chain']);
    expect(amountInput().value).toBe('');
  });

  it('reports a reverted initiation with the short hash and loads nothing more', async () => {
    statuses = ['failed'];
    await mount();
    await typeAmount('1');
    await click('initiate withdrawal');
    expect(alerts()).toEqual([`initiate transaction reverted · ${SHORT_TX}`]);
    expect(fake.callsOf('chain_withdrawable_at')).toHaveLength(1);
    expect(button('initiate withdrawal').disabled).toBe(false);
  });

  it('stops polling a transaction that never settles, names it, and loads', async () => {
    statuses = ['pending'];
    await mount();
    await typeAmount('1');
    await click('initiate withdrawal');
    await advance((WITHDRAW_POLL_QUERIES - 1) * WITHDRAW_POLL_MS);
    expect(fake.callsOf('chain_tx_status')).toHaveLength(WITHDRAW_POLL_QUERIES);
    expect(alerts()).toEqual([
      `transaction ${TX} is still pending after 10 minutes — check it in a block explorer before trying again`,
    ]);
    expect(fake.callsOf('gateway_get_session_status')).toHaveLength(2);
    await advance(10 * WITHDRAW_POLL_MS);
    expect(fake.callsOf('chain_tx_status')).toHaveLength(WITHDRAW_POLL_QUERIES);
  });

  it('asks the chain nothing more once the card is gone', async () => {
    statuses = ['pending'];
    const view = await mount();
    await typeAmount('1');
    await click('initiate withdrawal');
    expect(fake.callsOf('chain_tx_status')).toHaveLength(1);
    view.unmount();
    await advance(5 * WITHDRAW_POLL_MS);
    expect(fake.callsOf('chain_tx_status')).toHaveLength(1);
  });

  it('a status query that fails ends the action with its text and settles nothing', async () => {
    fake.reject('chain_tx_status', commandError('unreachable', 'rpc unreachable: connection refused'));
    await mount();
    await typeAmount('1');
    await click('initiate withdrawal');
    expect(alerts()).toEqual(['rpc unreachable: connection refused']);
    expect(fake.callsOf('chain_withdrawable_at')).toHaveLength(1);
    expect(amountInput().value).toBe('1');
    expect(button('initiate withdrawal').disabled).toBe(false);
  });

  it('a second click before the card redraws initiates nothing more', async () => {
    const initiate = fake.hold('chain_initiate_withdrawal');
    await mount();
    unlocks = [T0 + 172_800];
    await typeAmount('1');
    await clickTwiceBeforeRedraw(button('initiate withdrawal'));
    (await initiate.next()).resolve({ txHash: TX });
    await settle();
    expect(fake.callsOf('chain_initiate_withdrawal')).toHaveLength(1);
    expect(fake.callsOf('chain_tx_status')).toHaveLength(1);
    expect(alerts()).toEqual([]);
    expect(text(`unlocks · unix ${T0 + 172_800}`)).not.toBeNull();
  });

  it('a rejection ends the action with its text and brings the buttons back', async () => {
    fake.reject('chain_initiate_withdrawal', commandError('invalid_request', 'amountWeiDecimal must be a positive wei integer'));
    await mount();
    await typeAmount('1');
    await click('initiate withdrawal');
    expect(alerts()).toEqual(['amountWeiDecimal must be a positive wei integer']);
    expect(button('initiate withdrawal').disabled).toBe(false);
  });
});

describe('withdrawal card: timelock and complete', () => {
  it('counts down each second while locked and refuses to complete', async () => {
    unlocks = [T0 + 172_800];
    await mount();
    expect(screen.getByTestId('withdraw-countdown').textContent).toBe('48:00:00');
    await advance(1000);
    expect(screen.getByTestId('withdraw-countdown').textContent).toBe('47:59:59');
    const complete = button('complete withdrawal');
    expect(complete.disabled).toBe(true);
    expect(complete.title).toBe('timelock active · 47:59:59 remaining');
    expect(screen.getByText(/^timelock active — complete unlocks in/).textContent).toBe(
      'timelock active — complete unlocks in 47:59:59',
    );
  });

  it('completes once the timelock has passed, shows the hash and loads', async () => {
    unlocks = [T0 - 5];
    statuses = ['pending', 'success'];
    await mount();
    expect(text('timelock elapsed — ready to complete')).not.toBeNull();
    unlocks = [null];
    await click('complete withdrawal');
    expect(fake.callsOf('chain_complete_withdrawal')).toEqual([{ confirmMainnet: false }]);
    await advance(WITHDRAW_POLL_MS);
    expect(text(`withdrawal complete · ${SHORT_TX}`)).not.toBeNull();
    expect(amountInput().value).toBe('');
    await typeAmount('1');
    await click('initiate withdrawal');
    expect(text(`withdrawal complete · ${SHORT_TX}`)).toBeNull();
  });

  it('reports a reverted completion with the short hash', async () => {
    unlocks = [T0 - 5];
    statuses = ['failed'];
    await mount();
    await click('complete withdrawal');
    expect(alerts()).toEqual([`complete transaction reverted · ${SHORT_TX}`]);
  });
});

describe('withdrawal card: mainnet confirmation', () => {
  it.each([
    ['chain 42161', () => fake.reply('chain_info', MAINNET), 'Arbitrum One'],
    ['a failed chain_info', () => fake.reject('chain_info', commandError('unauthorized', 'no wallet key')), 'mainnet'],
  ])('%s: both steps confirm first and only "confirm" sends confirmMainnet', async (_name, script, chain) => {
    script();
    await mount();
    await typeAmount('1.5');
    await click('initiate withdrawal');
    const box = within(screen.getByRole('alertdialog'));
    expect(box.getByText(`chain: ${chain}`)).toBeTruthy();
    expect(box.getByText(/^action:/).textContent).toBe('action: initiate withdrawal');
    expect(text('amount: 1.5 VELM')).not.toBeNull();
    expect(text(`funds are REAL on ${chain} — not testnet.`)).not.toBeNull();
    await click('cancel');
    expect(fake.callsOf('chain_initiate_withdrawal')).toHaveLength(0);
    await click('initiate withdrawal');
    // The form behind the confirmation is inert; an edit that still got there is not what is sent.
    expect(amountInput().closest('[inert]')).not.toBeNull();
    expect(button('max').closest('[inert]')).not.toBeNull();
    expect(button('confirm').closest('[inert]')).toBeNull();
    await typeAmount('1500');
    const initiate = fake.hold('chain_initiate_withdrawal');
    await click('confirm');
    const call = await initiate.next();
    expect(call.args).toEqual({ amountWeiDecimal: '1500000000000000000', confirmMainnet: true });
    expect(amountInput().disabled).toBe(true);
    expect(amountInput().closest('[inert]')).toBeNull();
    call.resolve({ txHash: TX });
    await settle();

    unlocks = [T0 - 5];
    await advance(UNLOCK_READS * UNLOCK_READ_MS);
    await click('complete withdrawal');
    expect(text('amount: 3 VELM')).not.toBeNull();
    await click('confirm');
    expect(fake.callsOf('chain_complete_withdrawal')).toEqual([{ confirmMainnet: true }]);
  });

  it.each([
    ['the deposited balance', () => {}, 'amount: 3 VELM'],
    ['"full deposited balance" without one', () => fake.reject('gateway_get_session_status', 'down'), 'amount: full deposited balance'],
  ])('the completion names %s', async (_name, script, line) => {
    fake.reply('chain_info', MAINNET);
    script();
    unlocks = [T0 - 5];
    await mount();
    await click('complete withdrawal');
    const box = within(screen.getByRole('alertdialog'));
    expect(box.getByText(line)).toBeTruthy();
    expect(box.getByText(/^action:/).textContent).toBe('action: complete withdrawal');
    expect(fake.callsOf('chain_complete_withdrawal')).toHaveLength(0);
  });
});
