import type { ComponentType } from 'preact';
import { useState } from 'preact/hooks';
import { DEFAULT_GATEWAY_URL, hostOf } from '../../shared/config';
import { JobsTab } from './JobsTab';
import { OperatorTab } from './OperatorTab';
import { OverviewTab } from './OverviewTab';
import { SessionsTab } from './SessionsTab';
import { UsageTab } from './UsageTab';
import './network.css';

export type NetworkTabId = 'overview' | 'operator' | 'sessions' | 'jobs' | 'usage';

export const NETWORK_TABS: readonly { id: NetworkTabId; label: string; view: ComponentType }[] = [
  { id: 'overview', label: 'Overview', view: OverviewTab },
  { id: 'operator', label: 'Operator', view: OperatorTab },
  { id: 'sessions', label: 'Sessions', view: SessionsTab },
  { id: 'jobs', label: 'Jobs', view: JobsTab },
  { id: 'usage', label: 'Usage', view: UsageTab },
];

/**
 * The live state of the network as the default gateway reports it. Only the
 * selected tab exists: leaving one drops its data and stops its polls, and
 * coming back starts it afresh.
 */
export function NetworkPillar() {
  const [tab, setTab] = useState<NetworkTabId>('overview');
  const Tab = NETWORK_TABS.find((t) => t.id === tab)!.view;
  return (
    <div class="net-page">
      <h1 class="pillar-heading font-data">Network</h1>
      <p class="net-subtitle font-data text-dim">{hostOf(DEFAULT_GATEWAY_URL)} · live protocol figures</p>
      <div class="net-tabs" role="tablist" aria-label="network tabs">
        {NETWORK_TABS.map(({ id, label }) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={id === tab}
            class={`net-tab font-data vc-transition${id === tab ? ' net-selected' : ''}`}
            onClick={() => setTab(id)}
          >
            {label}
          </button>
        ))}
      </div>
      <div role="tabpanel" aria-label={tab}>
        <Tab key={tab} />
      </div>
    </div>
  );
}
