import { useEffect, useRef, useState } from 'preact/hooks';
import { walletGenerateKey, walletImportKey } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { Icon } from '../../shared/icons';
import { Modal } from '../../shared/Modal';

// Creating or importing the one wallet key of the whole console. The node
// pillar owns the dialog, so that a key made here makes the wizard read the
// wallet again through the refresh counter.

export type KeyMode = 'create' | 'import';

export const PRIVATE_KEY_HEX = /^(0x)?[0-9a-fA-F]{64}$/;
export const PRIVATE_KEY_MESSAGE = 'Enter a 32-byte hex private key (64 hex characters, optional 0x prefix).';

export interface OperatorKeyState {
  mode: KeyMode | null;
  keyText: string;
  error: string | null;
  working: boolean;
  /** Raised by every key created or imported. */
  walletRefresh: number;
  open(mode: KeyMode): void;
  close(): void;
  setKeyText(text: string): void;
  submit(): void;
}

export function useOperatorKeyDialog(): OperatorKeyState {
  const [mode, setMode] = useState<KeyMode | null>(null);
  const [keyText, setKeyText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const [walletRefresh, setWalletRefresh] = useState(0);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  // A key typed and then abandoned does not stay in the page's memory either.
  const close = () => {
    setMode(null);
    setKeyText('');
  };
  const open = (next: KeyMode) => {
    setMode(next);
    setError(null);
    setKeyText('');
  };

  const run = async (call: () => Promise<unknown>) => {
    setWorking(true);
    setError(null);
    try {
      await call();
      if (!mounted.current) return;
      setKeyText('');
      setError(null);
      setMode(null);
      setWalletRefresh((n) => n + 1);
    } catch (e) {
      if (mounted.current) setError(errorText.node(e));
    } finally {
      if (mounted.current) setWorking(false);
    }
  };

  const submit = () => {
    if (working) return;
    if (mode === 'create') {
      void run(walletGenerateKey);
      return;
    }
    const hex = keyText.trim();
    if (!PRIVATE_KEY_HEX.test(hex)) {
      setError(PRIVATE_KEY_MESSAGE);
      return;
    }
    void run(() => walletImportKey(hex));
  };

  return { mode, keyText, error, working, walletRefresh, open, close, setKeyText, submit };
}

export function OperatorKeyDialog({ state }: { state: OperatorKeyState }) {
  const { mode } = state;
  const field = useRef<HTMLInputElement>(null);
  if (!mode) return null;
  const title = mode === 'create' ? 'create operator key' : 'import operator key';
  return (
    <Modal label={title} layerClass="node-dialog-backdrop" onClose={state.close} initialFocus={field}>
      <div class="node-dialog shadow-glow">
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
            onInput={(event) => state.setKeyText(event.currentTarget.value)}
          />
        )}
        {state.error && <div class="node-alert">{state.error}</div>}
        <div class="node-dialog-actions">
          <button type="button" class="node-button node-button-primary" disabled={state.working} onClick={state.submit}>
            {state.working ? 'working…' : mode === 'create' ? 'generate key' : 'import key'}
          </button>
          <button type="button" class="node-button" onClick={state.close}>
            cancel
          </button>
        </div>
      </div>
    </Modal>
  );
}
