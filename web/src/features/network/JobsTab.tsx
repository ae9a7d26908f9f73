import { useCallback, useState } from 'preact/hooks';
import { gatewayGetCreditInfo, gatewayGetMyJobs, gatewayGetRecentJobs } from '../../bridge/commands';
import type { JobListItem, RecentJob } from '../../bridge/records';
import { isSignInRequired } from '../../bridge/errors';
import { pollWhileVisible } from '../../shared/poll';
import { formatLocalDateTime } from '../../shared/time';
import { MISSING, amountText, jobPillTone, orMissing, recentJobId } from './format';
import { JobDrawer } from './JobDrawer';
import { Card, DataTable, ErrorPanel, Pill, RefreshFailed, Short, SignInPanel, type Column } from './pieces';

const MY_JOBS_MS = 10_000;
const RECENT_MS = 15_000;
const CREDIT_MS = 120_000;
export const PAGE_SIZES = [10, 25, 50] as const;
const FIRST_PAGE_SIZE = 25;

type View = 'mine' | 'network';

const statusPill = (status: string) => <Pill tone={jobPillTone(status)}>{status}</Pill>;

const MY_COLUMNS: readonly Column<JobListItem>[] = [
  { title: 'when', cell: (j) => formatLocalDateTime(j.createdAt), dim: true },
  { title: 'status', cell: (j) => statusPill(j.status) },
  { title: 'model', cell: (j) => orMissing(j.model) },
  { title: 'tokens', cell: (j) => `${orMissing(j.actualTokens)} / ${orMissing(j.maxTokens)}` },
  { title: 'paid (VELM)', cell: (j) => amountText(j.providerPay) },
  { title: 'fee (VELM)', cell: (j) => amountText(j.protocolFee) },
  { title: 'provider', cell: (j) => (j.provider ? <Short text={j.provider} /> : MISSING) },
];

const RECENT_COLUMNS: readonly Column<RecentJob>[] = [
  {
    title: 'job',
    cell: (j) => (
      <span class="font-data" title={j.jobId}>
        {recentJobId(j.jobId)}
      </span>
    ),
  },
  { title: 'model', cell: (j) => j.model },
  { title: 'status', cell: (j) => statusPill(j.status) },
  { title: 'when', cell: (j) => formatLocalDateTime(j.createdAt), dim: true },
];

/**
 * The user's jobs and the network's latest, side by side as two views of one
 * card; a row opens the job's on-chain record in the drawer.
 */
export function JobsTab() {
  const [view, setView] = useState<View>('mine');
  const [pageSize, setPageSize] = useState<number>(FIRST_PAGE_SIZE);
  const [retry, setRetry] = useState(0);
  const [selected, setSelected] = useState<string | null>(null);

  // Both lists poll whichever view is shown, so switching views shows fresh rows at once.
  const mine = pollWhileVisible(() => gatewayGetMyJobs(pageSize), MY_JOBS_MS, [pageSize, retry]);
  const recent = pollWhileVisible(() => gatewayGetRecentJobs(pageSize), RECENT_MS, [pageSize, retry]);
  const credit = pollWhileVisible(gatewayGetCreditInfo, CREDIT_MS, []);
  const chainId = credit.data?.chainId ?? null;
  const raise = () => setRetry((n) => n + 1);
  const open = (jobId: string) => setSelected(jobId);
  const close = useCallback(() => setSelected(null), []);

  const control = (
    <div class="net-jobs-control">
      <div class="net-joined" role="group" aria-label="jobs view">
        {(
          [
            ['mine', 'my jobs'],
            ['network', 'network recent'],
          ] as const
        ).map(([id, label]) => (
          <button
            key={id}
            type="button"
            class={`net-button font-data${view === id ? ' net-selected' : ''}`}
            aria-pressed={view === id}
            onClick={() => setView(id)}
          >
            {label}
          </button>
        ))}
      </div>
      <select
        class="net-select font-data"
        aria-label="page size"
        value={String(pageSize)}
        onChange={(e) => setPageSize(Number(e.currentTarget.value))}
      >
        {PAGE_SIZES.map((n) => (
          <option key={n} value={String(n)}>
            {n}
          </option>
        ))}
      </select>
    </div>
  );

  let body;
  if (view === 'mine') {
    if (mine.data == null && mine.error != null) {
      body = isSignInRequired(mine.error) ? (
        <SignInPanel what="the jobs you've submitted" />
      ) : (
        <ErrorPanel error={mine.error} onRetry={raise} />
      );
    } else {
      body = (
        <>
          {mine.error != null && <RefreshFailed error={mine.error} />}
          <DataTable
            columns={MY_COLUMNS}
            rows={mine.data ?? []}
            rowKey={(j) => j.jobId}
            loading={mine.loading}
            empty="no jobs yet"
            onRow={(j) => open(j.jobId)}
          />
        </>
      );
    }
  } else {
    body = (
      <>
        {recent.error != null &&
          (recent.data == null ? (
            <ErrorPanel error={recent.error} onRetry={raise} />
          ) : (
            <RefreshFailed error={recent.error} />
          ))}
        <DataTable
          columns={RECENT_COLUMNS}
          rows={recent.data ?? []}
          rowKey={(j) => j.jobId}
          loading={recent.loading}
          empty="no recent network jobs"
          onRow={(j) => open(j.jobId)}
        />
      </>
    );
  }

  return (
    <div class="net-tab-body">
      <Card title="jobs" control={control}>
        {body}
      </Card>
      <p class="net-caption text-dim">
        my jobs are scoped to your signed-in wallet (cookie session). network recent is the public ticker — hashes +
        models only. click a row for the on-chain detail drawer.
      </p>
      {selected != null && <JobDrawer key={selected} jobId={selected} chainId={chainId} onClose={close} />}
    </div>
  );
}
