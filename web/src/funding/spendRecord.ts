import { chainTxStatus } from '../bridge/commands';
import { errorText } from '../bridge/errors';
import type { TxStatus } from '../bridge/records';
import { Listeners, Snapshot, type Observable } from '../shared/snapshot';
import { sleep, steadyNow } from '../shared/time';
import { pageWallet, sameAddress, walletWaitText, type PageWallet } from './wallet';

// The console's own spends that may still land, kept past any view and past
// the page itself (a dialog closed, a card left, a flow abandoned, a reload):
// a transaction stays here until its receipt settles it or the user says it
// will not land, and every view that could send the same spend again reads it
// from here. What is still out, and how the last spends ended, are kept in
// the web view's storage and followed again when the page loads.

export type SpendKind = 'approve' | 'deposit' | 'initiate' | 'complete';

/** The two money flows: approve + deposit, and the time-locked withdrawal. */
export type SpendFlow = 'fund' | 'withdraw';

export const flowOf = (kind: SpendKind): SpendFlow => (kind === 'approve' || kind === 'deposit' ? 'fund' : 'withdraw');

export interface SpendEntry {
  /** Unique for the page's life. */
  readonly id: number;
  readonly kind: SpendKind;
  /** The wallet that sent it: the page's when it went out (null before any was known). */
  readonly address: string | null;
  /** The transaction's hash; null while the command that sends it is still out. */
  readonly hash: string | null;
  /** The amount sent, in wei, where the spend names one (approve, deposit, initiate). */
  readonly wei: string | null;
  /** The last status a query answered; null before the first answer. */
  readonly status: TxStatus['status'] | null;
  /** The record is querying its status now; false once a round ended without a receipt. */
  readonly polling: boolean;
  /** What the page showed when it went out: a deposit's figures (one moved since is null), a completion's time. */
  readonly basis: SpendBasis | null;
  /** The page reloaded while its command was out: the hash is lost with the reply, and only the user lets it go. */
  readonly replyLost: boolean;
}

/** Decimal wei texts, or null where the page held no figure; a completion's unlock time, which its landing ends. */
interface SpendBasis {
  readonly deposited: string | null;
  readonly wallet: string | null;
  readonly unlockAt?: number | null;
}

/** How often, and how far apart, one round asks about a spend of each kind. */
interface SpendPollPolicy {
  limit: number;
  intervalMs: number;
}

/** Funding: about two minutes. The withdrawal: 10 minutes. */
export const SPEND_POLL: Record<SpendKind, SpendPollPolicy> = {
  approve: { limit: 30, intervalMs: 4000 },
  deposit: { limit: 30, intervalMs: 4000 },
  initiate: { limit: 200, intervalMs: 3000 },
  complete: { limit: 200, intervalMs: 3000 },
};

/** What a view says of a spend whose last round of queries ended without a receipt. */
export const STILL_PENDING = 'still pending — check again';
/** What a view says of a spend whose command was still out when the page reloaded. */
export const REPLY_LOST = 'sent before the page reloaded — its transaction hash was lost, and it may still land.';

/** What a round of queries ended with: "pending" when neither a receipt nor a query said more. */
export type RoundResult = TxStatus['status'];

const BROADCAST = /\(transaction (0x[0-9a-fA-F]{64}) (?:was|may have been) broadcast\)/g;

/**
 * The hash a rejection names as sent (or possibly sent) before it failed, or
 * null. The last one counts: the program adds it after the endpoint's own
 * words, which may hold anything.
 */
export function broadcastHashOf(error: unknown): string | null {
  let hash: string | null = null;
  for (const match of errorText.general(error).matchAll(BROADCAST)) hash = match[1];
  return hash;
}

/** How an entry that left the record ended: its receipt's status ("pending" when it was forgotten), and its hash. */
interface SpendEnd {
  readonly status: RoundResult;
  readonly hash: string | null;
}

/** How long after a landing what it established holds against the reads. */
export const LANDED_HOLD_MS = 10 * 60_000;

/** A balance a landing moved: reads answering a figure from `before` are behind; `made` is the figure it made. */
export interface MovedFigure {
  readonly before: readonly string[];
  readonly made: string;
}

/**
 * What a landing established, kept with its end (and stored with it) while
 * any of it holds: all of it for `LANDED_HOLD_MS` after `at` at most (see
 * `holding`), and a part less once a read let go of it.
 */
