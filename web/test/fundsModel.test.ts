import fc from 'fast-check';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { chainCompleteWithdrawal, chainDeposit, chainInitiateWithdrawal } from '../src/bridge/commands';
import { decideFlows, type PageFlows } from '../src/funding/flows';
import { Funds } from '../src/funding/funds';
import { LANDED_HOLD_MS, SPEND_POLL, SpendRecord, type SpendKind } from '../src/funding/spendRecord';
import { PageWallet, sameAddress } from '../src/funding/wallet';
import { commandError, sessionStatusResponse } from '../../tests/support/console-records.mjs';
import { installFakeNative } from './support/fakeNative';

// The page's money state against a chain and a gateway that lag, fail and
// move on, across reloads, key changes and a storage that refuses writes:
// random runs of what a user and the peers do, with the page's guarantees
// checked after every step.

const T0 = Date.UTC(2026, 0, 1);
const WALLETS = [
  '0x5290aA3d8b24a6e7A2Df98a1E5E91bA8a1Ad9ee7',
  '0x2546BcD3c84621e976D8185a91A922aE77ECEc30',
  '0x90F79bf6EB2c4f870365E785982E1f101E93b906',
  '0x15d34AAf54267DB7D7c367839AAf71A00a2C6A65',
];
/** The time lock a landed initiation starts, in seconds. */
const LOCK_S = 5;

type Reads = 'fresh' | 'lagging' | 'failing';
interface Funds_ {
  credit: bigint;
  balance: bigint;
  unlockAt: number | null;
}
interface Tx {
  wallet: string;
  kind: SpendKind;
  wei: bigint;
  state: 'pending' | 'success' | 'failed';
}

/** The chain, the gateway and the key store, as the native side answers for them. */
class World {
  key = WALLETS[0].toLowerCase();
  reads: Reads = 'fresh';
  readonly now: Record<string, Funds_> = {};
  /** Each wallet's figures before its last landing: what a lagging reader still answers. */
  readonly lag: Record<string, Funds_> = {};
  readonly txs = new Map<string, Tx>();
  #next = 1;

  constructor() {
    for (const w of WALLETS) {
      this.now[w.toLowerCase()] = { credit: 50n, balance: 500n, unlockAt: null };
      this.lag[w.toLowerCase()] = { ...this.now[w.toLowerCase()] };
    }
  }

  figures(): Funds_ {
    if (this.reads === 'failing') throw commandError('unreachable', 'peer down');
    return (this.reads === 'lagging' ? this.lag : this.now)[this.key];
  }

  send(kind: SpendKind, wei: bigint): { txHash: string } {
    const txHash = `0x${(this.#next++).toString(16).padStart(64, '0')}`;
    this.txs.set(txHash, { wallet: this.key, kind, wei, state: 'pending' });
    return { txHash };
  }

