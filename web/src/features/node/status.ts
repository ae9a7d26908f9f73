import { asObject, firstNumber, firstText } from './reading';

// The supervisor's state, its channel events and its log tail as the node
// views read them. The supervisor sends the `kind` forms and a fixed snapshot;
// the other member names and shapes are accepted so that a daemon or an older
// native side speaking them still shows up.

export type NodeState = 'idle' | 'starting' | 'handshaking' | 'ready' | 'crashed';

export interface NodeStatusSummary {
  state: NodeState;
  address: string | null;
  uptimeSeconds: number | null;
  lastError: string | null;
}

/** What a rejected `node_status` reads as. */
export const FALLBACK_SUMMARY: NodeStatusSummary = Object.freeze({
  state: 'idle',
  address: null,
  uptimeSeconds: null,
  lastError: null,
});

const STATE_WORDS: Record<string, NodeState> = {};
for (const [state, words] of Object.entries({
  ready: ['ready', 'running', 'online', 'serving', 'connected'],
  handshaking: ['handshaking', 'handshake', 'connecting', 'registering', 'register'],
  // A stopping node still holds its process: the views follow it as starting.
  starting: ['starting', 'start', 'spawning', 'booting', 'stopping'],
  crashed: ['crashed', 'crash', 'exited', 'exit', 'dead', 'failed', 'error'],
}) as [NodeState, string[]][]) {
  for (const word of words) STATE_WORDS[word] = state;
}

/** Times above this are Unix milliseconds, below it Unix seconds. */
const MILLISECONDS_FROM = 100_000_000_000;

export function normaliseNodeStatus(reply: unknown, now: number = Date.now()): NodeStatusSummary {
  const o = asObject(reply);
  const word = firstText(o, ['state', 'status', 'phase'])?.trim().toLowerCase();
  const state = (word !== undefined && Object.hasOwn(STATE_WORDS, word) ? STATE_WORDS[word] : 'idle') as NodeState;
  let uptimeSeconds = firstNumber(o, ['uptimeSeconds', 'uptimeSec', 'uptime', 'uptimeSecs']) ?? null;
  if (uptimeSeconds === null) {
    const since = firstNumber(o, ['readyAt']) ?? firstNumber(o, ['startedAt']);
    if (since !== undefined) {
      const sinceMs = since > MILLISECONDS_FROM ? since : since * 1000;
      const elapsed = Math.floor((now - sinceMs) / 1000);
      uptimeSeconds = elapsed < 0 ? null : elapsed;
    }
  }
  return {
    state,
    address: firstText(o, ['address', 'wallet', 'nodeAddress', 'operator']) ?? null,
    uptimeSeconds,
    lastError: firstText(o, ['lastError', 'error', 'errorMessage', 'failureReason']) ?? null,
  };
}

export type LogLevel = 'error' | 'warn' | 'info' | 'debug';
export const LOG_LEVELS: readonly LogLevel[] = ['info', 'warn', 'error', 'debug'];

export function classifyLogLevel(value: unknown): LogLevel {
  const text = typeof value === 'string' ? value.toLowerCase() : '';
  if (['err', 'fail', 'crit'].some((w) => text.includes(w))) return 'error';
  if (text.includes('warn')) return 'warn';
  if (['debug', 'trace', 'verbose'].some((w) => text.includes(w))) return 'debug';
  return 'info';
}

export type NodeChannelEvent =
  | { type: 'log'; level: LogLevel; text: string }
  | { type: 'milestone'; name: string }
  | { type: 'exited'; exitCode: number | null };

const TEXT_KEYS = ['line', 'message', 'msg', 'text', 'output'];
const EXIT_WORDS = ['exit', 'crash', 'stop', 'terminat', 'die'];
const MILESTONE_WORDS = [
  'ready', 'handshake', 'registered', 'registration', 'connecting', 'connected',
  'bench', 'funded', 'faucet', 'pricing', 'offer', 'spawn', 'boot',
];

