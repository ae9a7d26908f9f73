import { chainInfo, chainTokenBalance, chainWithdrawableAt, gatewayGetSessionStatus } from '../bridge/commands';
import { errorText } from '../bridge/errors';
import type { SessionStatusResponse } from '../bridge/records';
import { Snapshot, type Observable } from '../shared/snapshot';
import { sleep, steadyNow } from '../shared/time';
import { bigOf, UNKNOWN_CHAIN, type ChainReading } from './rules';
import { holding, isTime, LANDED_HOLD_MS, spendRecord, type KeptEnd, type Landing, type MovedFigure } from './spendRecord';
import type { SpendEntry, SpendFlow, SpendRecord } from './spendRecord';
import { pageWallet, sameAddress, type PageWallet } from './wallet';

// The page's one picture of the wallet's funds: the chain, the deposited
// credit, the wallet's token balance and the withdrawal's unlock time. Every
// view shows them from here, so what a landed spend established reaches them
// all at once, a view first shown later too.
//
// A value only gives way to one that started later. A deposit's landing moves
// a balance only while it still shows the figure the deposit was sent on;
// once a read (or a completion, or a faucet claim) has moved it, the read
// stands. Nodes and the gateway catch up some time after a receipt, so a read
// answering what a landing replaced is behind, not news. What a landing
// established is kept with its end in the spend record (stored, so a reload
// finds it), and the figures are decided in one place from the newest reads
// and those landings, under one bound (`holding`).
//
// The figures are the current wallet's: a read started before a status read
// named the key, or while a key operation may be changing it, changes nothing.

/** Whether a landed initiation's unlock time is being read, or its reads ended without it. */
type UnlockFollow = 'none' | 'following' | 'missing';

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
  /** The shown figure is a landing's that no read has answered since, or whose last read answered what it replaced. */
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

const RECHECK_MS = 30_000;

type Field = 'chain' | 'session' | 'deposited' | 'wallet' | 'unlock';

/** The token balance reply names its amount `balanceWei`, or `wei`. */
function walletWeiOf(reply: unknown): string | null {
  if (reply === null || typeof reply !== 'object') return null;
  const { balanceWei, wei } = reply as { balanceWei?: unknown; wei?: unknown };
  return typeof balanceWei === 'string' ? balanceWei : typeof wei === 'string' ? wei : null;
}

/** An unlock time a date can show, else none. */
const unixSecondsOf = (reply: { unixSeconds?: unknown } | null | undefined): number | null =>
  isTime(reply?.unixSeconds) ? reply.unixSeconds : null;

type Balance = 'deposited' | 'wallet';

/** The newest read of each figure (or what the page's landing made); absent: none since the wallet was taken up. */
type Reads = { deposited?: string | null; wallet?: string | null; unlock?: number | null };

