// Time formats shared by the screens. Records of the native side carry Unix
// seconds (sessions, withdrawals, chain) or Unix milliseconds (node
// supervisor, local database); each helper names which it takes.

const two = (n: number): string => String(n).padStart(2, '0');

/** Whole hours, minutes and seconds of a non-negative number of seconds. */
function split(seconds: number) {
  const total = Math.floor(seconds);
  return { h: Math.floor(total / 3600), m: Math.floor((total % 3600) / 60), s: total % 60 };
}

/** Unix seconds as "YYYY-MM-DD HH:MM UTC"; an input that is no valid time comes back unchanged. */
export function formatUtcMinute(unixSeconds: number | string): string {
  const seconds =
    typeof unixSeconds === 'number' ? unixSeconds : /^\d+$/.test(unixSeconds.trim()) ? Number(unixSeconds) : NaN;
  const date = new Date(seconds * 1000);
  if (!Number.isFinite(seconds) || Number.isNaN(date.getTime())) return String(unixSeconds);
  const day = `${date.getUTCFullYear()}-${two(date.getUTCMonth() + 1)}-${two(date.getUTCDate())}`;
  return `${day} ${two(date.getUTCHours())}:${two(date.getUTCMinutes())} UTC`;
}

/** A countdown as HH:MM:SS; hours go past 24 rather than wrap, a negative count shows as zero. */
export function formatClock(seconds: number): string {
  const { h, m, s } = split(Number.isFinite(seconds) && seconds > 0 ? seconds : 0);
  return `${two(h)}:${two(m)}:${two(s)}`;
}

/** "1h 02m 03s", "2m 03s" or "7s"; "—" when unknown. */
export function formatUptime(seconds: number | null | undefined): string {
  if (seconds == null || !Number.isFinite(seconds) || seconds < 0) return '—';
  const { h, m, s } = split(seconds);
  if (h > 0) return `${h}h ${two(m)}m ${two(s)}s`;
  if (m > 0) return `${m}m ${two(s)}s`;
  return `${s}s`;
}

/** "2d", "1h 01m", "3m 05s" or "9s" left; "expired" once nothing is. */
export function formatRemaining(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds <= 0) return 'expired';
  const { h, m, s } = split(seconds);
  if (h >= 24) return `${Math.floor(h / 24)}d`;
  if (h > 0) return `${h}h ${two(m)}m`;
  if (m > 0) return `${m}m ${two(s)}s`;
  return `${s}s`;
}

/** Unix milliseconds in the locale's date and time; "–" when unknown. */
export function formatLocalDateTime(unixMs: number | null | undefined): string {
  if (unixMs == null || !Number.isFinite(unixMs)) return '–';
  return new Date(unixMs).toLocaleString();
}

/** Unix milliseconds as the locale's time of day. */
export const formatLocalTime = (unixMs: number): string => new Date(unixMs).toLocaleTimeString();

export const sleep = (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms));

let steadyOrigin = -Infinity;

/**
 * Unix milliseconds on a clock that never steps back within the page: it runs on the monotonic clock and follows
 * the wall clock forward only, so a wall clock set back (an NTP step, a manual change) neither lets a timed hold go
 * early nor stalls what is paced on it.
 */
export function steadyNow(): number {
  const elapsed = performance.now();
  steadyOrigin = Math.max(steadyOrigin, Date.now() - elapsed);
  // Whole milliseconds, as the wall clock gives them: times taken from it are stored and checked as such.
  return Math.floor(steadyOrigin + elapsed);
}

/** Starts the steady clock again from the wall clock (tests, which move the wall clock back between runs). */
export const resetSteadyClock = (): void => void (steadyOrigin = -Infinity);
