import { describe, expect, it } from 'vitest';
import {
  appendEntry,
  classifyLogLevel,
  entryFromEvent,
  normaliseNodeStatus,
  parseTailLine,
  readLogTail,
  readSidecarEvent,
  type BootLogEntry,
} from '../src/features/node/status';
import { filterCounts, logText } from '../src/features/node/LogViewer';
import { findNode, flagsText, formatSpeed, percent } from '../src/features/node/MyNodeCard';
import { shortenHash } from '../src/shared/text';
import { velmoraNode } from '../../tests/support/console-records.mjs';

const NOW = 1_700_000_100_000;
const ADDRESS = '0x71C7656EC7ab88b098defB751B7401B5f6d8976F';

describe('normaliseNodeStatus', () => {
  const none = { address: null, uptimeSeconds: null, lastError: null };
  it.each([
    ['running in mixed case with blanks', { status: ' Running ' }, { ...none, state: 'ready' }],
    ['stopping with a capital', { phase: 'Stopping' }, { ...none, state: 'starting' }],
    ['a word outside the table', { state: 'paused' }, { ...none, state: 'idle' }],
    ['null', null, { ...none, state: 'idle' }],
    ['an array', [{ state: 'ready' }], { ...none, state: 'idle' }],
    ['a blank state before a status', { state: '  ', status: 'registering' }, { ...none, state: 'handshaking' }],
    ['a word of the crash row', { state: 'dead' }, { ...none, state: 'crashed' }],
    ['a word inherited from Object', { state: 'constructor' }, { ...none, state: 'idle' }],
    [
      'the supervisor snapshot',
      { state: 'ready', pid: 41, startedAt: NOW - 90_000, readyAt: NOW - 60_000, lastError: null, address: ADDRESS },
      { state: 'ready', address: ADDRESS, uptimeSeconds: 60, lastError: null },
    ],
    ['startedAt in seconds', { startedAt: 1_700_000_000 }, { ...none, state: 'idle', uptimeSeconds: 100 }],
    ['startedAt in milliseconds', { startedAt: 1_700_000_000_000 }, { ...none, state: 'idle', uptimeSeconds: 100 }],
    ['a future readyAt', { readyAt: NOW + 5_000, startedAt: NOW - 5_000 }, { ...none, state: 'idle' }],
    ['a direct uptime first', { uptime: 12.5, uptimeSecs: 9, startedAt: 1 }, { ...none, state: 'idle', uptimeSeconds: 12.5 }],
    [
      'other member names',
      { state: 'failed', wallet: '0xabc', error: ' ', errorMessage: 'daemon exited with code 3' },
      { state: 'crashed', address: '0xabc', uptimeSeconds: null, lastError: 'daemon exited with code 3' },
    ],
  ])('%s', (_name, reply, expected) => {
    expect(normaliseNodeStatus(reply, NOW)).toEqual(expected);
  });
});

describe('log levels and events', () => {
  it.each([
    [null, 'info'],
    ['ERROR', 'error'],
    ['failure', 'error'],
    ['critical', 'error'],
    ['Warning', 'warn'],
    ['trace', 'debug'],
    ['verbose', 'debug'],
    ['notice', 'info'],
  ])('classifyLogLevel(%j) is %s', (value, level) => {
    expect(classifyLogLevel(value)).toBe(level);
  });

  it.each([
    ['a bare string', 'gateway: hello', { type: 'log', level: 'info', text: 'gateway: hello' }],
    ['a log kind', { kind: 'log', line: '[node] bench done' }, { type: 'log', level: 'info', text: '[node] bench done' }],
    ['a log kind with a level', { kind: 'log', level: 'warn', line: 'slow' }, { type: 'log', level: 'warn', text: 'slow' }],
    ['a log kind without a line', { kind: 'log' }, { type: 'log', level: 'info', text: '' }],
    ['a milestone kind', { kind: 'milestone', name: 'Ready' }, { type: 'milestone', name: 'ready' }],
    ['a milestone kind without name', { kind: 'milestone', event: 'ready' }, null],
    ['an exited kind', { kind: 'exited', exitCode: null }, { type: 'exited', exitCode: null }],
    ['an exited kind with a code', { kind: 'exited', exitCode: 137 }, { type: 'exited', exitCode: 137 }],
    ['a kind compared exactly', { kind: 'Log', message: 'x' }, { type: 'log', level: 'info', text: 'x' }],
    ['an unknown kind read on', { kind: 'progress', type: 'ProcessExit', code: 3 }, { type: 'exited', exitCode: 3 }],
    ['an exit word', { type: 'process_exit', code: 3 }, { type: 'exited', exitCode: 3 }],
    ['a crash word with exitCode first', { event: 'crashed', exitCode: 1, code: 2 }, { type: 'exited', exitCode: 1 }],
    ['a capitalised phrase with bench', { event: 'Boot Bench Complete' }, { type: 'milestone', name: 'boot bench complete' }],
    ['a milestone member', { milestone: 'registered' }, { type: 'milestone', name: 'registered' }],
    ['an event word of neither list', { event: 'progress', msg: 'half' }, { type: 'log', level: 'info', text: 'half' }],
    ['a text and a level', { level: 'ERR', output: 'boom' }, { type: 'log', level: 'error', text: 'boom' }],
    ['only a level of warn', { level: 'warn' }, { type: 'log', level: 'warn', text: '' }],
    ['an empty object', {}, null],
    ['null', null, null],
    ['a number', 7, null],
  ])('readSidecarEvent: %s', (_name, message, expected) => {
    expect(readSidecarEvent(message)).toEqual(expected);
  });

  it('reads the same "[error]" line as an info row from the channel and an error row from a tail', () => {
    const line = '[error] stake transfer reverted';
    const fromChannel = entryFromEvent(1, readSidecarEvent({ kind: 'log', line })!);
    const fromTail = parseTailLine(0, readLogTail([line])[0]);
    expect([fromChannel.level, fromChannel.text]).toEqual(['info', line]);
    expect([fromTail.level, fromTail.text]).toEqual(['error', 'stake transfer reverted']);
  });
});

