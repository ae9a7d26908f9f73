import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { RUNNER, privateEnv, processRunning, runCommands, waitFor, withTimeout } from '../support/harness.mjs';
import { writeFileSync } from 'node:fs';

const RUN_PROBE = process.env.VELMORA_RUN_PROBE;

const runLines = (env, lines, bin = RUNNER) => runCommands(bin, env, lines);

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

test('velmora-run writes "id" first and records in declaration order', async (t) => {
  const { env } = privateEnv(t);
  const { code, raw } = await runLines(env, [
    JSON.stringify({ id: 9, cmd: 'probe_record' }),
    JSON.stringify({ id: 10, cmd: 'probe_echo', args: {} }),
  ], RUN_PROBE);
  assert.equal(code, 0);
  assert.ok(raw.includes('{"id":9,"ok":{"chainId":421614,"creditAccount":"0x00000000000000000000000000000000000000c1",'
    + '"token":"0x00000000000000000000000000000000000000c2","settler":"0x00000000000000000000000000000000000000c3",'
    + '"standardArbitration":null}}'), raw.join('\n'));
  assert.ok(raw.includes('{"id":10,"err":"invalid args `value` for command `probe_echo`: command probe_echo missing required key value"}'));
});

test('velmora-run: channel messages come before their reply, on a channel the runner made', async (t) => {
  const { env } = privateEnv(t);
  const { events } = await runLines(env, [
    JSON.stringify({ id: 'c', cmd: 'probe_channel', args: { count: 50, channel: 'ignored' } }),
  ], RUN_PROBE);
  assert.equal(events.length, 51);
  events.slice(0, 50).forEach((e, i) => assert.deepEqual(e, { id: 'c', channel: { n: i } }));
  assert.deepEqual(events[50], { id: 'c', ok: 50 });
});

test('velmora-run refuses a line nested 200,000 levels deep and goes on', async (t) => {
  const { env } = privateEnv(t);
  const deep = '{"id":1,"cmd":"smoke_ready","args":{"x":' + '['.repeat(200000) + ']'.repeat(200000) + '}}';
  const { code, events } = await runLines(env, [deep, JSON.stringify({ id: 2, cmd: 'smoke_ready' })]);
  assert.equal(code, 0);
  assert.deepEqual(events[0], { id: null, err: 'invalid request line: JSON nested deeper than 512 levels' });
  assert.equal(events[1].id, 2);
});

test('velmora-run: 64 held calls do not keep a trivial one waiting', async (t) => {
  const { env } = privateEnv(t);
  const lines = [];
  for (let i = 0; i < 64; i++) lines.push(JSON.stringify({ id: `h${i}`, cmd: 'probe_hold' }));
  lines.push(JSON.stringify({ id: 'echo', cmd: 'probe_counted_echo' }));
  lines.push(JSON.stringify({ id: 'release', cmd: 'probe_release', args: { echoes: 1 } }));
  const { code, events } = await runLines(env, lines, RUN_PROBE);
  assert.equal(code, 0);
  assert.equal(events.length, 66);
  const echo = events.findIndex((e) => e.id === 'echo');
  const firstHeld = events.findIndex((e) => e.ok === 'held');
  assert.ok(echo >= 0 && echo < firstHeld, 'the echo answered while 64 calls were held');
  assert.deepEqual(events.find((e) => e.id === 'release'), { id: 'release', ok: true });
});

test('velmora-run ends with the code of an exit request once the calls in flight have answered', async (t) => {
  const { env } = privateEnv(t);
  const child = spawn(RUN_PROBE, [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  // Input stays open: the exit request alone ends the run.
  child.stdin.write(JSON.stringify({ id: 1, cmd: 'probe_exit', args: { code: 3 } }) + '\n');
  const code = await withTimeout(new Promise((r) => child.on('exit', r)), 15000, 'exit');
  child.stdin.destroy();
  assert.equal(code, 3);
  assert.deepEqual(out.trim().split('\n').map((l) => JSON.parse(l)), [{ id: 1, ok: null }]);
});

test('velmora-run stops the node daemon and everything it started when it ends', async (t) => {
  const { env, dir } = privateEnv(t);
  const script = join(dir, 'daemon.sh');
  writeFileSync(script, `sleep 300 & echo $! > ${join(dir, 'grandchild')}; echo $$ > ${join(dir, 'daemon')}; wait\n`);
  const child = spawn(RUN_PROBE, [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  const exited = new Promise((r) => child.on('exit', r));
  child.stdin.write(JSON.stringify({ id: 1, cmd: 'probe_start_daemon', args: { script } }) + '\n');
  await waitFor(() => existsSync(join(dir, 'daemon')) && existsSync(join(dir, 'grandchild')), { what: 'the daemon' });
  child.stdin.end();
  assert.equal(await withTimeout(exited, 20000, 'runner'), 0);
  assert.match(out, /^\{"id":1,"ok":\d+\}$/m);
  for (const f of ['daemon', 'grandchild']) {
    const pid = Number(readFileSync(join(dir, f), 'utf8'));
    assert.ok(await waitFor(() => !processRunning(pid), { what: `${f} ${pid} to end` }));
  }
});
