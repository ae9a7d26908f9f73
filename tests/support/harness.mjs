// Helpers for tests that drive the real program: private folders, spawning,
// waiting, and a loopback HTTP server.
//
// Isolation, in two layers:
// - privateEnv(t): fresh HOME and XDG folders for one test. They always hold a
//   recording handler for http, https, mailto, tel (and file) addresses, the
//   desktop's default for them there, so nothing a test opens can start a real
//   browser or mail program: each opened address becomes a line that
//   openedUrls(env) returns. https requests to anything but 127.0.0.1 and
//   localhost go through a proxy address that refuses, so nothing reaches
//   past this machine.
// - privateSession(t): a D-Bus session bus of the test's own, with an unlocked
//   gnome-keyring (Secret Service) and, when DISPLAY is set, dunst
//   (notifications). It runs tests/support/private-session (the same script
//   ctest uses for the C++ keyring tests) around a placeholder command that
//   lives until the test ends, and returns the environment additions that
//   point a program at that bus. Tests that start the program with both:
//     const { env } = privateEnv(t);
//     const session = await privateSession(t);
//     start(BIN, [], { ...env, ...session.env });
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, mkdtempSync, mkdirSync, readFileSync, writeFileSync, existsSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const BIN = process.env.VELMORA_BIN;
export const PROBE = process.env.VELMORA_PROBE;
export const RUNNER = process.env.VELMORA_RUN;
export const X11_CLOSE = process.env.VELMORA_X11_CLOSE;
export const WEB_DIST = process.env.VELMORA_WEB_DIST;
export const PRIVATE_SESSION = fileURLToPath(new URL('./private-session', import.meta.url));

/** A loopback address where nothing listens (the discard port). */
const LOOPBACK_DEAD_END = 'http://127.0.0.1:9';

/** The address schemes the recording handler takes; file is there so a wrong file link is recorded too. */
const RECORDED_SCHEMES = ['http', 'https', 'mailto', 'tel', 'file'];
const RECORDER_DESKTOP_FILE = 'velmora-test-url-recorder.desktop';

function openerDir(env) {
  return join(env.XDG_DATA_HOME, 'velmora-test-opener');
}

