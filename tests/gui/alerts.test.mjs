// Alerts in the real program: the provider daemon crashes, then a restart
// reaches ready; the desktop's notification server (dunst in a private
// session, which reads body markup) is asked twice, with the daemon's output
// escaped in the body, and tray_recent_alerts keeps the raw texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { PROBE, closedPortUrl, privateEnv, privateSession, start, waitFor, withTimeout } from '../support/harness.mjs';

/** The Notify calls on the session bus, as dbus-monitor prints them. */
async function notifyCalls(t, env) {
  const monitor = spawn('dbus-monitor', ['--session',
    "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"],
  { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const log = { text: '' };
  monitor.stdout.on('data', (d) => (log.text += d));
  t.after(() => monitor.kill());
  // It loses its own name once it has become a monitor; only then does it see every call.
  await waitFor(() => log.text.includes('member=NameLost'), { what: 'dbus-monitor' });
  return () => log.text.split('method call ').filter((call) => call.includes('member=Notify'));
}

test('a crash and the recovery after a restart each notify, and the history keeps them', async (t) => {
  const session = await privateSession(t);
  const { env, dir } = privateEnv(t, session.env);
  const calls = await notifyCalls(t, env);
  const started = Date.now();
  const crash = join(dir, 'crash.sh');
  writeFileSync(crash, "printf '%s\\n' 'disk <b>full</b> & gone'\nexit 3\n");
  const ready = join(dir, 'ready.sh');
  writeFileSync(ready, "echo 'handshake accepted by gateway'\nexec sleep 60\n");

  // The program stays up until the notifications have been read: a record
  // enters the history just before its notification is sent.
  const file = join(dir, 'alerts.js');
  writeFileSync(file, `
    const send = (cmd, args = {}) => window.webkit.messageHandlers.velmora.postMessage(JSON.stringify({ cmd, args }));
    const inv = async (cmd, args) => JSON.parse(await send(cmd, args));
    const alerts = async (n) => {
      for (let i = 0; i < 400; i++) {
        const reply = await inv('tray_recent_alerts');
        if (reply.ok.alerts.length >= n) return;
        await new Promise((r) => setTimeout(r, 50));
      }
      throw new Error('no alert ' + n);
    };
    const before = await send('tray_recent_alerts');
    await inv('probe_start_daemon', { script: ${JSON.stringify(crash)} });
    await alerts(1);
    await inv('probe_start_daemon', { script: ${JSON.stringify(ready)} });
    await alerts(2);
    return { before, after: await send('tray_recent_alerts') };
  `);
  const app = start(PROBE, ['--eval', file, '--stay', '--gateway', await closedPortUrl()], env);
  t.after(() => app.exited || app.child.kill('SIGKILL'));
  const line = await waitFor(() => app.stdout.split('\n').find((l) => /^PROBE_(RESULT|ERROR) /.test(l)),
    { timeout: 30000, what: 'the alerts' });
  assert.match(line, /^PROBE_RESULT /, app.stderr);
  const result = JSON.parse(line.slice('PROBE_RESULT '.length));

  assert.equal(result.before, '{"ok":{"alerts":[]}}');
  const { alerts } = JSON.parse(result.after).ok;
  assert.deepEqual(alerts.map(({ ts, ...texts }) => texts), [
    { title: 'Node crashed', body: 'Node process exited (code 3)\ndisk <b>full</b> & gone', rule: 'node-crashed' },
    { title: 'Node back online', body: 'Node reached Ready \u2014 serving the network again.', rule: 'node-recovered' },
  ]);
  for (const alert of alerts) {
    assert.deepEqual(Object.keys(alert), ['ts', 'title', 'body', 'rule']);
    assert.ok(alert.ts >= started && alert.ts <= Date.now(), String(alert.ts));
  }

  const shown = await waitFor(() => calls().length >= 2 && calls(), { what: 'two Notify calls' });
  assert.equal(shown.length, 2);
  assert.ok(shown[0].includes('string "Node crashed"\n'), shown[0]);
  assert.ok(shown[0].includes('string "Node process exited (code 3)\ndisk &lt;b&gt;full&lt;/b&gt; &amp; gone"\n'), shown[0]);
  assert.ok(shown[1].includes('string "Node back online"\n'), shown[1]);
  assert.ok(shown[1].includes('string "Node reached Ready \u2014 serving the network again."\n'), shown[1]);

  app.child.kill('SIGTERM');
  assert.deepEqual(await withTimeout(app.exit, 20000, 'exit'), { code: 0, signal: null });
});
