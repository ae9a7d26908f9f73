import { useEffect, useRef, useState } from 'preact/hooks';
import { nodeLogsTail, nodeStatus, nodeStop, startNode } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import type { NodeStartConfig } from '../../bridge/records';
import { RunGuard, useRunGuard } from '../../shared/guard';
import { shortenMiddle } from '../../shared/text';
import { formatUptime, sleep } from '../../shared/time';
import { BootLogPanel, LogViewer } from './LogViewer';
import { MyNodeCard } from './MyNodeCard';
import { NodeSetupWizard } from './NodeSetupWizard';
import { OperatorKeyDialog, useOperatorKeyDialog } from './OperatorKeyDialog';
import {
  appendEntry,
  entryFromEvent,
  FALLBACK_SUMMARY,
  normaliseNodeStatus,
  parseTailLine,
  readLogTail,
  readSidecarEvent,
  type BootLogEntry,
  type NodeStatusSummary,
} from './status';
import './node.css';

export type NodeView = 'loading' | 'wizard' | 'live' | 'ready' | 'crashed';

export const TAIL_LINES = 400;
export const LIVE_POLL_MS = 3000;
export const READY_REDRAW_MS = 1000;
export const READY_STATUS_MS = 5000;
export const DRAWER_POLL_MS = 2500;
export const STOP_READINGS = 5;
export const STOP_READING_GAP_MS = 800;

interface Anchor {
  seconds: number;
  /** Unix ms when the seconds were read. */
  at: number;
}

interface CrashReport {
  message: string | null;
  exitCode: number | null;
}

const readStatus = async (): Promise<NodeStatusSummary> => {
  try {
    return normaliseNodeStatus(await nodeStatus());
  } catch {
    return FALLBACK_SUMMARY;
  }
};

const sameLines = (a: readonly string[] | null, b: readonly string[]) =>
  a !== null && a.length === b.length && a.every((line, i) => line === b[i]);

const tailEntries = (lines: readonly string[]) => lines.map((line, i) => parseTailLine(i, line));

/**
 * Runs `tick` every `ms` while `active`, skipping the ticks that fall while the
 * document is hidden. `tick` gets a test for whether its period is still on:
 * replies that arrive after it ended are to be dropped.
 */
function useTicks(active: boolean, ms: number, tick: (current: () => boolean) => void, atOnce = false) {
  const latest = useRef(tick);
  latest.current = tick;
  useEffect(() => {
    if (!active) return;
    const period = new RunGuard();
    const current = () => period.alive;
    const run = () => {
      if (!document.hidden) latest.current(current);
    };
    if (atOnce) run();
    const timer = setInterval(run, ms);
    return () => {
      period.end();
      clearInterval(timer);
    };
  }, [active]);
}

