// The isolation helpers themselves: private sessions are separate and
// complete, and the private environment records opened addresses instead of
// opening them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { connect } from 'node:net';
import { privateEnv, privateSession, openedUrls, waitFor } from './harness.mjs';
import { ownDisplay } from './desktop.mjs';

function run(cmd, args, env, input) {
  return spawnSync(cmd, args, { env, input, encoding: 'utf8', timeout: 20000 });
}

const lookup = (env) => run('secret-tool', ['lookup', 'service', 'velmora-desktop', 'username', 'node-key'], env);

test('two private sessions have keyrings of their own', async (t) => {
  const { env } = privateEnv(t);
  const [a, b] = await Promise.all([privateSession(t), privateSession(t)]);
  const envA = { ...env, ...a.env };
  const envB = { ...env, ...b.env };
  assert.notEqual(a.env.DBUS_SESSION_BUS_ADDRESS, b.env.DBUS_SESSION_BUS_ADDRESS);

  const stored = run('secret-tool', ['store', '--label=test', 'service', 'velmora-desktop', 'username', 'node-key'],
    envA, 'only in session A');
  assert.equal(stored.status, 0, stored.stderr);
  assert.equal(lookup(envA).stdout, 'only in session A');
  const other = lookup(envB);
  assert.notEqual(other.status, 0);
  assert.equal(other.stdout, '');
});

test('a private session ends with its test and leaves nothing behind', async (t) => {
  let dir;
  await t.test('session', async (t2) => {
    ({ dir } = await privateSession(t2));
    assert.ok(existsSync(dir));
  });
  assert.equal(existsSync(dir), false);
});

test('a private session has a notification server when there is a display', { skip: !process.env.DISPLAY }, async (t) => {
  const { env } = privateEnv(t);
  const session = await privateSession(t);
  const e = { ...env, ...session.env };
  const shown = run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.Notifications',
    '--object-path', '/org/freedesktop/Notifications', '--method', 'org.freedesktop.Notifications.Notify',
    'velmora-test', '0', '', 'Summary', 'Body', '[]', '{}', '5000'], e);
  assert.equal(shown.status, 0, shown.stderr);
  const info = run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.Notifications',
    '--object-path', '/org/freedesktop/Notifications', '--method', 'org.freedesktop.Notifications.GetServerInformation'], e);
  assert.match(info.stdout, /'dunst'/);
  await waitFor(() => run('dunstctl', ['count', 'displayed'], e).stdout.trim() === '1', { what: 'shown notification' });
});

/** Opens a connection to an X server and says whether it accepted the client or hung up. */
function xHello(display) {
  return new Promise((resolve) => {
    const socket = connect(`/tmp/.X11-unix/X${display.slice(1)}`);
    // Little-endian setup request for protocol 11.0, without authorisation.
    socket.on('connect', () => socket.write(Buffer.from([0x6c, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0])));
    socket.once('data', (d) => {
      socket.destroy();
      resolve(d[0] === 1 ? 'accepted' : 'refused');
    });
    socket.on('end', () => resolve('hung up'));
    socket.on('error', (e) => resolve(`hung up (${e.code})`));
  });
}

test('a test display takes every client while its only one comes and goes', async (t) => {
  // An X server resets when its last client leaves, and hangs up on whoever
  // connects meanwhile: a notification server starting then found no display.
  const display = await ownDisplay(t);
  const answers = [];
  let churning = true;
  const churn = (async () => {
    while (churning) await xHello(display);
  })();
  for (let i = 0; i < 300; i += 1) answers.push(await xHello(display));
  churning = false;
  await churn;
  assert.deepEqual([...new Set(answers)], ['accepted']);
});

test('addresses opened through the desktop are recorded, not opened', async (t) => {
  const { env } = privateEnv(t);
  const urls = ['https://example.test/page?q=1&r=2', 'http://127.0.0.1:9/x', 'mailto:someone@example.test',
    'tel:+15550100'];
  for (const url of urls) {
    const opened = run('gio', ['open', url], env);
    assert.equal(opened.status, 0, opened.stderr);
  }
  // The handler runs detached from `gio open`, so the lines may come late and in any order.
  await waitFor(() => openedUrls(env).length >= urls.length, { what: 'recorded addresses' });
  assert.deepEqual(openedUrls(env).sort(), [...urls].sort());
  assert.deepEqual(openedUrls(privateEnv(t).env), []);
});
