import fc from 'fast-check';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { chainCompleteWithdrawal, chainDeposit, chainInitiateWithdrawal } from '../src/bridge/commands';
import { decideFlows, type PageFlows } from '../src/funding/flows';
import { Funds } from '../src/funding/funds';
import { LANDED_HOLD_MS, SPEND_POLL, SpendRecord, flowOf, type SpendKind } from '../src/funding/spendRecord';
import { PageWallet, sameAddress } from '../src/funding/wallet';
import { resetSteadyClock } from '../src/shared/time';
import { commandError, sessionStatusResponse } from '../../tests/support/console-records.mjs';
import { installFakeNative } from './support/fakeNative';

// The page's money state against a chain and a gateway that lag, fail and
// move on, across reloads, key changes, a wall clock set back or jumping
// ahead, and a storage that refuses writes: random runs of what a user and
// the peers do, with the page's guarantees checked after every step against
// the model's own record of what landed and when.

const T0 = Date.UTC(2026, 0, 1);
const SECOND = 1000;
const MINUTE = 60 * SECOND;
const HOUR = 60 * MINUTE;
const WALLETS = [
  '0x5290aA3d8b24a6e7A2Df98a1E5E91bA8a1Ad9ee7',
  '0x2546BcD3c84621e976D8185a91A922aE77ECEc30',
  '0x90F79bf6EB2c4f870365E785982E1f101E93b906',
  '0x15d34AAf54267DB7D7c367839AAf71A00a2C6A65',
];
/** How many random runs; MODEL_RUNS asks for more (a longer search). */
const RUNS = Number((globalThis as { process?: { env: Record<string, string | undefined> } }).process?.env.MODEL_RUNS ?? 1000);
/** The longest a spend may be asked about without a round ending: a withdrawal's round, restored spends' pacing and slack. */
const LONGEST_ROUND_MS = 12 * MINUTE;

interface Figures {
  credit: bigint;
  balance: bigint;
  unlockAt: number | null;
  /** What the pending withdrawal moves from the credit to the wallet when it is completed. */
  withdrawing: bigint;
}
type Field = 'credit' | 'balance' | 'unlockAt';
/** How far behind the chain a reader answers: 0 landings, 1, 2, or not at all. */
type Lag = 0 | 1 | 2 | 'down';
interface Tx {
  wallet: string;
  kind: SpendKind;
  wei: bigint;
  state: 'pending' | 'success' | 'failed';
}
/** A change of a wallet's withdrawal on-chain: a page's own spend landing (by hash), or another install's. */
interface Landed {
  hash: string | null;
  wallet: string;
  kind: SpendKind;
  /** When the chain settled it, on the model's page clock (moved back to the reload when that was earlier). */
  settledAt: number;
  /** When the page heard of its receipt, on the same clock; null while no page has. */
  seenAt: number | null;
  /** An initiation's: the user told the page to stop waiting for its unlock time, or a completion after it failed. */
  givenUp: boolean;
  /** A completion's: the unlock time it ended. */
  ended: number | null;
}

/** The chain, the gateway and the key store, as the native side answers for them. */
class World {
  key = WALLETS[0].toLowerCase();
  /** The chain's clock (ms): it moves as time passes and across a suspend, never with a wall clock set back. */
  chainNow = T0;
  /** Each wallet's figures now, and before its last two landings: what readers that lag answer. */
  readonly history: Record<string, Figures[]> = {};
  readonly txs = new Map<string, Tx>();
  /** How far behind each reader answers, from now on: the page's own reads (after a landing, a key) too. */
  lags: Record<Field, Lag> = { credit: 0, balance: 0, unlockAt: 0 };
  /** Told of every value a reader answers. */
  onAnswer: (field: Field, value: unknown) => void = () => {};
  #next = 1;

  /** With `pending`, each wallet starts with a withdrawal initiated long before, its unlock time passed a day ago. */
  constructor(readonly lockS: number, pending: boolean) {
    const unlockAt = pending ? T0 / SECOND - 86_400 : null;
    for (const w of WALLETS) this.history[w.toLowerCase()] = [{ credit: 50n, balance: 500n, unlockAt, withdrawing: pending ? 10n : 0n }];
  }

  figures(wallet = this.key): Figures {
    return this.history[wallet][0];
  }

