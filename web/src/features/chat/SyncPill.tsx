import { syncStatus, type SyncState, type SyncStatus } from '../../history/sync';
import { useObservable, type Observable } from '../../shared/snapshot';
import './sync.css';

const TEXT: Record<SyncStatus, string> = {
  disabled: 'off',
  local: 'local',
  syncing: 'syncing…',
  synced: '✓ synced',
};

/** The sync status as a small badge; `data-status` carries the status for styles and tests. */
export function SyncPill({ source = syncStatus }: { source?: Observable<SyncState> }) {
  const { status } = useObservable(source);
  return (
    <span class={`sync-pill font-data${status === 'syncing' ? ' vc-pulse' : ''}`} data-status={status} data-testid="sync-pill">
      {TEXT[status]}
    </span>
  );
}
