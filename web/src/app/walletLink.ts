import { pageWallet, type PageWallet } from '../funding/wallet';
import { addressOf, keyOperation, walletStore, type KeyOperation, type WalletStore } from '../wallet/store';

/**
 * Keeps the page's wallet (what spends, claims and funds belong to) on the
 * stored key. A key operation unsettles it as it starts, so no spend goes out
 * that the page could not attribute; once the operation has ended, the first
 * status read started after it names the key, and settles it. A failed read
 * leaves it unsettled until one succeeds (the store reads again on focus and
 * on each pillar switch). Returns the function that unlinks.
 */
export function linkPageWallet(
  store: WalletStore = walletStore,
  operation: KeyOperation = keyOperation,
  wallet: PageWallet = pageWallet,
): () => void {
  const onStatus = () => {
    const view = store.get();
    // A read still out, a failed one, or one during an operation says nothing of the key it leaves.
    if (operation.owner !== null || view.reading || view.error !== null || view.status === null) return;
    wallet.note(addressOf(view.status));
  };
  const onOperation = (owner: object | null) => {
    if (owner !== null) wallet.changing();
    // A read started now is newer than any before; only its answer settles the wallet.
    else store.refresh().catch(() => {});
  };
  const leaveStore = store.subscribe(onStatus);
  const leaveOperation = operation.subscribe(onOperation);
  onStatus();
  return () => {
    leaveStore();
    leaveOperation();
  };
}