export interface Landing {
  /** When it landed, ms since the epoch on the steady clock; a stored one later than now counts as now. */
  readonly at: number;
  readonly deposited: MovedFigure | null;
  readonly wallet: MovedFigure | null;
  /** The unlock times a completion ended (an initiation carries those still held): reads answering them are behind. */
  readonly ended: readonly number[];
  /** An initiation's unlock time: null (waited for) until a read shows it; undefined for other kinds, or given up. */
  readonly unlockAt?: number | null;
}

/**
 * The one rule for every read the page holds back (a balance, an unlock time
 * found or ended, the wait for one): a landing holds from the moment it
 * landed for `LANDED_HOLD_MS` (not at all while the clock reads earlier),
 * after a reload too; then the reads stand.
 */
export const holding = (l: Landing | null | undefined): l is Landing => !!l && steadyNow() - l.at <= LANDED_HOLD_MS;

/** Whether any of a landing still holds. */
const holds = (l: Landing | null): boolean =>
  holding(l) && (l.deposited !== null || l.wallet !== null || l.ended.length > 0 || l.unlockAt !== undefined);

/**
 * How the last spend of a flow ended, kept for its wallet until the user
 * dismisses it or that wallet sends a new spend of the flow, so a view shown
 * after the end still tells it. A dismissed end is told no more but stays
 * while its landing holds.
 */
export interface KeptEnd {
  /** The entry's id. */
  readonly id: number;
  readonly address: string | null;
  readonly flow: SpendFlow;
  readonly kind: SpendKind;
  readonly status: 'success' | 'failed';
  readonly hash: string | null;
  /** The amount the spend sent, as its entry held it: a stored landing must agree with it. */
  readonly wei: string | null;
  /** It ended while another wallet was the page's. */
  readonly foreign: boolean;
  readonly landing: Landing | null;
  readonly dismissed: boolean;
}

/** What the money views say while the storage refuses the spends. */
export const SPENDS_UNSAVED = 'spends could not be saved here — a reload may lose new ones and bring back forgotten ones.';

/** The rejection of a spend asked for before a status read named the stored key. */
export const WALLET_UNSETTLED = 'no wallet key is known yet — spends wait until one is read.';

/** Where the record keeps what must outlive the page. */
export type SpendStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

const SPENDS_STORAGE_KEY = 'velmora.spends';

/** Spends still out are stored for far more wallets than one install sends from; ends for the newest few. */
const KEPT_OUT_WALLETS = 64;
const KEPT_END_WALLETS = 3;
/** A stored landing names at most this many figures or times it moved on from. */
const KEPT_FIGURES = 8;
/** Restored spends are asked about one at a time, this far apart, however many there are. */
const RESTORED_QUERY_MS = 300;
/** How soon a refused write is tried again when nothing else changes. */
const SAVE_RETRY_MS = 5000;

const KINDS: readonly SpendKind[] = ['approve', 'deposit', 'initiate', 'complete'];
const HASH = /^0x[0-9a-fA-F]{64}$/;
const ADDRESS = /^0x[0-9a-fA-F]{40}$/;
const WEI = /^\d{1,78}$/;

const isWei = (value: unknown): value is string => typeof value === 'string' && WEI.test(value) && BigInt(value) < 2n ** 256n;
const isWeiOrNull = (value: unknown) => value === null || isWei(value);
const isObject = (value: unknown): value is Record<string, unknown> => value !== null && typeof value === 'object';
const isId = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);
/** A time in seconds a date can hold: whole, not negative, exact. */
export const isTime = (value: unknown): value is number =>
  Number.isSafeInteger(value) && (value as number) >= 0 && (value as number) <= 8.64e12;
const fewOf = <T>(value: unknown, item: (v: unknown) => v is T): value is T[] =>
  Array.isArray(value) && value.length <= KEPT_FIGURES && value.every(item);

/** What every stored entry and end has (an id, a kind, its wallet and hash), or null: anything may have written it. */
type StoredSpend = Record<string, unknown> & { id: number; kind: SpendKind; address: string; hash: string | null };

function storedSpend(value: unknown): StoredSpend | null {
  if (!isObject(value)) return null;
  const { id, kind, address, hash } = value;
  const fine = isId(id) && KINDS.includes(kind as SpendKind) && typeof address === 'string' && ADDRESS.test(address);
  return fine && (hash === null || (typeof hash === 'string' && HASH.test(hash))) ? (value as never) : null;
}

