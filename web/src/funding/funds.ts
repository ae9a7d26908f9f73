import { chainInfo, chainTokenBalance, chainWithdrawableAt, gatewayGetSessionStatus } from '../bridge/commands';
import { errorText } from '../bridge/errors';
import type { SessionStatusResponse } from '../bridge/records';
import { Snapshot, type Observable } from '../shared/snapshot';
import { sleep } from '../shared/time';
import { UNKNOWN_CHAIN, type ChainReading } from './rules';
import { balanceHeld, flowOf, spendRecord, type KeptEnd, type Landing, type MovedFigure } from './spendRecord';
import type { SpendEntry, SpendFlow, SpendRecord } from './spendRecord';
import { pageWallet, type PageWallet } from './wallet';

export { LANDED_HOLD_MS } from './spendRecord';

// The page's one picture of the wallet's funds: the chain, the deposited
// credit, the wallet's token balance and the withdrawal's unlock time. Every
// view shows them from here, so what a landed spend established reaches them
// all at once, including a view first shown later.
//
// Reads and outcomes are ordered: a value only gives way to one that started
// later, so a read sent before a spend landed never undoes what it
// established. A deposit's landing moves a balance only while it still shows
// the figure the deposit was sent on; once a read (or a completion, or a
// faucet claim) has moved it, the read stands. Nodes and the gateway catch up
// some time after a receipt, so a read answering the figure from before a
// landing is behind, not news. What a landing established is kept with its
// end in the spend record, stored with it, and read from there: one source,
// whether the page saw the landing or restored it after a reload.
//
// The figures are the current wallet's, read while the page was settled on
// it: a read started before a status read named the key, or while a key
// operation may be changing it, changes nothing. They are read again as the
// wallet settles. A spend of a wallet the page has replaced changes none.

export type UnlockFollow =
  /** Nothing is being waited for. */
  | 'none'
  /** An initiation landed; its unlock time is being read. */
  | 'following'
  /** The reads after a landed initiation ended without an unlock time. */
  | 'missing';

export interface FundsView {
  /** The chain from the newest applied `chain_info`; unknown until one was. */
  chain: ChainReading;
  chainId: number | null;
  /** The newest `gateway_get_session_status` reply applied. Its credit balance is `deposited`'s, not its own. */
  session: SessionStatusResponse | null;
  /** The deposited credit balance, decimal wei. */
  deposited: string | null;
  /** The wallet's token balance, decimal wei. */
  wallet: string | null;
  /** When the pending withdrawal unlocks, Unix seconds; null when none is known. */
  unlockAt: number | null;
  unlockFollow: UnlockFollow;
  /** The landed initiation whose unlock time is followed or missing. */
  followHash: string | null;
  /** The shown figure is a landing's, and the last read of it answered what that landing replaced. */
  behind: { deposited: boolean; wallet: boolean };
}

export const EMPTY_FUNDS: FundsView = {
  chain: UNKNOWN_CHAIN,
  chainId: null,
  session: null,
  deposited: null,
  wallet: null,
  unlockAt: null,
  unlockFollow: 'none',
  followHash: null,
  behind: { deposited: false, wallet: false },
};

/** After an initiation lands, its unlock time is read at most this often, this far apart. */
export const UNLOCK_READS = 6;
export const UNLOCK_READ_MS = 2000;

export const UNLOCK_MISSING = 'initiation confirmed but withdrawable_at did not appear on-chain';

/** Beside a figure a landing established while the last read still answered the one it replaced. */
export const WAITING_FOR_GATEWAY = 'waiting for the gateway';
export const WAITING_FOR_NODE = 'waiting for the node';

type Field = 'chain' | 'session' | 'deposited' | 'wallet' | 'unlock';

const ALL_DIGITS = /^\d+$/;

/** The token balance reply names its amount `balanceWei`, or `wei`. */
export function walletWeiOf(reply: unknown): string | null {
  if (reply === null || typeof reply !== 'object') return null;
  const { balanceWei, wei } = reply as { balanceWei?: unknown; wei?: unknown };
  return typeof balanceWei === 'string' ? balanceWei : typeof wei === 'string' ? wei : null;
}

