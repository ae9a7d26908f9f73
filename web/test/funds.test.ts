import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { chainCompleteWithdrawal, chainDeposit, chainInitiateWithdrawal } from '../src/bridge/commands';
import { Funds, sessionOf, UNLOCK_READ_MS, UNLOCK_READS, type FundsView } from '../src/funding/funds';
import { LANDED_HOLD_MS, SPEND_POLL, SpendRecord } from '../src/funding/spendRecord';
import { PageWallet } from '../src/funding/wallet';
import { resetSteadyClock } from '../src/shared/time';
import { chainInfo, commandError, sessionStatusResponse } from '../../tests/support/console-records.mjs';
import { installFakeNative } from './support/fakeNative';

const T0 = Date.UTC(2026, 0, 1) / 1000;
const A = '0xaaaa000000000000000000000000000000000001';
const B = '0xbbbb000000000000000000000000000000000002';
const TX = `0x${'ab'.repeat(32)}`;
const VELM = (n: number) => (BigInt(n) * 10n ** 18n).toString();
const session = (velm: number) => sessionStatusResponse({ credit: { balanceWei: VELM(velm) } });

let fake: ReturnType<typeof installFakeNative>;
let wallet: PageWallet;
let record: SpendRecord;
let funds: Funds;
/** What `chain_tx_status` answers; the last one repeats. */
let statuses: string[];

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0 * 1000);
  fake = installFakeNative();
  wallet = new PageWallet();
  wallet.note(A);
  record = new SpendRecord(SPEND_POLL, wallet);
  funds = new Funds(record, wallet);
  statuses = ['success'];
  fake
    .reply('chain_info', chainInfo())
    .reply('gateway_get_session_status', session(2))
    .reply('chain_token_balance', { wei: VELM(500) })
    .reply('chain_withdrawable_at', { unixSeconds: null })
    .reply('chain_deposit', { txHash: TX })
    .reply('chain_initiate_withdrawal', { txHash: TX })
    .reply('chain_complete_withdrawal', { txHash: TX })
    .on('chain_tx_status', () => ({ status: statuses.length > 1 ? statuses.shift() : statuses[0] }));
});

afterEach(() => {
  record.clear();
  funds.clear();
  fake.uninstall();
  vi.useRealTimers();
});

const settle = () => vi.advanceTimersByTimeAsync(0);
const deposit = (velm: number) => record.send('deposit', BigInt(VELM(velm)), () => chainDeposit(VELM(velm), false));
const initiate = () => record.send('initiate', 10n ** 18n, () => chainInitiateWithdrawal(VELM(1), false));
const complete = () => record.send('complete', null, () => chainCompleteWithdrawal(false));