  read<F extends Field>(field: F): Figures[F] {
    const lag = this.lags[field];
    if (lag === 'down') throw commandError('unreachable', 'peer down');
    const history = this.history[this.key];
    const value = history[Math.min(lag, history.length - 1)][field];
    this.onAnswer(field, value);
    return value;
  }

  send(kind: SpendKind, wei: bigint): { txHash: string } {
    const txHash = `0x${(this.#next++).toString(16).padStart(64, '0')}`;
    this.txs.set(txHash, { wallet: this.key, kind, wei, state: 'pending' });
    return { txHash };
  }

  /** The wallet's figures move on: the readers behind now answer one landing further back. */
  move(wallet: string, change: Partial<Figures>): void {
    const history = this.history[wallet];
    history.unshift({ ...history[0], ...change });
    history.length = Math.min(history.length, 3);
  }

  completion(wallet: string): Partial<Figures> {
    const f = this.figures(wallet);
    return { credit: f.credit - f.withdrawing, balance: f.balance + f.withdrawing, unlockAt: null, withdrawing: 0n };
  }

  complete(wallet: string): void {
    this.move(wallet, this.completion(wallet));
  }

  /** The chain settles a transaction: what the contract makes of it, or a revert. */
  settle(hash: string, fail: boolean): Tx | null {
    const tx = this.txs.get(hash);
    if (!tx || tx.state !== 'pending') return null;
    const f = this.figures(tx.wallet);
    const nowS = Math.floor(this.chainNow / SECOND);
    let ok = !fail;
    if (ok && tx.kind === 'deposit') ok = f.balance >= tx.wei;
    if (ok && tx.kind === 'initiate') ok = f.unlockAt === null && tx.wei <= f.credit && tx.wei > 0n;
    if (ok && tx.kind === 'complete') ok = f.unlockAt !== null && f.unlockAt <= nowS;
    tx.state = ok ? 'success' : 'failed';
    if (!ok) return tx;
    if (tx.kind === 'deposit') this.move(tx.wallet, { credit: f.credit + tx.wei, balance: f.balance - tx.wei });
    if (tx.kind === 'initiate') this.move(tx.wallet, { unlockAt: nowS + this.lockS, withdrawing: tx.wei });
    if (tx.kind === 'complete') this.complete(tx.wallet);
    return tx;
  }
}

/** The web view's storage: outlives every page made on it, and may refuse writes. */
class Storage_ {
  readonly items = new Map<string, string>();
  refusals = 0;
  getItem = (key: string) => this.items.get(key) ?? null;
  setItem = (key: string, value: string) => {
    if (this.refusals > 0) {
      this.refusals -= 1;
      throw new DOMException('quota', 'QuotaExceededError');
    }
    this.items.set(key, value);
  };
  removeItem = (key: string) => void this.items.delete(key);
}

/** One page of the console: its wallet, record and funds over the shared storage. */
interface Page {
  wallet: PageWallet;
  record: SpendRecord;
  funds: Funds;
  leave: () => void;
}

class System {
  readonly world: World;
  readonly storage = new Storage_();
  page!: Page;
  /** The model's own page clock: it runs as time passes, follows the wall clock forward only, starts anew at a reload. */
  clock = T0;
  /** Time that has passed, whatever the clocks read; and when the wall clock last jumped ahead. */
  elapsed = 0;
  jumped = -Infinity;
  /** The hashes the pages sent whose end no page has seen yet (and that were not forgotten). */
  readonly out = new Set<string>();
  /** Every hash the storage has held. */
  readonly everStored = new Set<string>();
  /** Every landing, in the order the chain settled them, and each wallet's newest change of its withdrawal. */
  readonly landed: Landed[] = [];
  readonly lastWithdrawal: Record<string, Landed | null> = {};
  /** The values readers answered this page, per wallet and field. */
  answered = new Map<string, Set<unknown>>();
  /** Per wallet and balance: a read of it answered since the page heard of the wallet's last landed deposit. */
  answeredSince = new Map<string, boolean>();
  /** Since when (elapsed) each spend has been asked about without its round ending. */
  readonly asking = new Map<number, number>();

  constructor(lockS: number, pending: boolean) {
    this.world = new World(lockS, pending);
  }

  /** The hashes of the spends the storage holds now. */
  stored(): string[] {
    const text = this.storage.items.get('velmora.spends');
    return text ? (JSON.parse(text) as { entries: { hash: string | null }[] }).entries.flatMap((e) => e.hash ?? []) : [];
  }

