import { pageWallet, type PageWallet } from '../funding/wallet';
import { addressOf, keyOperation, walletStore, type KeyOperation, type WalletStore } from '../wallet/store';

/**
 * Keeps the page's wallet (what spends, claims and funds belong to) on the
 * stored key. Nothing is settled until a status read names the key: at load,
 * and again after each key operation, which unsettles the wallet as it
 * starts; once it has ended, only a read started after it settles the
 * wallet. A read that fails meanwhile leaves it unsettled and says so, and
 * "read again" (the store also reads on focus and on each pillar switch)
 * asks once more. Returns the function that unlinks.
 */
export function linkPageWallet(
  store: WalletStore = walletStore,
  operation: KeyOperation = keyOperation,
  wallet: PageWallet = pageWallet,
): () => void {
  const onStatus = () => {
    const view = store.get();
    // A read still out, or one during an operation, says nothing of the key it leaves.
    if (operation.owner !== null || view.reading) return;
    if (view.error !== null) wallet.unreadable();
    else if (view.status !== null) wallet.note(addressOf(view.status));
  };
  const onOperation = (owner: object | null) => {
    if (owner !== null) wallet.changing();
    // A read started now is newer than any before; only its answer settles the wallet.
    else store.refresh().catch(() => {});
  };
  wallet.linkRead(() => store.refresh());
  const leaveStore = store.subscribe(onStatus);
  const leaveOperation = operation.subscribe(onOperation);
  onStatus();
  return () => {
    leaveStore();
    leaveOperation();
    wallet.linkRead(null);
  };
}
