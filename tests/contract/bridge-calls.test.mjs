// The reader of the bridge's wrappers, on small bridges written the ways a
// wrapper can be written, and on the ways it refuses to guess.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { CHANNEL_SAMPLE, bridgeCalls, bridgeFiles } from './bridge-calls.mjs';

const IPC = `
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return Promise.resolve([cmd, args] as T);
}
export class Channel<T = unknown> { constructor(readonly onmessage?: (m: T) => void) {} }
`;

function bridge(t, commands) {
  const dir = mkdtempSync(join(tmpdir(), 'velmora-bridge-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  writeFileSync(join(dir, 'ipc.ts'), IPC);
  writeFileSync(join(dir, 'commands.ts'), `import { Channel, invoke } from './ipc';\n${commands}`);
  return bridgeFiles(dir);
}

test('wrappers of every form give their command, keys and sample values', (t) => {
  const files = bridge(t, `
interface Settings { url: string; models: string[]; stakeDecimal: string; retries?: number; mode: 'fast' | 'slow' }
export const plain = () => invoke('plain_cmd');
export const withKeys = (id: string, limit: number, force: true | null) => invoke<number>('keyed', { id, limit, force });
export const renamed = (value: boolean) => invoke('renamed_keys', { flag: value, txHash: 'x' as string });
export async function streamed(config: Settings) {
  const channel = new Channel(() => {});
  await invoke('streamed', { config, channel });
}
export const saved = (config: object) => invoke('saved', { config });
export class Handle { close() { return invoke('plugin:thing|close', { rid: 1 as number }); } }
export const again = () => invoke('plain_cmd');
`);
  const calls = bridgeCalls({ files, deadUrl: 'http://127.0.0.1:1' });
  const settings = { url: 'http://127.0.0.1:1', models: ['sample'], stakeDecimal: '1', mode: 'fast' };
  assert.deepEqual(calls.map(({ command, args, wrapper }) => ({ command, args, wrapper })), [
    { command: 'plain_cmd', args: {}, wrapper: 'plain' },
    { command: 'keyed', args: { id: 'sample', limit: 10, force: true }, wrapper: 'withKeys' },
    { command: 'renamed_keys', args: { flag: true, txHash: '0x' + 'ab'.repeat(32) }, wrapper: 'renamed' },
    { command: 'streamed', args: { config: settings, channel: CHANNEL_SAMPLE }, wrapper: 'streamed' },
    { command: 'saved', args: { config: settings }, wrapper: 'saved' },
    { command: 'plugin:thing|close', args: { rid: 1 }, wrapper: 'Handle.close' },
  ]);
  assert.match(calls[1].where, /commands\.ts:5$/);
});

test('a call it cannot take apart is an error that names it', (t) => {
  for (const [source, problem] of [
    ['const name = "x"; export const a = () => invoke(name);', 'the command name is not a string literal'],
    ['const args = {}; export const a = () => invoke("x", args);', 'the arguments of x are not an object literal'],
    ['const more = {}; export const a = () => invoke("x", { ...more });', 'an argument of x is not a plain key'],
    ['const k = "id"; export const a = () => invoke("x", { [k]: 1 });', 'an argument of x is not a plain key'],
  ]) {
    assert.throws(() => bridgeCalls({ files: bridge(t, source) }), new RegExp(`commands\\.ts:2: ${problem.replace('|', '\\|')}`));
  }
});
