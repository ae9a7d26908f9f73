import { useEffect, useState } from 'preact/hooks';
import { appVersion, walletStatus } from '../../bridge/commands';
import { useRunGuard } from '../../shared/guard';
import { diagnosticsText } from './rules';
import { SettingsCard } from './SettingsCard';

/** The maker's site; its documentation lives under /docs. */
export const MAKER_SITE = 'https://velmora.ai';

/** The program's version, where to read more, and a line of diagnostics for a support request. */
export function AboutCard({ chatBaseUrl }: { chatBaseUrl: string }) {
  const [version, setVersion] = useState('');
  const guard = useRunGuard();
  useEffect(() => {
    appVersion().then(
      (reply) => guard.alive && setVersion(typeof reply === 'string' ? reply : '?'),
      () => guard.alive && setVersion('?'),
    );
  }, []);

  const copyDiagnostics = async () => {
    let address: string | null = null;
    try {
      const status = await walletStatus();
      address = typeof status?.address === 'string' && status.address !== '' ? status.address : null;
    } catch {
      // No address to report.
    }
    try {
      await navigator.clipboard.writeText(diagnosticsText(version, address));
    } catch {
      // A refused clipboard is not worth a message: the user sees nothing pasted.
    }
  };

  return (
    <SettingsCard title="About & diagnostics">
      <p class="font-data">
        velmora desktop <span class="text-gold">v{version}</span>
      </p>
      <div class="settings-actions">
        <a class="settings-link font-data" href={MAKER_SITE} target="_blank" rel="noopener noreferrer">
          {new URL(MAKER_SITE).host} ↗
        </a>
        <a
          class="settings-link font-data"
          href={chatBaseUrl || undefined}
          target="_blank"
          rel="noopener noreferrer"
        >
          chat ↗
        </a>
        <a class="settings-link font-data" href={`${MAKER_SITE}/docs`} target="_blank" rel="noopener noreferrer">
          docs ↗
        </a>
        <button type="button" class="settings-button" onClick={() => void copyDiagnostics()}>
          copy diagnostics
        </button>
      </div>
    </SettingsCard>
  );
}
