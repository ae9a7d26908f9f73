// The console in the real WebKitGTK window under Xvfb.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { PROBE, X11_CLOSE, privateEnv, start, waitFor, withTimeout, xdotool } from '../support/harness.mjs';

// Every poll of the console skips its ticks while the document is hidden and
// catches up when it turns visible: the window hidden to the tray must read as
// a hidden document, and showing it again as a visible one.
test('hiding the main window makes the document hidden, and showing it visible again', async (t) => {
  const { env } = privateEnv(t);
  const file = join(env.HOME, 'visibility.js');
  writeFileSync(file, `
    const inv = (cmd, args = {}) =>
      window.webkit.messageHandlers.velmora.postMessage(JSON.stringify({ cmd, args })).then(JSON.parse);
    const until = async (check) => {
      for (let i = 0; i < 300 && !check(); i++) await new Promise((r) => setTimeout(r, 50));
      return check();
    };
    const events = [];
    document.addEventListener('visibilitychange', () => events.push(document.visibilityState));
    const atStart = document.visibilityState;
    await inv('probe_say', { text: 'watching' });
    // The state can read as changed a moment before its event is dispatched.
    await until(() => document.hidden && events.includes('hidden'));
    const whileHidden = document.visibilityState;
    await inv('probe_show_window', { label: 'main' });
    await until(() => !document.hidden && events.includes('visible'));
    return { atStart, whileHidden, afterShow: document.visibilityState, events };`);
  const app = start(PROBE, ['--eval', file, '--stay'], env);
  t.after(() => app.exited || app.child.kill('SIGKILL'));

  await waitFor(() => app.stdout.includes('PROBE_SAY watching'), { timeout: 30000, what: 'the page to watch' });
  const window = await waitFor(() => {
    const r = xdotool('search', '--all', '--onlyvisible', '--pid', String(app.child.pid), '--name', '^Velmora Desktop$');
    return r.status === 0 && r.stdout.trim().split('\n')[0];
  }, { what: 'visible main window' });
  assert.equal(spawnSync(X11_CLOSE, [window]).status, 0);

  const line = await waitFor(() => app.stdout.split('\n').find((l) => /^PROBE_(RESULT|ERROR) /.test(l)), {
    timeout: 40000,
    what: 'the page\'s report',
  });
  assert.deepEqual(JSON.parse(line.replace(/^PROBE_RESULT /, '')), {
    atStart: 'visible',
    whileHidden: 'hidden',
    afterShow: 'visible',
    events: ['hidden', 'visible'],
  });
  app.child.kill('SIGTERM');
  assert.deepEqual(await withTimeout(app.exit, 10000, 'exit'), { code: 0, signal: null });
});
