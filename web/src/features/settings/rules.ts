// The Settings page's pure rules: how its cards read replies and typed text.
// Kept apart from the views so the tables of cases reach them directly.

import type { AccountStatus } from '../../bridge/records';

/** How often the account status is read while the window is shown, and how often its countdown redraws. */
export const ACCOUNT_POLL_MS = 60_000;
export const ACCOUNT_REDRAW_MS = 1_000;
/** At or below this many seconds left, the pairing's countdown turns to the error colour. */
export const ACCOUNT_WARN_SECONDS = 600;

/** Browser pairing: a poll every 5 s, at most 180 of them. */
export const PAIR_POLL_MS = 5_000;
export const PAIR_ROUNDS = 180;
/** This many failing polls in a row end the pairing with the last failure. */
export const PAIR_MAX_FAILURES = 12;
/** An "unknown" code is believed from this round on; earlier the service may not have it yet. */
export const PAIR_UNKNOWN_FROM_ROUND = 12;
export const PAIR_EXPIRED = 'Pairing code expired - start the pairing again.';
export const PAIR_TIMED_OUT = 'Pairing timed out — confirm the code in the browser and retry.';

/**
 * Seconds of pairing left at `nowMs` for a status read at `fetchedAtMs`:
 * what the reply said, less the whole seconds since; null when it said nothing.
 */
export function pairingSecondsLeft(status: AccountStatus, fetchedAtMs: number, nowMs: number): number | null {
  const said = status.secondsRemaining;
  if (typeof said !== 'number' || !Number.isFinite(said)) return null;
  const elapsed = Math.max(0, Math.floor((nowMs - fetchedAtMs) / 1000));
  return Math.max(0, said - elapsed);
}

/** Linked while paired and the pairing has not visibly run out. */
export const isLinked = (status: AccountStatus, left: number | null): boolean =>
  status.paired === true && (left === null || left > 0);

/**
 * The history's user scope after a status reply: the user id when paired
 * with one, none when not paired, and `undefined` (leave it) when paired
 * without an id.
 */
export function scopeAfter(status: AccountStatus): string | null | undefined {
  if (status.paired !== true) return null;
  return typeof status.userId === 'string' && status.userId !== '' ? status.userId : undefined;
}

/** The chat history sync stopped because the chat service no longer knows the pairing. */
export const isSyncPausedByUnpairing = (chatBaseUrl: string, status: string, lastError: string | null): boolean =>
  chatBaseUrl !== '' && status === 'local' && /unpair/i.test(lastError ?? '');

export { balanceText } from '../../shared/amounts';

/** The models field as a list: split at commas, trimmed, empty pieces dropped. */
export const splitModels = (text: string): string[] =>
  text
    .split(',')
    .map((model) => model.trim())
    .filter((model) => model !== '');

/** The stake field keeps decimal digits only. */
export const stakeDigits = (text: string): string => text.replace(/[^0-9]/g, '');

/** Saved node settings as the card edits them: members by name. */
export type NodeSettings = Record<string, unknown>;

/**
 * A reply of `node_config_get` as settings, or null when nothing is saved (a
 * null reply) or the reply is not an object. No settings is not empty
 * settings: a file written from an empty form lacks what a start needs.
 */
export function readNodeSettings(reply: unknown): NodeSettings | null {
  return reply !== null && typeof reply === 'object' && !Array.isArray(reply) ? { ...(reply as NodeSettings) } : null;
}

/** The texts the node preferences fields show for a settings object. */
export function nodeFields(settings: NodeSettings) {
  const text = (value: unknown) => (typeof value === 'string' ? value : value == null ? '' : String(value));
  return {
    gatewayWsUrl: text(settings.gatewayWsUrl),
    ollamaUrl: text(settings.ollamaUrl),
    models: Array.isArray(settings.models) ? settings.models.join(',') : '',
    stakeVelmDecimal: settings.stakeVelmDecimal == null ? '1000' : text(settings.stakeVelmDecimal),
    autoFaucet: settings.autoFaucet === true,
  };
}

/** The update check's message. */
export function checkMessage(reply: { available?: unknown; version?: unknown }): string {
  if (reply.available !== true) return 'you are on the latest version.';
  const version = typeof reply.version === 'string' && reply.version !== '' ? ` — v${reply.version}` : '';
  return `update available${version} — install below.`;
}

/**
 * The install's message. `restarted` false is the native side saying no
 * update is offered any more: nothing was installed, so nothing needs a restart.
 */
export function installMessage(reply: unknown): string {
  const restarted = reply !== null && typeof reply === 'object' ? (reply as { restarted?: unknown }).restarted : undefined;
  if (restarted === true) return 'update installed.';
  if (restarted === false) return 'you are on the latest version.';
  return 'install finished — quit and reopen Velmora to apply it.';
}

/** What "copy diagnostics" puts on the clipboard. */
export const diagnosticsText = (version: string, address: string | null): string =>
  `Velmora Desktop v${version}\nwallet: ${address ?? 'none'}`;
