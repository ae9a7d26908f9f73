import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { WalletStatus } from '../bridge/records';
import { balanceText } from '../shared/amounts';
import { keepFocus } from '../shared/focus';
import { useRunGuard } from '../shared/guard';
import {
  addressOf,
  keyOperation,
  useKeyOperationElsewhere,
  walletStore,
  type KeyOperation,
  type WalletStore,
  type WalletView,
} from './store';
import './keyGuard.css';

// Replacing the wallet key loses the old one for good: it is never exported.
// So every view that makes or imports a key asks this guard first: unless a
// fresh status says there is no key, the user confirms with the address at
// stake in front of them. The answer is about that address only: while the
// question is open it follows the wallet store, and "replace key" reads the
// status once more, so a key stored meanwhile (in another pillar) is named
// before anything can replace it.
//
// The guard is also the view's handle on the page's one key operation: a
// view takes it (`begin`) as its key action's click lands and gives it back
// (`end`) once the key is stored or the action ended otherwise (the question
// answered "cancel" or withdrawn, the command refused). While another view
// holds it, this view's key actions wait (`elsewhere`), and a status read for
// a question is made only once no other view's operation runs, so it names
// the key that operation stored.

export type ReplaceKind = 'import' | 'generate';

/** How a question ended: go ahead (no key stored, or the user confirmed), "cancel", or no key left to lose. */
export type ReplaceAnswer = 'replace' | 'cancel' | 'withdrawn';

/** A key replacement waiting for the user's word: what it would replace. */
export interface KeyConfirmation {
  kind: ReplaceKind;
  /** The stored key's address; null when the wallet status could not be read. */
  address: string | null;
  /** Its balance in wei, when some view knows it. */
  balanceWei: string | null;
}

export interface KeyGuard {
  /** The confirmation on screen, if any. */
  confirm: KeyConfirmation | null;
  /** "replace" when the key may be replaced: no key stored, or the user confirmed the key still stored. */
  mayReplace(kind: ReplaceKind): Promise<ReplaceAnswer>;
  /** "replace key": goes ahead only when a fresh status still names what the question names. */
  confirmReplace(): void;
  cancelReplace(): void;
  /** Ends an open question without going ahead, as when what it asked about is no longer offered. */
  withdraw(): void;
  /** Takes the page's key operation for this view, at once; false, and nothing taken, while one runs. */
  begin(): boolean;
  /** Gives the page's key operation back, when this view holds it. */
  end(): void;
  /** Another view runs a key operation: this view's key actions wait for it to end. */
  elsewhere: boolean;
}

