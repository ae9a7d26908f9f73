import { useEffect, useState } from 'preact/hooks';
import { walletStatus } from '../bridge/commands';
import type { WalletStatus } from '../bridge/records';
import { Listeners } from '../shared/snapshot';

// The page's one view of the wallet key. Every view that offers to make or
// replace a key reads it here, so a key made in one pillar is what the others
// show: the store reads `wallet_status` again after each key operation, when
// the window gets the focus back, and when the frame switches pillars.

export interface WalletView {
  /** The last status read; null until a read succeeded. */
  status: WalletStatus | null;
  /** The newest read's failure; null once a read succeeded. */
  error: unknown;
  /** A read is out. */
  reading: boolean;
  /** The last balance a view read, with the address it belongs to. */
  balance: { address: string; wei: string } | null;
}

const UNREAD: WalletView = { status: null, error: null, reading: false, balance: null };

export class WalletStore {
  #view: WalletView = UNREAD;
  #listeners = new Listeners<WalletView>('wallet listener');
  #ticket = 0;
  #inFlight: Promise<WalletStatus> | null = null;
  #onFocus = () => void this.refresh().catch(() => {});

  get(): WalletView {
    return this.#view;
  }

  #set(change: Partial<WalletView>): void {
    this.#view = { ...this.#view, ...change };
    this.#listeners.notify(this.#view);
  }

  /**
   * Calls `listener` after each change. The first view to follow the store
   * starts from nothing and a fresh read; when the last one leaves, replies
   * still out are dropped.
   */
  subscribe(listener: (view: WalletView) => void): () => void {
    if (this.#listeners.size === 0) {
      this.#forget();
      window.addEventListener('focus', this.#onFocus);
      void this.read().catch(() => {});
    }
    const remove = this.#listeners.add(listener);
    return () => {
      if (!remove() || this.#listeners.size > 0) return;
      window.removeEventListener('focus', this.#onFocus);
      this.#forget();
    };
  }

  #forget(): void {
    this.#ticket += 1;
    this.#inFlight = null;
    this.#view = UNREAD;
  }

  /** The status of the read already out, or of a new one. */
  read(): Promise<WalletStatus> {
    return this.#inFlight ?? this.refresh();
  }

  /** A new read; its own result, while the view takes only the newest read's. */
  refresh(): Promise<WalletStatus> {
    const ticket = ++this.#ticket;
    this.#set({ reading: true });
    const read = walletStatus().then(
      (status) => {
        if (ticket === this.#ticket) {
          this.#inFlight = null;
          this.#set({ status, error: null, reading: false });
        }
        return status;
      },
      (error: unknown) => {
        if (ticket === this.#ticket) {
          this.#inFlight = null;
          // The last status read stays: a failed read says nothing about the key.
          this.#set({ error, reading: false });
        }
        throw error;
      },
    );
    this.#inFlight = read;
    return read;
  }

  /** Records a balance a view read for `address`, for the replacement confirmation to name. */
  noteBalance(address: string, wei: string | null): void {
    const balance = wei === null ? null : { address, wei };
    const now = this.#view.balance;
    if (now?.address === balance?.address && now?.wei === balance?.wei) return;
    this.#set({ balance });
  }

  /** The balance known for `address`, if any. */
  balanceOf(address: string | null): string | null {
    const { balance } = this.#view;
    return address !== null && balance?.address === address ? balance.wei : null;
  }
}

/** The page's wallet store. */
export const walletStore = new WalletStore();

/** The address a status names, or null. */
export const addressOf = (status: { address?: unknown } | null | undefined): string | null =>
  typeof status?.address === 'string' && status.address !== '' ? status.address : null;

/**
 * The page's one key operation at a time. Generating, importing or replacing
 * the key runs from a click to its end in one view, with a question and
 * several native calls in between; a second view that started its own
 * meanwhile would read a status from before the first key was stored and
 * replace that key unasked. So a view takes the operation as the click lands
 * (synchronously, so no second click or second view gets in before a
 * redraw), every other view's key actions wait until it is given back, and a
 * status read for a replacement question waits for it too.
 */
export class KeyOperation {
  #owner: object | null = null;
  #listeners = new Listeners<object | null>('key operation listener');
  #waiting: (() => void)[] = [];

  /** The view running a key operation, or null. */
  get owner(): object | null {
    return this.#owner;
  }

  /** Whether a view other than `owner` runs one (any view, without an owner). */
  heldByOther(owner?: object): boolean {
    return this.#owner !== null && this.#owner !== owner;
  }

  /** Takes the operation for `owner` at once; false, and nothing taken, while one runs (its own too). */
  take(owner: object): boolean {
    if (this.#owner !== null) return false;
    this.#change(owner);
    return true;
  }

  /** Gives it back; only its owner can. */
  release(owner: object): void {
    if (this.#owner !== owner) return;
    this.#change(null);
    const waiting = this.#waiting;
    this.#waiting = [];
    for (const resume of waiting) resume();
  }

  /** Settles once no view other than `owner` holds the operation (at once when none does). */
  async settled(owner?: object): Promise<void> {
    while (this.heldByOther(owner)) await new Promise<void>((resume) => this.#waiting.push(resume));
  }

  /** Calls `listener` with the owner after each change; returns the function that removes it. */
  subscribe(listener: (owner: object | null) => void): () => void {
    const remove = this.#listeners.add(listener);
    return () => void remove();
  }

  #change(owner: object | null): void {
    if (this.#owner === owner) return;
    this.#owner = owner;
    this.#listeners.notify(owner);
  }
}

/** The page's key operation. */
export const keyOperation = new KeyOperation();

/** Whether a view other than `owner` (any view, without one) runs a key operation, re-rendering on each change. */
export function useKeyOperationElsewhere(owner?: object, operation: KeyOperation = keyOperation): boolean {
  const [elsewhere, setElsewhere] = useState(() => operation.heldByOther(owner));
  useEffect(() => {
    const update = () => setElsewhere(operation.heldByOther(owner));
    update();
    return operation.subscribe(update);
  }, [operation, owner]);
  return elsewhere;
}

/** Told beside key actions that wait for another view's key operation. */
export const KEY_OPERATION_ELSEWHERE = 'a wallet key operation is open in another view — key actions here wait until it ends.';

/** The store's current view, re-rendering on each change; following it starts a read when nothing did. */
export function useWalletView(store: WalletStore = walletStore): WalletView {
  const [view, setView] = useState(() => store.get());
  useEffect(() => {
    const leave = store.subscribe(setView);
    setView(store.get());
    return leave;
  }, [store]);
  return view;
}
