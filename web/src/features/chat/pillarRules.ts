import type { ModelEntry, Quota, SessionStatusResponse, WalletStatus } from '../../bridge/records';
import { formatWei } from '../../shared/amounts';

// The chat pillar's pure rules: what the gate shows, which model is chosen,
// how a first message names its conversation, and the credit panel's lines.

/** The title of a conversation before its first message names it, and of a rename to blanks. */
export const DEFAULT_TITLE = 'New chat';

export type GateState = 'checking' | 'noKey' | 'locked' | 'ready';

/** The model chosen until the list or a conversation says otherwise. */
export const DEFAULT_MODEL = 'llama3.2';
/** A title made from a first message keeps this many characters before its ellipsis. */
export const TITLE_CHARS = 42;
/** Fewer pixels than this below the visible part keep the list following new text. */
export const STICK_WITHIN_PX = 64;

export const SUGGESTIONS = [
  'Explain how Velmora settles a job on-chain, simply.',
  'Write a haiku about decentralized GPUs.',
  'Give me a TypeScript snippet to stream an OpenAI-compatible API.',
  "What should I know before sending a prompt to a stranger's node?",
] as const;

export const KEY_TEXT_REFUSED = 'enter a 64-hex-character private key';

/** A wallet status as the gate reads it: no key, a usable session, or signed out. */
export function gateFor(status: WalletStatus | null | undefined): GateState {
  if (!status?.hasKey) return 'noKey';
  const state = status.sessionState?.state;
  return state === 'active' || state === 'expiring_within' ? 'ready' : 'locked';
}

/** The title a first message gives its conversation. */
export function titleFromText(text: string): string {
  const title = text.replace(/\s+/g, ' ').trim();
  if (title === '') return DEFAULT_TITLE;
  return title.length > TITLE_CHARS ? `${title.slice(0, TITLE_CHARS)}…` : title;
}

/** The gateway's models by id in locale order; entries without an id are left out. */
export function sortModels(reply: unknown): ModelEntry[] {
  if (!Array.isArray(reply)) return [];
  return (reply as ModelEntry[])
    .filter((m) => m !== null && typeof m === 'object' && typeof m.id === 'string')
    .sort((a, b) => a.id.localeCompare(b.id));
}

/** Keeps the selection when listed, else the default when listed, else the first; an empty list changes nothing. */
export function chooseModel(selected: string, models: readonly { id: string }[]): string {
  if (models.length === 0 || models.some((m) => m.id === selected)) return selected;
  return models.some((m) => m.id === DEFAULT_MODEL) ? DEFAULT_MODEL : models[0].id;
}

/** "tier t · n jobs left · n tokens left", of the parts present; "" when none is. */
export function quotaLine(quota: Quota | null | undefined): string {
  if (!quota) return '';
  const parts: string[] = [];
  if (quota.tier != null) parts.push(`tier ${quota.tier}`);
  if (quota.remainingJobs != null) parts.push(`${quota.remainingJobs} jobs left`);
  if (quota.remainingTokens != null) parts.push(`${quota.remainingTokens} tokens left`);
  return parts.join(' · ');
}

const amount = (wei: unknown): string => (typeof wei === 'string' && wei.trim() !== '' ? formatWei(wei) : '—');

/** The credit summary card's rows, label and value. */
export function creditRows(reply: SessionStatusResponse): [string, string][] {
  const session = reply.session;
  return [
    ['balance', `${amount(reply.credit?.balanceWei)} VELM`],
    ['headroom', reply.headroomWei == null ? '—' : `${amount(reply.headroomWei)} VELM`],
    ['pending debits', `${reply.pendingDebits?.count ?? '—'} · ${amount(reply.pendingDebits?.totalWei)} VELM`],
    ['cap', session ? `${amount(session.capRemainingWei)} / ${amount(session.maxSpendWei)} VELM` : 'none active'],
  ];
}