/** An entry as stored (the record stores no approve), or null. */
function storedEntry(value: unknown): SpendEntry | null {
  const spend = storedSpend(value);
  const basis = spend?.basis;
  const time = isObject(basis) && (basis.unlockAt == null || isTime(basis.unlockAt));
  const fine = basis === null || (time && isWeiOrNull(basis.deposited) && isWeiOrNull(basis.wallet));
  if (!spend || spend.kind === 'approve' || !isWeiOrNull(spend.wei) || !fine) return null;
  const { id, kind, address, hash } = spend;
  const { deposited, wallet, unlockAt } = (basis ?? {}) as Record<string, unknown>;
  const figures = basis && ({ deposited, wallet, unlockAt: unlockAt ?? null } as SpendBasis);
  const wei = spend.wei as string | null;
  return { id, kind, address, hash, wei, status: null, polling: false, basis: figures, replyLost: !hash };
}

/**
 * A balance a deposit of `wei` moved as stored (`sign` +1 for the credit, −1
 * for the wallet): null for none; undefined unless it made the figure it
 * started from moved by the amount.
 */
function storedFigure(v: unknown, wei: unknown, sign: 1n | -1n): MovedFigure | null | undefined {
  if (v === null) return null;
  if (!isObject(v) || !fewOf(v.before, isWei) || !isWei(v.made) || !isWei(wei)) return undefined;
  const from = v.before[v.before.length - 1];
  const agrees = from !== undefined && BigInt(from) + sign * BigInt(wei) === BigInt(v.made);
  return agrees ? { before: [...v.before], made: v.made } : undefined;
}

/**
 * A landing as stored, when it agrees with its spend: only a deposit moves
 * balances, by its amount; only an initiation waits for an unlock time and
 * only the withdrawal's steps hold ended ones. Null otherwise, and for none.
 */
function storedLanding(v: unknown, kind: SpendKind, wei: unknown): Landing | null {
  if (!isObject(v) || !isTime(v.at) || !fewOf(v.ended, isTime) || (flowOf(kind) === 'fund' && v.ended.length > 0)) return null;
  const figure = (f: unknown, sign: 1n | -1n) => (kind === 'deposit' ? storedFigure(f, wei, sign) : f === null ? null : undefined);
  const [deposited, wallet, { unlockAt }] = [figure(v.deposited, 1n), figure(v.wallet, -1n), v];
  const waits = unlockAt === undefined || (kind === 'initiate' && (unlockAt === null || isTime(unlockAt)));
  if (deposited === undefined || wallet === undefined || !waits) return null;
  const waiting = unlockAt === undefined ? {} : { unlockAt: unlockAt as number | null };
  return { at: Math.min(v.at, steadyNow()), deposited, wallet, ended: [...v.ended], ...waiting };
}

/** An end as stored (a dismissed one only while its landing holds), or null. */
function storedEnd(value: unknown): KeptEnd | null {
  const spend = storedSpend(value);
  const [status, wei] = [spend?.status, spend?.wei ?? null];
  const fine = (status === 'success' || status === 'failed') && typeof spend?.foreign === 'boolean' && isWeiOrNull(wei);
  if (!spend || !fine) return null;
  const { id, kind, address, hash, foreign } = spend as StoredSpend & { foreign: boolean };
  const [landing, dismissed] = [storedLanding(spend.landing, kind, wei), spend.dismissed === true];
  if (dismissed && !holds(landing)) return null;
  return { id, address, flow: flowOf(kind), kind, status, hash, wei: wei as string | null, foreign, landing, dismissed };
}

/** The newest item of each wallet and `slot`, for the newest `wallets` wallets (by their newest item). */
function newestOf<T extends { id: number; address: string | null }>(items: T[], slot: (item: T) => string, wallets: number) {
  const [ranks, seen] = [new Map<string, number>(), new Set<string>()];
  return items.sort((a, b) => b.id - a.id).filter((item) => {
    const wallet = (item.address ?? '').toLowerCase();
    const key = `${wallet} ${slot(item)}`;
    if (!ranks.has(wallet)) ranks.set(wallet, ranks.size);
    const first = (ranks.get(wallet) as number) < wallets && !seen.has(key);
    return first && !!seen.add(key);
  });
}

/** The page's storage, where there is one that works. */
function pageStorage(): SpendStorage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

const sameFlow = (end: KeptEnd, entry: SpendEntry) =>
  sameAddress(end.address, entry.address) && end.flow === flowOf(entry.kind);
