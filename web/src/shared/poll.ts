import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { RunGuard } from './guard';

// Periodic fetching for views that stay mounted while the window sits in the
// tray: a tick while the document is hidden is skipped, not delayed, so a
// hidden console puts no load on the native side.

export interface PollState<T> {
  /** The last successful result; a later failure keeps it. */
  data: T | null;
  /** The last failure, cleared by the next success. */
  error: unknown;
  /** True only until the first result or failure. */
  loading: boolean;
}

function usePoll<T>(fetch: () => Promise<T>, intervalMs: number, deps: readonly unknown[], guarded: boolean) {
  const [state, setState] = useState<PollState<T>>({ data: null, error: null, loading: true });
  // The newest fetch closure runs, without restarting the cycle on each render.
  const latestFetch = useRef(fetch);
  latestFetch.current = fetch;
  const refreshNow = useRef<() => Promise<void>>(() => Promise.resolve());

  useEffect(() => {
    // One cycle per mount or change of the dependencies; what an ended cycle
    // fetched is dropped, and its in-flight fetch does not hold the new one back.
    const cycle = new RunGuard();
    let inFlight: Promise<void> | null = null;
    const run = (): Promise<void> => {
      if (guarded && inFlight) return inFlight;
      const fetched = new Promise<T>((resolve) => resolve(latestFetch.current()))
        .then(
          (data) => void (cycle.alive && setState({ data, error: null, loading: false })),
          (error) => void (cycle.alive && setState((previous) => ({ data: previous.data, error, loading: false }))),
        )
        .finally(() => {
          if (inFlight === fetched) inFlight = null;
        });
      inFlight = fetched;
      return fetched;
    };
    const whenVisible = () => {
      if (!document.hidden) void run();
    };
    void run();
    const timer = setInterval(whenVisible, intervalMs);
    if (guarded) document.addEventListener('visibilitychange', whenVisible);
    refreshNow.current = run;
    return () => {
      cycle.end();
      clearInterval(timer);
      if (guarded) document.removeEventListener('visibilitychange', whenVisible);
      refreshNow.current = () => Promise.resolve();
    };
  }, [...deps, intervalMs]);

  const refresh = useCallback(() => refreshNow.current(), []);
  return { state, refresh };
}

/**
 * Fetches at once, then every `intervalMs` while the document is visible;
 * restarts when a dependency changes. Fetches may overlap; the last reply to
 * arrive is shown.
 */
export function pollWhileVisible<T>(
  fetch: () => Promise<T>,
  intervalMs: number,
  deps: readonly unknown[],
): PollState<T> {
  return usePoll(fetch, intervalMs, deps, false).state;
}

/**
 * As `pollWhileVisible`, and also fetches when the document turns visible
 * again; a fetch asked for while one is running is skipped, not queued.
 * `refresh` asks for one at once under the same rule (a retry button); it
 * settles when that fetch, or the running one it was skipped for, has ended
 * and its result is in the state.
 */
export function pollWhileVisibleGuarded<T>(
  fetch: () => Promise<T>,
  intervalMs: number,
  deps: readonly unknown[],
): PollState<T> & { refresh: () => Promise<void> } {
  const { state, refresh } = usePoll(fetch, intervalMs, deps, true);
  return { ...state, refresh };
}