export class Funds {
  readonly #view = new Snapshot<FundsView>(EMPTY_FUNDS);
  /** The number the next read or outcome takes. */
  #seq = 0;
  /** The number of what set each value last. */
  #stamps: Record<Field, number> = { chain: 0, session: 0, deposited: 0, wallet: 0, unlock: 0 };
  #reads: Reads = {};
  /** Balances a landing of the page moved that no read has answered since. */
  readonly #unconfirmed = new Set<Balance>();
  /** Bumped by each follow of an unlock time, and by anything that ends it. */
  #followRun = 0;
  /** The wallet the figures are of, and whether the page is settled on it. */
  #address: string | null;
  #settled: boolean;
  /** Bumped whenever either moves: a read started before answers for a key that may not be this one. */
  #epoch = 0;
  /** Told when the page settles on a wallet again. */
  #waitingForSettle: (() => void)[] = [];
  /** Decides the figures again when the nearest hold runs out. */
  #expiry: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly record: SpendRecord = spendRecord,
    private readonly wallet: PageWallet = pageWallet,
  ) {
    // Applied before the record keeps the end, so a view told of an entry's
    // end already finds here what that end established.
    record.applyEnds((entry) => this.#landed(entry));
    // A deposit's landing moves the figures it was sent on; a completion's ends the unlock time it was sent against.
    record.measureWith((kind) => {
      const { deposited, wallet, unlockAt } = this.get();
      return kind === 'deposit' ? { deposited, wallet } : { deposited: null, wallet: null, unlockAt };
    });
    record.ends.subscribe(() => this.#decide());
    ({ address: this.#address, settled: this.#settled } = wallet.get());
    wallet.state.subscribe(({ address, settled }) => {
      const [previous, wasSettled] = [this.#address, this.#settled];
      [this.#address, this.#settled] = [address, settled];
      if (address === previous && settled === wasSettled) return;
      this.#epoch += 1;
      // Another wallet: everything known so far is the previous one's.
      if (address !== previous) this.#reset(this.get().chain, this.get().chainId);
      this.#decide();
      if (!settled) return;
      // Settled: its figures at once, as nothing read meanwhile counted.
      void this.load();
      const waiting = this.#waitingForSettle;
      this.#waitingForSettle = [];
      for (const resume of waiting) resume();
    });
    this.#decide();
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

  /** The current wallet's kept end of `flow` (told or not), while what its landing established holds. */
  #end(flow: SpendFlow): (KeptEnd & { landing: Landing }) | null {
    const end = this.record.keptEnd(this.#address, flow);
    return end && holding(end.landing) ? (end as KeptEnd & { landing: Landing }) : null;
  }

  /**
   * The figures every view shows: the newest reads, except where a landing of this wallet still holds against
   * them. A balance shows the figure it made while no read has answered since it (or since the page loaded) or
   * the last one answered a figure from before it; an unlock time a completion ended shows as none, one found
   * stands against a read answering none, one awaited is followed. When the hold runs out, reads stand, and a
   * figure the page made that no read has answered stays marked.
   */
  #decide(): void {
    const [fund, withdraw] = [this.#end('fund'), this.#end('withdraw')];
    const figure = (field: Balance): [string | null, boolean] => {
      const [held, read] = [fund?.landing[field], this.#reads[field]];
      const marked = read === undefined || this.#unconfirmed.has(field) || held?.before.includes(read as string);
      return held && marked ? [held.made, true] : [read ?? null, this.#unconfirmed.has(field)];
    };
    const [[deposited, depositedBehind], [balance, walletBehind]] = [figure('deposited'), figure('wallet')];
    const [read, found] = [this.#reads.unlock ?? null, withdraw?.landing.unlockAt];
    const awaiting = found === null;
    const unlockAt = read === null || withdraw?.landing.ended.includes(read) ? (found ?? null) : read;
    const behind = { deposited: depositedBehind, wallet: walletBehind };
    this.#set({ deposited, wallet: balance, unlockAt: awaiting ? null : unlockAt, behind });
    const follow = this.get().unlockFollow;
    if (awaiting && follow === 'none') void this.#follow(withdraw?.hash ?? null);
    if (!awaiting && follow !== 'none') {
      this.#followRun += 1;
      this.#set({ unlockFollow: 'none', followHash: null });
    }
    if (this.#expiry !== null) clearTimeout(this.#expiry);
    const ends = [fund, withdraw].flatMap((end) => (end ? [end.landing.at + LANDED_HOLD_MS - steadyNow()] : []));
    // A suspend moves no timer: a bound passed meanwhile is noticed within `RECHECK_MS`.
    this.#expiry = ends.length > 0 ? setTimeout(() => this.#decide(), Math.min(...ends, RECHECK_MS) + 1) : null;
  }

  /**
   * Takes the reply of the read numbered `seq` for `field`, unless a later
   * read or outcome set it already. A read answering anything but what a
   * landing replaced lets go of that part of it for good, and one that moved
   * a balance spoils the figure a deposit still out was sent on.
   */
  #accept(field: Field, seq: number, value: string | number | null): boolean {
    if (seq < this.#stamps[field]) return false;
    this.#stamps[field] = seq;
    if (field === 'deposited' || field === 'wallet') {
      const fund = this.#end('fund');
      const held = fund?.landing[field];
      const behind = !!held && held.before.includes(value as string);
      const shown = this.get()[field];
      this.#reads[field] = value as string | null;
      this.#unconfirmed.delete(field);
      if (held && !behind) this.record.reland(fund.id, { [field]: null });
      if (!behind && shown !== null && value !== null && value !== shown) this.record.spoilBasis(this.#address, field);
    } else if (field === 'unlock') {
      const withdraw = this.#end('withdraw');
      this.#reads.unlock = value as number | null;
      // A time a completion ended stays behind within the bound, even after a read answered none.
      if (value !== null && withdraw?.landing.unlockAt === null && !withdraw.landing.ended.includes(value as number)) {
        // The wait after an initiation ends with the time it made.
        this.record.reland(withdraw.id, { unlockAt: value as number });
        this.#refreshBalances();
      }
    }
    this.#decide();
    return true;
  }

  /** Runs one read; `apply` gets its reply and number if the page stayed settled on this wallet (`ofWallet`). */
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
        if (!this.#accept('chain', seq, null)) return;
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
      if (this.#accept('session', seq, null)) this.#set({ session: reply });
      this.#accept('deposited', seq, reply?.credit?.balanceWei ?? null);
    });
  }

  /** Reads the wallet's token balance; rejects as the command does. */
  readWallet(): Promise<string | null> {
    const apply = (reply: unknown, seq: number) => void this.#accept('wallet', seq, walletWeiOf(reply));
    return this.#read(chainTokenBalance, apply).then(walletWeiOf);
  }

  /** Reads the unlock time; rejects as the command does. */
  readUnlock(): Promise<number | null> {
    const apply = (reply: { unixSeconds?: unknown }, seq: number) => void this.#accept('unlock', seq, unixSecondsOf(reply));
    return this.#read(chainWithdrawableAt, apply).then(unixSecondsOf);
  }

  /** The unlock time, the credit and the wallet balance side by side; resolves with the failures' texts in order. */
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
   * A spend has its receipt: says what it established, to be kept with its
   * end, and applies it to the figures when it is the current wallet's.
   */
  #landed(entry: SpendEntry): Landing | null {
    const mine = sameAddress(entry.address, this.#address);
    const seq = ++this.#seq;
    const landing: Landing = { at: steadyNow(), deposited: null, wallet: null, ended: [] };
    if (entry.kind === 'deposit') {
      if (!mine) return landing;
      const [wei, previous] = [bigOf(entry.wei), this.#end('fund')?.landing];
      const move = (field: Balance, sign: 1n | -1n): MovedFigure | null => {
        // Only a figure that still shows what the deposit was sent on moves (or
        // shows nothing yet, after a reload): one a read moved already counts it.
        const from = entry.basis?.[field] ?? null;
        const [base, shown] = [bigOf(from), this.get()[field]];
        if (wei === null || base === null || (shown !== null && shown !== from) || base + sign * wei < 0n) return null;
        const before = [...(previous?.[field]?.before ?? []).filter((f) => f !== from), from as string];
        // The landed figure is the page's own, marked until a read answers it.
        const made = (base + sign * wei).toString();
        this.#reads[field] = made;
        this.#unconfirmed.add(field);
        return { before: before.slice(-4), made };
      };
      const moved = { deposited: move('deposited', 1n), wallet: move('wallet', -1n) };
      [this.#stamps.deposited, this.#stamps.wallet] = [seq, seq];
      this.#refreshBalances();
      return { ...landing, ...moved };
    }
    const before = this.record.keptEnd(entry.address, 'withdraw')?.landing;
    const found = typeof before?.unlockAt === 'number' ? before.unlockAt : null;
    // Reads answering the times the wallet's completions ended (and, after a new initiation, the one its last
    // initiation found) are behind.
    const ended = (time: number | null) =>
      [...new Set([...(holding(before) ? before.ended : []), ...(time === null ? [] : [time])])].slice(-4);
    if (entry.kind === 'initiate') {
      if (mine) [this.#stamps.unlock, this.#reads.unlock] = [seq, null];
      return { ...landing, ended: ended(found), unlockAt: null };
    }
    if (entry.kind !== 'complete') return null;
    // Under whichever wallet it lands, a completion ends the unlock time it
    // completed, and what the contract made of the balances is for the
    // reads to say: no deposit's landing holds, and one still out no longer
    // starts from the figures shown.
    const time = entry.basis?.unlockAt ?? (mine ? this.get().unlockAt : null) ?? found;
    if (mine) {
      this.#stamps = { ...this.#stamps, unlock: seq, deposited: seq, wallet: seq };
      this.#reads.unlock = null;
      this.#refreshBalances();
    }
    const fund = this.record.keptEnd(entry.address, 'fund');
    if (fund?.landing) this.record.reland(fund.id, { deposited: null, wallet: null });
    this.record.spoilBasis(entry.address, 'deposited', 'wallet');
    return { ...landing, ended: ended(time) };
  }

  /**
   * One set of reads for the whole page while a landed initiation's unlock time (which shows on-chain a little
   * after the receipt) is not known: every view waits, and says so when the reads end without it.
   */
  async #follow(hash: string | null): Promise<void> {
    const run = ++this.#followRun;
    this.#set({ unlockFollow: 'following', followHash: hash });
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
    const initiation = this.#end('withdraw');
    if (this.get().unlockFollow === 'missing' && initiation) this.record.reland(initiation.id, { unlockAt: undefined });
  }

  /** A faucet claim of the wallet went through: a landing's wallet figure tells nothing now; reads it again. */
  walletFunded(): void {
    const fund = this.#end('fund');
    if (fund?.landing.wallet) this.record.reland(fund.id, { wallet: null });
    this.record.spoilBasis(this.#address, 'wallet');
    void this.readWallet().catch(() => {});
  }

  #reset(chain: ChainReading, chainId: number | null): void {
    const seq = ++this.#seq;
    this.#stamps = { chain: this.#stamps.chain, session: seq, deposited: seq, wallet: seq, unlock: seq };
    this.#reads = {};
    this.#unconfirmed.clear();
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
