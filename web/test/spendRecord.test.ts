import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { chainApprove, chainDeposit, chainInitiateWithdrawal } from '../src/bridge/commands';
import { SPEND_POLL, SpendRecord, broadcastHashOf, type SpendKind, type SpendStorage } from '../src/funding/spendRecord';
import { PageWallet, WALLET_CHANGING } from '../src/funding/wallet';
import { commandError } from '../../tests/support/console-records.mjs';
import { installFakeNative } from './support/fakeNative';

const A = '0xaaaa000000000000000000000000000000000001';
const B = '0xbbbb000000000000000000000000000000000002';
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
  wallet.note(A);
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
    await expect(record.check(id)).resolves.toBe('success');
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
    const round = record.check(id);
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
    const first = record.check(id);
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
    const rounds = [record.check(id), record.check(id), record.check(id)];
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
  it("an end is applied before the entries change; it is kept for its wallet until dismissed or the flow's next spend", async () => {
    statuses = ['success'];
    const order: string[] = [];
    record.applyEnds((entry, end) => {
      order.push(`applied ${entry.kind} ${end.status} (held: ${record.get(entry.id) !== undefined})`);
      return null;
    });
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
    await expect(refused.reply).rejects.toThrow(WALLET_CHANGING);
    wallet.note(B);
    expect(only()).toMatchObject({ kind: 'deposit', address: A });
    statuses = ['failed'];
    call.resolve({ txHash: HASH });
    await settle();
    expect(record.endFor(A, 'fund')).toMatchObject({ status: 'failed', foreign: true });
    expect(record.endFor(B, 'fund')).toBeUndefined();
    expect(fake.callsOf('chain_deposit')).toHaveLength(1);
  });

  it('nothing is sent before a read named the stored key: at load, after a failed read, without a key', async () => {
    for (const step of ['load', 'unreadable', 'no key'] as const) {
      wallet.clear();
      if (step !== 'load') wallet.changing();
      if (step === 'unreadable') wallet.unreadable();
      if (step === 'no key') wallet.note(null);
      const refused = deposit();
      await expect(refused.reply, step).rejects.toThrow();
      expect(record.entries.get(), step).toEqual([]);
    }
    expect(fake.callsOf('chain_deposit')).toEqual([]);
  });

  it('an end that comes while the key may be changing is told after the change under its wallet, whichever wallet follows', async () => {
    for (const next of [A, B]) {
      record.clear();
      wallet.note(A);
      const held = fake.hold('chain_deposit');
      deposit();
      const call = await held.next();
      wallet.changing();
      statuses = ['success'];
      call.resolve({ txHash: HASH });
      await settle();
      wallet.note(next);
      expect(record.endFor(A, 'fund'), next).toMatchObject({ status: 'success', foreign: true });
      fake.reply('chain_deposit', { txHash: HASH });
    }
  });

  it("a landed approve never hides how the deposit ended, and an older spend's end never replaces a newer one's", async () => {
    const approves = fake.hold('chain_approve');
    const approve = () => record.send('approve', WEI, () => chainApprove(WEI.toString(), false));
    const replies = [];
    for (let i = 0; i < 3; i += 1) {
      approve();
      replies.push(await approves.next());
    }
    statuses = ['success'];
    replies[2].resolve({ txHash: `0x${'1'.repeat(64)}` });
    await settle();
    statuses = ['failed'];
    deposit();
    await settle();
    const failed = { kind: 'deposit', status: 'failed', hash: HASH };
    expect(record.endFor(A, 'fund')).toMatchObject(failed);
    // Two older approves end after it: one lands, one fails.
    statuses = ['success'];
    replies[1].resolve({ txHash: `0x${'2'.repeat(64)}` });
    await settle();
    statuses = ['failed'];
    replies[0].resolve({ txHash: `0x${'3'.repeat(64)}` });
    await settle();
    expect(record.entries.get()).toEqual([]);
    expect(record.ends.get()).toEqual([expect.objectContaining(failed)]);
  });
});