const unixSecondsOf = (reply: { unixSeconds?: unknown } | null | undefined): number | null => {
  const seconds = reply?.unixSeconds;
  return typeof seconds === 'number' && Number.isFinite(seconds) ? seconds : null;
};

const bigOf = (wei: string | null | undefined): bigint | null =>
  typeof wei === 'string' && ALL_DIGITS.test(wei) ? BigInt(wei) : null;

type Balance = 'deposited' | 'wallet';

export class Funds {
  readonly #view = new Snapshot<FundsView>(EMPTY_FUNDS);
  /** The number the next read or outcome takes. */
  #seq = 0;
  /** The number of what set each value last. */
  #stamps: Record<Field, number> = { chain: 0, session: 0, deposited: 0, wallet: 0, unlock: 0 };
  /** Bumped by each follow of an unlock time, and by anything that ends it. */
  #followRun = 0;
  /** The wallet the figures are of, and whether the page is settled on it. */
  #address: string | null;
  #settled: boolean;
  /** Bumped whenever either moves: a read started before answers for a key that may not be this one. */
  #epoch = 0;
  /** Told when the page settles on a wallet again. */
  #waitingForSettle: (() => void)[] = [];

  constructor(
    private readonly record: SpendRecord = spendRecord,
    private readonly wallet: PageWallet = pageWallet,
  ) {
    // Applied before the record's entries change, so a view told of an
    // entry's end already finds here what that end established. The figures
    // are the wallet's still while a key operation may be replacing it.
    record.applyEnds((entry, end) =>
      entry.address !== null && entry.address === this.#address ? this.#landed(entry, end.hash) : null,
    );
    // A deposit's landing moves the figures it was sent on.
    record.measureWith(() => ({ deposited: this.get().deposited, wallet: this.get().wallet }));
    ({ address: this.#address, settled: this.#settled } = wallet.get());
    wallet.state.subscribe(({ address, settled }) => {
      const [previous, wasSettled] = [this.#address, this.#settled];
      [this.#address, this.#settled] = [address, settled];
      if (address === previous && settled === wasSettled) return;
      this.#epoch += 1;
      // Another wallet: everything known so far is the previous one's.
      if (address !== previous) this.#reset(this.get().chain, this.get().chainId);
      if (!settled) return;
      // Settled: its figures at once, as nothing read meanwhile counted, and
      // the wait for an unlock time its landed initiation made (after a reload too).
      void this.load();
      this.#resumeFollow();
      const waiting = this.#waitingForSettle;
      this.#waitingForSettle = [];
      for (const resume of waiting) resume();
    });
  }

  get state(): Observable<FundsView> {
    return this.#view;
  }

  get(): FundsView {
    return this.#view.get();
  }

  #set(change: Partial<FundsView>): void {
    this.#view.set({ ...this.#view.get(), ...change });
  }

  /** The current wallet's kept end of `flow` (told or not), with what its landing still establishes. */
  #end(flow: SpendFlow): (KeptEnd & { landing: Landing }) | null {
    const end = this.record.keptEnd(this.#address, flow);
    return end?.landing ? (end as KeptEnd & { landing: Landing }) : null;
  }

  /** What the current wallet's last deposit landing (`fund`, its kept end) established of a balance, while it holds. */
  #held(field: Balance, fund = this.#end('fund')): MovedFigure | null {
    return fund && balanceHeld(fund.landing.at) ? fund.landing[field] : null;
  }

  /**
   * Whether a reply of the read numbered `seq` may set `field` to `value`.
   * A balance answering a figure from before a landing is behind (one
   * replica of the gateway may lag another): the landed figure shows, until
   * a read answers anything else or the hold after the landing is over. An
   * unlock time a completion ended is behind until a read answers none.
   */
  #accepts(field: Field, seq: number, value: string | number | null): boolean {
    if (seq < this.#stamps[field]) return false;
    if (field === 'deposited' || field === 'wallet') {
      const fund = this.#end('fund');
      const held = this.#held(field, fund);
      const behind = held !== null && typeof value === 'string' && held.before.includes(value);
      this.#markBehind(field, behind);
      if (behind) {
        // After a reload the page first learns the landed figure here.
        if (this.get()[field] !== held.made) this.#set({ [field]: held.made });
        return false;
      }
      // A reader that answers anything else has caught up, or the figure moved on.
      if (fund?.landing[field]) this.record.reland(fund.id, { [field]: null });
      const shown = this.get()[field];
      if (shown !== null && value !== null && value !== shown) this.record.spoilBasis(this.#address, field);
    } else if (field === 'unlock') {
      const withdraw = this.#end('withdraw');
      if (value !== null && withdraw?.landing.ended.includes(value as number)) return false;
      if (value === null && withdraw?.landing.ended.length && withdraw.landing.unlockAt === undefined) {
        this.record.reland(withdraw.id, { ended: [] });
      }
    }
    this.#stamps[field] = seq;
    return true;
  }

  #markBehind(field: Balance, behind: boolean): void {
    const now = this.get().behind;
    if (now[field] !== behind) this.#set({ behind: { ...now, [field]: behind } });
  }

  /**
   * Runs one read: `apply` gets its reply with its number when it is of the
   * current wallet: the page was settled on it when the read started and has
   * not moved since. The chain is no wallet's (`ofWallet` false).
   */
  async #read<T>(request: () => Promise<T>, apply: (reply: T, seq: number) => void, ofWallet = true): Promise<T> {
    const seq = ++this.#seq;
    const [epoch, settled] = [this.#epoch, this.#settled];
    const reply = await request();
    if (!ofWallet || (settled && epoch === this.#epoch)) apply(reply, seq);
    return reply;
  }

  /** Settles once the page is settled on a wallet (at once when it is). */
  #settledAgain(): Promise<void> {
    return this.#settled ? Promise.resolve() : new Promise((resume) => this.#waitingForSettle.push(resume));
  }

  /**
   * Reads the chain. Resolves with what this read said, or an unknown chain
   * when it failed: a spend deciding on its mainnet confirmation asks this,
   * never an older reading. A failure leaves the page's reading as it was.
   */
  readChain(): Promise<ChainReading & { chainId: number | null }> {
    return this.#read(
      chainInfo,
      (info, seq) => {
        if (!this.#accepts('chain', seq, null)) return;
        this.#set({
          chain: { chainName: info.chainName, isMainnet: info.isMainnet, known: true },
          chainId: typeof info.chainId === 'number' ? info.chainId : null,
        });
      },
      false,
    ).then(
      (info) => ({ chainName: info.chainName, isMainnet: info.isMainnet, known: true, chainId: info.chainId }),
      () => ({ ...UNKNOWN_CHAIN, chainId: null }),
    );
  }

  /** Reads the credit account (and so the deposited credit); rejects as the command does. */
  readSession(): Promise<SessionStatusResponse> {
    return this.#read(gatewayGetSessionStatus, (reply, seq) => {
      // A credit held back as behind holds back none of the reply's other rows.
      const change: Partial<FundsView> = {};
      if (this.#accepts('session', seq, null)) change.session = reply;
      const deposited = reply?.credit?.balanceWei ?? null;
      if (this.#accepts('deposited', seq, deposited)) change.deposited = deposited;
      if (Object.keys(change).length > 0) this.#set(change);
    });
  }

  /** Reads the wallet's token balance; rejects as the command does. */
  readWallet(): Promise<string | null> {
    return this.#read(chainTokenBalance, (reply, seq) => {
      const wei = walletWeiOf(reply);
      if (this.#accepts('wallet', seq, wei)) this.#set({ wallet: wei });
    }).then(walletWeiOf);
  }

