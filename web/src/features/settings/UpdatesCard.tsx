import { useState } from 'preact/hooks';
import { updaterCheck, updaterInstall } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { useRunGuard } from '../../shared/guard';
import { checkMessage, installMessage } from './rules';
import { SettingsCard } from './SettingsCard';

type UpdatesPhase = 'idle' | 'checking' | 'downloading';

/** A manual check and install through the program's own updater commands. */
export function UpdatesCard() {
  const [phase, setPhase] = useState<UpdatesPhase>('idle');
  const [available, setAvailable] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  // Taken as the click lands: a second click before the buttons show it starts nothing.
  const guard = useRunGuard();

  const check = async () => {
    if (phase !== 'idle' || !guard.enter()) return;
    setPhase('checking');
    setMessage(null);
    setAvailable(false);
    try {
      const reply = await updaterCheck();
      if (!guard.alive) return;
      setAvailable(reply?.available === true);
      setMessage(checkMessage(reply ?? {}));
    } catch (e) {
      if (guard.alive) setMessage(errorText.settings(e));
    } finally {
      guard.leave();
      if (guard.alive) setPhase('idle');
    }
  };

  const install = async () => {
    if (phase !== 'idle' || !available || !guard.enter()) return;
    setPhase('downloading');
    setMessage(null);
    try {
      const reply = await updaterInstall();
      if (!guard.alive) return;
      setMessage(installMessage(reply));
      setAvailable(false);
    } catch (e) {
      if (guard.alive) setMessage(errorText.settings(e));
    } finally {
      guard.leave();
      if (guard.alive) setPhase('idle');
    }
  };

  return (
    <SettingsCard title="Updates" subtitle="the app also checks automatically">
      <div class="settings-actions">
        <button type="button" class="settings-button" disabled={phase !== 'idle'} onClick={() => void check()}>
          {phase === 'checking' ? 'checking…' : 'check for updates'}
        </button>
        <button
          type="button"
          class="settings-button settings-button-gold"
          disabled={phase !== 'idle' || !available}
          onClick={() => void install()}
        >
          {phase === 'downloading' ? 'installing…' : 'install update'}
        </button>
      </div>
      {!available && phase === 'idle' && message === null && <p class="text-dim">no update pending</p>}
      {message !== null && (
        <p class="text-dim" role="status">
          {message}
        </p>
      )}
    </SettingsCard>
  );
}
