import { useState } from 'preact/hooks';
import { gatewayGetOperatorOverview } from '../../bridge/commands';
import type { NodeFlag, OperatorOverview, Verdict } from '../../bridge/records';
import { pollWhileVisible } from '../../shared/poll';
import { shortenId } from '../../shared/text';
import { formatLocalDateTime } from '../../shared/time';
import { MISSING, amountText, bpsPercent, compositeHistory, latencyBars, orMissing, percentile } from './format';
import { Card, DataTable, Pill, RatioBar, Row, Short, SourceView, Sparkline, type Column } from './pieces';

const OPERATOR_MS = 10_000;
const DIMENSIONS = ['accuracy', 'uptime', 'latency', 'longevity', 'stake'] as const;

const FLAG_COLUMNS: readonly Column<NodeFlag>[] = [
  { title: 'when', cell: (f) => formatLocalDateTime(f.createdAt), dim: true },
  { title: 'kind', cell: (f) => <Pill tone="flag">{f.kind}</Pill> },
  { title: 'detail', cell: (f) => f.detail },
  {
    title: 'status',
    cell: (f) =>
      f.reviewedAt != null ? (
        <span class="text-dim">{f.reviewedBy != null ? `reviewed · ${shortenId(f.reviewedBy)}` : 'reviewed'}</span>
      ) : (
        <Pill tone="flag">open</Pill>
      ),
  },
];

const VERDICT_COLUMNS: readonly Column<Verdict>[] = [
  {
    title: 'job',
    cell: (v) => (
      <span class="font-data" title={v.jobId}>
        {v.jobId.slice(0, 10)}…
      </span>
    ),
  },
  { title: 'verdict', cell: (v) => <Pill tone={v.verdict === 'pass' ? 'neutral' : 'flag'}>{v.verdict}</Pill> },
  { title: 'similarity', cell: (v) => bpsPercent(v.similarityBps) },
  { title: 'oracle runs', cell: (v) => v.oracleRuns, dim: true },
  { title: 'when', cell: (v) => formatLocalDateTime(v.createdAt) },
];

function YourNode({ o }: { o: OperatorOverview }) {
  const models = (o.models ?? []).map((m) => m.model);
  return (
    <Card title="Your node">
      <Row label="wallet">
        <Short text={o.wallet} />
      </Row>
      <Row label="status">{o.connected ? <Pill tone="ok">connected</Pill> : <Pill tone="neutral">offline</Pill>}</Row>
      <Row label="jobs served">{orMissing(o.jobsServed)}</Row>
      <Row label="models">{models.length > 0 ? models.join(', ') : MISSING}</Row>
      <Row label="claimable rewards">{amountText(o.claimableRewardsWei)} VELM</Row>
    </Card>
  );
}

function Reputation({ o }: { o: OperatorOverview }) {
  const reputation = o.reputation;
  const history = compositeHistory(o.reputationHistory ?? []);
  return (
    <Card title="Reputation">
      <Row label="composite">{reputation ? reputation.composite.toFixed(2) : '…'}</Row>
      {reputation && (
        <>
          {DIMENSIONS.map((d) => (
            <RatioBar key={d} label={d} value={reputation[d]} />
          ))}
          <p class="net-caption text-dim">accuracy · uptime · latency · longevity · stake</p>
        </>
      )}
      {history.length > 1 && (
        <>
          <p class="net-caption text-dim">composite history ({history.length} snapshots)</p>
          <Sparkline values={history.slice(-24)} />
        </>
      )}
    </Card>
  );
}

function Latency({ samples }: { samples: readonly number[] }) {
  const ms = (p: number) => `${Math.round(percentile(samples, p))} ms`;
  return (
    <Card title="Latency — time to first token">
      {samples.length === 0 ? (
        <p class="text-dim">no latency samples yet</p>
      ) : (
        <>
          <Row label="samples (30d)">{samples.length}</Row>
          <Row label="median">{ms(50)}</Row>
          <Row label="p90">{ms(90)}</Row>
          <Row label="p99">{ms(99)}</Row>
          <Sparkline values={latencyBars(samples)} />
        </>
      )}
    </Card>
  );
}

/** The user's provider node as the gateway sees it. */
export function OperatorTab() {
  const [retry, setRetry] = useState(0);
  const overview = pollWhileVisible(gatewayGetOperatorOverview, OPERATOR_MS, [retry]);
  return (
    <SourceView source={overview} signIn="operator data" onRetry={() => setRetry((n) => n + 1)}>
      {(o) => (
        <>
          <div class="net-grid md-cols-2">
            <YourNode o={o} />
            <Reputation o={o} />
          </div>
          <Latency samples={o.ttftMs ?? []} />
          <Card title="Flags against your node">
            <DataTable
              columns={FLAG_COLUMNS}
              rows={o.flags ?? []}
              rowKey={(f) => f.id}
              loading={false}
              empty="no flags — clean record"
            />
          </Card>
          <Card title="Layer-A arbitration verdicts (30d)">
            <DataTable
              columns={VERDICT_COLUMNS}
              rows={o.recentVerdicts ?? []}
              rowKey={(v) => v.jobId}
              loading={false}
              empty="no oracle verdicts on record"
            />
          </Card>
        </>
      )}
    </SourceView>
  );
}
