import { isSignInRequired, errorText } from '../../bridge/errors';
import { formatWei } from '../../shared/amounts';
import type { PollState } from '../../shared/poll';

// The Network pillar's figures as texts: pure, so each rule is tested on its own.

/** An absent amount or count. */
export const MISSING = '–';

/** A wei amount with at most 6 decimals; "–" when absent or blank. */
export function amountText(wei: string | null | undefined): string {
  return wei == null || wei.trim() === '' ? MISSING : formatWei(wei, 6);
}

/** A value that may be absent, as text. */
export const orMissing = (value: string | number | null | undefined): string =>
  value == null || value === '' ? MISSING : String(value);

/** The first `head` characters, "…" and the last `tail`, whatever the length (characters may repeat). */
export function cutAround(text: string, head: number, tail: number): string {
  return `${text.slice(0, head)}…${text.slice(Math.max(0, text.length - tail))}`;
}

/** A network job id in the recent-jobs ticker. */
export const recentJobId = (jobId: string): string => cutAround(jobId, 10, 6);

/** Nearest-rank percentile (halves rounded up) of samples; 0 without any. */
export function percentile(samples: readonly number[], p: number): number {
  if (samples.length === 0) return 0;
  const sorted = [...samples].sort((a, b) => a - b);
  const index = Math.floor((p / 100) * (sorted.length - 1) + 0.5);
  return sorted[Math.min(sorted.length - 1, Math.max(0, index))];
}

/** Composite scores as ratios, oldest first: the gateway lists the newest first. */
export const compositeHistory = (history: readonly { compositeBps: number }[]): number[] =>
  history.map((h) => h.compositeBps / 10_000).reverse();

/** The last 24 latency samples, each against the largest of all (0 when that is 0). */
export function latencyBars(samples: readonly number[]): number[] {
  const largest = samples.reduce((max, v) => (v > max ? v : max), 0);
  return samples.slice(-24).map((v) => (largest > 0 ? v / largest : 0));
}

export const SPARKLINE_PX = 24;

/** A sparkline bar's height in px: 24 × min(1, v), at least 2; a value that is no number counts as 0. */
export function barHeight(value: number): number {
  const v = Number.isFinite(value) ? value : 0;
  return Math.max(2, SPARKLINE_PX * Math.min(1, v));
}

/** The fill of a ratio bar in whole per cent, the ratio clamped to 0..1. */
export function ratioPercent(value: number): number {
  const v = Number.isFinite(value) ? value : 0;
  return Math.min(1, Math.max(0, v)) * 100;
}

/** Basis points out of 10,000 as a percentage with one decimal, halves up: 8,765 → "87.7%". */
export function bpsPercent(bps: number): string {
  const tenths = Math.round(bps / 10);
  const sign = tenths < 0 ? '-' : '';
  const abs = Math.abs(tenths);
  return `${sign}${Math.floor(abs / 10)}.${abs % 10}%`;
}

/** Whole hours, minutes and seconds of a positive count of seconds. */
function hms(seconds: number) {
  return { h: Math.floor(seconds / 3600), m: Math.floor((seconds % 3600) / 60), s: seconds % 60 };
}

export type Countdown = { kind: 'missing' } | { kind: 'expired' } | { kind: 'left'; text: string; deadline: number };

/** The session deadline (Unix seconds, as text) against the clock: "1h 5m 9s", expired or unknown. */
export function countdown(deadlineText: string | null | undefined, nowSeconds: number): Countdown {
  if (deadlineText == null || deadlineText.trim() === '') return { kind: 'missing' };
  const deadline = Number(deadlineText);
  if (!Number.isFinite(deadline)) return { kind: 'missing' };
  const remaining = Math.floor(deadline - nowSeconds);
  if (remaining <= 0) return { kind: 'expired' };
  const { h, m, s } = hms(remaining);
  return { kind: 'left', text: `${h}h ${m}m ${s}s`, deadline };
}

/** A fast-track dispute's state line. */
export function disputeState(
  dispute: { status: string; challengerWon: boolean; counterEvidenceDeadline: number },
  nowSeconds: number,
): string {
  if (dispute.status === 'resolved') return dispute.challengerWon ? 'resolved · slashed' : 'resolved';
  const remaining = Math.floor(dispute.counterEvidenceDeadline - nowSeconds);
  if (!(remaining > 0)) return 'window closed';
  const { h, m } = hms(remaining);
  return `${h}h ${m}m to respond`;
}

/** The arbitration outcome with its underscores as blanks ("no_slash" → "no slash"). */
export const outcomeText = (outcome: string): string => outcome.replaceAll('_', ' ');

const EXPLORERS: Readonly<Record<number, string>> = {
  42161: 'https://arbiscan.io',
  421614: 'https://sepolia.arbiscan.io',
};

/**
 * The block explorer's page of an address on the two Arbitrum chains; none
 * elsewhere. The address goes in as one path segment, so a gateway's text
 * can never point the link at another page.
 */
export function explorerAddressUrl(chainId: number | null | undefined, address: string): string | null {
  const base = chainId == null ? undefined : EXPLORERS[chainId];
  return base ? `${base}/address/${encodeURIComponent(address)}` : null;
}

export const JOB_STEPS = ['pending', 'assigned', 'completed', 'verified'] as const;

export type TrackStep = { label: string; state: 'lit' | 'unlit' | 'lit-dim' | 'error' };

/** The drawer's status track: a failed or cancelled job branches off after "assigned". */
export function statusTrack(status: string): TrackStep[] {
  if (status === 'failed' || status === 'cancelled') {
    return [
      { label: JOB_STEPS[0], state: 'lit-dim' },
      { label: JOB_STEPS[1], state: 'lit-dim' },
      { label: status, state: 'error' },
    ];
  }
  const at = (JOB_STEPS as readonly string[]).indexOf(status);
  return JOB_STEPS.map((label, k) => ({ label, state: at >= 0 && k <= at ? 'lit' : 'unlit' }));
}

/** The list pill's tone: only a failed job is flagged. */
export const jobPillTone = (status: string): 'flag' | 'ok' => (status === 'failed' ? 'flag' : 'ok');

/** One line for a rejection, as the Network tabs show it. */
export const networkErrorText = errorText.general;

export type TabView = 'sign-in' | 'not-enabled' | 'error' | 'placeholder' | 'data';

/**
 * What a tab with one main source shows. The Sessions tab alone checks for a
 * gateway without credit sessions.
 */
export function chooseView(source: PollState<unknown>, { sessions = false } = {}): TabView {
  const failed = source.error != null;
  if (source.data == null) {
    if (failed && isSignInRequired(source.error)) return 'sign-in';
    if (failed && sessions && /not enabled/i.test(networkErrorText(source.error))) return 'not-enabled';
    if (failed) return 'error';
    return 'placeholder';
  }
  return 'data';
}
