// The end-to-end build of the program, started and driven as a test needs it.
//
// That build knows its default gateway and its chat service by heart: fixed
// ports on 127.0.0.1 (tests/e2e/settings.cmake.in). The peers a test runs
// listen on ephemeral ports, as everywhere else; for the length of one test
// the harness holds the fixed ports and forwards each connection to the
// test's peer (`routes.gateway.forwardTo(url)`), or cuts it when none is set,
// which the program sees as a peer that is down. Binding the fixed ports is
// also what makes tests take turns at them, even tests of another checkout
// on the same machine: a test waits while another holds them.
//
//   e2eTest('name', async (t) => {
//     const app = await startConsole(t, { gateway: fake.url });
//     await app.ready();
//     const value = await app.eval('return document.title;');
//   });
//
// A failing e2eTest shows a screenshot of the display and the program's
// standard error.
import { test } from 'node:test';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { createServer, connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { privateEnv, privateSession, probeReplies, waitFor, withTimeout } from '../support/harness.mjs';

export const E2E_BUILD_DIR = process.env.VELMORA_E2E_BUILD_DIR;
export const E2E_PROBE = process.env.VELMORA_E2E_PROBE;
export const E2E_RUN = process.env.VELMORA_E2E_RUN;

/** How long a test waits for another to give the fixed ports back. */
const PORT_WAIT_MS = 10 * 60 * 1000;

/** The addresses compiled into the end-to-end build, as its console was given them. */
export function builtUrls() {
  const settings = JSON.parse(readFileSync(join(E2E_BUILD_DIR, 'generated', 'web-build-settings.json'), 'utf8'));
  return { gateway: settings.VELMORA_DEFAULT_GATEWAY_URL, chat: settings.VELMORA_CHAT_URL };
}

function listen(server, port) {
  return new Promise((resolve, reject) => {
    const failed = (error) => {
      server.off('listening', listening);
      if (error.code === 'EADDRINUSE') resolve(false);
      else reject(error);
    };
    const listening = () => {
      server.off('error', failed);
      resolve(true);
    };
    server.once('error', failed);
    server.once('listening', listening);
    server.listen({ port, host: '127.0.0.1', exclusive: true });
  });
}

/**
 * Holds the loopback port of `url` until the test ends, forwarding each
 * connection to the address given to `forwardTo` (cut while there is none).
 */
export async function holdRoute(t, url) {
  const { port } = new URL(url);
  let target = null;
  const sockets = new Set();
  const track = (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => socket.destroy());
  };
  const server = createServer((client) => {
    track(client);
    if (!target) return client.destroy();
    const upstream = connect(Number(target.port), target.hostname);
    track(upstream);
    client.pipe(upstream);
    upstream.pipe(client);
    client.on('close', () => upstream.destroy());
    upstream.on('close', () => client.destroy());
  });
  await waitFor(() => listen(server, Number(port)), {
    timeout: PORT_WAIT_MS,
    step: 250,
    what: `127.0.0.1:${port} to be free (another end-to-end test, or another program, holds it; ` +
      'VELMORA_E2E_GATEWAY_PORT and VELMORA_E2E_CHAT_PORT choose other ports)',
  });
  t.after(() => new Promise((resolve) => {
    for (const socket of sockets) socket.destroy();
    server.close(() => resolve());
  }));
  return {
    url,
    /**
     * Sends connections to `peer` (an http://127.0.0.1:<port> address) from
     * now on; null cuts them. Open connections are cut, so that a program
     * keeping one alive meets the change at its next request.
     */
    forwardTo(peer) {
      target = peer ? new URL(peer) : null;
      for (const socket of sockets) socket.destroy();
    },
  };
}

// The programs each test started, for the report of a failure.
const started = new WeakMap();

/**
 * Starts the end-to-end build's probe in private HOME and XDG folders and a
 * session bus of its own (gnome-keyring, dunst), after taking the fixed
 * ports. `gateway` and `chat` are the peers to forward them to (none: cut);
 * `args` are further probe options; `prepare({ env, dir })` may put files in
 * the private folders before the program starts.
 */
