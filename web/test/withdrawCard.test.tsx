import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import { WithdrawCard } from '../src/funding';
import { SPEND_POLL, STILL_PENDING, spendRecord } from '../src/funding/spendRecord';
import { funds } from '../src/funding/funds';
import { pageWallet } from '../src/funding/wallet';
import { UNLOCK_READ_MS, UNLOCK_READS } from '../src/funding/funds';
import { chainInfo, commandError, sessionStatusResponse } from '../../tests/support/console-records.mjs';
import { chainDeposit } from '../src/bridge/commands';
import { advance } from './support/timers';
import { installFakeNative } from './support/fakeNative';
import { settlePageWallet } from './support/wallet';
import { clickTwiceBeforeRedraw } from './support/clicks';

const T0 = Date.UTC(2026, 0, 1) / 1000;
const TX = `0x${'ab'.repeat(32)}`;
const SHORT_TX = '0xabababab…ababab';
const MAINNET = chainInfo({ chainId: 42161, chainName: 'Arbitrum One', isMainnet: true });
const deposited = (balanceWei: string) => sessionStatusResponse({ credit: { balanceWei } });
const { intervalMs: WITHDRAW_POLL_MS, limit: WITHDRAW_POLL_QUERIES } = SPEND_POLL.initiate;

// Each test walks a whole flow through many renders; a busy machine must not fail it on the clock.
vi.setConfig({ testTimeout: 30_000 });