  /** Reads the unlock time; rejects as the command does. */
  readUnlock(): Promise<number | null> {
    return this.#read(chainWithdrawableAt, (reply, seq) => {
      const at = unixSecondsOf(reply);
      const view = this.get();
      const initiation = this.#end('withdraw');
      const found = initiation?.landing.unlockAt;
      // Nothing but a time ends the wait after an initiation, and a time
      // found after it stays until a completion ends it (after a reload, a
      // node answering none is behind it).
      if (at === null && typeof found === 'number') {
        if (view.unlockAt === null && view.unlockFollow === 'none') this.#set({ unlockAt: found });
        return;
      }
      if (at === null && view.unlockFollow !== 'none') return;
      if (!this.#accepts('unlock', seq, at)) return;
      if (at !== null && view.unlockFollow !== 'none') {
        this.#followRun += 1;
        if (initiation?.landing.unlockAt === null) this.record.reland(initiation.id, { unlockAt: at });
        this.#set({ unlockAt: at, unlockFollow: 'none', followHash: null });
        this.#refreshBalances();
      } else {
        this.#set({ unlockAt: at });
      }
    }).then(unixSecondsOf);
  }

  /**
   * The unlock time, the deposited credit and the wallet balance side by
   * side; resolves, once all three have ended, with the failures' texts in
   * the order they arrived.
   */
  async load(): Promise<string[]> {
    const errors: string[] = [];
    const note = (e: unknown) => void errors.push(errorText.general(e));
    await Promise.all([
      this.readUnlock().catch(note),
      this.readSession().catch(note),
      this.readWallet().catch(note),
    ]);
    return errors;
  }

  /** The balances again after a spend landed; failures keep what is shown. */
  #refreshBalances(): void {
    void this.readSession().catch(() => {});
    void this.readWallet().catch(() => {});
  }

  /**
   * A spend the current wallet sent has its receipt: applies what it
   * established, and says it, to be kept with its end.
   */
  #landed(entry: SpendEntry, hash: string | null): Landing | null {
    const seq = ++this.#seq;
    const view = this.get();
    const at = Date.now();
    const previous = this.#end(flowOf(entry.kind))?.landing ?? null;
    if (entry.kind === 'deposit') {
      const wei = bigOf(entry.wei);
      const move = (field: Balance, sign: 1n | -1n): MovedFigure | null => {
        // Only a figure that still shows what the deposit was sent on moves
        // (or shows nothing yet, after a reload): one a read has moved since
        // already counts whatever it counts.
        const from = entry.basis?.[field] ?? null;
        const base = bigOf(from);
        const moved = view[field] !== null && view[field] !== from;
        if (wei === null || base === null || moved || base + sign * wei < 0n) return null;
        const before = [...(this.#held(field)?.before ?? []), from as string];
        return { before: [...new Set(before)].slice(-4), made: (base + sign * wei).toString() };
      };
      const landing: Landing = { at, deposited: move('deposited', 1n), wallet: move('wallet', -1n), ended: [] };
      this.#stamps.deposited = seq;
      this.#stamps.wallet = seq;
      this.#set({ deposited: landing.deposited?.made ?? view.deposited, wallet: landing.wallet?.made ?? view.wallet });
      this.#refreshBalances();
      return landing;
    }
    if (entry.kind === 'initiate') {
      // A completed initiation's time stays behind us: a node answering it
      // while the new one is followed is behind, not the new time.
      this.#stamps.unlock = seq;
      void this.#follow(hash);
      return { at, deposited: null, wallet: null, ended: previous?.ended ?? [], unlockAt: null };
    }
    if (entry.kind === 'complete') {
      // The completed initiation's unlock time is over; a node still
      // answering it is behind until one answers none.
      const ended = view.unlockAt ?? previous?.unlockAt ?? null;
      this.#followRun += 1;
      this.#stamps.unlock = seq;
      // The balances it moved are unknown until read, and what the contract
      // made of the credit is for the reads to say: nothing read before it
      // counts, no deposit's landing is behind any more, and one still out
      // no longer starts from the figures shown.
      this.#stamps.deposited = seq;
      this.#stamps.wallet = seq;
      const fund = this.#end('fund');
      if (fund) this.record.reland(fund.id, { deposited: null, wallet: null });
      this.record.spoilBasis(this.#address, 'deposited');
      this.record.spoilBasis(this.#address, 'wallet');
      const behind = { deposited: false, wallet: false };
      this.#set({ unlockAt: null, unlockFollow: 'none', followHash: null, behind });
      this.#refreshBalances();
      return { at, deposited: null, wallet: null, ended: typeof ended === 'number' ? [ended] : [] };
    }
    return null;
  }

  /** A landed initiation of the current wallet whose unlock time no read has shown yet is followed. */
  #resumeFollow(): void {
    const initiation = this.#end('withdraw');
    if (initiation?.landing.unlockAt === null && this.get().unlockFollow === 'none') void this.#follow(initiation.hash);
  }

  /**
   * One set of reads for the whole page after an initiation landed: the
   * unlock time shows on-chain a little after the receipt. Until it is known
   * every view waits; when the reads end without it, every view says so.
   */
  async #follow(hash: string | null): Promise<void> {
    const run = ++this.#followRun;
    this.#set({ unlockAt: null, unlockFollow: 'following', followHash: hash });
    for (let read = 0; read < UNLOCK_READS; ) {
      // While the key may be changing nothing read counts: the reads wait
      // for the wallet (another wallet ends the follow).
      await this.#settledAgain();
      if (run !== this.#followRun) return;
      const epoch = this.#epoch;
      // A failed read tells nothing; the next one may.
      await this.readUnlock().catch(() => null);
      if (run !== this.#followRun) return;
      if (epoch === this.#epoch) read += 1;
      await sleep(UNLOCK_READ_MS);
      if (run !== this.#followRun) return;
    }
    this.#set({ unlockFollow: 'missing' });
    this.#refreshBalances();
  }

  /** Reads the missing unlock time again, as after the receipt. */
  checkUnlockAgain(): void {
    const view = this.get();
    if (view.unlockFollow === 'missing') void this.#follow(view.followHash);
  }

  /** Gives up waiting for a missing unlock time: the amount form comes back, after a reload too. */
  forgetUnlock(): void {
    if (this.get().unlockFollow !== 'missing') return;
    this.#followRun += 1;
    const initiation = this.#end('withdraw');
    if (initiation?.landing.unlockAt === null) this.record.reland(initiation.id, { unlockAt: undefined });
    this.#set({ unlockFollow: 'none', followHash: null });
  }

  /**
   * A faucet claim of the current wallet went through: its balance moved by
   * more than the page's own spends, so a landing's figures tell nothing
   * of it now. Reads the balance again.
   */
  walletFunded(): void {
    const fund = this.#end('fund');
    if (fund?.landing.wallet) this.record.reland(fund.id, { wallet: null });
    this.record.spoilBasis(this.#address, 'wallet');
    this.#markBehind('wallet', false);
    void this.readWallet().catch(() => {});
  }

  #reset(chain: ChainReading, chainId: number | null): void {
    const seq = ++this.#seq;
    this.#stamps = { chain: this.#stamps.chain, session: seq, deposited: seq, wallet: seq, unlock: seq };
    this.#followRun += 1;
    this.#view.set({ ...EMPTY_FUNDS, chain, chainId });
  }

  /** Forgets everything (tests). */
  clear(): void {
    this.wallet.clear();
    this.#stamps.chain = ++this.#seq;
    this.#reset(UNKNOWN_CHAIN, null);
  }
}

/** The page's funds. */
export const funds = new Funds();

/** A credit-account reply as the page knows it: its balance is the deposited credit the page holds. */
export function sessionOf(view: FundsView): SessionStatusResponse | null {
  const { session, deposited } = view;
  if (!session || deposited === null || session.credit?.balanceWei === deposited) return session;
  return { ...session, credit: { ...session.credit, balanceWei: deposited } };
}