/** Makes the recording handler the desktop's default for RECORDED_SCHEMES in these XDG folders. */
function installUrlRecorder(env) {
  const dir = openerDir(env);
  mkdirSync(dir, { recursive: true });
  const recorder = join(dir, 'record-url');
  // The log path reaches the script as its own folder, so no quoting of paths inside it.
  writeFileSync(recorder, '#!/bin/sh\nprintf \'%s\\n\' "$1" >> "$(dirname "$0")/opened-urls"\n');
  chmodSync(recorder, 0o755);
  const apps = join(env.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(join(apps, RECORDER_DESKTOP_FILE),
    '[Desktop Entry]\nType=Application\nName=Test URL recorder\nNoDisplay=true\n' +
    `Exec="${recorder}" %u\n` +
    `MimeType=${RECORDED_SCHEMES.map((s) => `x-scheme-handler/${s};`).join('')}\n`);
  mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });
  writeFileSync(join(env.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\n' + RECORDED_SCHEMES.map((s) => `x-scheme-handler/${s}=${RECORDER_DESKTOP_FILE}\n`).join(''));
}

/** The addresses handed to the desktop opener in this private environment, in the order recorded. */
export function openedUrls(env) {
  const log = join(openerDir(env), 'opened-urls');
  if (!existsSync(log)) return [];
  return readFileSync(log, 'utf8').split('\n').filter((line) => line !== '');
}

/**
 * A fresh HOME and XDG folders for one program run; removed after the test.
 * Addresses opened through the desktop land in openedUrls(env).
 */
export function privateEnv(t, extra = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'velmora-test-'));
  // Hooks run in the order they were added: a program started later in the
  // test may still write here (its web view's storage) while the folder goes.
  // A folder left in the temporary folder is better than skipping the hooks
  // that end the test's processes, which would hold the test file open.
  t.after(() => {
    try {
      rmSync(dir, { recursive: true, force: true, maxRetries: 5 });
    } catch {}
  });
  const env = {
    ...process.env,
    HOME: join(dir, 'home'),
    XDG_DATA_HOME: join(dir, 'data'),
    XDG_CONFIG_HOME: join(dir, 'config'),
    XDG_CACHE_HOME: join(dir, 'cache'),
    NO_AT_BRIDGE: '1',
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    // The program polls its compiled-in gateway from the moment it starts:
    // https to anywhere but this machine goes to a loopback port that refuses.
    https_proxy: LOOPBACK_DEAD_END,
    HTTPS_PROXY: LOOPBACK_DEAD_END,
    no_proxy: '127.0.0.1,localhost',
    NO_PROXY: '127.0.0.1,localhost',
    ...extra,
  };
  for (const key of ['HOME', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME']) mkdirSync(env[key], { recursive: true });
  installUrlRecorder(env);
  return { dir, env };
}

/**
 * Starts a private desktop session (bus, unlocked gnome-keyring, dunst when
 * DISPLAY is set) for this test and stops it when the test ends. Returns
 * { env: { DBUS_SESSION_BUS_ADDRESS }, dir } — the additions for a program's
 * environment, and the session's folder.
 */
export async function privateSession(t) {
  // The placeholder command reports the session and lives until its standard
  // input closes: at the end of the test, or when this process dies.
  const child = spawn(PRIVATE_SESSION,
    ['sh', '-c', 'printf "%s\\n%s\\n" "$DBUS_SESSION_BUS_ADDRESS" "$PRIVATE_SESSION_DIR"; exec cat >/dev/null'],
    { stdio: ['pipe', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => (stdout += d));
  child.stderr.on('data', (d) => (stderr += d));
  const exit = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  let ended = null;
  exit.then((e) => (ended = e));
  t.after(async () => {
    child.stdin.end();
    await withTimeout(exit, 15000, 'private session shutdown').catch(() => child.kill('SIGKILL'));
  });
  const lines = await waitFor(() => {
    if (ended) throw new Error(`private session ended (${JSON.stringify(ended)}): ${stderr}`);
    const l = stdout.split('\n');
    return l.length > 2 && l;
  }, { timeout: 30000, what: 'private session' });
  return { env: { DBUS_SESSION_BUS_ADDRESS: lines[0] }, dir: lines[1] };
}

/**
 * Feeds JSON lines to a headless runner (velmora-run or its probe) and returns
 * its output lines, raw and parsed, with its exit code and standard error.
 */
export async function runCommands(bin, env, lines, args = []) {
  const child = spawn(bin, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  // A character split between two reads must not become two replacement characters.
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (err += d));
  child.stdin.end(lines.map((l) => (typeof l === 'string' ? l : JSON.stringify(l))).join('\n') + '\n');
  const code = await withTimeout(new Promise((r) => child.on('exit', r)), 60000, bin);
  const raw = out.trim().split('\n').filter(Boolean);
  return { code, raw, err, events: raw.map((l) => JSON.parse(l)) };
}

/**
 * A runner kept open for a conversation: `call(cmd, args)` sends one line and
 * resolves with its answer ({ok} or {err}); `channel(id)` gives the channel
 * messages of a call so far; `close()` ends input and waits for the exit code.
 */
export function openRunner(t, bin, env, args = []) {
  const child = spawn(bin, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
  const waiting = new Map();
  const channels = new Map();
  let stderr = '';
  let nextId = 1;
  child.stderr.on('data', (d) => (stderr += d));
  const exit = new Promise((r) => child.on('exit', r));
  t.after(() => child.exitCode === null && child.kill('SIGKILL'));
  let buffered = '';
  // A character split between two reads must not become two replacement characters.
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => {
    buffered += d;
    for (let i = buffered.indexOf('\n'); i >= 0; i = buffered.indexOf('\n')) {
      const event = JSON.parse(buffered.slice(0, i));
      buffered = buffered.slice(i + 1);
      if ('channel' in event) {
        if (!channels.has(event.id)) channels.set(event.id, []);
        channels.get(event.id).push(event.channel);
      } else {
        waiting.get(event.id)?.(event);
      }
    }
  });
  return {
    call(cmd, args = {}) {
      const id = nextId++;
      const answered = new Promise((resolve) => waiting.set(id, resolve));
      child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
      return withTimeout(answered, 60000, `${cmd} (${stderr.slice(-2000)})`).then((e) => ({ id, ...e }));
    },
    channel: (id) => channels.get(id) ?? [],
    stderr: () => stderr,
    async close() {
      child.stdin.end();
      return withTimeout(exit, 30000, 'runner exit');
    },
  };
}

/**
 * Reads the replies of a probe driven with --serve: collects its output in
 * `proc.stdout`/`proc.stderr` and hands each "PROBE_REPLY {json}" line to the
 * waiter registered under its id in the returned map (then drops the waiter).
 */
export function probeReplies(child, proc) {
  const waiting = new Map();
  let buffered = '';
  child.stdin.on('error', () => {});
  // A character split between two reads must not become two replacement characters.
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => (proc.stderr += d));
  child.stdout.on('data', (d) => {
    proc.stdout += d;
    buffered += d;
    for (let i = buffered.indexOf('\n'); i >= 0; i = buffered.indexOf('\n')) {
      const line = buffered.slice(0, i);
      buffered = buffered.slice(i + 1);
      if (!line.startsWith('PROBE_REPLY ')) continue;
      const reply = JSON.parse(line.slice('PROBE_REPLY '.length));
      waiting.get(reply.id)?.(reply);
      waiting.delete(reply.id);
    }
  });
  return waiting;
}

/** Starts a program; collects its output; kills it when the test ends. */
export function start(bin, args, env) {
  const child = spawn(bin, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const proc = { child, stdout: '', stderr: '', exited: null };
  child.stdout.on('data', (d) => (proc.stdout += d));
  child.stderr.on('data', (d) => (proc.stderr += d));
  proc.exit = new Promise((resolve) => child.on('exit', (code, signal) => resolve((proc.exited = { code, signal }))));
  return proc;
}

export async function waitFor(check, { timeout = 20000, step = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, step));
  }
}

export function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms))),
  ]);
}

