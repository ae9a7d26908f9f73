import type { Quota } from './records';

// Turning a rejection into one line of text. A `CommandError` always shows as
// its message; the screens differ only in how they show values that are not
// one: plain texts from the node and shell, errors the console threw itself,
// odd objects. Each screen group keeps its own rule, so a screen's wording
// never shifts when another screen's does.

type Loose = Record<string, unknown>;

const isObject = (value: unknown): value is Loose => value !== null && typeof value === 'object';
const textMessage = (value: Loose): string | undefined =>
  typeof value.message === 'string' ? value.message : undefined;
const missingOrText = (value: unknown): string => (value == null ? 'unknown error' : String(value));

/** The chat column's reading: the message, or which kind failed when there is none, and the quota. */
export function readCommandError(value: unknown): { message: string; quota: Quota | null } {
  if (typeof value === 'string') return { message: value, quota: null };
  if (!isObject(value)) return { message: missingOrText(value), quota: null };
  const message = textMessage(value);
  const kind = typeof value.kind === 'string' ? value.kind : 'unknown';
  return {
    message: message ? message : `request failed (${kind})`,
    quota: isObject(value.quota) ? (value.quota as Quota) : null,
  };
}

function jsonText(value: unknown): string {
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    // A value JSON cannot write (a cycle, a big integer) still gets a line.
    return String(value);
  }
}

/** One rule per screen group; every member gives a `CommandError`'s message. */
export const errorText = {
  /** Chat column. */
  chat: (value: unknown): string => readCommandError(value).message,

  /** Quick capture. */
  capture(value: unknown): string {
    if (typeof value === 'string') return value;
    if (isObject(value)) {
      const message = textMessage(value);
      if (message) return message;
      if (typeof value.kind === 'string' && value.kind !== '') return `request failed (${value.kind})`;
    }
    return missingOrText(value);
  },

  /** Funding dialog, withdrawal, node card, account card, Network tabs, update prompt. */
  general(value: unknown): string {
    if (typeof value === 'string') return value;
    if (isObject(value)) return textMessage(value) ?? jsonText(value);
    return String(value);
  },

  /** Node wizard and node views. */
  node(value: unknown): string {
    if (typeof value === 'string') return value;
    if (isObject(value)) {
      const message = textMessage(value);
      if (message) return message;
      return String(value);
    }
    return missingOrText(value);
  },

  /** Settings cards other than the account card. */
  settings(value: unknown): string {
    if (typeof value === 'string') return value;
    if (isObject(value)) return textMessage(value) ?? String(value);
    return String(value);
  },
};

/**
 * Whether a gateway rejection means the user must sign in: unauthorized, a 401,
 * or a call that went out without credentials because no session was usable.
 */
export function isSignInRequired(value: unknown): boolean {
  if (!isObject(value)) return false;
  return (
    value.kind === 'unauthorized' ||
    value.status === 401 ||
    (typeof value.message === 'string' && value.message.includes('"auth":"none"'))
  );
}

export type Recovery = 'topup' | 'renew';

const TOP_UP = /quota|insufficient|\b402\b|payment[_ ]?required/i;
const RENEW = /unauthorized|\b401\b/i;

/**
 * What the chat column offers after a failed send. Running out of credit wins
 * over an expired session: signing in again would not make the send succeed.
 */
export function recoveryFor(value: unknown): Recovery | null {
  if (!isObject(value) || Array.isArray(value)) return null;
  const text = [value.message, value.kind, value.status].map((part) => (part == null ? '' : String(part))).join(' ');
  if (TOP_UP.test(text)) return 'topup';
  if (RENEW.test(text)) return 'renew';
  return null;
}

/** The quick capture's test of an error text for a missing or expired sign-in. */
export function isAuthFailureText(text: string): boolean {
  const lower = text.toLowerCase();
  return ['unauthorized', 'no stored gateway session', 'gateway session', 'sign in first'].some((needle) =>
    lower.includes(needle),
  );
}