  /** The chain settles a transaction: what the contract makes of it, or a revert. */
  settle(hash: string, fail: boolean): void {
    const tx = this.txs.get(hash);
    if (!tx || tx.state !== 'pending') return;
    const was = { ...this.now[tx.wallet] };
    const f = this.now[tx.wallet];
    const nowS = Math.floor(Date.now() / 1000);
    let ok = !fail;
    if (ok && tx.kind === 'deposit') ok = f.balance >= tx.wei;
    if (ok && tx.kind === 'initiate') ok = tx.wei <= f.credit;
    if (ok && tx.kind === 'complete') ok = f.unlockAt !== null && f.unlockAt <= nowS;
    tx.state = ok ? 'success' : 'failed';
    if (!ok) return;
    if (tx.kind === 'deposit') Object.assign(f, { credit: f.credit + tx.wei, balance: f.balance - tx.wei });
    if (tx.kind === 'initiate') f.unlockAt = nowS + LOCK_S;
    if (tx.kind === 'complete') Object.assign(f, { credit: 0n, balance: f.balance + f.credit, unlockAt: null });
    this.lag[tx.wallet] = was;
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
  readonly world = new World();
  readonly storage = new Storage_();
  page!: Page;
  /** The hashes the pages sent whose end no page has seen yet (and that were not forgotten). */
  readonly out = new Set<string>();
  /** Every hash the storage has held. */
  readonly everStored = new Set<string>();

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
    record.onEnd((_entry, end) => {
      if (end.hash) this.out.delete(end.hash);
    });
    this.page = { wallet, record, funds, leave: () => void ((gone = true), record.clear()) };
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
      now: Math.floor(Date.now() / 1000),
    });
  }

  /** A status read names the stored key, spelled as `spelling` does it. */
  noteKey(spelling: (address: string) => string): void {
    const address = WALLETS.find((w) => w.toLowerCase() === this.world.key) as string;
    this.page.wallet.note(spelling(address));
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

const sends = [
  // A user sends what the views offer, as the views do.
  fc.constantFrom<SpendKind>('deposit', 'initiate', 'complete').map((kind) =>
    command(`send ${kind}`, async (s) => {
      const flows = s.flows();
      const { record, funds } = s.page;
      if (kind === 'deposit' && flows.fund.mayDeposit) {
        record.send('deposit', 20n, () => chainDeposit('20', false));
      } else if (kind === 'initiate' && flows.withdraw.mayInitiate) {
        const all = funds.get().deposited as string;
        record.send('initiate', BigInt(all), () => chainInitiateWithdrawal(all, false));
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
      if (hash) s.world.settle(hash, fail);
    }),
  ),
];

const commands = [
  ...sends,
  ...sends,
  ...sends,
  fc.constant(
    command('another install with the key completes the withdrawal', async (s) => {
      const f = s.world.now[s.world.key];
      if (f.unlockAt === null) return;
      s.world.lag[s.world.key] = { ...f };
      Object.assign(f, { credit: 0n, balance: f.balance + f.credit, unlockAt: null });
    }),
  ),
  fc.constantFrom<Reads>('fresh', 'lagging', 'failing').map((reads) =>
    command(`reads ${reads}`, async (s) => {
      s.world.reads = reads;
      await s.page.funds.load();
      await settle();
      // Where no landing holds, what the reads answer stands.
      if (reads !== 'fresh' || !s.page.wallet.get().settled || holdsNow(s)) return;
      const [{ credit, balance, unlockAt }, shown] = [s.world.now[s.world.key], s.page.funds.get()];
      expect([shown.deposited, shown.wallet, shown.unlockAt], 'a read overruled').toEqual([`${credit}`, `${balance}`, unlockAt]);
    }),
  ),
  fc.constantFrom(4_000, 30_000, 3 * 60_000, 11 * 60_000).map((ms) =>
    command(`clock +${ms / 1000} s`, async () => {
      await vi.advanceTimersByTimeAsync(ms);
    }),
  ),
  fc.constant(
    command('reload', async (s) => {
      // A reload while the storage refused the last write loses what it could not store; the page said so.
      const unsaved = s.page.record.unsaved.get();
      s.page.leave();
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
      if (f.withdraw.unlockMissing) s.page.funds.forgetUnlock();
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

/** Whether anything a landing of the current wallet established may still hold: it landed less than the bound ago. */
function holdsNow(s: System): boolean {
  const [now, { address }] = [Date.now(), s.page.wallet.get()];
  const held = (at: number) => at <= now && now - at <= LANDED_HOLD_MS;
  return s.page.record.ends.get().some((e) => sameAddress(e.address, address) && e.landing !== null && held(e.landing.at));
}

/** The page's guarantees, after every step. */
function invariants(s: System): void {
  const { wallet, record, funds } = s.page;
  const flows = s.flows();
  const current = wallet.get();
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
  // No spend of a wallet and kind offered while one is out.
  if (current.settled) {
    for (const hash of s.out) {
      const tx = s.world.txs.get(hash) as Tx;
      if (!sameAddress(tx.wallet, current.address)) continue;
      if (tx.kind === 'deposit') expect(flows.fund.mayDeposit, 'a second deposit offered').toBe(false);
      else expect(flows.withdraw.mayInitiate || flows.withdraw.mayComplete, 'a second withdrawal step offered').toBe(false);
    }
  }
  // Every spend shown has a way out: it is being asked about, or "check again" and "forget" are offered.
  for (const e of entries) expect(e.polling || SpendRecord.forgettable(e) || e.hash === null, `spend ${e.id} has a way out`).toBe(true);
  // Every hold is let go within its bound: with none holding, no figure is marked and nothing is waited for.
  if (!holdsNow(s)) {
    expect(funds.get().behind, 'a figure held past its bound').toEqual({ deposited: false, wallet: false });
    expect(funds.get().unlockFollow, 'an unlock time waited for past its bound').toBe('none');
  }
}

describe('the page funds and spends over random runs of users, peers, reloads and keys', () => {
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
      fc.asyncProperty(fc.commands(commands, { maxCommands: 60, size: 'max' }), async (cmds) => {
        vi.setSystemTime(T0);
        const s = (system = new System());
        const world = s.world;
        fake
          .on('chain_deposit', ({ amountWeiDecimal }) => world.send('deposit', BigInt(amountWeiDecimal)))
          .on('chain_initiate_withdrawal', ({ amountWeiDecimal }) => world.send('initiate', BigInt(amountWeiDecimal)))
          .on('chain_complete_withdrawal', () => world.send('complete', 0n))
          .on('chain_tx_status', ({ txHash }) => ({ status: world.txs.get(txHash)?.state ?? 'pending' }))
          .on('gateway_get_session_status', () => sessionStatusResponse({ credit: { balanceWei: world.figures().credit.toString() } }))
          .on('chain_token_balance', () => ({ wei: world.figures().balance.toString() }))
          .on('chain_withdrawable_at', () => ({ unixSeconds: world.figures().unlockAt }));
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
      }),
      { numRuns: 150 },
    );
  }, 120_000);
});
