import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { gatewayGetArbitrationCase, gatewayGetJob, gatewayGetJobDispute } from '../../bridge/commands';
import type { DisputeView, Job, StandardCaseView } from '../../bridge/records';
import { RunGuard } from '../../shared/guard';
import { Modal } from '../../shared/Modal';
import { shortenId } from '../../shared/text';
import { formatLocalDateTime } from '../../shared/time';
import {
  MISSING,
  amountText,
  cutAround,
  disputeState,
  explorerAddressUrl,
  networkErrorText,
  orMissing,
  outcomeText,
  statusTrack,
} from './format';
import { Pill, Placeholder } from './pieces';

interface DrawerState {
  job: Job | null;
  error: string | null;
  loading: boolean;
  dispute: DisputeView | null;
  arbitration: StandardCaseView | null;
}

const EMPTY: DrawerState = { job: null, error: null, loading: true, dispute: null, arbitration: null };

function Field(props: { label: string; second?: ComponentChildren; tone?: 'ember'; children?: ComponentChildren }) {
  return (
    <div class="net-field">
      <span class="net-field-label font-data text-dim">{props.label}</span>
      <span class={`net-field-value font-data${props.tone ? ` text-${props.tone}` : ''}`}>{props.children}</span>
      {props.second != null && props.second !== '' && <span class="net-field-second text-dim">{props.second}</span>}
    </div>
  );
}

/** An amount field: "–" when absent, else the amount in VELM over its raw wei text. */
function AmountField({ label, wei }: { label: string; wei: string | null | undefined }) {
  const shown = amountText(wei);
  return shown === MISSING ? (
    <Field label={label}>{MISSING}</Field>
  ) : (
    <Field label={label} second={wei}>
      {shown} VELM
    </Field>
  );
}

function StatusTrack({ status }: { status: string }) {
  return (
    <ol class="net-track" data-testid="status-track">
      {statusTrack(status).map((step) => (
        <li key={step.label} class={`net-track-step net-track-${step.state}`} data-state={step.state}>
          <span class="net-track-dot" aria-hidden="true" />
          <span class="net-track-label font-data">{step.label}</span>
        </li>
      ))}
    </ol>
  );
}

function Provider({ address, chainId }: { address: string; chainId: number | null }) {
  const url = explorerAddressUrl(chainId, address);
  return (
    <Field label="provider" second={address}>
      {url ? (
        <a class="net-link" href={url} target="_blank" rel="noopener noreferrer">
          {shortenId(address)}
        </a>
      ) : (
        <span title={address}>{shortenId(address)}</span>
      )}
    </Field>
  );
}

function JobFields({ job, chainId }: { job: Job; chainId: number | null }) {
  return (
    <>
      <StatusTrack status={job.status} />
      <div class="net-fields">
        {job.model ? (
          <Field label="model">{job.model}</Field>
        ) : (
          <Field label="model" second="off-chain metadata missing">
            {MISSING}
          </Field>
        )}
        <Field label="requester" second={job.requester}>
          {shortenId(job.requester)}
        </Field>
        {job.provider && <Provider address={job.provider} chainId={chainId} />}
        <AmountField label="locked amount" wei={job.lockedAmount} />
        <AmountField label="agreed price / token" wei={job.agreedPricePerToken} />
        <Field label="tokens">{`${orMissing(job.actualTokens)} / ${orMissing(job.maxTokens)}`}</Field>
        <AmountField label="provider pay (95%)" wei={job.providerPay} />
        <AmountField label="protocol fee (5%)" wei={job.protocolFee} />
        <Field label="result hash">
          {job.resultHash ? <span title={job.resultHash}>{cutAround(job.resultHash, 18, 8)}</span> : MISSING}
        </Field>
        {job.failureReason != null && (
          <Field label="failure reason" tone="ember">
            {job.failureReason}
          </Field>
        )}
        <Field label="created" second={job.createdAt ?? undefined}>
          {formatLocalDateTime(job.createdAt)}
        </Field>
        <Field label="updated" second={job.updatedAt ?? undefined}>
          {formatLocalDateTime(job.updatedAt)}
        </Field>
      </div>
    </>
  );
}