  open(): void {
    let gone = false;
    const storage = {
      getItem: this.storage.getItem,
      setItem: (k: string, v: string) => void (gone || this.storage.setItem(k, v)),
      removeItem: (k: string) => void (gone || this.storage.removeItem(k)),
    };
    const wallet = new PageWallet();
    const record = new SpendRecord(SPEND_POLL, wallet, storage);
    const funds = new Funds(record, wallet);
    record.onEnd((entry, end) => {
      // A completion that failed or was forgotten may have found the withdrawal gone: the page lets go of what the
      // initiation before it established.
      const last = this.lastWithdrawal[(entry.address ?? '').toLowerCase()];
      if (entry.kind === 'complete' && end.status !== 'success' && last?.kind === 'initiate') last.givenUp = true;
      if (!end.hash) return;
      this.out.delete(end.hash);
      const landing = this.landed.find((l) => l.hash === end.hash);
      if (end.status !== 'success' || !landing || landing.seenAt !== null) return;
      landing.seenAt = this.clock;
      if (landing.kind === 'deposit') for (const f of ['credit', 'balance']) this.answeredSince.set(`${landing.wallet} ${f}`, false);
    });
    this.page = { wallet, record, funds, leave: () => void ((gone = true), record.clear()) };
    this.answered = new Map();
    this.answeredSince = new Map();
    this.asking.clear();
  }

  /** What every view offers now. */
  flows(): PageFlows {
    const { wallet, record, funds } = this.page;
    return decideFlows({
      wallet: wallet.get(),
      entries: record.entries.get(),
      ends: record.ends.get(),
      funds: funds.get(),
      claims: [],
      unsaved: record.unsaved.get(),
      now: Math.floor(Date.now() / SECOND),
    });
  }

  /** A status read names the stored key, spelled as `spelling` does it. */
  noteKey(spelling: (address: string) => string): void {
    const address = WALLETS.find((w) => w.toLowerCase() === this.world.key) as string;
    this.page.wallet.note(spelling(address));
  }

  /** Whether a landing of the current wallet the page heard of may still hold: it heard of it within the bound. */
  mayHold(kinds: readonly SpendKind[] = ['deposit', 'initiate', 'complete']): boolean {
    return this.landed.some(
      (l) => l.wallet === this.world.key && kinds.includes(l.kind) && l.seenAt !== null && this.clock - l.seenAt <= LANDED_HOLD_MS,
    );
  }

  /** Time passes (timers run); the page clock and the chain's move with it. */
  async pass(ms: number): Promise<void> {
    this.clock += ms;
    this.elapsed += ms;
    this.world.chainNow += ms;
    await vi.advanceTimersByTimeAsync(ms);
  }

  /** The wall clock is set: back (the page clock keeps running), or ahead across a suspend (the chain's moves too). */
  step(ms: number): void {
    vi.setSystemTime(Date.now() + ms);
    if (ms > 0) [this.world.chainNow, this.jumped] = [this.world.chainNow + ms, this.elapsed];
    this.clock = Math.max(this.clock, Date.now());
  }
}

const settle = () => vi.advanceTimersByTimeAsync(0);

type Command = fc.AsyncCommand<object, System>;
const command = (name: string, run: (s: System) => Promise<void>): Command => ({
  check: () => true,
  run: async (_m, s) => {
    await run(s);
    await settle();
    invariants(s);
  },
  toString: () => name,
});

const spellings = { checksummed: (a: string) => a, lower: (a: string) => a.toLowerCase(), upper: (a: string) => `0x${a.slice(2).toUpperCase()}` };
const lag = fc.constantFrom<Lag>(0, 0, 1, 2, 'down');