/** One channel message as an event, or null for a message that says nothing readable. */
export function readSidecarEvent(message: unknown): NodeChannelEvent | null {
  if (typeof message === 'string') return { type: 'log', level: 'info', text: message };
  const o = asObject(message);
  const kind = firstText(o, ['kind']);
  if (kind === 'log') return { type: 'log', level: classifyLogLevel(o.level), text: firstText(o, ['line']) ?? '' };
  if (kind === 'milestone') {
    const name = firstText(o, ['name']);
    return name === undefined ? null : { type: 'milestone', name: name.toLowerCase() };
  }
  if (kind === 'exited') return { type: 'exited', exitCode: firstNumber(o, ['exitCode']) ?? null };

  const word = firstText(o, ['event', 'type', 'milestone'])?.toLowerCase();
  if (word !== undefined) {
    if (EXIT_WORDS.some((w) => word.includes(w))) {
      return { type: 'exited', exitCode: firstNumber(o, ['exitCode', 'code']) ?? null };
    }
    if (MILESTONE_WORDS.some((w) => word.includes(w))) return { type: 'milestone', name: word };
  }

  const text = firstText(o, TEXT_KEYS);
  if (text !== undefined) return { type: 'log', level: classifyLogLevel(o.level), text };
  if ('level' in o) return { type: 'log', level: classifyLogLevel(o.level), text: '' };
  return null;
}

/** The lines of a `node_logs_tail` reply, objects written as "[level] text". */
export function readLogTail(reply: unknown): string[] {
  const list = Array.isArray(reply) ? reply : asObject(reply).lines;
  if (!Array.isArray(list)) return [];
  const lines: string[] = [];
  for (const item of list as unknown[]) {
    if (typeof item === 'string') {
      lines.push(item);
      continue;
    }
    if (item === null || typeof item !== 'object' || Array.isArray(item)) continue;
    const o = item as Record<string, unknown>;
    const text = firstText(o, TEXT_KEYS);
    if (text === undefined) continue;
    lines.push(typeof o.level === 'string' ? `[${o.level}] ${text}` : text);
  }
  return lines;
}

export interface BootLogEntry {
  id: number;
  level: LogLevel;
  text: string;
  milestone: boolean;
  exited: boolean;
  exitCode: number | null;
}

// Info is not among the cut tags: an "[info]" line keeps its tag.
const TAIL_TAG = /^\[(debug|trace|verbose|warn|warning|error|fail|critical)\]\s*/i;

/** A tail line as a row; a leading level tag becomes the row's level. */
export function parseTailLine(position: number, line: string): BootLogEntry {
  const tag = TAIL_TAG.exec(line);
  return {
    id: position,
    level: tag ? classifyLogLevel(tag[1]) : 'info',
    text: tag ? line.slice(tag[0].length) : line,
    milestone: false,
    exited: false,
    exitCode: null,
  };
}

/** A channel event as a row. A log event's text is kept as it came, tags and all. */
export function entryFromEvent(id: number, event: NodeChannelEvent): BootLogEntry {
  const row = { id, milestone: false, exited: false, exitCode: null };
  switch (event.type) {
    case 'milestone':
      return { ...row, level: 'info', text: event.name, milestone: true };
    case 'exited':
      return {
        ...row,
        level: 'error',
        text: event.exitCode === null ? 'process exited' : `process exited · code ${event.exitCode}`,
        exited: true,
        exitCode: event.exitCode,
      };
    default:
      return { ...row, level: event.level, text: event.text };
  }
}

/** How many of the oldest rows a new one keeps beside it. */
export const BOOT_LOG_KEEP = 1200;

/** The log with a new row at its end, at most 1,201 rows, the oldest dropped first. */
export const appendEntry = (log: readonly BootLogEntry[], entry: BootLogEntry): BootLogEntry[] => [
  ...log.slice(-BOOT_LOG_KEEP),
  entry,
];
