// The real program in a real WebKitGTK window under Xvfb.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import {
  BIN, PROBE, X11_CLOSE, privateEnv, start, waitFor, withTimeout, probe, httpServer, xdotool,
} from '../support/harness.mjs';

const raw = `const inv = (cmd, args = {}) =>
  window.webkit.messageHandlers.velmora.postMessage(JSON.stringify({ cmd, args })).then(JSON.parse);
`;

test('the app starts, writes the smoke marker with digits only, and exits 0 on SIGTERM', async (t) => {
  const { env, dir } = privateEnv(t);
  const marker = join(dir, 'marker');
  const app = start(BIN, [], { ...env, VELMORA_SMOKE_MARKER: marker });
  t.after(() => app.exited || app.child.kill('SIGKILL'));
  const content = await waitFor(() => existsSync(marker) && readFileSync(marker, 'utf8'), { what: 'marker file' });
  assert.match(content, /^\d+$/);
  assert.ok(Math.abs(Number(content) - Date.now()) < 60000);
  app.child.kill('SIGTERM');
  const exit = await withTimeout(app.exit, 10000, 'exit');
  assert.deepEqual(exit, { code: 0, signal: null });
});

test('the bridge: program commands, ACL, facilities and argument errors', async (t) => {
  const { env } = privateEnv(t);
  const result = await probe(t, env, raw + `
    return {
      version: await inv('plugin:app|version'),
      exit: await inv('plugin:process|exit'),
      sqlClose: await inv('plugin:sql|close', { db: 'x' }),
      shortcut: await inv('plugin:global-shortcut|register', { shortcut: 'alt+space' }),
      sqlLoad: await inv('plugin:sql|load', { db: 'sqlite:velmora-desktop.db' }),
      wrongCase: await inv('Smoke_ready'),
      echo: await inv('probe_echo', { value: { nested: [1, 'é', null] } }),
      syncEcho: await inv('probe_sync_echo', { value: 7 }),
      missing: await inv('probe_echo', {}),
      shown: document.querySelector('[data-testid=version]')?.textContent,
      title: document.title,
    };`);
  assert.deepEqual(result.version, { ok: '0.3.5' });
  assert.deepEqual(result.exit, { err: 'Command plugin:process|exit not allowed by ACL' });
  assert.deepEqual(result.sqlClose, { err: 'Command plugin:sql|close not allowed by ACL' });
  assert.deepEqual(result.shortcut, { err: 'Command plugin:global-shortcut|register not allowed by ACL' });
  assert.deepEqual(result.sqlLoad, { err: 'Command plugin:sql|load not found' });
  assert.deepEqual(result.wrongCase, { err: 'Command Smoke_ready not found' });
  assert.deepEqual(result.echo, { ok: { nested: [1, 'é', null] } });
  assert.deepEqual(result.syncEcho, { ok: 7 });
  assert.match(result.missing.err, /`value`.*`probe_echo`/);
  assert.equal(result.shown, 'v0.3.5');
  assert.equal(result.title, 'Velmora Desktop');
});

test('channel messages reach the page in order, then the end marker', async (t) => {
  const { env } = privateEnv(t);
  const result = await probe(t, env, raw + `
    const got = [];
    window.__velmoraIpc = { push(id, delivery) { got.push([id, delivery]); } };
    const reply = await inv('probe_channel', { channel: '__CHANNEL__:77', count: 200 });
    for (let i = 0; i < 100 && got.length < 201; i++) await new Promise((r) => setTimeout(r, 20));
    return { reply, got };`);
  assert.deepEqual(result.reply, { ok: 200 });
  assert.equal(result.got.length, 201);
  result.got.slice(0, 200).forEach(([id, d], i) => assert.deepEqual([id, d], [77, { index: i, message: { n: i } }]));
  assert.deepEqual(result.got[200], [77, { index: 200, end: true }]);
});

test('a page at another origin cannot invoke', async (t) => {
  const { env, dir } = privateEnv(t);
  const marker = join(dir, 'marker');
  const server = await httpServer(t);
  const result = await probe(t, { ...env, VELMORA_SMOKE_MARKER: marker }, raw + `
    return { href: location.href, smoke: await inv('smoke_ready'), version: await inv('plugin:app|version') };`,
  { load: server.url + '/foreign' });
  assert.equal(result.href, server.url + '/foreign');
  assert.deepEqual(result.smoke, { err: 'Command smoke_ready not allowed from this page' });
  assert.deepEqual(result.version, { err: 'Command plugin:app|version not allowed from this page' });
  assert.equal(existsSync(marker), false);
});

test('navigation and frames to other origins are refused', async (t) => {
  const { env } = privateEnv(t);
  const server = await httpServer(t);
  const result = await probe(t, env, `
    const frame = document.createElement('iframe');
    frame.src = '${server.url}/frame';
    document.body.appendChild(frame);
    location.href = '${server.url}/navigate';
    await new Promise((r) => setTimeout(r, 1500));
    return location.href;`);
  assert.equal(result, 'app://localhost/index.html');
  assert.deepEqual(server.requests, []);
});