function DisputeSection({ dispute }: { dispute: DisputeView }) {
  return (
    <section class="net-box" data-testid="dispute">
      <h3 class="net-box-title font-data">fast-track dispute</h3>
      <Field label="status" second={disputeState(dispute, Math.floor(Date.now() / 1000))}>
        <Pill tone="flag">{dispute.status}</Pill>
      </Field>
      <Field label="challenger" second={dispute.challenger}>
        {shortenId(dispute.challenger)}
      </Field>
      <Field label="defendant" second={dispute.defendant}>
        {shortenId(dispute.defendant)}
      </Field>
      <AmountField label="bond" wei={dispute.bondWei} />
      <Field label="evidence hash">
        <span title={dispute.evidenceHash}>{dispute.evidenceHash.slice(0, 14)}…</span>
      </Field>
    </section>
  );
}

function CaseSection({ arbitration: c }: { arbitration: StandardCaseView }) {
  return (
    <section class="net-box" data-testid="arbitration">
      <h3 class="net-box-title font-data">standard arbitration</h3>
      <Field label="phase" second={`outcome · ${outcomeText(c.outcome ?? '')}`}>
        <Pill tone={c.phase === 'resolved' ? 'neutral' : 'flag'}>{c.phase}</Pill>
      </Field>
      <Field
        label="panel tally"
        second={`committed ${c.committedCount} · revealed ${c.revealedCount} of ${(c.panel ?? []).length}`}
      >
        {`${c.votesSlash} ↑ / ${c.votesNoSlash} ↓`}
      </Field>
      <AmountField label="bond" wei={c.bondWei} />
    </section>
  );
}

/**
 * A job's on-chain record, its fast-track dispute and its arbitration case,
 * each asked for once per opening. Only the job's own failure is shown: most
 * jobs have neither a dispute nor a case, and the gateway answers those with errors.
 */
export function JobDrawer({ jobId, chainId, onClose }: { jobId: string; chainId: number | null; onClose: () => void }) {
  const [state, setState] = useState<DrawerState>(EMPTY);

  useEffect(() => {
    // One guard per job shown: the replies for a job the drawer left are dropped.
    const guard = new RunGuard();
    setState(EMPTY);
    const update = (change: Partial<DrawerState>) => guard.alive && setState((s) => ({ ...s, ...change }));
    gatewayGetJob(jobId).then(
      (job) => update({ job, loading: false }),
      (e) => update({ error: networkErrorText(e), loading: false }),
    );
    gatewayGetJobDispute(jobId).then(
      (dispute) => update({ dispute }),
      () => {},
    );
    gatewayGetArbitrationCase(jobId).then(
      (arbitration) => update({ arbitration }),
      () => {},
    );
    return () => guard.end();
  }, [jobId]);

  return (
    <Modal label="job detail" layerClass="net-drawer-layer" testId="job-drawer" onClose={onClose}>
      <aside class="net-drawer">
        <header class="net-drawer-head">
          <h2 class="net-card-title font-data">job detail</h2>
          <button type="button" class="net-button font-data" onClick={onClose}>
            close
          </button>
        </header>
        <p class="net-drawer-id font-data text-dim">{jobId}</p>
        {state.loading ? (
          <Placeholder lines={6} />
        ) : state.error != null ? (
          <p class="net-error-box text-ember font-data" role="alert">
            {state.error}
          </p>
        ) : (
          state.job && <JobFields job={state.job} chainId={chainId} />
        )}
        {state.dispute && <DisputeSection dispute={state.dispute} />}
        {state.arbitration && <CaseSection arbitration={state.arbitration} />}
      </aside>
    </Modal>
  );
}
