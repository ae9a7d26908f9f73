import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { RUNNER, privateEnv, withTimeout } from '../support/harness.mjs';

/** Feeds lines to velmora-run and returns its output lines parsed, plus its exit code. */
async function runLines(env, lines) {
  const child = spawn(RUNNER, [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  child.stdin.end(lines.join('\n') + '\n');
  const code = await withTimeout(new Promise((r) => child.on('exit', r)), 15000, 'velmora-run');
  return { code, events: out.trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)) };
}

test('velmora-run answers every line and ends when input closes', async (t) => {
  const { env, dir } = privateEnv(t);
  const marker = join(dir, 'marker');
  const { code, events } = await runLines({ ...env, VELMORA_SMOKE_MARKER: marker }, [
    JSON.stringify({ id: 1, cmd: 'smoke_ready' }),
    JSON.stringify({ id: 'two', cmd: 'Smoke_ready', args: {} }),
    JSON.stringify({ id: 3, cmd: 'plugin:app|version' }),
    '{not json',
    '',
    JSON.stringify({ id: 4, cmd: 'smoke_ready', args: null }),
  ]);
  assert.equal(code, 0);
  const byId = (id) => events.filter((e) => e.id === id);
  assert.equal(byId(1).length, 1);
  assert.equal(typeof byId(1)[0].ok, 'number');
  assert.equal(readFileSync(marker, 'utf8'), String(byId(4)[0].ok));
  assert.deepEqual(byId('two'), [{ id: 'two', err: 'Command Smoke_ready not found' }]);
  assert.deepEqual(byId(3), [{ id: 3, err: 'Command plugin:app|version not found' }]);
  const invalid = byId(null);
  assert.equal(invalid.length, 1);
  assert.match(invalid[0].err, /^invalid request line/);
  assert.equal(events.length, 5);
});

test('velmora-run smoke_ready without a marker replies null and writes nothing', async (t) => {
  const { env, dir } = privateEnv(t);
  delete env.VELMORA_SMOKE_MARKER;
  const { code, events } = await runLines(env, [JSON.stringify({ id: 1, cmd: 'smoke_ready' })]);
  assert.equal(code, 0);
  assert.deepEqual(events, [{ id: 1, ok: null }]);
  assert.equal(existsSync(join(dir, 'marker')), false);
});