describe('the page funds: reads in order', () => {
  it('a read sent before another never replaces the later one, whichever answers first', async () => {
    const reads = fake.hold('gateway_get_session_status');
    const first = funds.readSession();
    const second = funds.readSession();
    const [a, b] = [await reads.next(), await reads.next()];
    b.resolve(session(7));
    await second;
    a.resolve(session(3));
    await first;
    expect(funds.get().deposited).toBe(VELM(7));
    // A failed read changes nothing.
    fake.reject('gateway_get_session_status', commandError('unreachable', 'gateway down'));
    await expect(funds.readSession()).rejects.toMatchObject({ message: 'gateway down' });
    expect(funds.get().deposited).toBe(VELM(7));
  });

  it.each([
    ['sent before the receipt answers the old value after it', 'before', 2, VELM(102)],
    ['sent after the receipt answers the old value (a node behind)', 'after', 2, VELM(102)],
    ['sent after the receipt answers the new value', 'after', 102, VELM(102)],
    ['sent after the receipt answers another value', 'after', 90, VELM(90)],
  ] as const)('a landed deposit: a credit read %s', async (_name, when, answer, shown) => {
    await funds.load();
    let early: Promise<unknown> | null = null;
    let held: Awaited<ReturnType<ReturnType<typeof fake.hold>['next']>> | null = null;
    if (when === 'before') {
      const reads = fake.hold('gateway_get_session_status');
      early = funds.readSession();
      held = await reads.next();
    }
    fake.reply('gateway_get_session_status', session(answer));
    const seen: FundsView[] = [];
    funds.state.subscribe((view) => seen.push(view));
    deposit(100);
    await settle();
    // The receipt: what the deposit established holds at once, before anything is read again.
    expect(seen.find((view) => view.deposited !== VELM(2))).toMatchObject({
      deposited: VELM(102),
      wallet: VELM(400),
    });
    expect(record.endFor(A, 'fund')).toMatchObject({ kind: 'deposit', status: 'success', hash: TX });
    if (held) {
      held.resolve(session(answer));
      await early;
    } else {
      await funds.readSession();
    }
    expect(funds.get().deposited).toBe(shown);
  });

  it('reads answering what landings replaced stay behind however late, over landings in a row, until a completion', async () => {
    await funds.load();
    deposit(100);
    await settle();
    await vi.advanceTimersByTimeAsync(65_000);
    await funds.load();
    expect(funds.get()).toMatchObject({ deposited: VELM(102), wallet: VELM(400), behind: { deposited: true, wallet: true } });
    deposit(100);
    await settle();
    expect(funds.get()).toMatchObject({ deposited: VELM(202), wallet: VELM(300) });
    // The gateway at the first figure, then at the second, still behind; the node catches up.
    for (const behind of [2, 102]) {
      fake.reply('gateway_get_session_status', session(behind));
      await vi.advanceTimersByTimeAsync(30_000);
      await funds.readSession();
      expect(funds.get().deposited).toBe(VELM(202));
    }
    fake.reply('chain_token_balance', { wei: VELM(300) });
    await funds.readWallet();
    expect(funds.get()).toMatchObject({ wallet: VELM(300), behind: { deposited: true, wallet: false } });
    // A completion's effect on the credit is the contract's to say: reads say it from then on.
    complete();
    await settle();
    fake.reply('gateway_get_session_status', session(2));
    await funds.readSession();
    expect(funds.get()).toMatchObject({ deposited: VELM(2), behind: { deposited: false } });
  });

  it("a spend of a wallet the page has replaced since changes none of the current wallet's figures", async () => {
    await funds.load();
    const deposits = fake.hold('chain_deposit');
    const initiations = fake.hold('chain_initiate_withdrawal');
    deposit(100);
    initiate();
    const [d, i] = [await deposits.next(), await initiations.next()];
    wallet.note(B);
    await funds.load();
    fake.reply('chain_withdrawable_at', { unixSeconds: T0 + 600 });
    await funds.readUnlock();
    const before = funds.get();
    d.resolve({ txHash: TX });
    i.resolve({ txHash: `0x${'cd'.repeat(32)}` });
    await settle();
    expect(funds.get()).toEqual(before);
    expect(funds.get()).toMatchObject({ deposited: VELM(2), unlockAt: T0 + 600, unlockFollow: 'none' });
    // Each is kept for the wallet that sent it, as ended while another was the page's.
    expect(record.endFor(A, 'fund')).toMatchObject({ status: 'success', foreign: true });
    expect(record.endFor(A, 'withdraw')).toMatchObject({ kind: 'initiate', status: 'success', foreign: true });
    expect(record.endFor(B, 'fund')).toBeUndefined();
  });

  it('a deposit that fails on-chain changes nothing', async () => {
    statuses = ['failed'];
    await funds.load();
    deposit(100);
    await settle();
    expect(funds.get()).toMatchObject({ deposited: VELM(2), wallet: VELM(500) });
  });

  it('the chain read before a spend says what it read, and a failed one says nothing is known', async () => {
    fake.reply('chain_info', chainInfo({ chainId: 42161, chainName: 'Arbitrum One', isMainnet: true }));
    await expect(funds.readChain()).resolves.toMatchObject({ isMainnet: true, known: true, chainId: 42161 });
    fake.reject('chain_info', commandError('unreachable', 'rpc down'));
    await expect(funds.readChain()).resolves.toMatchObject({ known: false });
    // The page keeps the last reading it had.
    expect(funds.get().chain).toMatchObject({ chainName: 'Arbitrum One', known: true });
  });

  it('another wallet starts from nothing, and reads sent for the old one are dropped', async () => {
    await funds.load();
    const reads = fake.hold('chain_token_balance');
    const late = funds.readWallet();
    expect(wallet.note(A)).toBe('same');
    expect(wallet.note(B)).toBe('changed');
    expect(funds.get()).toMatchObject({ deposited: null, wallet: null, unlockAt: null });
    (await reads.next()).resolve({ wei: VELM(500) });
    await late;
    expect(funds.get().wallet).toBeNull();
  });
});

