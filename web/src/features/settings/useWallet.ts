import { useEffect, useRef, useState } from 'preact/hooks';
import {
  chainInfo,
  chainTokenBalance,
  chainWithdrawableAt,
  walletGenerateKey,
  walletImportKey,
  walletStatus,
} from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { isImportableKey } from './rules';

export type KeyAction = 'none' | 'import' | 'generate';

/** A key replacement waiting for the user's word: what it would replace. */
export interface KeyConfirmation {
  kind: 'import' | 'generate';
  /** The stored key's address; null when the wallet status could not be read. */
  address: string | null;
  /** Its balance in wei, when the card knows it. */
  balanceWei: string | null;
  /** The key to import, as typed when the button was pressed. */
  hex: string;
}

export interface WalletState {
  address: string | null;
  balanceWei: string | null;
  chainId: number | null;
  chainName: string | null;
  unlockAt: number | null;
  keyAction: KeyAction;
  confirm: KeyConfirmation | null;
  notice: string | null;
  error: string | null;
  keyInput: string;
  fundingOpen: boolean;
}

const INITIAL: WalletState = {
  address: null,
  balanceWei: null,
  chainId: null,
  chainName: null,
  unlockAt: null,
  keyAction: 'none',
  confirm: null,
  notice: null,
  error: null,
  keyInput: '',
  fundingOpen: false,
};

const text = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

/** The token balance reply names its amount `balanceWei`, or `wei`. */
function balanceOf(reply: unknown): string | null {
  if (reply === null || typeof reply !== 'object') return null;
  const { balanceWei, wei } = reply as { balanceWei?: unknown; wei?: unknown };
  return typeof balanceWei === 'string' ? balanceWei : typeof wei === 'string' ? wei : null;
}

/** The Wallet card's state and actions. */
export function useWallet() {
  const [state, setState] = useState<WalletState>(INITIAL);
  const alive = useRef(true);
  const loadTicket = useRef(0);
  const keyBusy = useRef(false);
  // The card's last view of the wallet, for the confirmation's balance.
  const known = useRef<{ address: string | null; balanceWei: string | null }>({ address: null, balanceWei: null });
  const decide = useRef<((go: boolean) => void) | null>(null);
  const patch = (change: Partial<WalletState>) => alive.current && setState((s) => ({ ...s, ...change }));

  /** Address and balance, then chain and unlock time; a newer load wins over an older one. */
  const load = async () => {
    const ticket = ++loadTicket.current;
    const current = () => alive.current && ticket === loadTicket.current;
    let address: string | null;
    let balanceWei: string | null;
    try {
      const status = await walletStatus();
      const balance = await chainTokenBalance();
      address = text(status?.address);
      balanceWei = balanceOf(balance);
    } catch (e) {
      if (current()) patch({ error: errorText.settings(e) });
      return;
    }
    const [info, unlock] = await Promise.all([
      chainInfo().catch(() => null),
      chainWithdrawableAt().catch(() => null),
    ]);
    if (!current()) return;
    const unlockAt = unlock?.unixSeconds;
    known.current = { address, balanceWei };
    patch({
      address,
      balanceWei,
      chainId: typeof info?.chainId === 'number' ? info.chainId : null,
      chainName: text(info?.chainName),
      unlockAt: typeof unlockAt === 'number' && Number.isFinite(unlockAt) ? unlockAt : null,
    });
  };

  useEffect(() => {
    void load();
    return () => {
      alive.current = false;
      decide.current?.(false);
    };
  }, []);

  /**
   * Replacing the key loses the old one for good (it is never exported), so
   * unless a fresh status says there is no key, the user confirms first,
   * with the address at stake in front of them.
   */
  const mayReplace = async (kind: 'import' | 'generate', hex: string): Promise<boolean> => {
    let address: string | null = known.current.address;
    try {
      const status = await walletStatus();
      if (status?.hasKey === false) return true;
      address = text(status?.address);
    } catch {
      // Unknown: the stored key may well be there.
    }
    if (!alive.current) return false;
    const balanceWei = address !== null && address === known.current.address ? known.current.balanceWei : null;
    patch({ confirm: { kind, address, balanceWei, hex } });
    return new Promise<boolean>((resolve) => {
      decide.current = resolve;
    });
  };

  const replaceKey = async (kind: 'import' | 'generate') => {
    const hex = state.keyInput.trim();
    if (keyBusy.current || (kind === 'import' && !isImportableKey(hex))) return;
    keyBusy.current = true;
    patch({ keyAction: kind, notice: null, error: null });
    try {
      if (!(await mayReplace(kind, hex)) || !alive.current) return;
      if (kind === 'import') {
        await walletImportKey(hex);
        patch({ keyInput: '', notice: 'key imported.' });
      } else {
        await walletGenerateKey();
        patch({ notice: 'new wallet generated.' });
      }
      await load();
    } catch (e) {
      patch({ error: errorText.settings(e) });
    } finally {
      keyBusy.current = false;
      patch({ keyAction: 'none', confirm: null });
    }
  };

  const answer = (go: boolean) => {
    const resolve = decide.current;
    decide.current = null;
    patch({ confirm: null });
    resolve?.(go);
  };

  return {
    state,
    load,
    importKey: () => void replaceKey('import'),
    generateKey: () => void replaceKey('generate'),
    confirmReplace: () => answer(true),
    cancelReplace: () => answer(false),
    setKeyInput: (keyInput: string) => patch({ keyInput }),
    setFundingOpen: (fundingOpen: boolean) => patch({ fundingOpen }),
  };
}

export type Wallet = ReturnType<typeof useWallet>;
