import { useRef, useState } from 'preact/hooks';
import { walletGenerateKey, walletImportKey } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { useRunGuard } from '../../shared/guard';
import { Icon } from '../../shared/icons';
import { Modal } from '../../shared/Modal';
import { ReplaceKeyConfirmation, useKeyGuard, type KeyGuard } from '../../wallet/KeyGuard';
import { isPrivateKeyText } from '../../wallet/keys';
import { walletStore } from '../../wallet/store';

// Creating or importing the one wallet key of the whole console. A key stored
// since the wizard last looked is replaced only when the user confirms it; a
// key made here is read back into the page's wallet store, which the wizard
// follows.

export type KeyMode = 'create' | 'import';

export const PRIVATE_KEY_MESSAGE = 'Enter a 32-byte hex private key (64 hex characters, optional 0x prefix).';

export interface OperatorKeyState {
  mode: KeyMode | null;
  keyText: string;
  error: string | null;
  working: boolean;
  /** Asks before a stored key is replaced. */
  guard: KeyGuard;
  open(mode: KeyMode): void;
  close(): void;
  setKeyText(text: string): void;
  submit(): void;
}

export function useOperatorKeyDialog(): OperatorKeyState {
  const [mode, setMode] = useState<KeyMode | null>(null);
  const [keyText, setKeyText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const guard = useKeyGuard();
  // One key operation at a time, taken as the click lands; each opening and
  // closing drops the tickets out, so work of a closed session stops.
  const runs = useRunGuard();
  const working = runs.busy;

  // A key typed and then abandoned does not stay in the page's memory either.
  const close = () => {
    runs.drop();
    guard.cancelReplace();
    setMode(null);
    setKeyText('');
  };
  const open = (next: KeyMode) => {
    runs.drop();
    setMode(next);
    setError(null);
    setKeyText('');
  };

  const run = async (kind: 'generate' | 'import', call: () => Promise<unknown>) => {
    if (!runs.enter()) return;
    // The page's one key operation, question and all, until the key is stored.
    if (!guard.begin()) {
      runs.leave();
      return;
    }
    const current = runs.ticket();
    setError(null);
    try {
      const answer = await guard.mayReplace(kind);
      if (!current()) return;
      if (answer === 'cancel') {
        // The stored key stays, and with it the reason for this dialog goes.
        close();
        return;
      }
      // No key is left to lose any more: the dialog stays for the user to act again.
      if (answer === 'withdrawn') return;
      await call();
      guard.end();
      walletStore.refresh().catch(() => {});
      if (!runs.alive) return;
      setKeyText('');
      setError(null);
      setMode(null);
    } catch (e) {
      if (runs.alive) setError(errorText.node(e));
    } finally {
      guard.end();
      runs.leave();
    }
  };

  const submit = () => {
    if (working || guard.elsewhere) return;
    if (mode === 'create') {
      void run('generate', walletGenerateKey);
      return;
    }
    const hex = keyText.trim();
    if (!isPrivateKeyText(hex)) {
      setError(PRIVATE_KEY_MESSAGE);
      return;
    }
    void run('import', () => walletImportKey(hex));
  };

  return { mode, keyText, error, working, guard, open, close, setKeyText, submit };
}

export function OperatorKeyDialog({ state }: { state: OperatorKeyState }) {
  const { mode } = state;
  const field = useRef<HTMLInputElement>(null);
  if (!mode) return null;
  const title = mode === 'create' ? 'create operator key' : 'import operator key';
  return (
    <Modal label={title} layerClass="node-dialog-backdrop" onClose={state.close} initialFocus={field}>
      {/* The focus home of what leaves inside the dialog, such as the key question. */}
      <div class="node-dialog shadow-glow" tabIndex={-1} data-focus-home>
        <div class="node-dialog-head">
          <h2 class="node-dialog-title font-data">{title}</h2>
          <button type="button" class="icon-button" aria-label="Close" onClick={state.close}>
            <Icon name="close" size={14} />
          </button>
        </div>
        <p class="node-note">
          The node stakes and settles with this window's single key identity — one window, one key. Creating a new
          key here replaces any key already stored.
        </p>
        {mode === 'import' && (
          <input
            ref={field}
            class="node-input font-data"
            type="password"
            aria-label="Private key hex"
            placeholder="0x…"
            autoComplete="off"
            spellcheck={false}
            value={state.keyText}
            // What is imported is what the field shows: it cannot change while the key is asked about or stored.
            disabled={state.working}
            onInput={(event) => state.setKeyText(event.currentTarget.value)}
          />
        )}
        {state.error && <div class="node-alert">{state.error}</div>}
        <ReplaceKeyConfirmation guard={state.guard} />
        {!state.guard.confirm && (
          <div class="node-dialog-actions">
            <button
              type="button"
              class="node-button node-button-primary"
              disabled={state.working || state.guard.elsewhere}
              onClick={state.submit}
            >
              {state.working ? 'working…' : mode === 'create' ? 'generate key' : 'import key'}
            </button>
            <button type="button" class="node-button" onClick={state.close}>
              cancel
            </button>
          </div>
        )}
      </div>
    </Modal>
  );
}