export function NodePillar() {
  const [view, setView] = useState<NodeView>('loading');
  const [summary, setSummary] = useState<NodeStatusSummary>(FALLBACK_SUMMARY);
  const [anchor, setAnchor] = useState<Anchor | null>(null);
  const [bootLog, setBootLog] = useState<BootLogEntry[]>([]);
  const [crash, setCrash] = useState<CrashReport>({ message: null, exitCode: null });
  const [stopError, setStopError] = useState<string | null>(null);
  const [drawerOpen, setDrawerOpen] = useState(false);
  const [drawerEntries, setDrawerEntries] = useState<BootLogEntry[]>([]);
  const [, setRedraws] = useState(0);
  const keys = useOperatorKeyDialog();

  const launchInFlight = useRef(false);
  const eventCounter = useRef(0);
  // Launches are numbered; the number of the newest launch a Stop was asked
  // for. That launch's exit (and any late "ready") is the stop's own doing.
  const launchNumber = useRef(0);
  const stoppedLaunch = useRef(0);
  // While Stop runs (it holds this guard from the click on) it alone moves the
  // view: an exit, a refused start or a poll's reading in the meantime is what
  // the stop itself brought about. The guard ends when the pillar goes.
  const stopping = useRunGuard();
  const stopBusy = stopping.busy;
  // The line count and lines of the live period's last tail.
  const lastTail = useRef<string[] | null>(null);

  const enterReady = (s: NodeStatusSummary) => {
    if (!stopping.alive || stopping.busy) return;
    setSummary(s);
    setAnchor({ seconds: s.uptimeSeconds ?? 0, at: Date.now() });
    launchInFlight.current = false;
    setView('ready');
  };

  const enterCrashed = (message: string | null, exitCode: number | null) => {
    if (!stopping.alive || stopping.busy) return;
    setCrash({ message, exitCode });
    launchInFlight.current = false;
    setView('crashed');
  };

  const enterLive = () => {
    lastTail.current = null;
    setView('live');
  };

  useEffect(() => {
    readStatus().then((s) => {
      if (!stopping.alive) return;
      if (s.state === 'idle') setView('wizard');
      else if (s.state === 'ready') enterReady(s);
      else if (s.state === 'crashed') enterCrashed(s.lastError ?? 'node process exited', null);
      else enterLive();
    });
  }, []);

  // Live: the log from tails (unless this pillar's own launch feeds it), then the state.
  useTicks(view === 'live', LIVE_POLL_MS, async (current) => {
    if (!launchInFlight.current) {
      try {
        const lines = readLogTail(await nodeLogsTail(TAIL_LINES));
        if (!current()) return;
        // Replaced when the lines differ, not only their count: a tail that has
        // reached 400 lines keeps its count while the daemon goes on writing.
        if (!sameLines(lastTail.current, lines)) {
          lastTail.current = lines;
          setBootLog(tailEntries(lines));
        }
      } catch {
        // The rows shown stay.
      }
    }
    if (!current()) return;
    let s: NodeStatusSummary;
    try {
      s = normaliseNodeStatus(await nodeStatus());
    } catch {
      return;
    }
    if (!current()) return;
    if (s.state === 'ready') enterReady(s);
    else if (s.state === 'crashed') enterCrashed(s.lastError ?? 'node process exited', null);
  });

  // Ready: the uptime moves on every second; the state is read every five.
  useTicks(view === 'ready', READY_REDRAW_MS, () => setRedraws((n) => n + 1));
  useTicks(view === 'ready', READY_STATUS_MS, async (current) => {
    let s: NodeStatusSummary;
    try {
      s = normaliseNodeStatus(await nodeStatus());
    } catch {
      return;
    }
    // A reply after Stop or an exit left the view must not bring old figures back.
    if (!current() || !stopping.alive) return;
    setSummary(s);
    if (s.uptimeSeconds !== null) {
      const seconds = s.uptimeSeconds;
      setAnchor((a) => (a ? { seconds, at: Date.now() } : a));
    }
  });

  useTicks(
    view === 'ready' && drawerOpen,
    DRAWER_POLL_MS,
    async (current) => {
      try {
        const lines = readLogTail(await nodeLogsTail(TAIL_LINES));
        if (current() && stopping.alive) setDrawerEntries(tailEntries(lines));
      } catch {
        // The rows shown stay.
      }
    },
    true,
  );

  const onChannelMessage = (launch: number, message: unknown) => {
    if (!stopping.alive) return;
    const event = readSidecarEvent(message);
    if (!event) return;
    eventCounter.current += 1;
    const entry = entryFromEvent(eventCounter.current, event);
    setBootLog((log) => appendEntry(log, entry));
    // Checked again when the state arrives: a Stop may have begun meanwhile.
    const stopped = () => stoppedLaunch.current === launch;
    if (stopped()) return;
    if (event.type === 'milestone' && event.name.includes('ready')) {
      nodeStatus().then(
        (reply) => {
          if (stopped()) return;
          const s = normaliseNodeStatus(reply);
          enterReady(s.state === 'ready' ? s : { ...s, state: 'ready' });
        },
        () => !stopped() && enterReady(FALLBACK_SUMMARY),
      );
    } else if (event.type === 'exited') {
      nodeStatus().then(
        (reply) => !stopped() && enterCrashed(normaliseNodeStatus(reply).lastError, event.exitCode),
        () => !stopped() && enterCrashed(null, event.exitCode),
      );
    }
  };

  const launch = (config: NodeStartConfig) => {
    launchNumber.current += 1;
    const number = launchNumber.current;
    eventCounter.current = 0;
    launchInFlight.current = true;
    setBootLog([]);
    setDrawerOpen(false);
    setCrash({ message: null, exitCode: null });
    enterLive();
    // The channel stays with the node after the view moves on, so an exit
    // reaches the ready view too. A start refused after a Stop was asked for
    // it was cut short by that stop.
    startNode(config, (message) => onChannelMessage(number, message)).catch(
      (e) => stoppedLaunch.current !== number && enterCrashed(errorText.node(e), null),
    );
  };

  const stop = async () => {
    if (!stopping.enter()) return;
    setStopError(null);
    const stoppedBefore = stoppedLaunch.current;
    stoppedLaunch.current = launchNumber.current;
    try {
      await nodeStop(null);
    } catch {
      try {
        await nodeStop(true);
      } catch (e) {
        // Nothing was stopped: a later exit of this launch is a crash again.
        stopping.leave();
        stoppedLaunch.current = stoppedBefore;
        if (!stopping.alive) return;
        setStopError(errorText.node(e));
        return;
      }
    }
    let last = FALLBACK_SUMMARY;
    for (let reading = 0; reading < STOP_READINGS; reading += 1) {
      last = await readStatus();
      if (last.state === 'idle') break;
      await sleep(STOP_READING_GAP_MS);
    }
    stopping.leave();
    launchInFlight.current = false;
    if (!stopping.alive) return;
    setDrawerOpen(false);
    setDrawerEntries([]);
    setBootLog([]);
    setAnchor(null);
    setSummary(last);
    setView(last.state === 'crashed' ? 'crashed' : 'wizard');
  };

  const stopErrorLine = stopError && <p class="node-stop-error text-ember">{stopError}</p>;

  switch (view) {
    case 'loading':
      return (
        <div class="node-pillar">
          <h1 class="pillar-heading font-data">Node</h1>
          <p class="node-note font-data">probing node…</p>
        </div>
      );
    case 'wizard':
      return (
        <div class="node-pillar">
          <h1 class="pillar-heading font-data">Node</h1>
          <NodeSetupWizard onLaunch={launch} onOpenKeyDialog={keys.open} />
          <OperatorKeyDialog state={keys} />
        </div>
      );
    case 'live':
      return (
        <div class="node-pillar">
          <BootLogPanel entries={bootLog} phase="starting / handshaking" onAbort={stop} abortDisabled={stopBusy} />
          {stopErrorLine}
        </div>
      );
    case 'crashed':
      return (
        <div class="node-pillar">
          <h1 class="pillar-heading font-data">Node</h1>
          <div class="node-alert node-crash">
            <p class="node-crash-title font-data">
              node process crashed{crash.exitCode !== null ? ` · exit code ${crash.exitCode}` : ''}
            </p>
            <p class="node-crash-message">{crash.message ?? 'The daemon exited unexpectedly.'}</p>
          </div>
          <button type="button" class="node-button" onClick={() => setView('wizard')}>
            relaunch setup
          </button>
        </div>
      );
    case 'ready': {
      const address = summary.address ?? '';
      const uptime = anchor ? anchor.seconds + Math.floor((Date.now() - anchor.at) / 1000) : null;
      return (
        <div class="node-pillar">
          <header class="node-ready-band shadow-glow font-data">
            <span class="node-dot bg-iris shadow-glow-iris vc-pulse" aria-hidden="true" />
            <span class="node-ready-word">node</span>
            <span class="node-ready-state text-iris">ready</span>
            <span class="node-ready-address" title={address || undefined} data-testid="node-address">
              {address ? shortenMiddle(address, 10, 8) : '—'}
            </span>
            <span class="node-ready-uptime text-dim" data-testid="node-uptime">
              up {formatUptime(uptime)}
            </span>
            <button type="button" class="node-button" disabled={stopBusy} onClick={stop}>
              {stopBusy ? 'stopping…' : 'stop'}
            </button>
          </header>
          {stopErrorLine}
          {address !== '' && <MyNodeCard address={address} />}
          <button
            type="button"
            class="node-drawer-toggle font-data"
            aria-expanded={drawerOpen}
            onClick={() => setDrawerOpen((open) => !open)}
          >
            {drawerOpen ? '▾' : '▸'} logs drawer
          </button>
          {drawerOpen && <LogViewer entries={drawerEntries} />}
        </div>
      );
    }
  }
}
