// The Settings pillar, built only for the Chromium tests: the chat service's
// base URL from `?chat=` (none: pairing off), a sync status and a user scope
// the tests set and read through `window.__settings`, and whether the pillar
// is the one shown.
import { render } from 'preact';
import { linkPageWallet } from '../../../src/app/walletLink';
import { useState } from 'preact/hooks';
import '../../../src/theme/index.css';
import { SettingsPillar } from '../../../src/features/settings/SettingsPillar';
import { Snapshot } from '../../../src/shared/snapshot';
import type { SyncState } from '../../../src/history/sync';

const chat = new URLSearchParams(location.search).get('chat') ?? '';
const sync = new Snapshot<SyncState>({
  status: chat ? 'local' : 'disabled',
  lastError: null,
  lastSyncAt: null,
  lastErrorReason: null,
});
const scopes: (string | null)[] = [];
let show: (shown: boolean) => void = () => {};

Object.assign(window, {
  __settings: {
    setSync: (state: Partial<SyncState>) => sync.update((s) => ({ ...s, ...state })),
    scopes,
    show: (shown: boolean) => show(shown),
  },
});

function Page() {
  const [shown, setShown] = useState(false);
  show = setShown;
  return (
    <main class="pillar-view" data-focus-home tabIndex={-1}>
      <SettingsPillar shown={shown} chatBaseUrl={chat} syncStatus={sync} setUserScope={(id) => scopes.push(id)} />
    </main>
  );
}

// The page's wallet follows the stored key, as in the console.
linkPageWallet();
render(<Page />, document.getElementById('root')!);
