import { Snapshot, type Observable } from '../shared/snapshot';

// The wallet the page's funds and spends belong to now. The key lives in the
// native side and can be replaced from several views; a spend, a faucet claim
// and what they establish carry the address that was the page's when they
// went out, so a replacement leaves them with the wallet that sent them.

export interface PageWalletView {
  /** The current wallet's address; null until a read named one. */
  address: string | null;
  /**
   * False from the moment a key operation starts until a status read after
   * it named the stored key: a spend sent meanwhile could be signed by a key
   * the page does not know yet, so none goes out.
   */
  settled: boolean;
}

/** Told beside spends that wait while a key operation may be changing the key. */
export const WALLET_CHANGING = 'the wallet key is being changed — spends wait until it is stored.';

/** How the page's wallet moved when a read named an address. */
export type WalletMove = 'same' | 'first' | 'changed';

const sameAddress = (a: string | null, b: string | null) =>
  a !== null && b !== null ? a.toLowerCase() === b.toLowerCase() : a === b;

export class PageWallet {
  readonly #view = new Snapshot<PageWalletView>({ address: null, settled: true });
  /** Told, before the view's listeners, when the first address becomes known. */
  readonly #adopters: ((address: string) => void)[] = [];

  get state(): Observable<PageWalletView> {
    return this.#view;
  }

  get(): PageWalletView {
    return this.#view.get();
  }

  /** Whether `address` is the current wallet's (what was sent before any address was known counts as it). */
  isCurrent(address: string | null): boolean {
    return sameAddress(address, this.get().address);
  }

  /**
   * What was sent before any address was known is the first known wallet's:
   * the key stored then is the one the first read names (a key operation
   * would have unsettled the wallet first).
   */
  onAdopt(adopter: (address: string) => void): void {
    this.#adopters.push(adopter);
  }

  /** A key operation started: no spend goes out until a read names the key stored after it. */
  changing(): void {
    if (this.get().settled) this.#view.set({ ...this.get(), settled: false });
  }

  /**
   * A status read named `address` (null: no key, or none named). Settles the
   * wallet, and tells whether it is another one than before.
   */
  note(address: string | null): WalletMove {
    const now = this.get();
    if (address === null || sameAddress(address, now.address)) {
      if (!now.settled) this.#view.set({ ...now, settled: true });
      return 'same';
    }
    if (now.address === null) for (const adopt of this.#adopters) adopt(address);
    this.#view.set({ address, settled: true });
    return now.address === null ? 'first' : 'changed';
  }

  /** Forgets the wallet (tests). */
  clear(): void {
    this.#view.set({ address: null, settled: true });
  }
}

/** The page's wallet. */
export const pageWallet = new PageWallet();