/** What the storage holds for no spend, where removing the key is refused. */
const NOTHING_STORED = JSON.stringify({ entries: [], ends: [] });

export class SpendRecord {
  readonly #entries = new Snapshot<readonly SpendEntry[]>([]);
  /** The round of queries running for each entry, shared by every caller that asks. */
  readonly #rounds = new Map<number, Promise<RoundResult>>();
  /** How each entry that left ended: its receipt's status, or "pending" when it was forgotten. */
  readonly #ended = new Map<number, SpendEnd>();
  readonly #endListeners = new Listeners<{ entry: SpendEntry; end: SpendEnd }>('spend end listener');
  /** Applies a landing before anything else is told of it, and says what it established (the page's funds). */
  #land: (entry: SpendEntry, end: SpendEnd) => Landing | null = () => null;
  readonly #kept = new Snapshot<readonly KeptEnd[]>([]);
  /** The storage refused the last write: a reload may not find the spends as they are. */
  readonly #unsaved = new Snapshot(false);
  #nextId = 1;
  /** Bumped by `clear`, so rounds of an earlier record change nothing. */
  #era = 0;
  /** What a deposit or a completion starts from, as the page's funds hold it. */
  #measure: (kind: SpendKind) => SpendBasis | null = () => null;
  /** Restored entries: followed again once the page first knows its wallet, one query at a time (`#paced`). */
  readonly #restored = new Set<number>();
  #nextQueryAt = 0;
  /** What the storage holds, as last written; undefined when unknown, or after a refused write. */
  #savedText: string | null | undefined = undefined;
  /** The entries the storage holds: its record is never freed while one of them is still out. */
  #storedIds: ReadonlySet<number> = new Set();
  #retry: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly policies: Record<SpendKind, SpendPollPolicy> = SPEND_POLL,
    private readonly wallet: PageWallet = pageWallet,
    private readonly storage: SpendStorage | null = null,
  ) {
    this.#restore();
    // A restored spend's end is applied as its wallet's: the page follows it
    // again once a read has named the wallet it now holds.
    const resume = () => {
      if (wallet.get().reading !== 'settled') return;
      leave();
      for (const id of this.#restored) void this.check(id);
    };
    const leave = wallet.state.subscribe(resume);
    resume();
    // What is stored depends on the wallet too: a replaced wallet's own ends are shown nowhere.
    for (const source of [this.#entries, this.#kept, wallet.state]) source.subscribe(() => this.#save());
    // What was left out of the restore is not stored again.
    this.#save();
  }

  /** How what a deposit or a completion starts from is measured (the page's funds). */
  measureWith(measure: (kind: SpendKind) => SpendBasis | null): void {
    this.#measure = measure;
  }

  /** How the last spend of each flow ended, per wallet: to be told, or dismissed while its landing holds. */
  get ends(): Observable<readonly KeptEnd[]> {
    return this.#kept;
  }

  /** Whether the storage refused the last write. */
  get unsaved(): Observable<boolean> {
    return this.#unsaved;
  }

  /** The wallet's kept end of `flow` still to be told, if any. */
  endFor(address: string | null, flow: SpendFlow): KeptEnd | undefined {
    const end = this.keptEnd(address, flow);
    return end?.dismissed ? undefined : end;
  }

  /** The wallet's kept end of `flow`, told or dismissed: what its landing established may still hold. */
  keptEnd(address: string | null, flow: SpendFlow): KeptEnd | undefined {
    return this.#kept.get().find((end) => sameAddress(end.address, address) && end.flow === flow);
  }

  /** The user has read how the wallet's last spend of `flow` ended; what it established holds on. */
  dismiss(address: string | null, flow: SpendFlow): void {
    const end = this.endFor(address, flow);
    if (end) this.#replaceEnd(end, { ...end, dismissed: true });
  }

  /** Lets go of parts of what an end's landing established; a dismissed end that holds nothing goes. */
  reland(id: number, change: Partial<Landing>): void {
    const end = this.#kept.get().find((e) => e.id === id);
    if (end?.landing) this.#replaceEnd(end, { ...end, landing: { ...end.landing, ...change } });
  }

  /** A balance moved for another reason than the wallet's deposit still out: its landing moves nothing of it. */
  spoilBasis(address: string | null, ...fields: (keyof SpendBasis)[]): void {
    const spoiled = (e: SpendEntry) =>
      e.kind === 'deposit' && sameAddress(e.address, address) && fields.some((f) => e.basis?.[f] != null);
    if (!this.#entries.get().some(spoiled)) return;
    const none = Object.fromEntries(fields.map((f) => [f, null]));
    this.#entries.update((all) => all.map((e) => (spoiled(e) ? { ...e, basis: { ...(e.basis as SpendBasis), ...none } } : e)));
  }

  #replaceEnd(end: KeptEnd, next: KeptEnd): void {
    const keep = !next.dismissed || holds(next.landing);
    this.#kept.update((ends) => ends.flatMap((e) => (e !== end ? [e] : keep ? [next] : [])));
  }

  /** Every spend that may still land, oldest first. */
  get entries(): Observable<readonly SpendEntry[]> {
    return this.#entries;
  }

  get(id: number): SpendEntry | undefined {
    return this.#entries.get().find((entry) => entry.id === id);
  }

  /**
   * Has `land` apply each spend that lands, before the entries change and
   * before any `onEnd` listener, so what it establishes (the page's funds) is
   * in place when a view hears of it; what it returns is kept with the end.
   */
  applyEnds(land: (entry: SpendEntry, end: SpendEnd) => Landing | null): void {
    this.#land = land;
  }

  /**
   * Sends one spend of the current wallet: the entry enters now, before the
   * command is answered. It takes its hash from the reply, or from a rejection
   * naming one as broadcast, and the record then polls it on its own; one
   * naming none removes it. The reply goes back unchanged, with the entry's
   * id, to a caller that may be gone by then: nothing depends on it. Until a
   * status read has named the stored key (at load, and after each key
   * operation) nothing is sent and the reply rejects (id 0, no entry).
   */
  send(
    kind: SpendKind,
    wei: bigint | null,
    command: () => Promise<{ txHash: string }>,
  ): { id: number; reply: Promise<{ txHash: string }> } {
    const view = this.wallet.get();
    const { address } = view;
    if (!view.settled) {
      return { id: 0, reply: Promise.reject(new Error(walletWaitText(view) ?? WALLET_UNSETTLED)) };
    }
    const id = this.#nextId++;
    const era = this.#era;
    // A new spend of the flow: how the wallet's last one ended is no longer the news.
    this.dismiss(address, flowOf(kind));
    this.#put({
      id,
      kind,
      address,
      hash: null,
      wei: wei === null ? null : wei.toString(),
      status: null,
      polling: false,
      basis: kind === 'deposit' || kind === 'complete' ? this.#measure(kind) : null,
      replyLost: false,
    });
    let reply: Promise<{ txHash: string }>;
    try {
      reply = command();
    } catch (error) {
      reply = Promise.reject(error);
    }
    reply.then(
      ({ txHash }) => {
        if (era === this.#era) this.#hashed(id, txHash);
      },
      (error: unknown) => {
        if (era !== this.#era) return;
        const hash = broadcastHashOf(error);
        if (hash) this.#hashed(id, hash);
        else this.#remove(id);
      },
    );
    return { id, reply };
  }

  /**
   * A new round of queries for a hashed entry, or the one already running.
   * Resolves with how it ended; "success" and "failed" have removed the entry
   * by then. An entry without a hash resolves "pending" at once, as nothing
   * more is known of it yet; one that has left, with how it ended.
   */
  check(id: number): Promise<RoundResult> {
    const running = this.#rounds.get(id);
    if (running) return running;
    const entry = this.get(id);
    if (!entry?.hash) return Promise.resolve(entry ? 'pending' : (this.#ended.get(id)?.status ?? 'pending'));
    const era = this.#era;
    this.#change(id, { polling: true });
    const round = this.#poll(entry, era).finally(() => {
      // Both in one step: whoever sees the entry not polling any more and
      // asks again starts a new round rather than joining this ended one.
      if (this.#rounds.get(id) === round) this.#rounds.delete(id);
      if (era === this.#era && this.get(id)) this.#change(id, { polling: false });
    });
    this.#rounds.set(id, round);
    return round;
  }

  /** How an entry that left ended, by the time its removal is told; undefined for one held or never sent. */
  endOf(id: number): SpendEnd | undefined {
    return this.#ended.get(id);
  }

  /**
   * Calls `listener` with each entry that leaves the record and how it ended
   * (a receipt, or forgotten: "pending"), after the entries' own listeners;
   * not for one that never went out. Returns the function that removes it.
   */
  onEnd(listener: (entry: SpendEntry, end: SpendEnd) => void): () => void {
    const remove = this.#endListeners.add(({ entry, end }) => listener(entry, end));
    return () => void remove();
  }

  /** Whether the user may forget an entry: at rest, with a hash, or with its reply lost. */
  static forgettable(entry: SpendEntry): boolean {
    return !entry.polling && (entry.hash !== null || entry.replyLost);
  }

  /** Forgets a pending entry at the user's word; sending again may then spend twice. */
  forget(id: number): void {
    const entry = this.get(id);
    if (!entry || !SpendRecord.forgettable(entry)) return;
    this.#ended.set(id, { status: 'pending', hash: entry.hash });
    this.#remove(id);
  }

  /** Empties the record and what it stored (tests): rounds still running change nothing. */
  clear(): void {
    this.#era += 1;
    this.#rounds.clear();
    this.#ended.clear();
    this.#restored.clear();
    this.#entries.set([]);
    this.#kept.set([]);
    this.#unsaved.set(false);
  }

  /**
   * Takes back what an earlier page kept, as untrusted input (the unreadable left out). Spends still out outrank
   * how spends ended: the newest of each kind for `KEPT_OUT_WALLETS` wallets, the newest end of each flow for
   * `KEPT_END_WALLETS`. Ids are this page's own, in the order the spends went out.
   */
  #restore(): void {
    let stored: unknown;
    try {
      const text = this.storage?.getItem(SPENDS_STORAGE_KEY);
      stored = text ? JSON.parse(text) : null;
    } catch {
      stored = null;
    }
    if (!isObject(stored)) return;
    const list = <T>(value: unknown, read: (item: unknown) => T | null): T[] =>
      Array.isArray(value) ? value.map(read).filter((item): item is T => item !== null) : [];
    const entries = newestOf(list(stored.entries, storedEntry), (e) => e.kind, KEPT_OUT_WALLETS);
    const ends = newestOf(list(stored.ends, storedEnd), (e) => e.flow, KEPT_END_WALLETS);
    const renumbered = [...entries, ...ends].sort((a, b) => a.id - b.id).map((item, i) => ({ ...item, id: i + 1 }));
    this.#nextId = renumbered.length + 1;
    this.#entries.set(renumbered.filter((item): item is SpendEntry => !('flow' in item)));
    this.#kept.set(renumbered.filter((item): item is KeptEnd => 'flow' in item));
    for (const entry of this.#entries.get()) if (entry.hash !== null) this.#restored.add(entry.id);
    this.#storedIds = new Set(this.#entries.get().map((e) => e.id));
  }

  /**
   * Stores what must outlive the page. A refused write is tried again at once, then at every change, every
   * query of a round and every few seconds until one succeeds; `unsaved` says so meanwhile.
   */
  #save(): void {
    const storage = this.storage;
    if (!storage) return;
    const { address } = this.wallet.get();
    // An approve only sets an allowance: one lost with the page is sent again.
    const entries = this.#entries.get().flatMap(({ id, kind, address, hash, wei, basis }) =>
      kind === 'approve' ? [] : [{ id, kind, address, hash, wei, basis }],
    );
    // A replaced wallet's own ends are told nowhere until it is the page's again: kept only while they hold.
    const mine = (e: KeptEnd) => address === null || sameAddress(e.address, address) || holds(e.landing);
    const ends = this.#kept.get().filter((e) => mine(e) || (e.foreign && !e.dismissed));
    const text = entries.length === 0 && ends.length === 0 ? null : JSON.stringify({ entries, ends });
    // A round's queries change only what is not stored.
    if (text === this.#savedText) return;
    const remove = () => storage.removeItem(SPENDS_STORAGE_KEY);
    const set = (value: string) => () => storage.setItem(SPENDS_STORAGE_KEY, value);
    // Refused: once more, with the old record freed unless it holds a spend still out or a landing that holds.
    // Forgetting never rests on removing alone: where that is refused, an empty record stands for none.
    const stillOut = [...this.#storedIds].some((id) => this.get(id));
    const freeable = !stillOut && !this.#kept.get().some((e) => holds(e.landing));
    const steps = text === null ? [remove, set(NOTHING_STORED)] : [set(text), ...(freeable ? [remove] : []), set(text)];
    let failure: unknown = null;
    const saved = steps.some((step) => {
      try {
        step();
        if (step === remove) this.#storedIds = new Set();
        return step !== remove || text === null;
      } catch (error) {
        failure ??= error;
        return false;
      }
    });
    this.#savedText = saved ? text : undefined;
    if (saved) this.#storedIds = new Set(entries.map((e) => e.id));
    if (!saved && !this.#unsaved.get()) console.error('spend record not stored', failure);
    if (saved === this.#unsaved.get()) this.#unsaved.set(!saved);
    // Nothing may change for a while (nothing out to ask about): it is tried again on its own too.
    if (saved || this.#retry !== null) return;
    this.#retry = setTimeout(() => {
      this.#retry = null;
      this.#save();
    }, SAVE_RETRY_MS);
  }

  #hashed(id: number, hash: string): void {
    this.#change(id, { hash });
    void this.check(id);
  }

  async #poll(entry: SpendEntry, era: number): Promise<RoundResult> {
    const { limit, intervalMs } = this.policies[entry.kind];
    const live = () => era === this.#era && this.get(entry.id) !== undefined;
    for (let query = 1; ; query += 1) {
      const wait = this.#restored.has(entry.id) ? this.#paced() : 0;
      if (wait > 0) {
        await sleep(wait);
        if (!live()) return 'pending';
      }
      let status: RoundResult;
      try {
        status = (await chainTxStatus(entry.hash as string)).status;
      } catch {
        // A failed query says nothing about the transaction: it stays pending.
        return 'pending';
      }
      if (!live()) return status;
      this.#change(entry.id, { status });
      if (status === 'success' || status === 'failed') {
        this.#ended.set(entry.id, { status, hash: entry.hash });
        this.#remove(entry.id);
        return status;
      }
      if (query >= limit) return 'pending';
      await sleep(intervalMs);
      if (!live()) return 'pending';
    }
  }

  /** Takes the next free slot of the restored spends' queries: how long to wait for it. */
  #paced(): number {
    const now = steadyNow();
    const at = Math.max(now, this.#nextQueryAt);
    this.#nextQueryAt = at + RESTORED_QUERY_MS;
    return at - now;
  }

  #put(entry: SpendEntry): void {
    this.#entries.set([...this.#entries.get(), entry]);
  }

  #change(id: number, change: Partial<SpendEntry>): void {
    this.#entries.update((entries) => entries.map((entry) => (entry.id === id ? { ...entry, ...change } : entry)));
  }

  /**
   * Takes an entry out. A receipt's end is applied first (the funds), then
   * kept for the wallet's views to tell, and only then do the entries change
   * and the end listeners hear of it. An end carries only what its own spend
   * established; one failed or forgotten lets go of what the one before held,
   * but for the unlock times it ended: those stay completed.
   */
  #remove(id: number): void {
    const entry = this.get(id);
    const end = this.#ended.get(id);
    if (entry && end) {
      let landing: Landing | null = null;
      if (end.status === 'success') {
        try {
          landing = this.#land(entry, end);
        } catch (error) {
          console.error('spend landing not applied', error);
        }
      }
      const before = this.keptEnd(entry.address, flowOf(entry.kind));
      const landed = before?.landing;
      const ended = landed?.ended.length ? { ...landed, deposited: null, wallet: null, unlockAt: undefined } : null;
      landing ??= ended;
      // A landed approve is a step of its deposit, not how the flow ended; an older end never replaces a newer one.
      const told = end.status !== 'pending' && !(entry.kind === 'approve' && end.status === 'success');
      if (told && !(before && before.id > id)) {
        const { kind, address, wei } = entry;
        const [flow, status, hash] = [flowOf(kind), end.status as KeptEnd['status'], end.hash];
        // An end that comes while the key may be changing is told after the change, under its wallet.
        const foreign = !this.wallet.isSettledOn(address);
        const kept: KeptEnd = { id, address, flow, kind, status, hash, wei, foreign, landing, dismissed: false };
        this.#kept.update((ends) => [...ends.filter((e) => !sameFlow(e, entry)), kept]);
      } else if (end.status === 'pending' && landed && before.id < id) {
        this.#replaceEnd(before, { ...before, landing: ended });
      }
    }
    this.#entries.update((entries) => entries.filter((e) => e.id !== id));
    if (entry && end) this.#endListeners.notify({ entry, end });
  }
}

/** The page's record of its spends, kept in the web view's storage. */
export const spendRecord = new SpendRecord(SPEND_POLL, pageWallet, pageStorage());
