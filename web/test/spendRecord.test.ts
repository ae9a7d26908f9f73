import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { chainDeposit, chainInitiateWithdrawal } from '../src/bridge/commands';
import { SPEND_POLL, SpendRecord, WALLET_UNSETTLED, broadcastHashOf, type SpendKind } from '../src/funding/spendRecord';
import { PageWallet } from '../src/funding/wallet';
import { commandError } from '../../tests/support/console-records.mjs';
import { installFakeNative } from './support/fakeNative';

const HASH = `0x${'d'.repeat(64)}`;
const OTHER = `0x${'e'.repeat(64)}`;
const WEI = 5n * 10n ** 18n;

let fake: ReturnType<typeof installFakeNative>;
let wallet: PageWallet;
let record: SpendRecord;
/** What `chain_tx_status` answers, in order; the last one repeats; "throw" rejects the query. */
let statuses: string[];

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeNative();
  wallet = new PageWallet();
  record = new SpendRecord(SPEND_POLL, wallet);
  statuses = ['pending'];
  fake.reply('chain_deposit', { txHash: HASH }).on('chain_tx_status', () => {
    const status = statuses.length > 1 ? statuses.shift() : statuses[0];
    if (status === 'throw') throw commandError('unreachable', 'rpc unreachable: connection refused');
    return { status };
  });
});

afterEach(() => {
  record.clear();
  fake.uninstall();
  vi.useRealTimers();
});

const settle = () => vi.advanceTimersByTimeAsync(0);
const queries = () => fake.callsOf('chain_tx_status').length;
const only = () => {
  const entries = record.entries.get();
  expect(entries).toHaveLength(1);
  return entries[0];
};
const deposit = () => record.send('deposit', WEI, () => chainDeposit(WEI.toString(), false));

describe('the spend record', () => {
  it('holds a spend from its sending, through a held reply, until its receipt settles it', async () => {
    const held = fake.hold('chain_deposit');
    const seen: number[] = [];
    record.entries.subscribe((entries) => seen.push(entries.length));
    const { id, reply } = deposit();
    // In before the native side has even seen the command: a view that opens now finds it.
    expect(only()).toMatchObject({ id, kind: 'deposit', hash: null, wei: WEI.toString(), polling: false });
    expect(record.latest('deposit')?.id).toBe(id);
    expect(record.latest('approve', 'initiate')).toBeUndefined();
    await expect(record.check(id)).resolves.toBe('pending');
    expect(queries()).toBe(0);

    // Whoever sent it may be gone: the record takes the reply and polls by itself.
    (await held.next()).resolve({ txHash: HASH });
    await expect(reply).resolves.toEqual({ txHash: HASH });
    await settle();
    expect(only()).toMatchObject({ hash: HASH, status: 'pending', polling: true });
    statuses = ['success'];
    await vi.advanceTimersByTimeAsync(4000);
    expect(record.entries.get()).toEqual([]);
    await expect(record.outcome(id)).resolves.toBe('success');
    expect(queries()).toBe(2);
    expect(seen.at(-1)).toBe(0);
    expect(record.endOf(id)).toEqual({ status: 'success', hash: HASH });
  });

  it('tells how an entry ended by the time its removal reaches a listener', async () => {
    const ends: unknown[] = [];
    const { id } = deposit();
    record.entries.subscribe((entries) => {
      if (!entries.some((entry) => entry.id === id)) ends.push(record.endOf(id));
    });
    expect(record.endOf(id)).toBeUndefined();
    statuses = ['failed'];
    await settle();
    expect(ends).toEqual([{ status: 'failed', hash: HASH }]);
    // One that never went out has no end to tell.
    fake.reject('chain_deposit', commandError('unreachable', 'insufficient funds for gas'));
    const refused = deposit();
    await settle();
    expect(record.endOf(refused.id)).toBeUndefined();
  });

  it.each([
    ['was broadcast', `failed while waiting for receipt: node is syncing (transaction ${HASH} was broadcast)`, HASH],
    ['may have been broadcast', `failed to broadcast transaction: timed out (transaction ${HASH} may have been broadcast)`, HASH],
    ['no hash', 'insufficient funds for gas * price + value', null],
    ['a hash not said to be broadcast', `nonce too low (transaction ${HASH})`, null],
    // The endpoint's words come first and may quote anything; the program's own note is the last.
    [
      'another hash in the endpoint\'s words first',
      `failed to broadcast transaction: server returned an error response: error code -32000: replaced (transaction ${OTHER} was broadcast) (transaction ${HASH} may have been broadcast)`,
      HASH,
    ],
  ])('a rejection naming %s', async (_name, message, hash) => {
    const error = commandError('unreachable', message);
    fake.reject('chain_deposit', error);
    expect(broadcastHashOf(error)).toBe(hash);
    const { id, reply } = deposit();
    await expect(reply).rejects.toEqual(error);
    await settle();
    if (hash === null) {
      expect(record.entries.get()).toEqual([]);
      expect(queries()).toBe(0);
      return;
    }
    // It may land: kept and polled as if its reply had named it.
    expect(only()).toMatchObject({ id, hash, polling: true });
    expect(fake.callsOf('chain_tx_status')).toEqual([{ txHash: hash }]);
  });

  it.each<[SpendKind, number, number]>([
    ['approve', 30, 4000],
    ['deposit', 30, 4000],
    ['initiate', 200, 3000],
    ['complete', 200, 3000],
  ])('a %s still pending after %i queries, %i ms apart, stays held; "check again" asks as often again', async (kind, limit, ms) => {
    fake.reply('chain_initiate_withdrawal', { txHash: HASH });
    const { id } = record.send(kind, null, () => chainInitiateWithdrawal('1', false));
    await settle();
    const round = record.outcome(id);
    await vi.advanceTimersByTimeAsync((limit - 1) * ms - 1);
    expect(queries()).toBe(limit - 1);
    await vi.advanceTimersByTimeAsync(1);
    await expect(round).resolves.toBe('pending');
    await vi.advanceTimersByTimeAsync(10 * ms);
    expect(queries()).toBe(limit);
    expect(only()).toMatchObject({ hash: HASH, status: 'pending', polling: false });

    statuses = ['pending', 'failed'];
    const again = record.check(id);
    expect(only().polling).toBe(true);
    await vi.advanceTimersByTimeAsync(ms);
    await expect(again).resolves.toBe('failed');
    expect(queries()).toBe(limit + 2);
    expect(record.entries.get()).toEqual([]);
  });

  it('a failed status query ends the round with the spend still held, and asks nothing more until asked', async () => {
    statuses = ['pending', 'throw', 'success'];
    const { id } = deposit();
    await settle();
    const first = record.outcome(id);
    await vi.advanceTimersByTimeAsync(4000);
    await expect(first).resolves.toBe('pending');
    expect(only()).toMatchObject({ hash: HASH, status: 'pending', polling: false });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(queries()).toBe(2);
    await expect(record.check(id)).resolves.toBe('success');
    expect(record.entries.get()).toEqual([]);
  });

  it('"check again" while a round runs joins it: one query at a time, one answer for every caller', async () => {
    const status = fake.hold('chain_tx_status');
    const { id } = deposit();
    await settle();
    const query = await status.next();
    const rounds = [record.check(id), record.check(id), record.outcome(id)];
    expect(new Set(rounds).size).toBe(1);
    query.resolve({ status: 'success' });
    await expect(Promise.all(rounds)).resolves.toEqual(['success', 'success', 'success']);
    expect(queries()).toBe(1);
  });

  it('forgets a spend only at rest: not while its command is out, not while polled', async () => {
    const held = fake.hold('chain_deposit');
    const { id } = deposit();
    record.forget(id);
    expect(only().id).toBe(id);
    (await held.next()).resolve({ txHash: HASH });
    await settle();
    expect(only().polling).toBe(true);
    record.forget(id);
    expect(only().id).toBe(id);
    await vi.advanceTimersByTimeAsync(30 * 4000);
    expect(only().polling).toBe(false);

    record.forget(id);
    expect(record.entries.get()).toEqual([]);
    expect(record.endOf(id)).toEqual({ status: 'pending', hash: HASH });
    await expect(record.check(id)).resolves.toBe('pending');
    expect(queries()).toBe(30);
  });

  it('after clear, replies and rounds of the old record change nothing', async () => {
    const held = fake.hold('chain_deposit');
    deposit();
    record.clear();
    (await held.next()).resolve({ txHash: HASH });
    await vi.advanceTimersByTimeAsync(8000);
    expect(record.entries.get()).toEqual([]);
    expect(queries()).toBe(0);
  });
});

