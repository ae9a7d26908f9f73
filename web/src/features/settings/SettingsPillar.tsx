import { useLayoutEffect } from 'preact/hooks';
import type { Observable } from '../../shared/snapshot';
import { syncStatus as pageSyncStatus, type SyncState } from '../../history/sync';
import { chatDatabase } from '../../history/db';
import { APP_CHAT_URL, hostOf } from '../../shared/config';
import { applyAppearance, readAppearance } from '../../theme/appearance';
import { AboutCard } from './AboutCard';
import { AccountCard } from './AccountCard';
import { AppearanceCard } from './AppearanceCard';
import { NodePreferencesCard } from './NodePreferencesCard';
import { SettingsCard } from './SettingsCard';
import { UpdatesCard } from './UpdatesCard';
import { WalletCard } from './WalletCard';
import './settings.css';

export interface SettingsPillarProps {
  /** Whether the pillar is the one on screen; the frame passes it. */
  shown?: boolean;
  /** The chat service's base URL (the build's, unless a test page gives another). */
  chatBaseUrl?: string;
  /** The history sync's status (the page's, unless a test page gives another). */
  syncStatus?: Observable<SyncState>;
  /** Sets the history's user scope (the page's database, unless a test page gives another). */
  setUserScope?: (userId: string | null) => void;
}

const setPageUserScope = (userId: string | null) => chatDatabase.setUserScope(userId);

/**
 * The Settings pillar: account, wallet, node preferences, appearance, updates
 * and about, one scrolling page of cards. It is mounted once, when the
 * console starts, so its mount is where the stored appearance reaches the
 * page; applied before the first paint, a roomy or compact profile never
 * flashes at the default size.
 */
export function SettingsPillar({
  shown = false,
  chatBaseUrl = APP_CHAT_URL,
  syncStatus = pageSyncStatus,
  setUserScope = setPageUserScope,
}: SettingsPillarProps) {
  useLayoutEffect(() => applyAppearance(readAppearance()), []);
  const host = hostOf(chatBaseUrl);
  return (
    <div class="settings-page">
      <h1 class="pillar-heading font-data">Settings</h1>
      <SettingsCard title="Account" subtitle={`pair with ${host} to carry your identity + credits`}>
        <AccountCard chatBaseUrl={chatBaseUrl} syncStatus={syncStatus} setUserScope={setUserScope} />
      </SettingsCard>
      <WalletCard shown={shown} />
      <NodePreferencesCard shown={shown} />
      <AppearanceCard />
      <UpdatesCard />
      <AboutCard chatBaseUrl={chatBaseUrl} />
      <p class="settings-footer font-data text-dim">
        pairing help — open {host}/pair and use “pair desktop”
      </p>
    </div>
  );
}
