import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { walletGenerateKey, walletImportKey, walletSignIn } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { BrandMark } from '../../shared/BrandMark';
import { useRunGuard } from '../../shared/guard';
import { Icon } from '../../shared/icons';
import { shortenWalletLabel } from '../../shared/text';
import { ReplaceKeyConfirmation, useKeyGuard } from '../../wallet/KeyGuard';
import { isPrivateKeyText } from '../../wallet/keys';
import { KEY_OPERATION_ELSEWHERE, useWalletView, walletStore } from '../../wallet/store';
import { gateFor, KEY_TEXT_REFUSED, type GateState } from './pillarRules';

type GateAction = 'create' | 'import' | 'signin';

/**
 * The chat's wallet gate: the page's wallet store as the chat reads it, and
 * the key and sign-in actions in front of it. Making or importing a key goes
 * through the replacement guard: a key made elsewhere since the gate last
 * looked is never replaced unasked. One action at a time, taken as the click
 * lands; while another view makes or imports a key, create and import wait.
 */
export function useWalletGate() {
  const runs = useRunGuard();
  const view = useWalletView();
  const guard = useKeyGuard();
  const gate: GateState = view.status ? gateFor(view.status) : 'checking';
  const gateRef = useRef(gate);
  gateRef.current = gate;
  // The question belongs to the no-key offer: once the gate shows a key (or
  // the chat), it goes unanswered rather than wait for a later screen.
  const asking = guard.confirm !== null;
  useLayoutEffect(() => {
    if (gate !== 'noKey' && asking) guard.withdraw();
  }, [gate, asking]);
  const [action, setAction] = useState<GateAction | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [importOpen, setImportOpen] = useState(false);
  const [keyText, setKeyText] = useState('');
  // A status that never came shows its failure; a later failed read leaves the gate as it was.
  const gateError = actionError ?? (view.status === null && view.error !== null ? errorText.chat(view.error) : null);

  /** Sign-in, then a fresh status; the status is not read when the sign-in fails. */
  const signIn = async () => {
    await walletSignIn();
    await walletStore.refresh();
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
      await walletStore.refresh();
    } catch (e) {
      failure ??= e;
    }
    if (failure !== null) throw failure;
  };

  const runGate = async (kind: GateAction, work: () => Promise<void>) => {
    if (!runs.enter()) return;
    // Making or importing a key is the page's key operation, from the
    // question to the key stored; the sign-in after it is the gate's own.
    const keyOperation = kind !== 'signin';
    if (keyOperation && !guard.begin()) {
      runs.leave();
      return;
    }
    setAction(kind);
    setActionError(null);
    try {
      await work();
    } catch (e) {
      if (runs.alive) setActionError(errorText.chat(e));
    } finally {
      if (keyOperation) guard.end();
      runs.leave();
      if (runs.alive) setAction(null);
    }
  };

  const createKey = () =>
    runGate('create', async () => {
      if ((await guard.mayReplace('generate')) !== 'replace') return;
      await walletGenerateKey();
      guard.end();
      await signInAfterKey();
    });

  const importKey = () => {
    const hex = keyText.trim();
    if (!isPrivateKeyText(hex)) {
      setActionError(KEY_TEXT_REFUSED);
      return;
    }
    void runGate('import', async () => {
      if ((await guard.mayReplace('import')) !== 'replace') return;
      await walletImportKey(hex);
      guard.end();
      // The key is stored now: its text is not kept in the field any longer.
      setKeyText('');
      await signInAfterKey();
    });
  };

  /** A fresh status after a sign-in made elsewhere; a failed read shows on the gate. */
  const readAgain = async () => {
    try {
      await walletStore.refresh();
    } catch (e) {
      if (runs.alive) setActionError(errorText.chat(e));
    }
  };

  return {
    gate,
    /** The gate as of the last render, for async work that must not outlive it. */
    gateRef,
    ready: gate === 'ready',
    address: view.status?.address,
    guard,
    action,
    busy: action !== null,
    /** Another view runs a key operation: create and import wait. */
    keyWait: guard.elsewhere,
    gateError,
    importOpen,
    keyText,
    setKeyText,
    toggleImport: () => {
      setImportOpen((open) => !open);
      setActionError(null);
    },
    closeImport: () => {
      setKeyText('');
      setImportOpen(false);
    },
    retry: () => {
      setActionError(null);
      walletStore.refresh().catch(() => {});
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
  const { gate, busy, action, gateError, keyWait } = g;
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
              <button type="button" class="chat-gate-button chat-gate-primary font-data" disabled={busy || keyWait} onClick={() => void g.createKey()}>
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
                  if (g.keyText.trim() !== '' && !busy && !keyWait) g.importKey();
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
                  <button type="submit" class="chat-gate-button chat-gate-primary font-data" disabled={busy || keyWait || g.keyText.trim() === ''}>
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
        {gate === 'noKey' && keyWait && <p class="chat-gate-line text-dim">{KEY_OPERATION_ELSEWHERE}</p>}
        {gate === 'noKey' && <ReplaceKeyConfirmation guard={g.guard} />}
        {gate !== 'checking' && action && !g.guard.confirm && (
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
