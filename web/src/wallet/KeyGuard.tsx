import { useEffect, useRef, useState } from 'preact/hooks';
import { balanceText } from '../shared/amounts';
import { useRunGuard } from '../shared/guard';
import { addressOf, walletStore, type WalletStore } from './store';
import './keyGuard.css';

// Replacing the wallet key loses the old one for good: it is never exported.
// So every view that makes or imports a key asks this guard first: unless a
// fresh status says there is no key, the user confirms with the address at
// stake in front of them.

export type ReplaceKind = 'import' | 'generate';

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
  /** True when the key may be replaced: no key stored, or the user confirmed. */
  mayReplace(kind: ReplaceKind): Promise<boolean>;
  confirmReplace(): void;
  cancelReplace(): void;
}

export function useKeyGuard(store: WalletStore = walletStore): KeyGuard {
  const [confirm, setConfirm] = useState<KeyConfirmation | null>(null);
  const owner = useRunGuard();
  const decide = useRef<((go: boolean) => void) | null>(null);
  // A question still open when the view goes is answered "no".
  useEffect(() => () => decide.current?.(false), []);

  const mayReplace = async (kind: ReplaceKind): Promise<boolean> => {
    // A question still open is answered "no" before a new one is asked.
    decide.current?.(false);
    decide.current = null;
    let address = addressOf(store.get().status);
    try {
      const status = await store.refresh();
      if (status?.hasKey === false) return true;
      address = addressOf(status);
    } catch {
      // Unknown: the stored key may well be there; the last address seen is named.
    }
    if (!owner.alive) return false;
    setConfirm({ kind, address, balanceWei: store.balanceOf(address) });
    return new Promise<boolean>((resolve) => {
      decide.current = resolve;
    });
  };

  const answer = (go: boolean) => {
    const resolve = decide.current;
    decide.current = null;
    if (owner.alive) setConfirm(null);
    resolve?.(go);
  };

  return { confirm, mayReplace, confirmReplace: () => answer(true), cancelReplace: () => answer(false) };
}

/** The question itself: the key at stake, the warning, "cancel" and "replace key". */
export function ReplaceKeyConfirmation({ guard }: { guard: KeyGuard }) {
  const { confirm } = guard;
  if (!confirm) return null;
  const balance = confirm.balanceWei !== null ? ` · ${balanceText(confirm.balanceWei)} VELM` : '';
  return (
    <div class="key-confirm" role="alertdialog" aria-label="replace the stored wallet key">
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
        <button type="button" class="key-confirm-button" onClick={guard.cancelReplace}>
          cancel
        </button>
        <button type="button" class="key-confirm-button key-confirm-replace" onClick={guard.confirmReplace}>
          replace key
        </button>
      </div>
    </div>
  );
}