describe('the page funds: a landing is counted once, then let go', () => {
  const MIN = 60_000;
  type Step = [waitMs: number, credit: number, shown: number, behind: boolean];
  it.each<[string, number | null, Step[]]>([
    // The gateway already counted the deposit before its receipt: it is not counted again.
    ['a read before the receipt already counted it', 102, [[1000, 102, 102, false]]],
    ['the read before the receipt was still behind', 2, [[1000, 2, 102, true], [1000, 102, 102, false]]],
    // A reader behind keeps the landed figure for up to ten minutes after the landing.
    ['a gateway behind for nine minutes, then past the hold', null, [[65_000, 2, 102, true], [8 * MIN, 2, 102, true], [2 * MIN, 2, 2, false]]],
    // Any other answer lets go: usage moved the credit, or the reader caught up (a replica behind is then news).
    ['usage moved the credit after the landing', null, [[1000, 90, 90, false], [1000, 2, 2, false]]],
    ['caught up, then a replica behind', null, [[1000, 102, 102, false], [1000, 2, 2, false]]],
  ])('%s', async (_name, before, steps) => {
    await funds.load();
    const held = fake.hold('chain_tx_status');
    deposit(100);
    const query = await held.next();
    if (before !== null) {
      fake.reply('gateway_get_session_status', session(before));
      fake.reply('chain_token_balance', { wei: VELM(before === 102 ? 400 : 500) });
      await funds.load();
    }
    query.resolve({ status: 'success' });
    await settle();
    expect(funds.get()).toMatchObject({ deposited: VELM(102), wallet: VELM(400) });
    for (const [wait, credit, shown, behind] of steps) {
      await vi.advanceTimersByTimeAsync(wait);
      fake.reply('gateway_get_session_status', session(credit));
      await funds.readSession();
      expect(funds.get(), `${credit} after ${wait} ms`).toMatchObject({ deposited: VELM(shown), behind: { deposited: behind } });
    }
  });

  it('the hold counts from the last landing, and a credit held back holds back none of the reply\'s other rows', async () => {
    await funds.load();
    deposit(100);
    await settle();
    await vi.advanceTimersByTimeAsync(9 * 60_000);
    deposit(100);
    await settle();
    expect(funds.get().deposited).toBe(VELM(202));
    await vi.advanceTimersByTimeAsync(9 * 60_000);
    const reply = sessionStatusResponse({ credit: { balanceWei: VELM(2) }, headroomWei: '77' });
    fake.reply('gateway_get_session_status', reply);
    await funds.readSession();
    expect(funds.get()).toMatchObject({ deposited: VELM(202), behind: { deposited: true } });
    expect(funds.get().session?.headroomWei).toBe('77');
    expect(sessionOf(funds.get())?.credit.balanceWei).toBe(VELM(202));
  });
});

describe('the page funds: read only for a wallet the page is settled on', () => {
  it('reads started before a read named the key, or while it may be changing, change nothing; settling reads at once', async () => {
    await funds.load();
    const reads = fake.hold('gateway_get_session_status');
    const early = funds.readSession();
    const call = await reads.next();
    wallet.changing();
    // Started while the key may be changing: dropped whatever it answers.
    const during = funds.readSession();
    (await reads.next()).resolve(session(55));
    call.resolve(session(66));
    await Promise.all([early, during]);
    expect(funds.get().deposited).toBe(VELM(2));
    // B's key is stored: its figures alone, read as the wallet settles, never beside A's.
    const seen: (string | null)[][] = [];
    funds.state.subscribe((view) => seen.push([view.deposited, view.wallet]));
    fake.reply('chain_token_balance', { wei: VELM(700) });
    wallet.note(B);
    expect(funds.get()).toMatchObject({ deposited: null, wallet: null });
    (await reads.next()).resolve(session(9));
    await settle();
    expect(funds.get()).toMatchObject({ deposited: VELM(9), wallet: VELM(700) });
    expect(seen).not.toContainEqual([VELM(9), VELM(500)]);
    expect(seen).not.toContainEqual([VELM(2), VELM(700)]);
    // A key operation that ends on the same key: its figures are read again.
    const calls = fake.callsOf('chain_token_balance').length;
    wallet.changing();
    wallet.note(B);
    const again = await reads.next();
    again.resolve(session(10));
    await settle();
    expect(fake.callsOf('chain_token_balance')).toHaveLength(calls + 1);
    expect(funds.get().deposited).toBe(VELM(10));
  });
});