export async function startConsole(t, { gateway = null, chat = null, args = [], env: extra = {}, prepare = null } = {}) {
  const urls = builtUrls();
  const routes = { gateway: await holdRoute(t, urls.gateway), chat: await holdRoute(t, urls.chat) };
  routes.gateway.forwardTo(gateway);
  routes.chat.forwardTo(chat);
  const { env, dir } = privateEnv(t, extra);
  await prepare?.({ env, dir });
  const session = await privateSession(t);
  const child = spawn(E2E_PROBE, ['--serve', ...args], { env: { ...env, ...session.env }, stdio: ['pipe', 'pipe', 'pipe'] });
  const app = { child, env: { ...env, ...session.env }, dir, routes, urls, stdout: '', stderr: '', exited: null };
  app.exit = new Promise((resolve) => child.on('exit', (code, signal) => resolve((app.exited = { code, signal }))));
  if (!started.has(t)) started.set(t, []);
  started.get(t).push(app);
  t.after(async () => {
    if (app.exited) return;
    child.stdin.end();
    await withTimeout(app.exit, 15000, 'the probe to exit').catch(() => child.kill('SIGKILL'));
  });

  const waiting = probeReplies(child, app);
  let nextId = 1;

  /** Runs `body` as an async function in `window`; its result, or an error with the page's text. */
  app.eval = async (body, { window = 'main', timeout = 30000 } = {}) => {
    if (app.exited) throw new Error(`the program has ended (${JSON.stringify(app.exited)})`);
    const id = nextId++;
    const answered = new Promise((resolve) => waiting.set(id, resolve));
    child.stdin.write(JSON.stringify({ id, window, body }) + '\n');
    const reply = await withTimeout(Promise.race([answered, app.exit.then((e) => ({ err: `the program ended: ${JSON.stringify(e)}` }))]),
      timeout, `a script in ${window}`);
    if ('err' in reply) throw new Error(`script in ${window} failed: ${reply.err}`);
    return reply.ok;
  };
  /** Calls a command as the console's page does; its { ok } or { err } envelope. */
  app.invoke = (cmd, args = {}, options) => app.eval(
    `return JSON.parse(await window.webkit.messageHandlers.velmora.postMessage(${JSON.stringify(JSON.stringify({ cmd, args }))}));`,
    options);
  /** Waits until the console's page has loaded in the main window and its bridge is there. */
  app.ready = () => waitFor(async () => {
    const state = await app.eval(
      "return { href: location.href, state: document.readyState, bridge: !!window.__velmoraIpc };").catch(() => null);
    return state && state.href.startsWith('app://') && state.state === 'complete' && state.bridge && state;
  }, { timeout: 60000, step: 100, what: 'the console to load' });
  return app;
}

/** A picture of the whole display, or why there is none. */
function screenshot(name) {
  const folder = process.env.VELMORA_SCREENSHOTS ?? join(tmpdir(), 'velmora-screenshots');
  mkdirSync(folder, { recursive: true });
  const file = join(folder, `e2e-${name.replace(/[^a-z0-9]+/gi, '-').toLowerCase()}-${Date.now()}.png`);
  const shot = spawnSync('import', ['-window', 'root', file], { encoding: 'utf8', timeout: 20000 });
  return shot.status === 0 ? file : `none (import: ${shot.error?.message ?? shot.stderr.trim()})`;
}

/** A test of the end-to-end build; a failure reports a screenshot and each program's standard error. */
export function e2eTest(name, fn, options = {}) {
  return test(name, options, async (t) => {
    try {
      await fn(t);
    } catch (error) {
      const apps = started.get(t) ?? [];
      const report = [`screenshot: ${screenshot(name)}`,
        ...apps.map((app, i) => `program ${i + 1} (${JSON.stringify(app.exited ?? 'running')}) standard error:\n` +
          app.stderr.slice(-6000))];
      if (error instanceof Error) error.message += `\n${report.join('\n')}`;
      throw error;
    }
  });
}