export function useKeyGuard(store: WalletStore = walletStore, operation: KeyOperation = keyOperation): KeyGuard {
  const [confirm, setConfirm] = useState<KeyConfirmation | null>(null);
  // This view, as the holder of the page's key operation.
  const [owner] = useState(() => ({}));
  const elsewhere = useKeyOperationElsewhere(owner, operation);
  // Each question, answer and re-read takes a ticket: a reply for a question
  // since answered or asked anew changes nothing.
  const runs = useRunGuard();
  // The question as last asked, for the store's listener and the re-read between renders.
  const asked = useRef<KeyConfirmation | null>(null);
  // The status the question rests on; only a newer one can change it.
  const basis = useRef<WalletStatus | null>(null);
  // The re-read of "replace key" out for this question, if any: one at a time.
  const rereading = useRef<(() => boolean) | null>(null);
  const unfollow = useRef<(() => void) | null>(null);
  const decide = useRef<((answer: ReplaceAnswer) => void) | null>(null);

  const show = (next: KeyConfirmation | null) => {
    asked.current = next;
    if (runs.alive) setConfirm(next);
  };

  const settle = (answer: ReplaceAnswer) => {
    const resolve = decide.current;
    decide.current = null;
    unfollow.current?.();
    unfollow.current = null;
    runs.drop();
    show(null);
    resolve?.(answer);
  };

  // A question still open when the view goes is answered "no".
  useEffect(() => () => settle('cancel'), []);

  /** The store read a newer status: the question names what is stored now. */
  const follow = ({ status }: WalletView) => {
    const now = asked.current;
    if (!now || rereading.current?.() || status === null || status === basis.current) return;
    basis.current = status;
    // No key is left to lose: nothing is made, and the user acts again.
    if (status.hasKey === false) return settle('withdrawn');
    const address = addressOf(status);
    if (address !== now.address) show({ ...now, address, balanceWei: store.balanceOf(address) });
  };

  const mayReplace = async (kind: ReplaceKind): Promise<ReplaceAnswer> => {
    // A question still open is answered "no" before a new one is asked.
    settle('cancel');
    const current = runs.ticket();
    // A key another view is storing is the one at stake: its status is read once that view is done.
    await operation.settled(owner);
    if (!current()) return 'cancel';
    let status = store.get().status;
    let address = addressOf(status);
    try {
      status = await store.refresh();
      if (status.hasKey === false) return current() ? 'replace' : 'cancel';
      address = addressOf(status);
    } catch {
      // Unknown: the stored key may well be there; the last address seen is named.
    }
    if (!current()) return 'cancel';
    basis.current = status;
    unfollow.current = store.subscribe(follow);
    show({ kind, address, balanceWei: store.balanceOf(address) });
    return new Promise<ReplaceAnswer>((resolve) => {
      decide.current = resolve;
    });
  };

  const confirmReplace = async () => {
    if (!asked.current || rereading.current?.()) return;
    const current = runs.ticket();
    rereading.current = current;
    let status: WalletStatus;
    try {
      await operation.settled(owner);
      status = await store.refresh();
    } catch {
      // Nothing says which key is stored: the question stays as it is.
      if (current()) rereading.current = null;
      return;
    }
    const now = asked.current;
    if (!current() || !now) return;
    rereading.current = null;
    basis.current = status;
    // A question that could name no key goes ahead only on a status that shows none.
    if (status.hasKey === false) return settle(now.address === null ? 'replace' : 'withdrawn');
    const address = addressOf(status);
    if (now.address !== null && address === now.address) return settle('replace');
    show({ ...now, address, balanceWei: store.balanceOf(address) });
  };

  return {
    confirm,
    mayReplace,
    confirmReplace: () => void confirmReplace(),
    cancelReplace: () => settle('cancel'),
    withdraw: () => {
      if (decide.current) settle('withdrawn');
    },
    begin: () => operation.take(owner),
    end: () => operation.release(owner),
    elsewhere,
  };
}

/** The question itself: the key at stake, the warning, "cancel" and "replace key". */
export function ReplaceKeyConfirmation({ guard }: { guard: KeyGuard }) {
  return guard.confirm ? <Question guard={guard} confirm={guard.confirm} /> : null;
}

function Question({ guard, confirm }: { guard: KeyGuard; confirm: KeyConfirmation }) {
  const box = useRef<HTMLDivElement>(null);
  const cancel = useRef<HTMLButtonElement>(null);
  // Noted as the question appears; as it goes, the focus it held goes back, or
  // to the nearest focus home, not to the page's body.
  useLayoutEffect(() => keepFocus(box.current!), []);
  // On its harmless answer, and again each time it names another key.
  useLayoutEffect(() => {
    cancel.current?.focus();
  }, [confirm.address]);

  const balance = confirm.balanceWei !== null ? ` · ${balanceText(confirm.balanceWei)} VELM` : '';
  return (
    <div ref={box} class="key-confirm" role="alertdialog" aria-label="replace the stored wallet key">
      <p class="key-confirm-title font-data text-ember">replace the stored wallet key?</p>
      {confirm.address !== null ? (
        <p class="font-data" data-testid="replace-address">
          current wallet: {confirm.address}
          {balance}
        </p>
      ) : (
        <p class="font-data" data-testid="replace-address">
          the wallet status could not be read — a stored key may be replaced.
        </p>
      )}
      <p class="text-dim">
        {confirm.kind === 'import' ? 'importing' : 'generating'} a key does not export the old one: without a copy of
        it, its funds are lost.
      </p>
      <div class="key-confirm-actions">
        <button ref={cancel} type="button" class="key-confirm-button" onClick={guard.cancelReplace}>
          cancel
        </button>
        <button type="button" class="key-confirm-button key-confirm-replace" onClick={guard.confirmReplace}>
          replace key
        </button>
      </div>
    </div>
  );
}