describe('the page funds: the unlock time', () => {
  it('one set of reads follows a landed initiation, however many ask; a time found is kept', async () => {
    const unlocks: (number | null)[] = [null, null, T0 + 3600];
    fake.on('chain_withdrawable_at', () => ({ unixSeconds: unlocks.length > 1 ? unlocks.shift() : unlocks[0] }));
    initiate();
    await settle();
    expect(funds.get()).toMatchObject({ unlockFollow: 'following', followHash: TX, unlockAt: null });
    await vi.advanceTimersByTimeAsync(2 * UNLOCK_READ_MS);
    expect(funds.get()).toMatchObject({ unlockFollow: 'none', unlockAt: T0 + 3600 });
    expect(fake.callsOf('chain_withdrawable_at')).toHaveLength(3);
    // A node a block behind, and a read that fails: the time stays.
    unlocks.splice(0, unlocks.length, null);
    await funds.load();
    fake.reject('chain_withdrawable_at', commandError('unreachable', 'rpc down'));
    await funds.load();
    expect(funds.get().unlockAt).toBe(T0 + 3600);
  });

  it('a read sent before the initiation that answers null after the time was found changes nothing', async () => {
    const reads = fake.hold('chain_withdrawable_at');
    const early = funds.readUnlock();
    const stale = await reads.next();
    initiate();
    await settle();
    (await reads.next()).resolve({ unixSeconds: T0 + 3600 });
    await settle();
    expect(funds.get().unlockAt).toBe(T0 + 3600);
    stale.resolve({ unixSeconds: null });
    await early;
    expect(funds.get()).toMatchObject({ unlockAt: T0 + 3600, unlockFollow: 'none' });
  });

  it('reads that never find the time leave it missing until "check again" finds it or "forget"', async () => {
    initiate();
    await settle();
    await vi.advanceTimersByTimeAsync(UNLOCK_READS * UNLOCK_READ_MS);
    expect(funds.get().unlockFollow).toBe('missing');
    expect(fake.callsOf('chain_withdrawable_at')).toHaveLength(UNLOCK_READS);
    // A load answering null does not end the wait either.
    await funds.load();
    expect(funds.get().unlockFollow).toBe('missing');
    funds.checkUnlockAgain();
    expect(funds.get().unlockFollow).toBe('following');
    await vi.advanceTimersByTimeAsync(UNLOCK_READS * UNLOCK_READ_MS);
    expect(fake.callsOf('chain_withdrawable_at')).toHaveLength(2 * UNLOCK_READS + 1);
    funds.forgetUnlock();
    expect(funds.get()).toMatchObject({ unlockFollow: 'none', unlockAt: null, followHash: null });
  });

  it("a landed completion ends the unlock time at once; a node still answering it is behind", async () => {
    fake.reply('chain_withdrawable_at', { unixSeconds: T0 - 5 });
    await funds.load();
    expect(funds.get().unlockAt).toBe(T0 - 5);
    const reads = fake.hold('chain_withdrawable_at');
    const before = funds.readUnlock();
    complete();
    await settle();
    expect(funds.get().unlockAt).toBeNull();
    // The balances are read again.
    expect(fake.callsOf('gateway_get_session_status')).toHaveLength(2);
    expect(fake.callsOf('chain_token_balance')).toHaveLength(2);
    (await reads.next()).resolve({ unixSeconds: T0 - 5 });
    await before;
    const after = funds.readUnlock();
    (await reads.next()).resolve({ unixSeconds: T0 - 5 });
    await after;
    expect(funds.get().unlockAt).toBeNull();
    // A new initiation has a time of its own: while it is followed, a node
    // answering the completed one is still behind.
    initiate();
    await settle();
    expect(funds.get().unlockFollow).toBe('following');
    (await reads.next()).resolve({ unixSeconds: T0 - 5 });
    await vi.advanceTimersByTimeAsync(UNLOCK_READ_MS);
    expect(funds.get()).toMatchObject({ unlockFollow: 'following', unlockAt: null });
    expect(record.keptEnd(A, 'withdraw')?.landing?.unlockAt).toBeNull();
    (await reads.next()).resolve({ unixSeconds: T0 + 7200 });
    await settle();
    expect(funds.get()).toMatchObject({ unlockFollow: 'none', unlockAt: T0 + 7200 });
  });

  it('an initiation that lands while the key may be changing is followed once the wallet settles again, counting no read made meanwhile', async () => {
    const unlocks: (number | null)[] = [null];
    fake.on('chain_withdrawable_at', () => ({ unixSeconds: unlocks[0] }));
    const queries = fake.hold('chain_tx_status');
    initiate();
    const receipt = await queries.next();
    wallet.changing();
    receipt.resolve({ status: 'success' });
    await vi.advanceTimersByTimeAsync(3 * UNLOCK_READS * UNLOCK_READ_MS);
    expect(funds.get().unlockFollow).toBe('following');
    unlocks[0] = T0 + 3600;
    wallet.note(A);
    await vi.advanceTimersByTimeAsync(UNLOCK_READ_MS);
    expect(funds.get()).toMatchObject({ unlockFollow: 'none', unlockAt: T0 + 3600 });
  });
});