let fake: ReturnType<typeof installFakeNative>;
/** Replies of `chain_withdrawable_at` in order; the last one repeats. */
let unlocks: (number | null)[];
let statuses: string[];

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0 * 1000);
  settlePageWallet();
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
  spendRecord.clear();
  funds.clear();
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
const FORGET_QUESTION = 'forget this transaction? only if you are sure it will not land — sending again may spend twice.';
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
    // The first load and the page's three reads after the initiation; the balances are read again.
    expect(fake.callsOf('chain_withdrawable_at')).toHaveLength(4);
    expect(fake.callsOf('gateway_get_session_status')).toHaveLength(2);
    expect(alerts()).toEqual([]);
  });

  it('gives up on the unlock time after six empty reads: the form stays closed until "forget"', async () => {
    await mount();
    await typeAmount('1');
    await click('initiate withdrawal');
    await advance(UNLOCK_READS * UNLOCK_READ_MS);
    expect(fake.callsOf('chain_withdrawable_at')).toHaveLength(1 + UNLOCK_READS);
    expect(alerts()).toEqual(['initiation confirmed but withdrawable_at did not appear on-chain']);
    expect(amountInput).toThrow();
    // "check again" reads as often again; the time found then shows the lock.
    unlocks = [null, T0 + 3600];
    await click('check again');
    expect(alerts()).toEqual([]);
    expect(text(`pending tx · ${SHORT_TX}`)).not.toBeNull();
    await advance(UNLOCK_READ_MS);
    expect(text(`unlocks · unix ${T0 + 3600}`)).not.toBeNull();
    expect(fake.callsOf('chain_initiate_withdrawal')).toHaveLength(1);
  });

  it('"forget" after the unlock time stayed missing asks first (initiating again restarts the lock), then brings the empty form back', async () => {
    await mount();
    await typeAmount('1');
    await click('initiate withdrawal');
    await advance(UNLOCK_READS * UNLOCK_READ_MS);
    await click('forget');
    expect(text(FORGET_QUESTION)).not.toBeNull();
    await click('cancel');
    expect(text(FORGET_QUESTION)).toBeNull();
    expect(screen.queryByLabelText('amount (VELM)')).toBeNull();
    await click('forget');
    await click('forget');
    expect(alerts()).toEqual([]);
    expect(amountInput().value).toBe('');
    expect(button('initiate withdrawal').disabled).toBe(false);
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

/** Queries scoped to one card, where two are mounted as the chat pillar's and the Settings one are. */
function cardOf(view: { container: Element }) {
  const q = within(view.container as HTMLElement);
  return {
    button: (name: string) => q.getByRole('button', { name }) as HTMLButtonElement,
    text: (t: string) => q.queryByText(t, { exact: true }),
    alerts: () => q.queryAllByRole('alert').map((e) => e.textContent),
    amount: () => q.getByPlaceholderText('0.0') as HTMLInputElement,
    click: async (name: string) => {
      await act(async () => {
        fireEvent.click(q.getByRole('button', { name }));
      });
      await settle();
    },
    type: async (value: string) => {
      await act(async () => {
        fireEvent.input(q.getByPlaceholderText('0.0'), { target: { value } });
      });
    },
  };
}

describe('withdrawal card: a transaction that may still land', () => {
  it.each([
    ['initiate', null, async () => (await typeAmount('1'), click('initiate withdrawal'))],
    ['complete', T0 - 5, () => click('complete withdrawal')],
  ] as const)(
    '%s: the card left and shown again follows the pending transaction and sends nothing more',
    async (step, unlock, start) => {
      const name = `${step} withdrawal`;
      statuses = ['pending'];
      unlocks = [unlock];
      const first = await mount();
      await start();
      first.unmount();
      // The record asks on while no card is shown.
      await advance(WITHDRAW_POLL_MS);
      expect(fake.callsOf('chain_tx_status')).toHaveLength(2);
      await mount();
      expect(text(`pending tx · ${SHORT_TX}`)).not.toBeNull();
      expect(button(name).disabled).toBe(true);
      statuses = ['success'];
      const loads = fake.callsOf('gateway_get_session_status').length;
      if (step === 'initiate') {
        // This card did not send it, yet waits for the unlock time as the sender would: it
        // appears a read after the receipt, and until then the card offers nothing to send.
        unlocks = [null, T0 + 3600];
        await advance(WITHDRAW_POLL_MS);
        expect(text(`pending tx · ${SHORT_TX}`)).not.toBeNull();
        expect(screen.queryByRole('button', { name })).toBeNull();
        await advance(UNLOCK_READ_MS);
        expect(text(`unlocks · unix ${T0 + 3600}`)).not.toBeNull();
        expect(screen.queryByRole('button', { name })).toBeNull();
      } else {
        // A completion sent elsewhere ends the unlock time here too, though the
        // endpoint still answers it, and the balances are read again.
        await advance(WITHDRAW_POLL_MS);
        expect(screen.queryByRole('button', { name })).toBeNull();
        expect(button('initiate withdrawal').disabled).toBe(false);
      }
      expect(fake.callsOf('gateway_get_session_status')).toHaveLength(loads + 1);
      expect(text(`pending tx · ${SHORT_TX}`)).toBeNull();
      expect(alerts()).toEqual([]);
      expect(fake.callsOf(`chain_${step}_withdrawal`)).toHaveLength(1);
    },
  );

  it('an initiation whose reply comes after its card went: the record follows it and the new card shows it', async () => {
    const initiate = fake.hold('chain_initiate_withdrawal');
    statuses = ['pending', 'success'];
    const first = await mount();
    await typeAmount('1');
    await click('initiate withdrawal');
    const call = await initiate.next();
    first.unmount();
    await mount();
    // Sent and unanswered: awaiting its receipt as much as a hashed one. The form itself starts afresh.
    expect(text('signing initiate_withdrawal…')).not.toBeNull();
    expect(amountInput().value).toBe('');
    expect(amountInput().disabled).toBe(true);
    expect(button('initiate withdrawal').disabled).toBe(true);
    call.resolve({ txHash: TX });
    await settle();
    expect(text(`pending tx · ${SHORT_TX}`)).not.toBeNull();
    expect(fake.callsOf('chain_tx_status')).toEqual([{ txHash: TX }]);
    unlocks = [T0 + 3600];
    await advance(WITHDRAW_POLL_MS);
    expect(text(`unlocks · unix ${T0 + 3600}`)).not.toBeNull();
    // Two mounts and the page's one unlock read.
    expect(fake.callsOf('chain_withdrawable_at')).toHaveLength(3);
    expect(fake.callsOf('chain_initiate_withdrawal')).toHaveLength(1);
  });

  it("the other pillar's card is held by one card's initiation, and a confirmation it held closes", async () => {
    fake.reply('chain_info', MAINNET);
    const initiate = fake.hold('chain_initiate_withdrawal');
    statuses = ['pending', 'success'];
    const chat = cardOf(await mount());
    const settings = cardOf(await mount());
    await settings.type('2');
    await settings.click('initiate withdrawal');
    expect(settings.text('amount: 2 VELM')).not.toBeNull();
    await chat.type('1');
    await chat.click('initiate withdrawal');
    await chat.click('confirm');
    const call = await initiate.next();
    for (const card of [chat, settings]) {
      expect(card.text('signing initiate_withdrawal…')).not.toBeNull();
      expect(card.button('initiate withdrawal').disabled).toBe(true);
    }
    // The Settings confirmation closed when the chat card's initiation went out: nothing to confirm.
    expect(settings.text('amount: 2 VELM')).toBeNull();
    expect(settings.text('confirm')).toBeNull();
    call.resolve({ txHash: TX });
    await settle();
    expect(settings.text(`pending tx · ${SHORT_TX}`)).not.toBeNull();
    // The receipt: both cards wait for the unlock time with no form, and both say when it never came.
    await advance(WITHDRAW_POLL_MS);
    for (const card of [chat, settings]) expect(card.text('initiate withdrawal')).toBeNull();
    await advance(UNLOCK_READS * UNLOCK_READ_MS);
    for (const card of [chat, settings]) {
      expect(card.alerts()).toEqual(['initiation confirmed but withdrawable_at did not appear on-chain']);
      expect(card.text('initiate withdrawal')).toBeNull();
    }
    // "forget" in one card is the way back to the form, in both.
    await settings.click('forget');
    await settings.click('forget');
    for (const card of [chat, settings]) {
      expect(card.alerts()).toEqual([]);
      expect(card.amount().value).toBe('');
      expect(card.button('initiate withdrawal').disabled).toBe(false);
    }
    expect(fake.callsOf('chain_initiate_withdrawal')).toEqual([
      { amountWeiDecimal: '1000000000000000000', confirmMainnet: true },
    ]);
  });

  it("an initiation from one card whose unlock time appears a read after its receipt: the other card shows the lock", async () => {
    // The chain shows the unlock time a second after the receipt is answered, to whichever card asks.
    let visibleAt = Infinity;
    fake
      .on('chain_tx_status', () => {
        if (statuses.length > 1) return { status: statuses.shift() };
        visibleAt = Math.min(visibleAt, Date.now() + 1000);
        return { status: statuses[0] };
      })
      .on('chain_withdrawable_at', () => ({ unixSeconds: Date.now() >= visibleAt ? T0 + 3600 : null }));
    statuses = ['pending', 'success'];
    const chat = cardOf(await mount());
    const settings = cardOf(await mount());
    await chat.type('1');
    await chat.click('initiate withdrawal');
    await advance(WITHDRAW_POLL_MS);
    // The receipt is in and the unlock time is not yet: neither card offers the form.
    for (const card of [chat, settings]) {
      expect(card.text(`pending tx · ${SHORT_TX}`)).not.toBeNull();
      expect(card.text('initiate withdrawal')).toBeNull();
    }
    await advance(UNLOCK_READ_MS);
    for (const card of [chat, settings]) {
      expect(card.text(`unlocks · unix ${T0 + 3600}`)).not.toBeNull();
      expect(card.alerts()).toEqual([]);
      expect(card.button('complete withdrawal').disabled).toBe(true);
    }
    expect(settings.text('initiate withdrawal')).toBeNull();
    expect(fake.callsOf('chain_initiate_withdrawal')).toHaveLength(1);
  });

  it('each card names its own elements: labels and headings point into their own card', async () => {
    fake.reply('chain_info', MAINNET);
    // One page, as in the console (ids are unique within one tree).
    render(
      <>
        <div data-testid="chat">
          <WithdrawCard />
        </div>
        <div data-testid="settings">
          <WithdrawCard />
        </div>
      </>,
    );
    await settle();
    const views = ['chat', 'settings'].map((id) => ({ container: screen.getByTestId(id) }));
    for (const view of views) {
      await cardOf(view).type('1');
      await cardOf(view).click('initiate withdrawal');
    }
    // Both confirmations are up: every reference by id, in either card, stays in that card.
    for (const view of views) {
      const references = [
        ...[...view.container.querySelectorAll('label[for]')].map((e) => e.getAttribute('for')),
        ...[...view.container.querySelectorAll('[aria-labelledby]')].map((e) => e.getAttribute('aria-labelledby')),
      ];
      expect(references).toHaveLength(3);
      for (const id of references) expect(view.container.contains(document.getElementById(id!))).toBe(true);
    }
    const ids = [...document.querySelectorAll('[id]')].map((e) => e.id);
    expect(new Set(ids).size).toBe(ids.length);
  });

  it.each([
    ['a failed status query', () => void fake.reject('chain_tx_status', commandError('unreachable', 'rpc unreachable')), 1],
    ['the query limit', () => void (statuses = ['pending']), WITHDRAW_POLL_QUERIES],
  ])('%s leaves the initiation pending until "check again" finds its receipt', async (_name, script, queries) => {
    script();
    await mount();
    unlocks = [T0 + 172_800];
    await typeAmount('1');
    await click('initiate withdrawal');
    await advance((queries - 1) * WITHDRAW_POLL_MS);
    expect(fake.callsOf('chain_tx_status')).toHaveLength(queries);
    expect(alerts()).toEqual(['still pending — check again']);
    expect(text(`pending tx · ${SHORT_TX}`)).not.toBeNull();
    expect(button('initiate withdrawal').disabled).toBe(true);
    expect(amountInput().disabled).toBe(true);
    await advance(10 * WITHDRAW_POLL_MS);
    expect(fake.callsOf('chain_tx_status')).toHaveLength(queries);

    fake.reply('chain_tx_status', { status: 'success' });
    await click('check again');
    expect(fake.callsOf('chain_tx_status')).toHaveLength(queries + 1);
    expect(alerts()).toEqual([]);
    expect(text(`unlocks · unix ${T0 + 172_800}`)).not.toBeNull();
    expect(fake.callsOf('chain_initiate_withdrawal')).toHaveLength(1);
  });

  it('"forget this transaction" asks first, then frees the card', async () => {
    fake.reject('chain_tx_status', commandError('unreachable', 'rpc unreachable'));
    await mount();
    await typeAmount('1');
    await click('initiate withdrawal');
    await click('forget this transaction');
    expect(
      text('forget this transaction? only if you are sure it will not land — sending again may spend twice.'),
    ).not.toBeNull();
    await click('cancel');
    expect(button('initiate withdrawal').disabled).toBe(true);
    await click('forget this transaction');
    await click('forget');
    expect(text(`pending tx · ${SHORT_TX}`)).toBeNull();
    expect(alerts()).toEqual([]);
    await click('initiate withdrawal');
    expect(fake.callsOf('chain_initiate_withdrawal')).toHaveLength(2);
  });

  it('a rejection that names its transaction as broadcast shows its text and follows that transaction', async () => {
    const message = `failed while waiting for receipt: timed out (transaction ${TX} was broadcast)`;
    fake.reject('chain_initiate_withdrawal', commandError('unreachable', message));
    statuses = ['pending', 'success'];
    await mount();
    unlocks = [T0 + 172_800];
    await typeAmount('1');
    await click('initiate withdrawal');
    expect(alerts()).toEqual([message]);
    expect(text(`pending tx · ${SHORT_TX}`)).not.toBeNull();
    expect(button('initiate withdrawal').disabled).toBe(true);
    await advance(WITHDRAW_POLL_MS);
    expect(alerts()).toEqual([]);
    expect(text(`unlocks · unix ${T0 + 172_800}`)).not.toBeNull();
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
    ['initiate', '0.0000001', '100000000000'],
    ['initiate', '1.0000009', '1000000900000000000'],
    ['complete', '0.0000001', '100000000000'],
    ['complete', '1.0000009', '1000000900000000000'],
  ])('%s names %s VELM exactly and sends those wei', async (step, velm, wei) => {
    fake.reply('chain_info', MAINNET).reply('gateway_get_session_status', deposited(wei));
    if (step === 'complete') unlocks = [T0 - 5];
    await mount();
    if (step === 'initiate') await typeAmount(velm);
    await click(`${step} withdrawal`);
    expect(text(`amount: ${velm} VELM`)).not.toBeNull();
    await click('confirm');
    const sent = step === 'initiate' ? { amountWeiDecimal: wei, confirmMainnet: true } : { confirmMainnet: true };
    expect(fake.callsOf(`chain_${step}_withdrawal`)).toEqual([sent]);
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

describe("withdrawal card: the page's funds in every card", () => {
  /** Each read of `chain_withdrawable_at`, held until the test answers it. */
  const holdUnlocks = () => fake.hold('chain_withdrawable_at');

  it('a card first shown after the receipt, before the unlock time answers, waits with no form', async () => {
    statuses = ['pending', 'success'];
    const first = await mount();
    await typeAmount('1');
    await click('initiate withdrawal');
    first.unmount();
    const reads = holdUnlocks();
    await advance(WITHDRAW_POLL_MS);
    // The receipt is in; the page's first unlock read is out. A card shown now offers nothing to send.
    await mount();
    expect(text(`pending tx · ${SHORT_TX}`)).not.toBeNull();
    expect(screen.queryByPlaceholderText('0.0')).toBeNull();
    expect(screen.queryByRole('button', { name: 'initiate withdrawal' })).toBeNull();
    // The card's own read and the page's answer null; the page's next read finds the time.
    (await reads.next()).resolve({ unixSeconds: null });
    (await reads.next()).resolve({ unixSeconds: null });
    await advance(UNLOCK_READ_MS);
    expect(screen.queryByPlaceholderText('0.0')).toBeNull();
    (await reads.next()).resolve({ unixSeconds: T0 + 3600 });
    await settle();
    expect(text(`unlocks · unix ${T0 + 3600}`)).not.toBeNull();
    expect(fake.callsOf('chain_initiate_withdrawal')).toHaveLength(1);
  });

  it('a time found is kept: a card shown later whose read answers null, and a late first read, keep the lock', async () => {
    const reads = holdUnlocks();
    const chat = cardOf(await mount());
    const firstRead = await reads.next();
    await chat.type('1');
    await chat.click('initiate withdrawal');
    (await reads.next()).resolve({ unixSeconds: T0 + 3600 });
    await settle();
    expect(chat.text(`unlocks · unix ${T0 + 3600}`)).not.toBeNull();
    // The chat card's first read, sent before the initiation, answers null only now.
    firstRead.resolve({ unixSeconds: null });
    await settle();
    // A node a block behind answers the Settings card's read.
    const settings = cardOf(await mount());
    (await reads.next()).resolve({ unixSeconds: null });
    await settle();
    for (const card of [chat, settings]) {
      expect(card.text(`unlocks · unix ${T0 + 3600}`)).not.toBeNull();
      expect(card.text('initiate withdrawal')).toBeNull();
    }
  });

  it.each([
    ['keeps answering the completed unlock time', () => {}],
    ['fails', () => void fake.reject('chain_withdrawable_at', commandError('unreachable', 'rpc unreachable'))],
  ])('a landed completion ends the lock in every card at once while the endpoint %s', async (_how, script) => {
    unlocks = [T0 - 5];
    statuses = ['pending', 'success'];
    const chat = cardOf(await mount());
    const settings = cardOf(await mount());
    await chat.click('complete withdrawal');
    script();
    await advance(WITHDRAW_POLL_MS);
    expect(chat.text(`withdrawal complete · ${SHORT_TX}`)).not.toBeNull();
    // A card shown after the receipt reads the old time again: still over.
    const later = cardOf(await mount());
    for (const card of [chat, settings, later]) {
      expect(card.text('complete withdrawal')).toBeNull();
      expect(card.text('timelock elapsed — ready to complete')).toBeNull();
      expect(card.button('initiate withdrawal')).toBeTruthy();
    }
    expect(fake.callsOf('chain_complete_withdrawal')).toHaveLength(1);
  });

  it('"complete withdrawal" is not offered with nothing deposited', async () => {
    unlocks = [T0 - 5];
    fake.reply('gateway_get_session_status', deposited('0'));
    await mount();
    expect(button('complete withdrawal').disabled).toBe(true);
  });

  it.each(['initiate', 'complete'] as const)(
    '%s: a confirmation left open in one card closes when the other card sends it; "confirm" there sends nothing',
    async (step) => {
      fake.reply('chain_info', MAINNET);
      if (step === 'complete') unlocks = [T0 - 5];
      statuses = ['pending'];
      const chat = cardOf(await mount());
      const settings = cardOf(await mount());
      const start = async (card: ReturnType<typeof cardOf>) => {
        if (step === 'initiate') await card.type('1');
        await card.click(`${step} withdrawal`);
      };
      await start(settings);
      expect(settings.text('confirm')).not.toBeNull();
      await start(chat);
      await chat.click('confirm');
      expect(settings.text('confirm')).toBeNull();
      expect(settings.text('mainnet transaction')).toBeNull();
      expect(fake.callsOf(`chain_${step}_withdrawal`)).toHaveLength(1);
    },
  );

  it('a confirmation closes when the deposited credit it names changes under it', async () => {
    fake.reply('chain_info', MAINNET);
    unlocks = [T0 - 5];
    await mount();
    await click('complete withdrawal');
    expect(text('amount: 3 VELM')).not.toBeNull();
    fake.reply('gateway_get_session_status', deposited('103000000000000000000'));
    await act(async () => {
      await funds.readSession();
    });
    expect(text('amount: 3 VELM')).toBeNull();
    expect(screen.queryByRole('button', { name: 'confirm' })).toBeNull();
    await click('complete withdrawal');
    expect(text('amount: 103 VELM')).not.toBeNull();
  });

  it('a deposit landed elsewhere shows in every card at once; the amount is sized on it', async () => {
    fake.reply('chain_info', MAINNET).reply('chain_deposit', { txHash: TX });
    const chat = cardOf(await mount());
    const settings = cardOf(await mount());
    fake.hold('gateway_get_session_status');
    await act(async () => {
      spendRecord.send('deposit', 100n * 10n ** 18n, () => chainDeposit('100000000000000000000', false));
    });
    await settle();
    for (const card of [chat, settings]) expect(card.text('103 VELM')).not.toBeNull();
    // The gateway still answering the credit before it, long after: the landed figure stays, marked.
    fake.reply('gateway_get_session_status', deposited('3000000000000000000'));
    await advance(65_000);
    await act(async () => void (await funds.load()));
    for (const card of [chat, settings]) {
      expect(card.text('103 VELM')).not.toBeNull();
      expect(card.text('waiting for the gateway')).not.toBeNull();
    }
    await chat.type('50');
    await chat.click('initiate withdrawal');
    expect(chat.alerts()).toEqual([]);
    expect(chat.text('amount: 50 VELM')).not.toBeNull();
  });

  it('the chain is read again before a spend decides: one turned mainnet since the card read it asks first', async () => {
    await mount();
    fake.reply('chain_info', MAINNET);
    await typeAmount('1');
    await click('initiate withdrawal');
    expect(text('chain: Arbitrum One')).not.toBeNull();
    expect(fake.callsOf('chain_initiate_withdrawal')).toHaveLength(0);
    expect(fake.callsOf('chain_info')).toHaveLength(2);
  });
});

describe('withdrawal card: a step belongs to the wallet that sent it, and how it ended reaches every card', () => {
  const OTHER = '0x2222222222222222222222222222222222222222';
  const A = '0x1111111111111111111111111111111111111111';

  it.each([
    ['an initiation', 'failed', null, 'initiate withdrawal', `initiate transaction reverted · ${SHORT_TX}`],
    ['a completion', 'failed', T0 - 5, 'complete withdrawal', `complete transaction reverted · ${SHORT_TX}`],
    ['a completion', 'success', T0 - 5, 'complete withdrawal', `withdrawal complete · ${SHORT_TX}`],
  ] as const)('%s sent from a card that is gone, then %s: the cards made again tell how it ended until "dismiss"', async (_step, status, unlock, action, told) => {
    unlocks = [unlock];
    statuses = ['pending', status];
    const first = await mount();
    if (action === 'initiate withdrawal') await typeAmount('1');
    await click(action);
    first.unmount();
    await advance(WITHDRAW_POLL_MS);
    const again = cardOf(await mount());
    const other = cardOf(await mount());
    for (const card of [again, other]) expect(card.text(told)).not.toBeNull();
    await again.click('dismiss');
    for (const card of [again, other]) expect(card.text(told)).toBeNull();
  });

  it("the replaced wallet's completion landing holds none of the current wallet's withdrawal, and is told under its address", async () => {
    pageWallet.note(A);
    unlocks = [T0 - 5];
    const completions = fake.hold('chain_complete_withdrawal');
    const card = cardOf(await mount());
    await card.click('complete withdrawal');
    const call = await completions.next();
    // The key is replaced; the other wallet has its own withdrawal, ready to complete.
    await act(async () => pageWallet.changing());
    expect(card.text('the wallet key is being changed — spends wait until it is stored.')).not.toBeNull();
    await act(async () => void pageWallet.note(OTHER));
    unlocks = [T0 - 60];
    await act(async () => {
      await funds.load();
    });
    expect(card.button('complete withdrawal').disabled).toBe(false);
    expect(card.text('signing complete_withdrawal…')).toBeNull();
    // The other wallet's completion lands: this one's lock stays, and its own completion can go out.
    statuses = ['success'];
    call.resolve({ txHash: TX });
    await settle();
    expect(card.button('complete withdrawal').disabled).toBe(false);
    expect(card.text('timelock elapsed — ready to complete')).not.toBeNull();
    expect(card.text(`wallet 0x1111…1111 · withdrawal complete · ${SHORT_TX}`)).not.toBeNull();
    expect(card.text(`withdrawal complete · ${SHORT_TX}`)).toBeNull();
    fake.reply('chain_complete_withdrawal', { txHash: TX });
    await card.click('complete withdrawal');
    expect(fake.callsOf('chain_complete_withdrawal')).toHaveLength(2);
  });

  it("a replaced wallet's command still out holds none of the next wallet's card, and its refusal is not the next wallet's", async () => {
    pageWallet.note(A);
    unlocks = [T0 - 5];
    const completions = fake.hold('chain_complete_withdrawal');
    const card = cardOf(await mount());
    await card.click('complete withdrawal');
    const first = await completions.next();
    await act(async () => pageWallet.changing());
    await act(async () => void pageWallet.note(OTHER));
    unlocks = [T0 - 60];
    await act(async () => void (await funds.load()));
    await card.click('complete withdrawal');
    const second = await completions.next();
    expect(card.text('signing complete_withdrawal…')).not.toBeNull();
    first.reject(commandError('unreachable', 'failed to broadcast transaction: insufficient funds for gas'));
    await settle();
    expect(card.alerts()).toEqual([]);
    second.resolve({ txHash: TX });
    await settle();
    expect(fake.callsOf('chain_complete_withdrawal')).toHaveLength(2);
  });

  it('a key that cannot be read holds every step and offers "read again"; the figures are read as the next wallet settles', async () => {
    pageWallet.note(A);
    const card = cardOf(await mount());
    await typeAmount('1');
    await act(async () => pageWallet.changing());
    await act(async () => pageWallet.unreadable());
    expect(card.text('the wallet could not be read — spends wait until it is.')).not.toBeNull();
    expect(card.text('the wallet key is being changed — spends wait until it is stored.')).toBeNull();
    expect(card.button('initiate withdrawal').disabled).toBe(true);
    const reads = fake.callsOf('gateway_get_session_status').length;
    onTestFinished(() => pageWallet.linkRead(null));
    pageWallet.linkRead(async () => {
      pageWallet.note(OTHER);
      return { hasKey: true, address: OTHER };
    });
    fake.reply('gateway_get_session_status', deposited('5000000000000000000'));
    await card.click('read again');
    expect(fake.callsOf('gateway_get_session_status')).toHaveLength(reads + 1);
    expect(card.text('5 VELM')).not.toBeNull();
    await typeAmount('1');
    expect(card.button('initiate withdrawal').disabled).toBe(false);
    expect(fake.callsOf('chain_initiate_withdrawal')).toEqual([]);
  });

  it("a replaced wallet's step whose query failed offers \"check again\", which tells its end under its address, and may be forgotten", async () => {
    pageWallet.note(A);
    statuses = ['throw', 'success'];
    fake.on('chain_tx_status', () => {
      const status = statuses.length > 1 ? statuses.shift() : statuses[0];
      if (status === 'throw') throw commandError('unreachable', 'rpc unreachable');
      return { status };
    });
    const card = cardOf(await mount());
    await typeAmount('1');
    await card.click('initiate withdrawal');
    await act(async () => pageWallet.changing());
    await act(async () => void pageWallet.note(OTHER));
    expect(card.text(`wallet 0x1111…1111 · pending tx · ${SHORT_TX}`)).not.toBeNull();
    expect(card.button('forget this transaction').disabled).toBe(false);
    await card.click('check again');
    expect(card.text(`wallet 0x1111…1111 · initiation confirmed · ${SHORT_TX}`)).not.toBeNull();
    expect(card.text(STILL_PENDING)).toBeNull();
  });
});