describe('log tails', () => {
  it.each([
    ['a list of lines', ['a', 'b'], ['a', 'b']],
    ['a lines member', { lines: ['a'] }, ['a']],
    ['objects with and without a level', [{ level: 'info', text: 'x' }, { msg: 'y' }, { level: 3, line: 'z' }], ['[info] x', 'y', 'z']],
    ['items without text', [{ level: 'warn' }, 7, null, ['a'], 'kept'], ['kept']],
    ['no list', { lines: 'a' }, []],
    ['null', null, []],
  ])('readLogTail: %s', (_name, reply, expected) => {
    expect(readLogTail(reply)).toEqual(expected);
  });

  it.each([
    ['[debug] x', 'debug', 'x'],
    ['[TRACE]   x', 'debug', 'x'],
    ['[verbose]x', 'debug', 'x'],
    ['[Warn] x', 'warn', 'x'],
    ['[warning] x', 'warn', 'x'],
    ['[fail] x', 'error', 'x'],
    ['[critical] x', 'error', 'x'],
    ['[info] x', 'info', '[info] x'],
    ['[node] x', 'info', '[node] x'],
    [' [error] x', 'info', ' [error] x'],
  ])('parseTailLine(%j)', (line, level, text) => {
    expect(parseTailLine(4, line)).toEqual({ id: 4, level, text, milestone: false, exited: false, exitCode: null });
  });

  it.each([
    ['milestone', { type: 'milestone', name: 'ready' } as const, { level: 'info', text: 'ready', milestone: true, exited: false, exitCode: null }],
    ['exit with a code', { type: 'exited', exitCode: 3 } as const, { level: 'error', text: 'process exited · code 3', milestone: false, exited: true, exitCode: 3 }],
    ['exit without code', { type: 'exited', exitCode: null } as const, { level: 'error', text: 'process exited', milestone: false, exited: true, exitCode: null }],
    ['log', { type: 'log', level: 'warn', text: 'w' } as const, { level: 'warn', text: 'w', milestone: false, exited: false, exitCode: null }],
  ])('entryFromEvent: %s', (_name, event, expected) => {
    expect(entryFromEvent(9, event)).toEqual({ id: 9, ...expected });
  });

  it('keeps the last 1,200 rows and the new one', () => {
    let log: BootLogEntry[] = [];
    for (let i = 1; i <= 1500; i += 1) log = appendEntry(log, entryFromEvent(i, { type: 'log', level: 'info', text: `${i}` }));
    expect([log.length, log[0].id, log.at(-1)!.id]).toEqual([1201, 300, 1500]);
  });
});

describe('log viewer figures', () => {
  const rows = [
    entryFromEvent(1, { type: 'log', level: 'info', text: 'a' }),
    entryFromEvent(2, { type: 'milestone', name: 'bench' }),
    entryFromEvent(3, { type: 'log', level: 'error', text: 'b' }),
    entryFromEvent(4, { type: 'exited', exitCode: 1 }),
    entryFromEvent(5, { type: 'log', level: 'warn', text: 'c' }),
  ];

  it('counts every row under all and only plain rows under a level', () => {
    expect(filterCounts(rows)).toEqual({ all: 5, info: 1, warn: 1, error: 1, debug: 0 });
  });

  it('copies every row as "[level] text"', () => {
    expect(logText(rows)).toBe('[info] a\n[info] bench\n[error] b\n[error] process exited · code 1\n[warn] c');
  });
});

describe('my node card figures', () => {
  it.each([
    [0.8765, 1, '87.7%'],
    [0.1235, 1, '12.4%'],
    [1.3, 0, '100%'],
    [-0.2, 0, '0%'],
    ['0.5', 0, '0%'],
    [Number.NaN, 1, '0.0%'],
    [0.005, 0, '1%'],
  ])('percent(%j, %i) is %s', (value, decimals, text) => {
    expect(percent(value, decimals)).toBe(text);
  });

  it.each([
    [41.96, '42'],
    [12.34, '12.3'],
    [0.05, '0.1'],
    [7, '7'],
    [Infinity, '—'],
    [null, '—'],
  ])('speed %j shows %s', (value, text) => {
    expect(formatSpeed(value)).toBe(text);
  });

  it.each([
    [0, 'no open flags'],
    [1, '1 flag open'],
    [3, '3 flags open'],
  ])('%i flags: %s', (flags, text) => {
    expect(flagsText(flags)).toBe(text);
  });

  it('shows an id of 18 characters whole and cuts one of 19', () => {
    expect(shortenHash('node_7f3a9c2e41b8x')).toBe('node_7f3a9c2e41b8x');
    expect(shortenHash('node_7f3a9c2e41b8xy')).toBe('node_7f3a9…41b8xy');
  });

  it('finds the node whose wallet matches in any letter case, the first of several', () => {
    const nodes = [
      velmoraNode({ wallet: '0xother', nodeId: 'a' }),
      velmoraNode({ wallet: ADDRESS.toLowerCase(), nodeId: 'b' }),
      velmoraNode({ wallet: ADDRESS, nodeId: 'c' }),
    ];
    expect(findNode(nodes, ADDRESS)?.nodeId).toBe('b');
    expect(findNode(nodes, '0xnone')).toBeNull();
    expect(findNode({ nodes }, ADDRESS)).toBeNull();
  });
});
