import type { ComponentChildren, JSX } from 'preact';
import { shortenId } from '../../shared/text';
import type { PollState } from '../../shared/poll';
import { MISSING, amountText, barHeight, chooseView, networkErrorText, ratioPercent } from './format';

// The display pieces every Network tab is made of.

export function Card(props: {
  title?: string;
  control?: ComponentChildren;
  glow?: boolean;
  children?: ComponentChildren;
}) {
  return (
    <section class={`net-card${props.glow ? ' shadow-glow' : ''}`}>
      {props.title != null && (
        <header class="net-card-head">
          <h2 class="net-card-title font-data">{props.title}</h2>
          {props.control && <div class="net-card-control">{props.control}</div>}
        </header>
      )}
      <div class="net-card-body">{props.children}</div>
    </section>
  );
}

export function Row(props: { label: string; children?: ComponentChildren }) {
  return (
    <div class="net-row">
      <span class="net-row-label font-data text-dim">{props.label}</span>
      <span class="net-row-value">{props.children}</span>
    </div>
  );
}

export type Tone = 'ok' | 'flag' | 'neutral';

export function Pill(props: { tone: Tone; children?: ComponentChildren }) {
  return (
    <span class={`net-pill net-pill-${props.tone} font-data`} data-tone={props.tone}>
      {props.children}
    </span>
  );
}

export type DotTone = 'ok' | 'alert' | 'dim';

export function StatusDot({ tone }: { tone: DotTone }) {
  const look = { ok: 'bg-ok shadow-glow-ok', alert: 'bg-ember shadow-glow-alert', dim: 'bg-dim' }[tone];
  return <span class={`net-dot ${look}`} data-tone={tone} aria-hidden="true" />;
}

export function ErrorPanel({ error, onRetry }: { error: unknown; onRetry: () => void }) {
  const text = networkErrorText(error);
  return (
    <div class="net-panel net-error-panel" role="alert">
      <div class="net-panel-head font-data">
        <StatusDot tone="alert" />
        <span>gateway unreachable</span>
      </div>
      {text !== '' && <p class="net-panel-text text-dim">{text}</p>}
      <button type="button" class="net-button font-data" onClick={onRetry}>
        retry
      </button>
    </div>
  );
}

export function SignInPanel({ what }: { what: string }) {
  return (
    <div class="net-panel net-sign-in">
      <p class="net-panel-head font-data">sign-in required</p>
      <p class="net-panel-text">sign in to view {what}</p>
      <p class="net-panel-text text-dim">
        create or unlock a wallet in the Node pillar — the desktop signs in against the gateway automatically once a
        session exists.
      </p>
    </div>
  );
}

export function RefreshFailed({ error }: { error: unknown }) {
  return <p class="net-refresh-failed text-ember font-data">refresh failed · {networkErrorText(error)}</p>;
}

/** Pulsing grey bars in the shape of what is to come. */
export function Placeholder({ lines = 3 }: { lines?: number }) {
  return (
    <div class="net-placeholder" data-testid="placeholder" aria-busy="true">
      {Array.from({ length: lines }, (_, i) => (
        <span key={i} class="net-placeholder-bar vc-pulse" />
      ))}
    </div>
  );
}

export interface Column<T> {
  title: string;
  cell: (row: T) => ComponentChildren;
  dim?: boolean;
}

/**
 * A table that shows pulsing rows while its source loads with nothing to
 * show, its empty text when there is nothing, else one row per record.
 */