/**
 * Runs a script as an async function body in the probe's main window and
 * returns its JSON result. `load` opens another address first; `args` are
 * further options of the probe. The minute's timeout guards against a hang: the
 * shell's windows start slowly on a busy machine.
 */
export async function probe(t, env, script, { load, timeout = 60000, args: extra = [] } = {}) {
  const file = join(env.HOME, `probe-${Date.now()}-${Math.random().toString(16).slice(2)}.js`);
  writeFileSync(file, script);
  const args = ['--eval', file, ...(load ? ['--load', load] : []), ...extra];
  const proc = start(PROBE, args, env);
  t.after(() => proc.exited || proc.child.kill('SIGKILL'));
  const exit = await withTimeout(proc.exit, timeout, `probe (${proc.stderr.slice(-2000)})`);
  const line = proc.stdout.split('\n').find((l) => l.startsWith('PROBE_RESULT ') || l.startsWith('PROBE_ERROR '));
  if (!line || line.startsWith('PROBE_ERROR ')) {
    throw new Error(`probe failed (${JSON.stringify(exit)}): ${line ?? ''}\n${proc.stderr.slice(-3000)}`);
  }
  return JSON.parse(line.slice('PROBE_RESULT '.length));
}

/** A loopback HTTP server recording request paths; `pages` maps path to HTML. */
export async function httpServer(t, pages = {}) {
  const requests = [];
  const server = createServer((req, res) => {
    requests.push(req.url);
    const body = pages[req.url.split('?')[0]] ?? '<!doctype html><title>loopback</title><p>loopback</p>';
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => server.close());
  return { url: `http://127.0.0.1:${server.address().port}`, requests };
}

/** An address on 127.0.0.1 where nothing listens any more. */
export async function closedPortUrl() {
  const srv = createServer();
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${srv.address().port}`;
  await new Promise((r) => srv.close(r));
  return url;
}

/** Whether a process runs: not gone, and not a zombie waiting for whoever inherited it to reap it. */
export function processRunning(pid) {
  const stat = `/proc/${pid}/stat`;
  return existsSync(stat) && !/^\d+ \(.*\) Z /.test(readFileSync(stat, 'utf8'));
}

export function xdotool(...args) {
  return spawnSync('xdotool', args, { encoding: 'utf8' });
}

export { existsSync };
