// Quick capture in the real program: alt+space grabbed on an X server of the
// test's own (so no other program's grab or window is in the way), and the
// capture window's page on the shared display.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { PROBE, privateEnv, start, waitFor, withTimeout, probe } from '../support/harness.mjs';
import { ownDisplay, windowManager, xdotool } from '../support/desktop.mjs';

const X11_GRAB = process.env.VELMORA_X11_GRAB;

const raw = `const inv = (cmd, args = {}) =>
  window.webkit.messageHandlers.velmora.postMessage(JSON.stringify({ cmd, args })).then(JSON.parse);
`;

const captureWindow = (env) => xdotool(env, 'search', '--onlyvisible', '--name', '^Velmora Quick Capture$');

test('when another program holds alt+space, installing the hotkey is refused', async (t) => {
  const { env } = privateEnv(t, { DISPLAY: await ownDisplay(t) });
  const holder = start(X11_GRAB, [], env);
  t.after(() => holder.exited || holder.child.kill());
  await waitFor(() => holder.stdout.includes('grabbed'), { what: 'the other program\'s grab' });

  const result = await probe(t, env, raw + `return await inv('capture_install_global_hotkey');`);
  assert.equal(result.err.kind, 'internal_error');
  assert.equal(result.err.status, 500);
  assert.match(result.err.message, /^cannot register quick capture hotkey: ./);
});

test('alt+space shows the capture window centred near the top of the screen, and hides it again', async (t) => {
  const { env } = privateEnv(t, { DISPLAY: await ownDisplay(t) });
  const file = join(env.HOME, 'install.js');
  // The console installed the hotkey once when it started; these replace it.
  writeFileSync(file, raw + `return [await inv('capture_install_global_hotkey'), await inv('capture_install_global_hotkey')];`);
  const app = start(PROBE, ['--eval', file, '--stay'], env);
  t.after(() => app.exited || app.child.kill('SIGKILL'));
  const line = await waitFor(() => app.stdout.split('\n').find((l) => /^PROBE_(RESULT|ERROR) /.test(l)), { timeout: 30000, what: 'install' });
  assert.equal(line, 'PROBE_RESULT [{"ok":{"ok":true}},{"ok":{"ok":true}}]');

  xdotool(env, 'key', 'alt+space');
  const first = await waitFor(() => captureWindow(env), { what: 'the capture window' });
  const geometry = xdotool(env, 'getwindowgeometry', first);
  assert.match(geometry, /Position: 680,72 /);
  assert.match(geometry, /Geometry: 560x420/);
  const state = spawnSync('xprop', ['-id', first, '_NET_WM_STATE'], { env, encoding: 'utf8' }).stdout;
  assert.match(state, /_NET_WM_STATE_ABOVE/);
  assert.match(state, /_NET_WM_STATE_SKIP_TASKBAR/);

  xdotool(env, 'key', 'alt+space');
  await waitFor(() => captureWindow(env) === '', { what: 'the capture window to hide' });
  xdotool(env, 'key', 'alt+space');
  const again = await waitFor(() => captureWindow(env), { what: 'the capture window again' });
  assert.equal(again, first, 'the same window comes back');
  assert.match(xdotool(env, 'getwindowgeometry', again), /Position: 680,72 /);

  app.child.kill('SIGTERM');
  assert.deepEqual(await withTimeout(app.exit, 10000, 'exit'), { code: 0, signal: null });
});

test('the capture page may call program commands but no facility command', async (t) => {
  const { env } = privateEnv(t);
  const inCapture = raw + `
    return {
      page: location.search,
      version: await inv('plugin:app|version'),
      opener: await inv('plugin:opener|open_url', { url: 'https://example.test/' }),
      echo: await inv('probe_echo', { value: 'from capture' }),
      close: await inv('capture_close'),
    };`;
  const result = await probe(t, env, raw + `
    const shown = await inv('probe_toggle_capture');
    for (let i = 0; i < 200; i++) {
      const state = await inv('probe_eval_in', { label: 'quickcapture', body: 'return document.readyState + " " + location.protocol;' });
      if (state.ok && state.ok.ok === 'complete app:') break;
      await new Promise((r) => setTimeout(r, 50));
    }
    const inside = await inv('probe_eval_in', { label: 'quickcapture', body: ${JSON.stringify(inCapture)} });
    // Closed from its page, the window is hidden: the next press shows it.
    const next = await inv('probe_toggle_capture');
    return { shown, inside, next };`);
  assert.deepEqual(result.shown, { ok: true });
  assert.deepEqual(result.inside.ok, {
    ok: {
      page: '?window=capture',
      version: { err: 'Command plugin:app|version not allowed by ACL' },
      opener: { err: 'Command plugin:opener|open_url not allowed by ACL' },
      echo: { ok: 'from capture' },
      close: { ok: { ok: true } },
    },
  });
  assert.deepEqual(result.next, { ok: true });
});

test('under a window manager, alt+space shows the capture view with the composer focused, and Escape hides it', async (t) => {
  const { env } = privateEnv(t, { DISPLAY: await ownDisplay(t) });
  await windowManager(t, env);

  const file = join(env.HOME, 'focus.js');
  // The console installs the hotkey as it starts; installing it again here
  // tells when it is in place. Then the capture page is watched until its
  // composer has the focus of a focused document.
  writeFileSync(file, raw + `
    const installed = await inv('capture_install_global_hotkey');
    await inv('probe_say', { text: 'ready ' + JSON.stringify(installed) });
    const look = 'return [document.visibilityState, document.hasFocus(), document.activeElement && document.activeElement.getAttribute("aria-label")];';
    for (let i = 0; i < 600; i++) {
      const seen = await inv('probe_eval_in', { label: 'quickcapture', body: look });
      if (seen.ok && seen.ok.ok && seen.ok.ok.join() === 'visible,true,Quick capture prompt') {
        await inv('probe_say', { text: 'focused' });
        break;
      }
      await new Promise((r) => setTimeout(r, 50));
    }
    return true;`);
  const app = start(PROBE, ['--eval', file, '--stay'], env);
  t.after(() => app.exited || app.child.kill('SIGKILL'));
  const ready = await waitFor(() => app.stdout.split('\n').find((l) => l.startsWith('PROBE_SAY ready')), { timeout: 30000, what: 'the console' });
  assert.equal(ready, 'PROBE_SAY ready {"ok":{"ok":true}}');

  xdotool(env, 'key', 'alt+space');
  const shown = await waitFor(() => captureWindow(env), { what: 'the capture window' });
  await waitFor(() => app.stdout.includes('PROBE_SAY focused'), { timeout: 30000, what: 'the composer to have the focus' });
  assert.equal(xdotool(env, 'getactivewindow'), shown);

  xdotool(env, 'key', 'Escape');
  await waitFor(() => captureWindow(env) === '', { what: 'Escape to hide the capture window' });
  app.child.kill('SIGTERM');
  assert.deepEqual(await withTimeout(app.exit, 10000, 'exit'), { code: 0, signal: null });
});
