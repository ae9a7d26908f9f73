import { useEffect, useState } from 'preact/hooks';
import { appVersion, smokeReady } from './bridge/commands';

let smokeSent = false;

/** Sends `smoke_ready` once per page load, however often the console mounts. */
export function announceReady(): void {
  if (smokeSent) return;
  smokeSent = true;
  smokeReady().catch(() => {});
}

/** Resets the once-per-page flag (tests). */
export function resetReadyFlag(): void {
  smokeSent = false;
}

export function versionLabel(version: unknown): string {
  return typeof version === 'string' && version.trim() !== '' ? `v${version}` : 'v0.1.0';
}

export function Console() {
  const [version, setVersion] = useState<string>(versionLabel(undefined));

  useEffect(() => {
    announceReady();
    let alive = true;
    appVersion()
      .then((v) => alive && setVersion(versionLabel(v)))
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, []);

  return (
    <main class="console">
      <h1 class="brand font-data">Velmora Desktop</h1>
      <p class="version font-data" data-testid="version">
        {version}
      </p>
    </main>
  );
}
