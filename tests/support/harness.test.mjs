// The harness's readers of a program's output: a character whose bytes come
// in two reads is read as that character, not as two replacement characters.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { probeReplies, runCommands, withTimeout } from './harness.mjs';

// Reads its input to the end, then writes its argument and a line end in
// pieces cut inside each character of more than one byte. Before each next
// piece it waits until the reader has taken everything written so far, so
// each piece comes in a read of its own. Node's child pipes are sockets, where
// what the peer has not read yet is the send queue; in a pipe it is the pipe's.
const SPLIT_WRITER = `
import fcntl, os, stat, struct, sys, termios, time
sys.stdin.buffer.read()
unread = termios.TIOCOUTQ if stat.S_ISSOCK(os.fstat(1).st_mode) else termios.FIONREAD
line = sys.argv[1].encode() + b"\\n"
cuts, at = [], 0
for c in sys.argv[1]:
    size = len(c.encode())
    if size > 1:
        cuts.append(at + size // 2)
    at += size
for start, end in zip([0] + cuts, cuts + [len(line)]):
    while struct.unpack("i", fcntl.ioctl(1, unread, b"\\0\\0\\0\\0"))[0] > 0:
        time.sleep(0.005)
    os.write(1, line[start:end])
`;

// Characters of two, three and four bytes, each cut between two reads.
const TEXT = 'caf\u00e9 \u20ac5 \u{1F600}';

test('runCommands reads characters split between reads whole', async () => {
  const reply = { id: 1, ok: TEXT };
  const { code, raw, events } = await runCommands('python3', process.env, [{ id: 1, cmd: 'x' }],
    ['-c', SPLIT_WRITER, JSON.stringify(reply)]);
  assert.equal(code, 0);
  assert.deepEqual(raw, [JSON.stringify(reply)]);
  assert.deepEqual(events, [reply]);
});

test('probeReplies reads characters split between reads whole', async (t) => {
  const line = `PROBE_REPLY ${JSON.stringify({ id: 1, ok: TEXT })}`;
  const child = spawn('python3', ['-c', SPLIT_WRITER, line], { stdio: ['pipe', 'pipe', 'pipe'] });
  t.after(() => child.exitCode === null && child.kill('SIGKILL'));
  const proc = { stdout: '', stderr: '' };
  const waiting = probeReplies(child, proc);
  const answered = new Promise((resolve) => waiting.set(1, resolve));
  const exit = new Promise((resolve) => child.on('exit', resolve));
  child.stdin.end();
  assert.deepEqual(await withTimeout(answered, 30000, 'the reply'), { id: 1, ok: TEXT });
  assert.equal(await withTimeout(exit, 30000, 'the writer to exit'), 0, proc.stderr);
  assert.equal(proc.stdout, `${line}\n`);
});
