import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { walletGenerateKey, walletImportKey, walletSignIn, walletStatus } from '../bridge/commands';
import { errorText } from '../bridge/errors';
import type { WalletStatus } from '../bridge/records';
import { BrandMark } from '../shared/BrandMark';
import { Icon } from '../shared/icons';
import { shortenWalletLabel } from '../shared/text';
import { gateFor, isPrivateKeyText, KEY_TEXT_REFUSED, type GateState } from './pillarRules';

type GateAction = 'create' | 'import' | 'signin';

/** The chat's wallet gate: the wallet as the chat reads it, and the key and sign-in actions in front of it. */
export function useWalletGate() {
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const [gate, setGate] = useState<GateState>('checking');
  const gateRef = useRef(gate);
  gateRef.current = gate;
  const [wallet, setWallet] = useState<WalletStatus | null>(null);
  const [action, setAction] = useState<GateAction | null>(null);
  const [gateError, setGateError] = useState<string | null>(null);
  const [importOpen, setImportOpen] = useState(false);
  const [keyText, setKeyText] = useState('');

  const applyStatus = useCallback((status: WalletStatus) => {
    if (!alive.current) return;
    setWallet(status);
    setGate(gateFor(status));
  }, []);

  const checkStatus = useCallback(() => {
    walletStatus().then(applyStatus, (e) => alive.current && setGateError(errorText.chat(e)));
  }, [applyStatus]);
  useEffect(checkStatus, [checkStatus]);

  /** Sign-in, then a fresh status; the status is not read when the sign-in fails. */
  const signIn = async () => {
    await walletSignIn();
    applyStatus(await walletStatus());
  };

  /**
   * After a key was stored: sign in, and read the status whatever the sign-in
   * did, so a stored key shows as "locked" rather than offering to replace it.
   * The sign-in's failure stays shown.
   */
  const signInAfterKey = async () => {
    setAction('signin');
    let failure: unknown = null;
    try {
      await walletSignIn();
    } catch (e) {
      failure = e;
    }
    try {
      applyStatus(await walletStatus());
    } catch (e) {
      failure ??= e;
    }
    if (failure !== null) throw failure;
  };

  const runGate = async (kind: GateAction, work: () => Promise<void>) => {
    setAction(kind);
    setGateError(null);
    try {
      await work();
    } catch (e) {
      if (alive.current) setGateError(errorText.chat(e));
    } finally {
      if (alive.current) setAction(null);
    }
  };

  const createKey = () =>
    runGate('create', async () => {
      await walletGenerateKey();
      await signInAfterKey();
    });

  const importKey = () => {
    const hex = keyText.trim();
    if (!isPrivateKeyText(hex)) {
      setGateError(KEY_TEXT_REFUSED);
      return;
    }
    void runGate('import', async () => {
      await walletImportKey(hex);
      // The key is stored now: its text is not kept in the field any longer.
      setKeyText('');
      await signInAfterKey();
    });
  };

  /** A fresh status after a sign-in made elsewhere; a failed read shows on the gate. */
  const readAgain = async () => {
    try {
      applyStatus(await walletStatus());
    } catch (e) {
      if (alive.current) setGateError(errorText.chat(e));
    }
  };

  return {
    gate,
    /** The gate as of the last render's read, for async work that must not outlive it. */
    gateRef,
    ready: gate === 'ready',
    address: wallet?.address,
    action,
    busy: action !== null,
    gateError,
    importOpen,
    keyText,
    setKeyText,
    toggleImport: () => {
      setImportOpen((open) => !open);
      setGateError(null);
    },
    closeImport: () => {
      setKeyText('');
      setImportOpen(false);
    },
    retry: () => {
      setGateError(null);
      checkStatus();
    },
    createKey,
    importKey,
    signIn: () => void runGate('signin', signIn),
    readAgain,
  };
}

export type WalletGateState = ReturnType<typeof useWalletGate>;

/** The gate card shown in place of the chat until a key and a gateway session exist. */
export function WalletGate({ gate: g }: { gate: WalletGateState }) {
  const { gate, busy, action, gateError } = g;
  const keyField = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (g.importOpen) keyField.current?.focus();
  }, [g.importOpen]);

  return (
    <div class="chat-pillar chat-gate">
      <div class="chat-gate-card">
        <BrandMark size={44} />
        {gate === 'checking' && (
          <>
            <p class="chat-gate-line text-dim">
              <Icon name="spinner" size={14} class="vc-spin" /> checking wallet…
            </p>
            {gateError && (
              <button type="button" class="chat-gate-button font-data" onClick={g.retry}>
                retry
              </button>
            )}
          </>
        )}
        {gate === 'noKey' && (
          <>
            <h2 class="chat-gate-heading font-data">create or import a wallet</h2>
            <p class="chat-gate-text text-dim">Velmora chat requires a local wallet key and a signed-in gateway session.</p>
            <div class="chat-gate-buttons">
              <button type="button" class="chat-gate-button chat-gate-primary font-data" disabled={busy} onClick={() => void g.createKey()}>
                create new wallet
              </button>
              <button type="button" class="chat-gate-button font-data" disabled={busy} onClick={g.toggleImport}>
                import existing key
              </button>
            </div>
            {g.importOpen && (
              <form
                class="chat-gate-import"
                onSubmit={(e) => {
                  e.preventDefault();
                  if (g.keyText.trim() !== '' && !busy) g.importKey();
                }}
              >
                <label class="chat-gate-label font-data text-dim">
                  private key (hex)
                  <input
                    type="password"
                    class="chat-gate-input font-data"
                    placeholder="0x…"
                    autocomplete="off"
                    spellcheck={false}
                    value={g.keyText}
                    disabled={busy}
                    ref={keyField}
                    onInput={(e) => g.setKeyText(e.currentTarget.value)}
                  />
                </label>
                <div class="chat-gate-buttons">
                  <button type="submit" class="chat-gate-button chat-gate-primary font-data" disabled={busy || g.keyText.trim() === ''}>
                    import & sign in
                  </button>
                  <button type="button" class="chat-gate-button font-data" disabled={busy} onClick={g.closeImport}>
                    cancel
                  </button>
                </div>
              </form>
            )}
          </>
        )}
        {gate === 'locked' && (
          <>
            <h2 class="chat-gate-heading font-data">gateway session expired</h2>
            <p class="chat-gate-text text-dim">wallet {shortenWalletLabel(g.address)} detected — sign in to the gateway to continue.</p>
            <button type="button" class="chat-gate-button chat-gate-primary font-data" disabled={busy} onClick={g.signIn}>
              sign in to gateway
            </button>
          </>
        )}
        {gate !== 'checking' && action && (
          <p class="chat-gate-line text-dim">
            <Icon name="spinner" size={14} class="vc-spin" />{' '}
            {action === 'create' ? 'generating key…' : action === 'import' ? 'importing key…' : 'signing in to gateway…'}
          </p>
        )}
        {gateError && (
          <p class="chat-gate-error text-ember" role="alert">
            {gateError}
          </p>
        )}
      </div>
    </div>
  );
}