describe('the spend record: wallets and how spends ended', () => {
  const A = '0xaaaa';
  const B = '0xbbbb';

  it("an end is applied before the entries change; it is kept for its wallet until dismissed or the flow's next spend", async () => {
    statuses = ['success'];
    const order: string[] = [];
    record.applyEnds((entry, end) => order.push(`applied ${entry.kind} ${end.status} (held: ${record.get(entry.id) !== undefined})`));
    record.entries.subscribe(() => order.push('entries'));
    record.onEnd(() => order.push('told'));
    wallet.note(A);
    deposit();
    await settle();
    expect(order.slice(-3)).toEqual(['applied deposit success (held: true)', 'entries', 'told']);
    expect(record.endFor(A, 'fund')).toMatchObject({ kind: 'deposit', status: 'success', hash: HASH, foreign: false });
    // Another flow's spend leaves it; the same flow's next one ends it; so does dismissing.
    record.send('initiate', 1n, () => chainInitiateWithdrawal('1', false));
    expect(record.endFor(A, 'fund')).toBeDefined();
    deposit();
    expect(record.endFor(A, 'fund')).toBeUndefined();
    await settle();
    record.dismiss(A, 'fund');
    expect(record.endFor(A, 'fund')).toBeUndefined();
  });

  it("each spend is its wallet's: another wallet's holds nothing, and ends under its own address", async () => {
    const held = fake.hold('chain_deposit');
    wallet.note(A);
    deposit();
    const call = await held.next();
    wallet.changing();
    // Nothing goes out while the key may be changing.
    const refused = record.send('deposit', WEI, () => chainDeposit(WEI.toString(), false));
    await expect(refused.reply).rejects.toThrow(WALLET_UNSETTLED);
    wallet.note(B);
    expect(record.latest('deposit')).toBeUndefined();
    expect(record.latestOf(A, 'deposit')).toMatchObject({ address: A });
    statuses = ['failed'];
    call.resolve({ txHash: HASH });
    await settle();
    expect(record.endFor(A, 'fund')).toMatchObject({ status: 'failed', foreign: true });
    expect(record.endFor(B, 'fund')).toBeUndefined();
    expect(fake.callsOf('chain_deposit')).toHaveLength(1);
  });

  it('what was sent before any address was known is the first known wallet\'s', async () => {
    statuses = ['failed'];
    deposit();
    await settle();
    expect(record.endFor(null, 'fund')).toBeDefined();
    statuses = ['pending'];
    record.send('initiate', 1n, () => chainInitiateWithdrawal('1', false));
    wallet.note(A);
    expect(record.latest('initiate')).toMatchObject({ address: A });
    expect(record.endFor(A, 'fund')).toMatchObject({ status: 'failed' });
  });
});