const sends = [
  // A user sends what the views offer, as the views do.
  fc.constantFrom<SpendKind>('deposit', 'initiate', 'complete').map((kind) =>
    command(`send ${kind}`, async (s) => {
      const flows = s.flows();
      const { record, funds } = s.page;
      if (kind === 'deposit' && flows.fund.mayDeposit) {
        record.send('deposit', 20n, () => chainDeposit('20', false));
      } else if (kind === 'initiate' && flows.withdraw.mayInitiate) {
        const half = `${(BigInt(funds.get().deposited as string) + 1n) / 2n}`;
        record.send('initiate', BigInt(half), () => chainInitiateWithdrawal(half, false));
      } else if (kind === 'complete' && flows.withdraw.mayComplete) {
        record.send('complete', null, () => chainCompleteWithdrawal(false));
      }
    }),
  ),
  // The chain lands or reverts the oldest (or newest) transaction still pending.
  fc.tuple(fc.boolean(), fc.integer({ min: 0, max: 3 }).map((n) => n === 0)).map(([newest, fail]) =>
    command(`chain settles the ${newest ? 'newest' : 'oldest'}${fail ? ', reverted' : ''}`, async (s) => {
      const pending = [...s.world.txs].filter(([, tx]) => tx.state === 'pending');
      const [hash] = (newest ? pending.reverse() : pending)[0] ?? [];
      const ended = hash ? s.world.figures(s.world.txs.get(hash)?.wallet).unlockAt : null;
      const tx = hash ? s.world.settle(hash, fail) : null;
      if (!tx || tx.state !== 'success') return;
      const landing: Landed = { hash, wallet: tx.wallet, kind: tx.kind, settledAt: s.clock, seenAt: null, givenUp: false, ended };
      s.landed.push(landing);
      if (flowOf(tx.kind) === 'withdraw') s.lastWithdrawal[tx.wallet] = landing;
    }),
  ),
];

const commands = [
  ...sends,
  ...sends,
  ...sends,
  fc.constant(
    command('another install with the key completes the withdrawal', async (s) => {
      const [w, f] = [s.world.key, s.world.figures()];
      if (f.unlockAt === null || f.unlockAt > Math.floor(s.world.chainNow / SECOND)) return;
      s.world.complete(w);
      s.lastWithdrawal[w] = { hash: null, wallet: w, kind: 'complete', settledAt: s.clock, seenAt: null, givenUp: false, ended: f.unlockAt };
    }),
  ),
  fc.tuple(lag, lag, lag).map(([credit, balance, unlock]) =>
    command(`reads: gateway ${credit}, token ${balance}, unlock ${unlock}`, async (s) => {
      const w = s.world.key;
      const lags = (s.world.lags = { credit, balance, unlockAt: unlock });
      const was = s.page.wallet.get();
      await s.page.funds.load();
      await settle();
      const now = s.page.wallet.get();
      if (!was.settled || !now.settled || !sameAddress(was.address, now.address)) return;
      for (const field of ['credit', 'balance'] as const) if (lags[field] !== 'down') s.answeredSince.set(`${w} ${field}`, true);
      // Where no landing may hold, what fresh reads answer stands.
      if (credit !== 0 || balance !== 0 || unlock !== 0 || s.mayHold()) return;
      const [{ credit: c, balance: b, unlockAt }, shown] = [s.world.figures(), s.page.funds.get()];
      expect([shown.deposited, shown.wallet, shown.unlockAt], 'a read overruled').toEqual([`${c}`, `${b}`, unlockAt]);
    }),
  ),
  fc.constantFrom(4 * SECOND, 30 * SECOND, 3 * MINUTE, 11 * MINUTE).map((ms) =>
    command(`time passes: ${ms / SECOND} s`, async (s) => s.pass(ms)),
  ),
  fc.constantFrom(-MINUTE, -HOUR, 3 * HOUR, 2 * 24 * HOUR).map((ms) =>
    command(`wall clock ${ms < 0 ? 'set back' : 'ahead (a suspend)'} ${Math.abs(ms) / SECOND} s`, async (s) => s.step(ms)),
  ),
  fc.constant(
    command('reload', async (s) => {
      // A reload while the storage refused the last write loses what it could not store; the page said so.
      const unsaved = s.page.record.unsaved.get();
      s.page.leave();
      resetSteadyClock();
      const before = s.clock;
      s.clock = Date.now();
      // A landing stored with a time later than the new page's clock counts as landed now; a bound passed stays passed.
      for (const l of s.landed) {
        l.settledAt = before - l.settledAt > LANDED_HOLD_MS ? -Infinity : Math.min(l.settledAt, s.clock);
        if (l.seenAt !== null) l.seenAt = Math.min(l.seenAt, s.clock);
      }
      s.open();
      for (const hash of [...s.out]) {
        if (s.page.record.entries.get().some((e) => e.hash === hash)) continue;
        expect(unsaved && !s.everStored.has(hash), `spend ${hash} lost with a reload`).toBe(true);
        s.out.delete(hash);
      }
      s.noteKey(spellings.lower);
    }),
  ),
  fc.tuple(fc.integer({ min: 0, max: 3 }), fc.constantFrom(...Object.keys(spellings))).map(([w, spelling]) =>
    command(`key ${w} (${spelling})`, async (s) => {
      s.page.wallet.changing();
      await settle();
      s.world.key = WALLETS[w].toLowerCase();
      s.noteKey(spellings[spelling as keyof typeof spellings]);
    }),
  ),
  fc.constant(
    command('forget a stalled spend', async (s) => {
      const f = s.flows();
      const stalled = f.fund.stalled ?? f.withdraw.stalled ?? [...f.fund.others, ...f.withdraw.others].find((o) => o.stalled);
      if (stalled) s.page.record.forget(stalled.id);
      if (f.withdraw.unlockMissing) {
        s.page.funds.forgetUnlock();
        const initiation = s.lastWithdrawal[s.world.key];
        if (initiation?.kind === 'initiate') initiation.givenUp = true;
      }
    }),
  ),
  fc.constant(
    command('check again', async (s) => {
      const f = s.flows();
      for (const o of [f.fund.stalled, f.withdraw.stalled, ...f.fund.others, ...f.withdraw.others]) {
        if (o) void s.page.record.check(o.id);
      }
      if (f.withdraw.unlockMissing) s.page.funds.checkUnlockAgain();
    }),
  ),
  fc.constantFrom('fund', 'withdraw').map((flow) =>
    command(`dismiss ${flow}`, async (s) => s.page.record.dismiss(s.page.wallet.get().address, flow as 'fund' | 'withdraw')),
  ),
  fc.integer({ min: 1, max: 4 }).map((n) =>
    command(`storage refuses ${n}`, async (s) => {
      s.storage.refusals = n;
    }),
  ),
];

