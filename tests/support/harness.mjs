// Helpers for tests that drive the real program: private folders, spawning,
// waiting, and a loopback HTTP server.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, existsSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const BIN = process.env.VELMORA_BIN;
export const PROBE = process.env.VELMORA_PROBE;
export const RUNNER = process.env.VELMORA_RUN;
export const X11_CLOSE = process.env.VELMORA_X11_CLOSE;
export const WEB_DIST = process.env.VELMORA_WEB_DIST;

/** A fresh HOME and XDG folders for one program run; removed after the test. */
export function privateEnv(t, extra = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'velmora-test-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const env = {
    ...process.env,
    HOME: join(dir, 'home'),
    XDG_DATA_HOME: join(dir, 'data'),
    XDG_CONFIG_HOME: join(dir, 'config'),
    XDG_CACHE_HOME: join(dir, 'cache'),
    NO_AT_BRIDGE: '1',
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    ...extra,
  };
  for (const key of ['HOME', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME']) mkdirSync(env[key], { recursive: true });
  return { dir, env };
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
 * returns its JSON result. `load` opens another address first.
 */
export async function probe(t, env, script, { load, timeout = 30000 } = {}) {
  const file = join(env.HOME, `probe-${Date.now()}-${Math.random().toString(16).slice(2)}.js`);
  writeFileSync(file, script);
  const args = ['--eval', file, ...(load ? ['--load', load] : [])];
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

export function xdotool(...args) {
  return spawnSync('xdotool', args, { encoding: 'utf8' });
}

export { existsSync };