describe('the spend record: kept past a reload', () => {
  /** A page's storage, shared by the records made on it. */
  const storage = () => {
    const items = new Map<string, string>();
    return {
      items,
      getItem: (key: string) => items.get(key) ?? null,
      setItem: (key: string, value: string) => void items.set(key, value),
      removeItem: (key: string) => void items.delete(key),
    };
  };

  it('restores spends still out and ends not dismissed with their wallets, and follows each again once a wallet is read', async () => {
    const kept = storage();
    const first = new SpendRecord(SPEND_POLL, wallet, kept);
    first.measureWith(() => ({ deposited: '2', wallet: '500' }));
    const held = fake.hold('chain_initiate_withdrawal');
    first.send('deposit', WEI, () => chainDeposit(WEI.toString(), false));
    first.send('initiate', 1n, () => chainInitiateWithdrawal('1', false));
    await settle();
    statuses = ['failed'];
    first.send('complete', null, () => Promise.resolve({ txHash: OTHER }));
    await settle();
    expect(first.endFor(A, 'withdraw')).toMatchObject({ kind: 'complete', status: 'failed' });
    statuses = ['pending'];

    // The page reloads: the initiation's reply is lost with it.
    const reloaded = new PageWallet();
    const again = new SpendRecord(SPEND_POLL, reloaded, kept);
    expect(again.entries.get()).toMatchObject([
      { kind: 'deposit', address: A, hash: HASH, wei: WEI.toString(), basis: { deposited: '2', wallet: '500' }, polling: false, replyLost: false },
      { kind: 'initiate', address: A, hash: null, replyLost: true },
    ]);
    expect(again.endFor(A, 'withdraw')).toMatchObject({ kind: 'complete', status: 'failed', hash: OTHER });
    // Followed again only once a read has named a wallet: its end is then its wallet's.
    const before = queries();
    await settle();
    expect(queries()).toBe(before);
    reloaded.note(A);
    await settle();
    expect(queries()).toBe(before + 1);
    expect(again.entries.get()[0]).toMatchObject({ polling: true });
    // The lost reply gives no hash to ask about: only the user lets it go.
    const lost = again.entries.get()[1];
    again.forget(lost.id);
    expect(again.entries.get().map((e) => e.kind)).toEqual(['deposit']);
    // New spends take ids after the restored ones.
    expect(again.send('approve', 1n, () => Promise.resolve({ txHash: OTHER })).id).toBeGreaterThan(lost.id);
    (await held.next()).resolve({ txHash: HASH });
    again.clear();
    first.clear();
    expect(kept.items.size).toBe(0);
  });

  it.each([
    ['not JSON', '{'],
    ['not an object', '[1,2]'],
    ['entries of the wrong shape', JSON.stringify({ nextId: 3, entries: [{ id: 1, kind: 'steal', address: A, hash: null, wei: null, basis: null }, { id: 2, kind: 'deposit', address: 'x', hash: null, wei: null, basis: null }, 7], ends: [{ id: 1 }] })],
  ])('takes nothing from a stored record that is %s', (_name, text) => {
    const kept = storage();
    kept.setItem('velmora.spends', text);
    const again = new SpendRecord(SPEND_POLL, wallet, kept);
    expect(again.entries.get()).toEqual([]);
    expect(again.ends.get()).toEqual([]);
    expect(again.send('deposit', WEI, () => chainDeposit(WEI.toString(), false)).id).toBeGreaterThan(0);
    again.clear();
  });

  /** A stored record as an earlier page (or anyone with the storage) may have left it. */
  const stored = (nextId: unknown, entries: unknown[], ends: unknown[] = []) => JSON.stringify({ nextId, entries, ends });
  const spend = (id: number, kind: SpendKind, address = A, hash: string | null = HASH) =>
    ({ id, kind, address, hash, wei: kind === 'complete' ? null : '1', basis: null });
  const hashOf = (n: number) => `0x${n.toString(16).padStart(64, '0')}`;

  it.each([
    ['below one', 0, [3, 1]],
    ['negative', -5, [1]],
    ['near 2^53', 2 ** 53 - 1, [2 ** 53 - 2]],
    ['not a number', 'x', [2 ** 53 - 3, 7]],
  ])('ids are the page\'s own at every restore: a stored nextId %s sends nothing twice after the next reload', async (_name, nextId, ids) => {
    const kept = storage();
    kept.setItem('velmora.spends', stored(nextId, ids.map((id, i) => spend(id, i === 0 ? 'deposit' : 'initiate', A, hashOf(i + 1)))));
    const page = new SpendRecord(SPEND_POLL, wallet, kept);
    // Renumbered in the order they went out.
    expect(page.entries.get().map((e) => [e.id, e.kind])).toEqual(
      ids.map((id, i) => [id, i === 0 ? 'deposit' : 'initiate'] as const).sort((a, b) => a[0] - b[0]).map(([, kind], i) => [i + 1, kind]),
    );
    // A spend sent now is there after the next reload, with every restored one.
    fake.reply('chain_complete_withdrawal', { txHash: OTHER });
    const sent = page.send('complete', null, () => fake.invoke('chain_complete_withdrawal', {}).then(() => ({ txHash: OTHER })));
    expect(sent.id).toBe(ids.length + 1);
    await settle();
    const reloaded = new SpendRecord(SPEND_POLL, new PageWallet(), kept);
    expect(reloaded.entries.get().map((e) => e.kind).sort()).toEqual([...ids.map((_, i) => (i === 0 ? 'deposit' : 'initiate')), 'complete'].sort());
    page.clear();
  });

  it("keeps every wallet's newest spend still out of each kind and ends for a few wallets, stores no approve, and asks one query at a time", async () => {
    const wallets = Array.from({ length: 40 }, (_, w) => `0x${(w + 1).toString(16).padStart(40, '0')}`);
    const kinds: SpendKind[] = ['approve', 'deposit', 'initiate', 'complete'];
    // 2,000 entries with hashes, oldest first; the newest wallets are the last ones.
    const entries = Array.from({ length: 2000 }, (_, i) => spend(i + 1, kinds[i % 4], wallets[Math.floor(i / 50)], hashOf(i + 1)));
    const ends = wallets.map((address, w) => ({ ...spend(5000 + w, 'deposit', address), status: 'failed', foreign: true }));
    const kept = storage();
    kept.setItem('velmora.spends', stored(9, entries, ends));
    wallet.note(wallets[39]);
    const before = queries();
    const page = new SpendRecord(SPEND_POLL, wallet, kept);
    const restored = page.entries.get();
    // Each wallet's newest of each kind still out; no approve.
    expect(restored).toHaveLength(40 * 3);
    for (const e of restored) {
      const sameKind = entries.filter((o) => o.address === e.address && o.kind === e.kind);
      expect(e.hash).toBe(sameKind[sameKind.length - 1].hash);
    }
    // How spends ended outranks nothing still out: only the newest wallets' are kept.
    expect(page.ends.get().map((e) => e.address)).toEqual(wallets.slice(-3));
    // One query at a time, however many were restored, until each was asked.
    await settle();
    expect(queries() - before).toBe(1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(queries() - before).toBeLessThanOrEqual(34);
    await vi.advanceTimersByTimeAsync(restored.length * 300);
    const asked = new Set(fake.callsOf("chain_tx_status").map((args) => (args as { txHash: string }).txHash));
    expect(restored.every((e) => asked.has(e.hash as string))).toBe(true);
    // What was left out is not stored again.
    expect(JSON.parse(kept.getItem('velmora.spends') as string).entries).toHaveLength(restored.length);
    // An approve is not stored: one lost with the page would have no line and no way out.
    page.send('approve', 1n, () => Promise.resolve({ txHash: OTHER }));
    expect(JSON.parse(kept.getItem('velmora.spends') as string).entries).toHaveLength(restored.length);
    page.clear();
  });

  it('a storage that refuses every write drops nothing still out, frees what holds nothing out, and says so until a write succeeds', async () => {
    const kept = storage();
    const full = { value: false };
    const refusing = { ...kept, setItem: (key: string, value: string) => {
      if (full.value) throw new DOMException('quota', 'QuotaExceededError');
      kept.setItem(key, value);
    } };
    // What a reload would find (a page that only reads, so its own writes stay out of the count).
    const readOnly = { getItem: kept.getItem, setItem: () => {}, removeItem: () => {} };
    const reloaded = () => new SpendRecord(SPEND_POLL, new PageWallet(), readOnly).entries.get().map((e) => e.kind);
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const page = new SpendRecord(SPEND_POLL, wallet, refusing);
    page.send('deposit', WEI, () => chainDeposit(WEI.toString(), false));
    const initiation = page.send('initiate', 1n, () => Promise.resolve({ txHash: OTHER }));
    await settle();
    expect(kept.items.size).toBe(1);
    expect(page.unsaved.get()).toBe(false);
    // The round ends without a receipt; the user forgets it while the storage is full.
    await vi.advanceTimersByTimeAsync(SPEND_POLL.deposit.limit * SPEND_POLL.deposit.intervalMs);
    full.value = true;
    page.forget(page.entries.get()[0].id);
    expect(page.unsaved.get()).toBe(true);
    // The stored record holds the initiation still out: it stays, the forgotten deposit with it (to be forgotten again).
    expect(reloaded()).toEqual(['deposit', 'initiate']);
    // Once nothing it holds is out, it is freed: neither the forgotten deposit nor the landed initiation come back.
    statuses = ['success'];
    await vi.advanceTimersByTimeAsync(SPEND_POLL.initiate.intervalMs);
    expect(page.get(initiation.id)).toBeUndefined();
    expect(reloaded()).toEqual([]);
    // Told once, however many writes fail (its rounds and the retries).
    errors.mockClear();
    statuses = ['pending'];
    page.send('complete', null, () => Promise.resolve({ txHash: HASH }));
    await vi.advanceTimersByTimeAsync(20_000);
    expect(page.unsaved.get()).toBe(true);
    expect(errors).toHaveBeenCalledTimes(1);
    full.value = false;
    page.send('deposit', WEI, () => chainDeposit(WEI.toString(), false));
    expect(page.unsaved.get()).toBe(false);
    expect(reloaded()).toEqual(['complete', 'deposit']);
    errors.mockRestore();
    page.clear();
  });

  /** A storage that refuses the next `refusals` writes, and every removal while `removals` is false. */
  const refusing = () => {
    const kept = storage();
    const quota = () => new DOMException('quota', 'QuotaExceededError');
    return {
      ...kept,
      refusals: 0,
      removals: true,
      setItem(key: string, value: string) {
        if (this.refusals > 0 && this.refusals-- > 0) throw quota();
        kept.items.set(key, value);
      },
      removeItem(key: string) {
        if (!this.removals) throw quota();
        kept.items.delete(key);
      },
    };
  };
  const restoredKinds = (kept: SpendStorage) =>
    new SpendRecord(SPEND_POLL, new PageWallet(), kept).entries.get().map((e) => [e.kind, e.hash]);

  it.each([
    ['one write refused at load', 1, 'load'],
    ['both tries refused at load', 2, 'load'],
    ["the write that adds the deposit's hash refused", 2, 'hash'],
  ] as const)('%s: what is still out is stored again once a write succeeds, and the warning lasts until then', async (_name, refusals, when) => {
    const kept = refusing();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const first = new SpendRecord(SPEND_POLL, wallet, kept);
    const warned: boolean[] = [];
    first.unsaved.subscribe((v) => warned.push(v));
    const reply = fake.hold('chain_deposit');
    first.send('deposit', WEI, () => chainDeposit(WEI.toString(), false));
    const sent = await reply.next();
    if (when === 'hash') kept.refusals = refusals;
    sent.resolve({ txHash: HASH });
    await settle();
    let page = first;
    if (when === 'load') {
      kept.refusals = refusals;
      page = new SpendRecord(SPEND_POLL, new PageWallet(), kept);
      expect(page.unsaved.get()).toBe(refusals > 1);
    }
    expect(warned.includes(true)).toBe(when === 'hash');
    // Tried again at the next change, or on its own where nothing changes.
    await vi.advanceTimersByTimeAsync(5000);
    expect(page.unsaved.get()).toBe(false);
    expect(restoredKinds(kept)).toEqual([['deposit', HASH]]);
    errors.mockRestore();
    first.clear();
    page.clear();
  });

  it('forgetting never rests on removing alone: a forgotten spend does not come back where removals are refused', async () => {
    const kept = refusing();
    kept.removals = false;
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    for (const refusals of [0, 1]) {
      const page = new SpendRecord(SPEND_POLL, wallet, kept);
      page.send('deposit', WEI, () => chainDeposit(WEI.toString(), false));
      await vi.advanceTimersByTimeAsync(SPEND_POLL.deposit.limit * SPEND_POLL.deposit.intervalMs);
      expect(restoredKinds(kept)).toEqual([['deposit', HASH]]);
      kept.refusals = refusals;
      page.forget(page.entries.get()[0].id);
      expect(page.unsaved.get()).toBe(refusals > 0);
      await vi.advanceTimersByTimeAsync(5000);
      expect(page.unsaved.get()).toBe(false);
      expect(restoredKinds(kept)).toEqual([]);
      page.clear();
    }
    errors.mockRestore();
  });

  it.each([
    ['an unlock time', 1_800_000_000, true],
    ['none shown', null, true],
    ['a time no date can show', Number.MAX_SAFE_INTEGER, false],
    ['a time in fractions', 1.5, false],
  ])("a completion is stored with the unlock time it was sent against: %s", (_name, unlockAt, kept) => {
    const store = storage();
    const entry = { ...spend(1, 'complete'), basis: { deposited: null, wallet: null, unlockAt } };
    store.setItem('velmora.spends', stored(2, [entry]));
    const page = new SpendRecord(SPEND_POLL, wallet, store);
    expect(page.entries.get().map((e) => e.basis?.unlockAt)).toEqual(kept ? [unlockAt] : []);
    page.clear();
  });

  it('a wall clock set back stalls no restored query, and a landing stored later than now holds from now for the bound', async () => {
    const store = storage();
    const later = Date.now() + 3_600_000;
    const end = { ...spend(9, 'complete', A, OTHER), status: 'success', foreign: false, dismissed: true, landing: { at: later, deposited: null, wallet: null, ended: [5] } };
    store.setItem('velmora.spends', stored(10, [spend(1, 'deposit', A, hashOf(1)), spend(2, 'initiate', A, hashOf(2))], [end]));
    const before = queries();
    const page = new SpendRecord(SPEND_POLL, wallet, store);
    expect(page.ends.get()[0].landing?.at).toBe(Date.now());
    await settle();
    expect(queries() - before).toBe(1);
    vi.setSystemTime(Date.now() - 3_600_000);
    // Each round asks again after its interval, one query at a time, as it would have.
    await vi.advanceTimersByTimeAsync(2 * SPEND_POLL.deposit.intervalMs + 1000);
    expect(queries() - before).toBeGreaterThanOrEqual(4);
    page.clear();
  });

  /** A deposit of 100 that landed on a credit of 2 and a wallet of 500, as stored. */
  const landed = (landing: Record<string, unknown>, kind: SpendKind = 'deposit') => ({
    ...spend(1, kind),
    wei: kind === 'complete' ? null : '100',
    status: 'success',
    foreign: false,
    dismissed: false,
    landing: { at: 0, deposited: null, wallet: null, ended: [], ...landing },
  });
  it.each([
    ['a deposit landing that agrees with its amount', landed({ deposited: { before: ['2'], made: '102' }, wallet: { before: ['7', '500'], made: '400' } }), true],
    ['a landed figure of 78 nines', landed({ deposited: { before: ['2'], made: '9'.repeat(78) } }), false],
    ['5000 made on a credit of 2 by a deposit of 100', landed({ deposited: { before: ['2'], made: '5000' } }), false],
    ['a wallet figure moved the wrong way', landed({ wallet: { before: ['500'], made: '600' } }), false],
    ['a deposit landing with no amount to agree with', { ...landed({ deposited: { before: ['2'], made: '102' } }), wei: null }, false],
    ['an unlock time of 1e300', landed({ unlockAt: 1e300 }, 'initiate'), false],
    ['an unlock time in fractions', landed({ unlockAt: 1.5 }, 'initiate'), false],
    ['an initiation still waiting', landed({ unlockAt: null }, 'initiate'), true],
    ['an initiation that moved a balance', landed({ unlockAt: 5, deposited: { before: ['2'], made: '102' } }, 'initiate'), false],
    ['a completion that ended a time', landed({ ended: [1_800_000_000] }, 'complete'), true],
    ['a deposit that ended a time', landed({ ended: [1_800_000_000] }), false],
    ['a landing time before the epoch', landed({ at: -1, ended: [5] }, 'complete'), false],
    ['an unlock time no date can show', landed({ unlockAt: Number.MAX_SAFE_INTEGER }, 'initiate'), false],
    ['an initiation holding the times a completion before it ended', landed({ unlockAt: null, ended: [5] }, 'initiate'), true],
  ])('a stored landing is kept only when it agrees with its spend: %s', (_name, end, kept) => {
    const store = storage();
    store.setItem('velmora.spends', stored(2, [], [end]));
    const page = new SpendRecord(SPEND_POLL, wallet, store);
    expect(page.ends.get()).toHaveLength(1);
    expect(page.ends.get()[0].landing !== null).toBe(kept);
    page.clear();
  });

  it("a replaced wallet's own ends are not stored; another wallet's told after its replacement are", async () => {
    const kept = storage();
    const page = new SpendRecord(SPEND_POLL, wallet, kept);
    statuses = ['success'];
    page.send('deposit', WEI, () => chainDeposit(WEI.toString(), false));
    await settle();
    const queries = fake.hold('chain_tx_status');
    page.send('initiate', 1n, () => Promise.resolve({ txHash: OTHER }));
    const receipt = await queries.next();
    wallet.changing();
    wallet.note(B);
    receipt.resolve({ status: 'success' });
    await settle();
    const ends = () => JSON.parse(kept.getItem('velmora.spends') as string).ends.map((e: { kind: string }) => e.kind);
    expect(ends()).toEqual(['initiate']);
    // Back on A, its own ends are told again, and stored.
    wallet.note(A);
    expect(ends()).toEqual(['deposit', 'initiate']);
    page.clear();
  });
});
