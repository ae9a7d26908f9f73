// The node daemon's output through the headless runner: a daemon's last words
// reach its crash report even when it exits at once on a busy core, a
// grandchild holding the output open does not hold the report back, and a
// daemon that never ends its line does not grow the program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openRunner, privateEnv, processRunning, waitFor } from '../support/harness.mjs';

const RUN_PROBE = process.env.VELMORA_RUN_PROBE;

/** Starts `script` as the daemon and waits until its run has crashed; gives the status. */
async function crashOf(r, script) {
  const started = await r.call('probe_start_daemon', { script });
  assert.equal(typeof started.ok, 'number', JSON.stringify(started));
  return waitFor(async () => {
    const status = (await r.call('node_status')).ok;
    return status.pid === started.ok && status.state === 'crashed' && status;
  }, { timeout: 60000, what: `the crash of ${started.ok}` });
}

/** Kills a process by the id written to `file`, if it was written and still runs. */
function killWritten(file) {
  if (!existsSync(file)) return;
  const pid = Number(readFileSync(file, 'utf8'));
  if (pid > 0 && processRunning(pid)) process.kill(pid, 'SIGKILL');
}

test('a daemon that prints its last words and exits at once is reported with them, on a busy core', async (t) => {
  const { env, dir } = privateEnv(t);
  // The runner and its daemon share one core with busy loops: the output
  // readers are still behind when the exit is seen.
  const core = readFileSync('/proc/self/status', 'utf8').match(/^Cpus_allowed_list:\s*(\d+)/m)[1];
  for (let i = 0; i < 8; i++) {
    const burner = spawn('taskset', ['-c', core, 'sh', '-c', 'while :; do :; done'], { stdio: 'ignore' });
    t.after(() => burner.kill('SIGKILL'));
  }
  // Nearly a pipe's worth of short lines, then the last words, in one write.
  const output = join(dir, 'output');
  writeFileSync(output, '\n'.repeat(58000) + 'step 1\nstep 2\nstep 3\nstep 4\ndisk <b>full</b> & gone\n');
  const r = openRunner(t, 'taskset', env, ['-c', core, RUN_PROBE]);
  for (let round = 0; round < 20; round++) {
    // The exit is seen at the watcher's next poll: each round the daemon
    // exits at another point between two polls.
    const script = join(dir, `daemon-${round}.sh`);
    writeFileSync(script, `sleep ${(round * 37) % 150 / 1000}\ncat ${output}\nexit 3\n`);
    const status = await crashOf(r, script);
    assert.equal(status.lastError, 'step 1\nstep 2\nstep 3\nstep 4\ndisk <b>full</b> & gone', `round ${round}`);
  }
  assert.equal(await r.close(), 0);
});

test('a grandchild that keeps the output open does not hold back the crash report', async (t) => {
  const { env, dir } = privateEnv(t);
  const grandchild = join(dir, 'grandchild');
  t.after(() => killWritten(grandchild));
  const script = join(dir, 'daemon.sh');
  writeFileSync(script, `sleep 300 &\necho $! > ${grandchild}\necho 'last words'\nexit 3\n`);
  const r = openRunner(t, RUN_PROBE, env);
  const status = await crashOf(r, script);
  assert.equal(status.lastError, 'last words');
  assert.ok(processRunning(Number(readFileSync(grandchild, 'utf8'))), 'the pipe was still open when the report came');
  killWritten(grandchild);
  assert.equal(await r.close(), 0);
});

// Output without a line end: characters of every length, and bytes that are
// not UTF-8, each of which becomes U+FFFD, three bytes, when read. The ring
// fills after 2,000 pieces, far less than either output.
const endless = [
  {
    what: 'two-, three-, four- and one-byte characters',
    command: "yes '\u00e9\u20ac\u{1F600}x' | tr -d '\\n' | head -c 500000000",
    unit: '\u00e9\u20ac\u{1F600}x',
    widest: 4,
  },
  {
    what: 'bytes that are not UTF-8',
    command: "head -c 500000000 /dev/zero | tr '\\0' '\\377'",
    unit: '\uFFFD',
    widest: 3,
  },
];

for (const { what, command, unit, widest } of endless) {
  test(`a daemon that never ends its line (${what}) is read in pieces of at most 64 KiB, and the program stays small`, async (t) => {
    const { env, dir } = privateEnv(t);
    const runner = join(dir, 'runner');
    const script = join(dir, 'daemon.sh');
    // 500 MB without a line end.
    writeFileSync(script, `echo $PPID > ${runner}\n${command}\nexit 3\n`);
    const r = openRunner(t, RUN_PROBE, env);
    const status = await crashOf(r, script);
    const pieces = status.lastError.split('\n');
    assert.equal(pieces.length, 5);
    const characters = new Set(unit);
    for (const [i, piece] of pieces.entries()) {
      // Cut only before a character that would cross the bound once decoded.
      const bytes = Buffer.byteLength(piece);
      assert.ok(bytes <= 65536 && (i === 4 || bytes > 65536 - widest), `piece ${i}: ${bytes} bytes`);
      assert.ok([...piece].every((c) => characters.has(c)), `piece ${i} holds whole characters of the output`);
    }
    assert.ok(unit.repeat(30000).includes(pieces[1].slice(0, 20)));
    assert.ok(pieces.join('').endsWith(unit), 'the last piece ends the output');
    const peak = Number(readFileSync(`/proc/${readFileSync(runner, 'utf8').trim()}/status`, 'utf8').match(/^VmHWM:\s*(\d+) kB/m)[1]);
    t.diagnostic(`peak resident ${peak} kB`);
    assert.ok(peak < 300 * 1024, `peak resident ${peak} kB`);
    assert.equal(await r.close(), 0);
  });
}
