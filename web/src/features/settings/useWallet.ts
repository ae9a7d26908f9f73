import { useEffect, useRef, useState } from 'preact/hooks';
import { walletGenerateKey, walletImportKey } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import type { WalletStatus } from '../../bridge/records';
import { usePageFlows } from '../../funding/flows';
import { funds } from '../../funding/funds';
import { pageWallet } from '../../funding/wallet';
import { useRunGuard } from '../../shared/guard';
import { useKeyGuard } from '../../wallet/KeyGuard';
import { isPrivateKeyText } from '../../wallet/keys';
import { addressOf, useWalletView, walletStore } from '../../wallet/store';

export type KeyAction = 'none' | 'import' | 'generate';

export interface WalletState {
  address: string | null;
  keyAction: KeyAction;
  notice: string | null;
  error: string | null;
  keyInput: string;
  fundingOpen: boolean;
}

/** What the card shows: its own state over the page's funds. */
export interface WalletCardView extends WalletState {
  balanceWei: string | null;
  chainId: number | null;
  chainName: string | null;
  unlockAt: number | null;
  /** The balance is one a landed deposit left, and the node still answers the one before. */
  balanceBehind: boolean;
}

const INITIAL: WalletState = {
  address: null,
  keyAction: 'none',
  notice: null,
  error: null,
  keyInput: '',
  fundingOpen: false,
};

const text = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

/**
 * The Wallet card's state and actions. The key itself is the page's wallet
 * store's: the card loads its balance again whenever the store names another
 * address than the one it shows.
 */
export function useWallet({ shown = true }: { shown?: boolean } = {}) {
  const [state, setState] = useState<WalletState>(INITIAL);
  // The balance, the chain and the unlock time are the current wallet's, as the page holds them.
  const flows = usePageFlows();
  const page = flows.funds;
  const view = useWalletView();
  const guard = useKeyGuard();
  // Loads take a ticket (the newest wins); a key replacement holds the guard.
  const runs = useRunGuard();
  // The address the card shows, and the one its newest load is for once that
  // load has its status: a store naming another one loads the card again.
  const shownAddress = useRef<string | null>(null);
  const wasShown = useRef(shown);
  const target = useRef<string | null>(null);
  const patch = (change: Partial<WalletState>) => runs.alive && setState((s) => ({ ...s, ...change }));

  /**
   * Address and balance, then chain and unlock time; a newer load wins over an
   * older one. The status is a fresh read, the one already out, or one given.
   */
  const load = async (source: 'fresh' | 'current' | WalletStatus = 'fresh') => {
    const current = runs.ticket();
    let address: string | null;
    let balanceWei: string | null;
    try {
      const status =
        source === 'fresh' ? await walletStore.refresh() : source === 'current' ? await walletStore.read() : source;
      if (!current()) return;
      address = addressOf(status);
      target.current = address;
      balanceWei = await funds.readWallet();
    } catch (e) {
      if (current()) {
        target.current = shownAddress.current;
        patch({ error: errorText.settings(e) });
      }
      return;
    }
    await Promise.all([funds.readChain(), funds.readUnlock().catch(() => null)]);
    if (!current()) return;
    shownAddress.current = address;
    // The page's figure when it is this wallet's (a landed deposit the node lags behind), else what was read.
    const known = pageWallet.isCurrent(address) ? funds.get().wallet : null;
    if (address !== null) walletStore.noteBalance(address, known ?? balanceWei);
    patch({ address });
  };

  useEffect(() => {
    void load('current');
  }, []);

  // Each time the pillar is shown again: the chain or the funds may have
  // changed meanwhile.
  useEffect(() => {
    const was = wasShown.current;
    wasShown.current = shown;
    if (!shown || was) return;
    void load('current');
    void funds.readSession().catch(() => {});
  }, [shown]);

  // A key made or replaced elsewhere, also while a load is out: the card follows.
  useEffect(() => {
    const { status } = view;
    if (status && addressOf(status) !== target.current) void load(status);
  }, [view.status]);

  const replaceKey = async (kind: 'import' | 'generate') => {
    const hex = state.keyInput.trim();
    if ((kind === 'import' && !isPrivateKeyText(hex)) || !runs.enter()) return;
    // The page's one key operation, question and all, until the key is stored.
    if (!guard.begin()) {
      runs.leave();
      return;
    }
    patch({ keyAction: kind, notice: null, error: null });
    try {
      if ((await guard.mayReplace(kind)) !== 'replace' || !runs.alive) return;
      if (kind === 'import') {
        await walletImportKey(hex);
        patch({ keyInput: '', notice: 'key imported.' });
      } else {
        await walletGenerateKey();
        patch({ notice: 'new wallet generated.' });
      }
      // The key is stored: what follows is this card's own reading of it.
      guard.end();
      await load();
    } catch (e) {
      patch({ error: errorText.settings(e) });
    } finally {
      guard.end();
      runs.leave();
      patch({ keyAction: 'none' });
    }
  };

  const card: WalletCardView = {
    ...state,
    // The address beside the figures is the page's wallet's: the card's own
    // load may name a key the page has not settled on yet.
    address: flows.address ?? state.address,
    balanceWei: page.wallet,
    chainId: page.chainId,
    chainName: text(page.chain.chainName),
    unlockAt: page.unlockAt,
    balanceBehind: page.behind.wallet,
  };

  return {
    state: card,
    guard,
    load,
    importKey: () => void replaceKey('import'),
    generateKey: () => void replaceKey('generate'),
    setKeyInput: (keyInput: string) => patch({ keyInput }),
    setFundingOpen: (fundingOpen: boolean) => patch({ fundingOpen }),
  };
}

export type Wallet = ReturnType<typeof useWallet>;
