import { memo } from 'preact/compat';
import { useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { CopyButton } from '../../shared/CopyButton';
import { Icon } from '../../shared/icons';
import { LOG_LEVELS, type BootLogEntry, type LogLevel } from './status';
import './node.css';

type Filter = 'all' | LogLevel;
const FILTERS: readonly Filter[] = ['all', ...LOG_LEVELS];

/** Closer to the bottom than this, the list keeps following new rows. */
export const FOLLOW_WITHIN_PX = 64;

/** Every row as "[level] text", one a line, whatever the filter. */
export const logText = (entries: readonly BootLogEntry[]): string =>
  entries.map((e) => `[${e.level}] ${e.text}`).join('\n');

/** Rows per filter: "all" counts every row, a level only its plain rows. */
export function filterCounts(entries: readonly BootLogEntry[]): Record<Filter, number> {
  const counts: Record<Filter, number> = { all: entries.length, info: 0, warn: 0, error: 0, debug: 0 };
  for (const e of entries) if (!e.milestone && !e.exited) counts[e.level] += 1;
  return counts;
}

/** Milestone and exit rows show under every filter. */
const shownBy = (filter: Filter) => (e: BootLogEntry) =>
  filter === 'all' || e.milestone || e.exited || e.level === filter;

// Rows never change once made: a flood of new rows redraws only those.
const Row = memo(function Row({ entry }: { entry: BootLogEntry }) {
  if (entry.milestone) {
    return (
      <div class="node-log-row node-log-milestone font-data">
        <span aria-hidden="true">◆</span> {entry.text}
      </div>
    );
  }
  if (entry.exited) {
    return (
      <div class="node-log-row node-log-exit font-data">
        <span aria-hidden="true">✕</span> {entry.text}
      </div>
    );
  }
  return <div class={`node-log-row node-log-${entry.level} font-data`}>{entry.text}</div>;
});

export function LogViewer({ entries }: { entries: readonly BootLogEntry[] }) {
  const [filter, setFilter] = useState<Filter>('all');
  const box = useRef<HTMLDivElement>(null);
  const follow = useRef(true);
  const counts = useMemo(() => filterCounts(entries), [entries]);
  const shown = useMemo(() => entries.filter(shownBy(filter)), [entries, filter]);
  const copyText = useMemo(() => logText(entries), [entries]);

  useLayoutEffect(() => {
    if (follow.current && box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [shown.length]);

  if (entries.length === 0) return <p class="node-log-empty font-data text-dim">waiting for daemon output…</p>;

  return (
    <div class="node-log">
      <div class="node-log-bar">
        <div class="node-log-filters" role="group" aria-label="Log level">
          {FILTERS.map((f) => (
            <button
              key={f}
              type="button"
              class="node-log-filter font-data"
              aria-pressed={f === filter}
              onClick={() => setFilter(f)}
            >
              {f} {counts[f]}
            </button>
          ))}
        </div>
        <CopyButton
          text={copyText}
          label="Copy all log lines"
          size={12}
          caption=" copy all"
          class="node-log-copy font-data"
        />
      </div>
      <div
        ref={box}
        class="node-log-rows"
        data-testid="log-rows"
        onScroll={(event) => {
          const e = event.currentTarget;
          follow.current = e.scrollHeight - e.scrollTop - e.clientHeight < FOLLOW_WITHIN_PX;
        }}
      >
        {shown.map((entry) => (
          <Row key={entry.id} entry={entry} />
        ))}
      </div>
    </div>
  );
}

export interface BootLogPanelProps {
  entries: readonly BootLogEntry[];
  phase?: string;
  onAbort?: () => void;
  abortDisabled?: boolean;
}

export function BootLogPanel({ entries, phase = 'starting', onAbort, abortDisabled = false }: BootLogPanelProps) {
  const latest = useMemo(() => {
    for (let i = entries.length - 1; i >= 0; i -= 1) if (entries[i].milestone) return entries[i];
    return undefined;
  }, [entries]);
  return (
    <section class="node-boot shadow-glow">
      <header class="node-boot-head">
        <Icon name="spinner" size={14} class="vc-spin text-iris" />
        <h2 class="node-boot-title font-data">node boot log</h2>
        <span class="node-boot-phase font-data text-dim">{phase}</span>
        {onAbort && (
          <button type="button" class="node-button node-boot-abort" disabled={abortDisabled} onClick={onAbort}>
            abort
          </button>
        )}
      </header>
      <LogViewer entries={entries} />
      {latest && <p class="node-boot-milestone font-data">latest milestone · {latest.text}</p>}
    </section>
  );
}