/** The page's guarantees, after every step. */
function invariants(s: System): void {
  const { wallet, record, funds } = s.page;
  const flows = s.flows();
  const current = wallet.get();
  const w = s.world.key;
  const shown = funds.get();
  // Every spend still out is the page's: held in its record, and in the store unless the page says it is not;
  // once stored, whatever the storage refuses, it stays stored.
  const entries = record.entries.get();
  const stored = s.stored();
  for (const hash of s.out) if (s.everStored.has(hash)) expect(stored.includes(hash), `spend ${hash} dropped from the store`).toBe(true);
  for (const hash of stored) s.everStored.add(hash);
  for (const hash of s.out) expect(entries.some((e) => e.hash === hash), `spend ${hash} kept`).toBe(true);
  if (!record.unsaved.get()) {
    const again = new SpendRecord(SPEND_POLL, new PageWallet(), { getItem: s.storage.getItem, setItem: () => {}, removeItem: () => {} });
    for (const e of entries) expect(again.entries.get().some((r) => r.hash === e.hash && r.kind === e.kind), `spend ${e.id} stored`).toBe(true);
  }
  if (!current.settled) return;
  // No spend of a wallet and kind offered while one is out.
  for (const hash of s.out) {
    const tx = s.world.txs.get(hash) as Tx;
    if (!sameAddress(tx.wallet, current.address)) continue;
    if (tx.kind === 'deposit') expect(flows.fund.mayDeposit, 'a second deposit offered').toBe(false);
    else expect(flows.withdraw.mayInitiate || flows.withdraw.mayComplete, 'a second withdrawal step offered').toBe(false);
  }
  // A spend at rest is offered "check again" and "forget" in its view; one asked about gets its answer in time.
  for (const e of entries) {
    if (e.polling) {
      if (!s.asking.has(e.id)) s.asking.set(e.id, s.elapsed);
      expect(s.elapsed - (s.asking.get(e.id) as number), `spend ${e.id} asked about without end`).toBeLessThanOrEqual(LONGEST_ROUND_MS);
      continue;
    }
    s.asking.delete(e.id);
    if ((e.hash === null && !e.replyLost) || e.kind === 'approve') continue;
    const flow = flows[flowOf(e.kind)];
    const offered = sameAddress(e.address, current.address)
      ? flow.stalled?.id === e.id
      : flow.others.some((o) => o.id === e.id && o.stalled);
    expect(offered, `spend ${e.id} at rest without "check again" and "forget"`).toBe(true);
  }
  // A landed step is not offered again within the bound while the reads may answer what it replaced, and no
  // completion is offered on a time one of the wallet's completions ended within it.
  const held = (l: Landed) => l.wallet === w && l.hash !== null && l.seenAt !== null && s.clock - l.settledAt <= LANDED_HOLD_MS;
  const last = s.lastWithdrawal[w];
  if (last && held(last) && !last.givenUp) {
    if (last.kind === 'complete') expect(flows.withdraw.mayComplete, 'a landed completion offered again').toBe(false);
    if (last.kind === 'initiate') expect(flows.withdraw.mayInitiate, 'a landed initiation offered again').toBe(false);
  }
  if (flows.withdraw.mayComplete) {
    const ended = s.landed.filter((l) => l.kind === 'complete' && held(l)).map((l) => l.ended);
    expect(ended, 'a completion offered on a time a landed completion ended').not.toContain(shown.unlockAt);
  }
  // A figure shown unmarked is one a read answered; one marked past every hold is one no read has answered since.
  // After a suspend, a bound passed meanwhile is noticed within half a minute.
  const noticed = s.elapsed - s.jumped > 30 * SECOND;
  const fields = { credit: 'deposited', balance: 'wallet' } as const;
  for (const [field, view] of Object.entries(fields) as [keyof typeof fields, 'deposited' | 'wallet'][]) {
    const value = shown[view];
    if (!shown.behind[view] && value !== null) expect(s.answered.get(`${w} ${field}`)?.has(value), `${view} ${value} shown unmarked, never read`).toBe(true);
    if (shown.behind[view] && !s.mayHold(['deposit']) && noticed) expect(s.answeredSince.get(`${w} ${field}`), `${view} marked past its bound after a read`).not.toBe(true);
  }
  if (!s.mayHold(['initiate']) && noticed) {
    expect(shown.unlockFollow, 'an unlock time waited for past its bound').toBe('none');
  }
}

