import { useState } from 'preact/hooks';
import { gatewayGetNetworkEconomics, gatewayGetStatus } from '../../bridge/commands';
import type { NetworkStatus } from '../../bridge/records';
import { pollWhileVisible } from '../../shared/poll';
import { AmountWithRaw, BigAmount, Card, ErrorPanel, Placeholder, RefreshFailed, Row, StatusDot, type DotTone } from './pieces';

const STATUS_MS = 15_000;
const ECONOMICS_MS = 60_000;

/** Before the first status reply every figure of the strip reads as this. */
const NO_REPLY = '—';

function dotTone(status: NetworkStatus | null): DotTone {
  if (status?.status === 'ok') return 'ok';
  if (status?.status === 'down') return 'alert';
  return 'dim';
}

function Strip({ status }: { status: NetworkStatus | null }) {
  const pair = (label: string, value: string, alarm = false) => (
    <div class="net-strip-pair">
      <span class="font-data text-dim">{label}</span>
      <span class={`font-data${alarm ? ' text-ember' : ''}`}>{value}</span>
    </div>
  );
  return (
    <div class="net-strip" data-testid="network-strip">
      <div class="net-strip-status font-data">
        <StatusDot tone={dotTone(status)} />
        <span>{status ? status.status : '…'}</span>
      </div>
      {pair('nodes', status ? String(status.nodes) : NO_REPLY)}
      {pair('rpc', status ? (status.rpcOk ? 'ok' : 'down') : NO_REPLY, status !== null && !status.rpcOk)}
      {pair('jobs 24h', status ? String(status.jobs24h) : NO_REPLY)}
      {pair(
        'settlement age',
        status && status.lastSettlementAgeSeconds != null ? `${status.lastSettlementAgeSeconds}s` : NO_REPLY,
      )}
      {pair('incidents', status ? String(status.openIncidents) : NO_REPLY, status !== null && status.openIncidents > 0)}
    </div>
  );
}

/** Network health and token economics. */
export function OverviewTab() {
  const [retry, setRetry] = useState(0);
  const status = pollWhileVisible(gatewayGetStatus, STATUS_MS, [retry]);
  const economics = pollWhileVisible(gatewayGetNetworkEconomics, ECONOMICS_MS, [retry]);

  if (status.data == null && economics.data == null && status.error != null) {
    return <ErrorPanel error={status.error} onRetry={() => setRetry((n) => n + 1)} />;
  }
  const e = economics.data;
  return (
    <div class="net-tab-body">
      <Strip status={status.data} />
      {status.data == null && status.error == null && (
        <Card>
          <Placeholder />
        </Card>
      )}
      <Card title="network economics" glow>
        {e == null ? (
          <Placeholder />
        ) : (
          <>
            <BigAmount wei={e.totalSupplyWei} />
            <span class="net-big-label font-data text-dim">total supply</span>
            <div class="net-grid md-cols-2">
              <Row label="burned">
                <AmountWithRaw wei={e.burnedWei} />
              </Row>
              <Row label="treasury">
                <AmountWithRaw wei={e.treasuryBalanceWei} />
              </Row>
              <Row label="staker pool">
                <AmountWithRaw wei={e.stakerPoolWei} />
              </Row>
            </div>
            {economics.error != null && <RefreshFailed error={economics.error} />}
          </>
        )}
      </Card>
    </div>
  );
}
