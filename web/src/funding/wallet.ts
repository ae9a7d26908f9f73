import { walletStatus } from '../bridge/commands';
import { Snapshot, type Observable } from '../shared/snapshot';

// The wallet the page's funds and spends belong to now. The key lives in the
// native side and can be replaced from several views; a spend, a faucet claim
// and what they establish carry the address that was the page's when they
// went out, so a replacement leaves them with the wallet that sent them.
// Nothing goes out before a status read has named the stored key: a spend
// the page cannot attribute could later be taken for another wallet's.

/** Where the page stands with its wallet. */
export type WalletReading =
  /** No status read has answered yet since the page loaded. */
  | 'reading'
  /** A key operation runs, or the read after it has not answered yet. */
  | 'changing'
  /** The read that would settle the wallet failed, and no key operation runs. */
  | 'unreadable'
  /** A read named the stored key (or said there is none). */
  | 'settled';

export interface PageWalletView {
  /** The current wallet's address: the last one a read named; null until one did, or with no key. */
  address: string | null;
  reading: WalletReading;
  /** A read named the stored key and nothing has unsettled it since: spends of `address` may go out. */
  settled: boolean;
}

/** Told beside spends that wait while a key operation may be changing the key. */
export const WALLET_CHANGING = 'the wallet key is being changed — spends wait until it is stored.';
/** Told beside spends while the stored key could not be read; "read again" asks once more. */
export const WALLET_UNREADABLE = 'the wallet could not be read — spends wait until it is.';

/** How the page's wallet moved when a read named an address. */
type WalletMove = 'same' | 'first' | 'changed';

/** Whether two addresses name one wallet: the spelling (checksummed or not) never decides. */
export const sameAddress = (a: string | null, b: string | null): boolean =>
  a !== null && b !== null ? a.toLowerCase() === b.toLowerCase() : a === b;

const viewOf = (address: string | null, reading: WalletReading): PageWalletView => ({
  address,
  reading,
  settled: reading === 'settled' && address !== null,
});

/** What a view says while spends wait for the wallet, or null when they need not. */
export const walletWaitText = (view: PageWalletView): string | null =>
  view.reading === 'changing' ? WALLET_CHANGING : view.reading === 'unreadable' ? WALLET_UNREADABLE : null;

/** What a status read tells of the stored key. */
interface KeyStatus {
  hasKey: boolean;
  address?: string | null;
}

export class PageWallet {
  readonly #view = new Snapshot<PageWalletView>(viewOf(null, 'reading'));
  /** A status read through whatever keeps the page's wallet on the stored key (the app links the wallet store). */
  #read: () => Promise<KeyStatus> = walletStatus;

  get state(): Observable<PageWalletView> {
    return this.#view;
  }

  get(): PageWalletView {
    return this.#view.get();
  }

  /** Whether `address` is the current wallet's. */
  isCurrent(address: string | null): boolean {
    return sameAddress(address, this.get().address);
  }

  /** Whether `address` is the current wallet's and the page is settled on it. */
  isSettledOn(address: string | null): boolean {
    return this.get().settled && this.isCurrent(address);
  }

  /** A key operation started: no spend goes out until a read names the key stored after it. */
  changing(): void {
    if (this.get().reading !== 'changing') this.#view.set(viewOf(this.get().address, 'changing'));
  }

  /**
   * The read that would settle the wallet failed while no key operation
   * runs. A wallet already settled stays so: no operation has changed its key.
   */
  unreadable(): void {
    const { address, reading } = this.get();
    if (reading !== 'settled' && reading !== 'unreadable') this.#view.set(viewOf(address, 'unreadable'));
  }

  /**
   * A status read named `address` (null: no key). Settles the wallet, and
   * tells whether it is another one than before.
   */
  note(address: string | null): WalletMove {
    const now = this.get();
    if (sameAddress(address, now.address)) {
      if (now.reading !== 'settled') this.#view.set(viewOf(now.address, 'settled'));
      return 'same';
    }
    this.#view.set(viewOf(address, 'settled'));
    return now.address === null ? 'first' : 'changed';
  }

  /** How a view's status read reaches the wallet store (the app links it; unlinked, the command itself). */
  linkRead(read: (() => Promise<KeyStatus>) | null): void {
    this.#read = read ?? walletStatus;
  }

  /**
   * Reads the stored key. Linked, the answer also settles the page's wallet
   * (unless a key operation runs), so what a view shows of the key and the
   * figures beside it are one wallet's.
   */
  read(): Promise<KeyStatus> {
    return this.#read();
  }

  /** Reads the stored key again, after a failed read ("read again"). */
  readAgain(): void {
    this.read().catch(() => {});
  }

  /** Forgets the wallet (tests). */
  clear(): void {
    this.#view.set(viewOf(null, 'reading'));
  }
}

/** The page's wallet. */
export const pageWallet = new PageWallet();