test('links that open a new window go to the desktop opener, only for web, mail and phone', async (t) => {
  const { env, dir } = privateEnv(t);
  const opened = join(dir, 'opened.txt');
  const recorder = join(dir, 'record-url');
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(recorder, 0o755);
  mkdirSync(join(env.XDG_DATA_HOME, 'applications'), { recursive: true });
  writeFileSync(join(env.XDG_DATA_HOME, 'applications', 'velmora-test-opener.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test opener\nExec=${recorder} %u\n` +
    'MimeType=x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/file;\n');
  writeFileSync(join(env.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=velmora-test-opener.desktop\n' +
    'x-scheme-handler/mailto=velmora-test-opener.desktop\nx-scheme-handler/file=velmora-test-opener.desktop\n');

  const result = await probe(t, env, `
    const click = (href, init = {}, target = '_blank', handled = false) => {
      const a = document.createElement('a');
      a.href = href; if (target) a.target = target; a.textContent = href;
      if (handled) a.addEventListener('click', (e) => e.preventDefault());
      document.body.appendChild(a);
      a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init }));
    };
    click('https://example.test/page?q=1');
    click('mailto:someone@example.test', { ctrlKey: true }, '');
    click('file:///etc/hostname');
    click('https://example.test/handled-by-page', {}, '_blank', true);
    await new Promise((r) => setTimeout(r, 1500));
    return location.href;`);
  assert.equal(result, 'app://localhost/index.html');
  const lines = await waitFor(() => existsSync(opened) && readFileSync(opened, 'utf8').trim().split('\n').length >= 2
    && readFileSync(opened, 'utf8').trim().split('\n'), { what: 'opener' });
  assert.deepEqual(lines.sort(), ['https://example.test/page?q=1', 'mailto:someone@example.test']);
});

test('closing the main window hides it and the process stays up', async (t) => {
  const { env, dir } = privateEnv(t);
  const marker = join(dir, 'marker');
  const app = start(BIN, [], { ...env, VELMORA_SMOKE_MARKER: marker });
  t.after(() => app.exited || app.child.kill('SIGKILL'));
  await waitFor(() => existsSync(marker), { what: 'marker file' });
  const found = await waitFor(() => {
    const r = xdotool('search', '--onlyvisible', '--pid', String(app.child.pid), '--name', '^Velmora Desktop$');
    return r.status === 0 && r.stdout.trim().split('\n')[0];
  }, { what: 'visible main window' });
  const size = xdotool('getwindowgeometry', found).stdout;
  assert.match(size, /Geometry: 1280x800/);

  assert.equal(spawnSync(X11_CLOSE, [found]).status, 0);
  await waitFor(() => xdotool('search', '--onlyvisible', '--pid', String(app.child.pid), '--name', '^Velmora Desktop$').status !== 0,
    { what: 'hidden main window' });
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(app.exited, null, 'the process keeps running');
  app.child.kill('SIGTERM');
  assert.deepEqual(await withTimeout(app.exit, 10000, 'exit'), { code: 0, signal: null });
});

test('an exit request ends the process with its code after the exit events', async (t) => {
  const { env } = privateEnv(t);
  const file = join(env.HOME, 'exit.js');
  writeFileSync(file, raw + `inv('probe_exit', { code: 7 }); return 'asked';`);
  const app = start(PROBE, ['--eval', file, '--stay'], env);
  t.after(() => app.exited || app.child.kill('SIGKILL'));
  const exit = await withTimeout(app.exit, 20000, 'exit');
  assert.deepEqual(exit, { code: 7, signal: null });
  const events = app.stdout.split('\n').filter((l) => l.startsWith('PROBE_EVENT ')).map((l) => l.slice(12));
  assert.deepEqual(events, ['ready', 'exit_requested', 'exit']);
});

test('a start-up failure ends with status 101 before any window shows', async (t) => {
  const { env, dir } = privateEnv(t);
  const marker = join(dir, 'marker');
  const noDisplay = { ...env, DISPLAY: '', VELMORA_SMOKE_MARKER: marker };
  delete noDisplay.WAYLAND_DISPLAY;
  const app = start(BIN, [], noDisplay);
  const exit = await withTimeout(app.exit, 15000, 'exit');
  assert.deepEqual(exit, { code: 101, signal: null });
  assert.match(app.stderr, /error while building the application: cannot open the display\n/);
  assert.equal(existsSync(marker), false);
});

test('local storage survives a restart', async (t) => {
  const { env } = privateEnv(t);
  await probe(t, env, `localStorage.setItem('velmora.appearance.density', 'roomy'); return true;`);
  const kept = await probe(t, env, `return localStorage.getItem('velmora.appearance.density');`);
  assert.equal(kept, 'roomy');
});