describe('the page funds and spends over random runs of users, peers, reloads, keys and clocks', () => {
  let fake: ReturnType<typeof installFakeNative>;
  let system: System;

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(T0);
    fake = installFakeNative();
    // The storage's refusals are told once per page; here they are the point.
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    system?.page.leave();
    fake.uninstall();
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  it('keeps every guarantee after every step', async () => {
    await fc.assert(
      fc.asyncProperty(
        fc.commands(commands, { maxCommands: 60, size: 'max' }),
        fc.constantFrom(5, 2 * 3600, 2 * 86_400),
        fc.boolean(),
        async (cmds, lockS, pending) => {
          vi.setSystemTime(T0);
          resetSteadyClock();
          const s = (system = new System(lockS, pending));
          const world = s.world;
          world.onAnswer = (field, value) => {
            const key = `${world.key} ${field}`;
            s.answered.set(key, (s.answered.get(key) ?? new Set()).add(value === null ? null : `${value}`));
          };
          fake
            .on('chain_deposit', ({ amountWeiDecimal }) => world.send('deposit', BigInt(amountWeiDecimal)))
            .on('chain_initiate_withdrawal', ({ amountWeiDecimal }) => world.send('initiate', BigInt(amountWeiDecimal)))
            .on('chain_complete_withdrawal', () => world.send('complete', 0n))
            .on('chain_tx_status', ({ txHash }) => ({ status: world.txs.get(txHash)?.state ?? 'pending' }))
            .on('gateway_get_session_status', () => sessionStatusResponse({ credit: { balanceWei: `${world.read('credit')}` } }))
            .on('chain_token_balance', () => ({ wei: `${world.read('balance')}` }))
            .on('chain_withdrawable_at', () => ({ unixSeconds: world.read('unlockAt') }));
          s.open();
          s.noteKey(spellings.checksummed);
          await settle();
          // Every hash a page sends is out until a page sees its end.
          const send = world.send.bind(world);
          world.send = (kind, wei) => {
            const sent = send(kind, wei);
            s.out.add(sent.txHash);
            return sent;
          };
          await fc.asyncModelRun(() => ({ model: {}, real: s }), cmds);
          s.page.leave();
        },
      ),
      { numRuns: RUNS },
    );
  }, 240_000);
});