export function DataTable<T>(props: {
  columns: readonly Column<T>[];
  rows: readonly T[];
  rowKey: (row: T) => string | number;
  loading: boolean;
  empty: string;
  onRow?: (row: T) => void;
}) {
  const { columns, rows, loading, empty, onRow } = props;
  let body: JSX.Element | JSX.Element[];
  if (loading && rows.length === 0) {
    body = [0, 1, 2].map((i) => (
      <tr key={`placeholder-${i}`} class="net-table-placeholder">
        {columns.map((c) => (
          <td key={c.title}>
            <span class="net-placeholder-bar vc-pulse" />
          </td>
        ))}
      </tr>
    ));
  } else if (rows.length === 0) {
    body = (
      <tr>
        <td class="net-table-empty text-dim" colSpan={columns.length}>
          {empty}
        </td>
      </tr>
    );
  } else {
    body = rows.map((row) => (
      <tr
        key={props.rowKey(row)}
        class={onRow ? 'net-table-action vc-transition' : undefined}
        onClick={onRow ? () => onRow(row) : undefined}
      >
        {columns.map((c) => (
          <td key={c.title} class={c.dim ? 'text-dim' : undefined}>
            {c.cell(row)}
          </td>
        ))}
      </tr>
    ));
  }
  return (
    <table class="net-table">
      <thead>
        <tr>
          {columns.map((c) => (
            <th key={c.title} class="font-data text-dim">
              {c.title}
            </th>
          ))}
        </tr>
      </thead>
      <tbody>{body}</tbody>
    </table>
  );
}

export function Sparkline({ values }: { values: readonly number[] }) {
  const title = values.map((v) => (Number.isFinite(v) ? v : 0).toFixed(2)).join(' / ');
  return (
    <div class="net-sparkline" title={title} data-testid="sparkline">
      {values.map((v, i) => (
        <span key={i} class="net-spark-bar bg-iris" style={{ height: `${barHeight(v)}px` }} />
      ))}
    </div>
  );
}

export function RatioBar({ label, value }: { label: string; value: number }) {
  const percent = ratioPercent(value);
  return (
    <div class="net-ratio">
      <div class="net-ratio-head font-data">
        <span class="text-dim">{label}</span>
        <span>{Math.round(percent)}%</span>
      </div>
      <div class="net-ratio-track">
        <span class="net-ratio-fill bg-iris" style={{ width: `${percent}%` }} />
      </div>
    </div>
  );
}

/** An address or long id, shortened, with the full text as its tooltip. */
export function Short({ text }: { text: string }) {
  return (
    <span class="font-data" title={text}>
      {shortenId(text)}
    </span>
  );
}

/** An amount in VELM and, when present, its raw wei text. */
export function AmountWithRaw({ wei }: { wei: string | null | undefined }) {
  const shown = amountText(wei);
  if (shown === MISSING) return <span class="font-data">{MISSING}</span>;
  return (
    <span class="net-amount font-data">
      <span>{shown} VELM</span>
      <span class="net-raw text-dim">{wei} wei</span>
    </span>
  );
}

/** A large figure with its unit; "–" alone when the amount is absent. */
export function BigAmount({ wei, label }: { wei: string | null | undefined; label?: string }) {
  const shown = amountText(wei);
  return (
    <div class="net-big">
      {label && <span class="net-big-label font-data text-dim">{label}</span>}
      <span class="net-big-figure font-data">
        {shown}
        {shown !== MISSING && <span class="net-big-unit text-dim"> VELM</span>}
      </span>
    </div>
  );
}

/**
 * A tab with one main source: the sign-in panel, the not-enabled card
 * (Sessions only), the error panel or the placeholder while there are no
 * data; then the content, under the refresh-failed line after a failed poll.
 */
export function SourceView<T>(props: {
  source: PollState<T>;
  signIn: string;
  onRetry: () => void;
  notEnabled?: ComponentChildren;
  children: (data: T) => ComponentChildren;
}) {
  const { source } = props;
  switch (chooseView(source, { sessions: props.notEnabled != null })) {
    case 'sign-in':
      return <SignInPanel what={props.signIn} />;
    case 'not-enabled':
      return <>{props.notEnabled}</>;
    case 'error':
      return <ErrorPanel error={source.error} onRetry={props.onRetry} />;
    case 'placeholder':
      return (
        <Card>
          <Placeholder />
        </Card>
      );
    case 'data':
      return (
        <div class="net-tab-body">
          {source.error != null && <RefreshFailed error={source.error} />}
          {props.children(source.data as T)}
        </div>
      );
  }
}
