import { useEffect, useRef, useState } from 'preact/hooks';
import { nodeConfigGet, nodeConfigSave } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { useRunGuard } from '../../shared/guard';
import { ErrorLine, SettingsCard } from './SettingsCard';
import { nodeFields, readNodeSettings, splitModels, stakeDigits, type NodeSettings } from './rules';

/**
 * The saved node settings, edited in place. The setup wizard writes the same
 * file, so the card reads it again whenever the pillar is shown and right
 * before saving, and saves that fresh copy with only the members edited here
 * put over it: a copy read at start-up never undoes a newer save. With no
 * file there is no form: only the setup writes a whole one, and a file made
 * of this card's few members would be refused by the tray's start.
 */
export function NodePreferencesCard({ shown }: { shown: boolean }) {
  const [saved, setSaved] = useState<NodeSettings | null>(null);
  const [edits, setEdits] = useState<NodeSettings>({});
  const [notice, setNotice] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  // Reads and saves take a ticket; only the newest one's result is kept. A
  // save holds the guard from the click on, so a second click saves nothing.
  const guard = useRunGuard();
  const saving = guard.busy;

  const read = async () => {
    const current = guard.ticket();
    try {
      const settings = readNodeSettings(await nodeConfigGet());
      if (current()) setSaved(settings);
    } catch {
      // Nothing shown: a card that never read settings says there are none;
      // one that did keeps what it read.
    }
  };

  // Once at start, when the page mounts hidden, and again each time it is shown.
  const wasShown = useRef<boolean | null>(null);
  useEffect(() => {
    if (wasShown.current === null || (shown && !wasShown.current)) void read();
    wasShown.current = shown;
  }, [shown]);

  const edit = (member: string, value: unknown) => {
    setNotice(null);
    setEdits((current) => ({ ...current, [member]: value }));
  };

  const save = async () => {
    if (!guard.enter()) return;
    const current = guard.ticket();
    const sent = edits;
    setNotice(null);
    setError(null);
    try {
      const fresh = readNodeSettings(await nodeConfigGet());
      if (fresh === null) {
        // The file is gone since it was read: nothing to edit any more.
        if (current()) setSaved(null);
        return;
      }
      const config = { ...fresh, ...sent };
      await nodeConfigSave(config);
      if (!guard.alive) return;
      if (current()) setSaved(config);
      // Edits typed while saving stay edits.
      setEdits((current) =>
        Object.fromEntries(Object.entries(current).filter(([member, value]) => sent[member] !== value)),
      );
      setNotice('saved.');
    } catch (e) {
      if (guard.alive) setError(errorText.settings(e));
    } finally {
      guard.leave();
    }
  };

  if (saved === null) {
    return (
      <SettingsCard title="Node preferences">
        <p class="text-dim">no saved config — run the node setup first.</p>
      </SettingsCard>
    );
  }

  const fields = nodeFields({ ...saved, ...edits });
  return (
    <SettingsCard title="Node preferences" subtitle="applies the next time the node starts">
      <div class="node-prefs md-cols-2">
        <TextField label="gateway" value={fields.gatewayWsUrl} onInput={(v) => edit('gatewayWsUrl', v)} />
        <TextField label="ollama url" value={fields.ollamaUrl} onInput={(v) => edit('ollamaUrl', v)} />
        <TextField
          label="models (comma-separated)"
          value={fields.models}
          onInput={(v) => {
            const models = splitModels(v);
            edit('models', models);
            return models.join(',');
          }}
        />
        <TextField
          label="stake (VELM, min 1000)"
          value={fields.stakeVelmDecimal}
          inputMode="numeric"
          onInput={(v) => {
            const digits = stakeDigits(v);
            edit('stakeVelmDecimal', digits);
            return digits;
          }}
        />
      </div>
      <label class="settings-check">
        <input type="checkbox" checked={fields.autoFaucet} onChange={(e) => edit('autoFaucet', e.currentTarget.checked)} />
        <span class="font-data">auto-faucet (testnet only)</span>
      </label>
      <div class="settings-actions">
        <button type="button" class="settings-button settings-button-accent" disabled={saving} onClick={() => void save()}>
          {saving ? '…' : 'save preferences'}
        </button>
        {notice && <span class="settings-notice text-ok">{notice}</span>}
      </div>
      {error && <ErrorLine text={error} />}
    </SettingsCard>
  );
}

/**
 * A labelled text input. `onInput` may answer the text the field is to show
 * instead of what was typed; it is put back at once, since an unchanged
 * value would not make the view rewrite the field.
 */
function TextField(props: {
  label: string;
  value: string;
  inputMode?: 'numeric';
  onInput: (value: string) => string | void;
}) {
  return (
    <label class="settings-field">
      <span class="settings-label font-data">{props.label}</span>
      <input
        type="text"
        class="settings-input font-data"
        value={props.value}
        inputMode={props.inputMode}
        autocomplete="off"
        spellcheck={false}
        onInput={(e) => {
          const shown = props.onInput(e.currentTarget.value);
          if (typeof shown === 'string' && e.currentTarget.value !== shown) e.currentTarget.value = shown;
        }}
      />
    </label>
  );
}