describe('the page funds: what a landing established is kept with its end, across a reload', () => {
  const MIN = 60_000;
  const HOUR = 60 * MIN;
  /** The web view's storage: it outlives each page made on it, and a page gone writes nothing more. */
  let shared: Map<string, string>;
  let leave = () => {};
  const open = () => {
    let gone = false;
    leave = () => void (gone = true);
    wallet = new PageWallet();
    record = new SpendRecord(SPEND_POLL, wallet, {
      getItem: (key) => shared.get(key) ?? null,
      setItem: (key, value) => void (gone || shared.set(key, value)),
      removeItem: (key) => void (gone || shared.delete(key)),
    });
    funds = new Funds(record, wallet);
  };
  /** The page reloads: a new record and new funds over the same storage (and a new page clock), and a read names `as`. */
  const reload = async (as = A) => {
    leave();
    record.clear();
    resetSteadyClock();
    open();
    wallet.note(as);
    await settle();
  };
  const figures = (credit: number, balance: number) => {
    fake.reply('gateway_get_session_status', session(credit));
    fake.reply('chain_token_balance', { wei: VELM(balance) });
  };
  const shown = () => {
    const { deposited, wallet: balance, behind } = funds.get();
    return { deposited, wallet: balance, behind };
  };
  const held = (credit: number, balance: number) => ({ deposited: VELM(credit), wallet: VELM(balance), behind: { deposited: true, wallet: true } });
  const read = (credit: number, balance: number) => ({ deposited: VELM(credit), wallet: VELM(balance), behind: { deposited: false, wallet: false } });

  beforeEach(async () => {
    shared = new Map();
    record.clear();
    open();
    figures(50, 500);
    wallet.note(A);
    await settle();
  });

  // A deposit of 100 sent on 50 credit and 500 in the wallet; before its
  // receipt the reads answer nothing new, the same figures, or figures that
  // moved (the deposit counted and 1 VELM of chat used); the page reloads
  // before the receipt, after it, or not at all.
  const reads = { none: null, same: [50, 500], moved: [149, 400] } as const;
  const reloads = ['never', 'before the receipt', 'after the receipt'] as const;
  it.each(Object.keys(reads).flatMap((before) => reloads.map((when) => [before as keyof typeof reads, when] as const)))(
    'a deposit on 50: %s read before its receipt, reloaded %s',
    async (before, when) => {
      const queries = fake.hold('chain_tx_status');
      deposit(100);
      let query = await queries.next();
      const moved = reads[before];
      if (moved) figures(moved[0], moved[1]);
      // Reloaded, the page's first reads are the ones before the receipt.
      if (when === 'before the receipt') {
        await reload();
        query = await queries.next();
      } else if (moved) {
        await funds.load();
      }
      const seen: (string | null)[] = [];
      funds.state.subscribe((view) => seen.push(view.deposited));
      query.resolve({ status: 'success' });
      await settle();
      // No figure above what the gateway said is shown once a read moved it.
      expect(seen.includes(VELM(150))).toBe(before !== 'moved');
      if (when === 'after the receipt') await reload();
      // The reads answer what they answered last: a landing a read already
      // showed is not counted again, and only the figures from before it are behind.
      await funds.load();
      expect(shown()).toEqual(before === 'moved' ? read(149, 400) : held(150, 400));
      // A read answering anything else stands, and the hold is let go for good.
      figures(120, 390);
      await funds.load();
      expect(shown()).toEqual(read(120, 390));
      await reload();
      figures(50, 500);
      await funds.load();
      expect(shown()).toEqual(read(50, 500));
    },
  );

  it.each([
    ['nine minutes after it', 9 * MIN, true],
    ['eleven minutes after it', 11 * MIN, false],
    // A clock set back lets nothing go early: the hold runs on a clock that does not step back.
    ['a minute before it (the clock went back)', -MIN, true],
  ])('the hold after a landing is bounded by the time it landed, stored with it: read %s', async (_name, offset, kept) => {
    deposit(100);
    await settle();
    expect(shown()).toEqual(held(150, 400));
    await vi.advanceTimersByTimeAsync(MIN);
    await reload();
    expect(shown()).toEqual(held(150, 400));
    vi.setSystemTime(T0 * 1000 + offset);
    await funds.load();
    expect(shown()).toEqual(kept ? held(150, 400) : read(50, 500));
  });

  it.each(['live', 'reloaded between'])(
    'a completion that lands while a deposit is out: the deposit moves nothing the reads after it said (%s)',
    async (how) => {
      const DEPOSIT = `0x${'de'.repeat(32)}`;
      fake.reply('chain_deposit', { txHash: DEPOSIT });
      fake.reply('chain_withdrawable_at', { unixSeconds: T0 - 5 });
      const pending = new Set([DEPOSIT]);
      fake.on('chain_tx_status', ({ txHash }) => ({ status: pending.has(txHash) ? 'pending' : 'success' }));
      figures(150, 500);
      await funds.load();
      deposit(100);
      await settle();
      // 100 withdrawn and the deposit counted: the credit reads what it read before the deposit.
      figures(150, 600);
      complete();
      await settle();
      expect(shown()).toEqual(read(150, 600));
      if (how === 'reloaded between') await reload();
      pending.delete(DEPOSIT);
      await vi.advanceTimersByTimeAsync(SPEND_POLL.deposit.intervalMs);
      expect(record.entries.get()).toEqual([]);
      await funds.load();
      expect(shown()).toEqual(read(150, 600));
    },
  );

  it('a landed initiation waits for its unlock time after a reload as it does live, and the time found outlives a node answering none', async () => {
    const unlock: { at: number | null } = { at: null };
    fake.on('chain_withdrawable_at', () => ({ unixSeconds: unlock.at }));
    initiate();
    await settle();
    expect(funds.get()).toMatchObject({ unlockFollow: 'following', followHash: TX });
    await reload();
    expect(funds.get()).toMatchObject({ unlockFollow: 'following', followHash: TX, unlockAt: null });
    await vi.advanceTimersByTimeAsync(UNLOCK_READS * UNLOCK_READ_MS);
    expect(funds.get().unlockFollow).toBe('missing');
    await reload();
    expect(funds.get().unlockFollow).toBe('following');
    unlock.at = T0 + 3600;
    await vi.advanceTimersByTimeAsync(UNLOCK_READ_MS);
    expect(funds.get()).toMatchObject({ unlockFollow: 'none', unlockAt: T0 + 3600 });
    // The node lags behind again: the time found stays, in the live page and after a reload.
    unlock.at = null;
    await funds.load();
    await reload();
    expect(funds.get()).toMatchObject({ unlockFollow: 'none', unlockAt: T0 + 3600 });
    // "forget" after the reads miss it lets go of the wait for good.
    complete();
    await settle();
    initiate();
    await settle();
    await vi.advanceTimersByTimeAsync(UNLOCK_READS * UNLOCK_READ_MS);
    funds.forgetUnlock();
    await reload();
    expect(funds.get()).toMatchObject({ unlockFollow: 'none', unlockAt: null });
  });

  it('a landed completion: the unlock time it ended is behind after a reload, after a read answering none too', async () => {
    const unlock: { at: number | null } = { at: T0 - 5 };
    fake.on('chain_withdrawable_at', () => ({ unixSeconds: unlock.at }));
    await funds.load();
    complete();
    await settle();
    expect(funds.get().unlockAt).toBeNull();
    await reload();
    expect(funds.get().unlockAt).toBeNull();
    unlock.at = null;
    await funds.load();
    // Another node, behind the first, may still answer the time the completion ended.
    unlock.at = T0 - 5;
    await reload();
    expect(funds.get().unlockAt).toBeNull();
    // Past the bound the reads stand.
    await vi.advanceTimersByTimeAsync(LANDED_HOLD_MS + 1);
    await funds.load();
    expect(funds.get().unlockAt).toBe(T0 - 5);
  });

  describe('one rule for every hold: ten minutes after the landing that set it, live and after a reload', () => {
    const unlock: { at: number | null } = { at: null };
    beforeEach(() => {
      unlock.at = null;
      fake.on('chain_withdrawable_at', () => ({ unixSeconds: unlock.at }));
    });
    type Hold = {
      /** Lands the spend that sets the hold, and has the reads answer what it holds back. */
      land: () => Promise<void>;
      held: Partial<FundsView>;
      free: Partial<FundsView>;
    };
    const holds: Record<string, Hold> = {
      'a landed figure against the reads answering the one before it': {
        land: async () => {
          deposit(100);
          await settle();
          await funds.load();
        },
        held: { deposited: VELM(150), behind: { deposited: true, wallet: true } },
        free: { deposited: VELM(50), behind: { deposited: false, wallet: false } },
      },
      'an unlock time found against a node answering none (completed from another install)': {
        land: async () => {
          unlock.at = T0 + 60;
          initiate();
          await settle();
          unlock.at = null;
          await funds.load();
        },
        held: { unlockAt: T0 + 60 },
        free: { unlockAt: null, unlockFollow: 'none' },
      },
      'an unlock time a completion ended against a node still answering it': {
        land: async () => {
          unlock.at = T0 - 5;
          await funds.load();
          complete();
          await settle();
          await funds.load();
        },
        held: { unlockAt: null },
        free: { unlockAt: T0 - 5 },
      },
      "the wait for an initiation's unlock time that never shows": {
        land: async () => {
          initiate();
          await settle();
          await vi.advanceTimersByTimeAsync(UNLOCK_READS * UNLOCK_READ_MS);
        },
        held: { unlockAt: null, unlockFollow: 'missing' },
        free: { unlockAt: null, unlockFollow: 'none' },
      },
    };
    it.each(Object.keys(holds))('%s', async (name) => {
      const { land, held, free } = holds[name];
      await land();
      expect(funds.get()).toMatchObject(held);
      await vi.advanceTimersByTimeAsync(8 * MIN);
      await reload();
      await funds.load();
      // A wait restored is followed again as it is live.
      await vi.advanceTimersByTimeAsync(UNLOCK_READS * UNLOCK_READ_MS);
      expect(funds.get()).toMatchObject(held);
      // The bound passes: the reads stand at once, with no read needed, and after a reload too.
      await vi.advanceTimersByTimeAsync(2 * MIN);
      expect(funds.get()).toMatchObject(free);
      await reload();
      await funds.load();
      expect(funds.get()).toMatchObject(free);
    });

    it.each(['forgotten', 'failed'] as const)(
      'a completion %s after the time was found lets go of it at once, and of nothing after it',
      async (how) => {
        unlock.at = T0 - 60;
        initiate();
        await settle();
        // The node answers none: the completion may have landed after all.
        unlock.at = null;
        await funds.load();
        expect(funds.get().unlockAt).toBe(T0 - 60);
        statuses = [how === 'failed' ? 'failed' : 'pending'];
        const { id } = complete();
        await vi.advanceTimersByTimeAsync(SPEND_POLL.complete.limit * SPEND_POLL.complete.intervalMs);
        if (how === 'forgotten') record.forget(id);
        expect(record.entries.get()).toEqual([]);
        expect(funds.get()).toMatchObject({ unlockAt: null, unlockFollow: 'none' });
        expect(record.keptEnd(A, 'withdraw')?.landing ?? null).toBeNull();
        await reload();
        await funds.load();
        expect(funds.get().unlockAt).toBeNull();
      },
    );

    it('a completion that lands under another wallet ends the time it completed for its own wallet', async () => {
      unlock.at = T0 - 60;
      initiate();
      await settle();
      const receipts = fake.hold('chain_tx_status');
      complete();
      const receipt = await receipts.next();
      wallet.changing();
      wallet.note(B);
      receipt.resolve({ status: 'success' });
      await settle();
      expect(record.keptEnd(A, 'withdraw')).toMatchObject({ kind: 'complete', foreign: true, landing: { ended: [T0 - 60] } });
      // Back on A, a node answering the completed time is behind; none stands.
      wallet.changing();
      wallet.note(A);
      await settle();
      expect(funds.get()).toMatchObject({ unlockAt: null, unlockFollow: 'none' });
      unlock.at = null;
      await funds.load();
      expect(funds.get().unlockAt).toBeNull();
    });

    it.each(['live', 'reloaded while B is current'])(
      'a completion ends the time it was sent against wherever it lands, the initiation long gone: %s',
      async (how) => {
        unlock.at = T0 - 86_400;
        await funds.load();
        const receipts = fake.hold('chain_tx_status');
        complete();
        const receipt = await receipts.next();
        wallet.changing();
        wallet.note(B);
        if (how === 'live') receipt.resolve({ status: 'success' });
        else {
          await reload(B);
          (await receipts.next()).resolve({ status: 'success' });
        }
        await settle();
        expect(record.keptEnd(A, 'withdraw')).toMatchObject({ kind: 'complete', landing: { ended: [T0 - 86_400] } });
        wallet.changing();
        wallet.note(A);
        await settle();
        await funds.load();
        expect(funds.get().unlockAt).toBeNull();
      },
    );

    it.each(['before', 'after'])(
      'a completion sent before a reload ends the time it was sent against when its receipt comes after (the first read %s it)',
      async (first) => {
        unlock.at = T0 - 60;
        await funds.load();
        const receipts = fake.hold('chain_tx_status');
        complete();
        await receipts.next();
        const reads = fake.hold('chain_withdrawable_at');
        await reload();
        const read = await reads.next();
        if (first === 'before') read.resolve({ unixSeconds: T0 - 60 });
        (await receipts.next()).resolve({ status: 'success' });
        if (first === 'after') read.resolve({ unixSeconds: T0 - 60 });
        await settle();
        expect(funds.get().unlockAt).toBeNull();
        expect(record.keptEnd(A, 'withdraw')?.landing?.ended).toEqual([T0 - 60]);
      },
    );

    it.each(Object.keys(holds))('a wall clock set back lets nothing go early, live or after a reload: %s', async (name) => {
      const { land, held, free } = holds[name];
      await land();
      vi.setSystemTime(Date.now() - HOUR);
      await funds.load();
      expect(funds.get()).toMatchObject(held);
      await vi.advanceTimersByTimeAsync(9 * MIN);
      expect(funds.get()).toMatchObject(held);
      await vi.advanceTimersByTimeAsync(MIN + 1);
      expect(funds.get()).toMatchObject(free);
      // Stored with a time later than the clock now reads: it counts as landed at the reload.
      if (name.includes('never shows')) return;
      await land();
      vi.setSystemTime(Date.now() - HOUR);
      await reload();
      await funds.load();
      expect(funds.get()).toMatchObject(held);
      await vi.advanceTimersByTimeAsync(10 * MIN + 1);
      expect(funds.get()).toMatchObject(free);
    });

    it.each(['failed', 'forgotten'] as const)(
      'an initiation %s after a landed completion lets go of nothing the completion ended; a new one holds it too',
      async (how) => {
        unlock.at = T0 - 60;
        await funds.load();
        complete();
        await settle();
        statuses = [how === 'failed' ? 'failed' : 'pending'];
        const { id } = initiate();
        await vi.advanceTimersByTimeAsync(SPEND_POLL.initiate.limit * SPEND_POLL.initiate.intervalMs);
        if (how === 'forgotten') record.forget(id);
        await reload();
        await funds.load();
        expect(funds.get().unlockAt).toBeNull();
        // A later initiation lands while a node still answers the completed time, and then its own earlier one.
        statuses = ['success'];
        initiate();
        await vi.advanceTimersByTimeAsync(UNLOCK_READS * UNLOCK_READ_MS);
        expect(funds.get()).toMatchObject({ unlockAt: null, unlockFollow: 'missing' });
        expect(record.keptEnd(A, 'withdraw')?.landing).toMatchObject({ ended: [T0 - 60], unlockAt: null });
      },
    );

    it("a replaced wallet's end is stored while its landing holds, so a reload under another wallet keeps it", async () => {
      unlock.at = T0 - 60;
      await funds.load();
      complete();
      await settle();
      wallet.changing();
      wallet.note(B);
      await reload(B);
      wallet.changing();
      wallet.note(A);
      await settle();
      await funds.load();
      expect(funds.get().unlockAt).toBeNull();
      expect(record.keptEnd(A, 'withdraw')?.landing?.ended).toEqual([T0 - 60]);
    });

    it('a figure a landing made that no read answers stays marked past the bound, until a read does', async () => {
      fake.reject('gateway_get_session_status', commandError('unreachable', 'gateway down'));
      fake.reject('chain_token_balance', commandError('unreachable', 'rpc down'));
      deposit(100);
      await settle();
      await vi.advanceTimersByTimeAsync(11 * MIN);
      await funds.load();
      expect(shown()).toEqual(held(150, 400));
      figures(50, 500);
      await funds.load();
      expect(shown()).toEqual(read(50, 500));
    });

    it('after a load, a figure a landing made is marked until a read answers it', async () => {
      const receipts = fake.hold('chain_tx_status');
      deposit(100);
      await receipts.next();
      fake.reject('gateway_get_session_status', commandError('unreachable', 'gateway down'));
      fake.reject('chain_token_balance', commandError('unreachable', 'rpc down'));
      await reload();
      (await receipts.next()).resolve({ status: 'success' });
      await settle();
      expect(shown()).toEqual(held(150, 400));
      figures(150, 400);
      await funds.load();
      expect(shown()).toEqual(read(150, 400));
    });
  });
});
