// The desktop around the real program, for tests that need more than a bare
// X server: an X server of the test's own, a window manager, xdotool, and a
// tray host (tests/gui/fake_sni_watcher.cpp) reading and clicking the tray
// menu over dbusmenu as a panel would.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { start, waitFor } from './harness.mjs';

export const SNI_WATCHER = process.env.VELMORA_SNI_WATCHER;

/**
 * Starts an X server with one 1920 x 1080 screen for this test; gives its
 * DISPLAY. It never resets: a reset, when the last client leaves, hangs up on
 * whoever connects meanwhile.
 */
export async function ownDisplay(t) {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let text = '';
  server.stdio[3].on('data', (d) => (text += d));
  t.after(() => server.kill());
  const number = await waitFor(() => text.includes('\n') && text.trim(), { what: 'Xvfb display number' });
  return `:${number}`;
}

export function xdotool(env, ...args) {
  return spawnSync('xdotool', args, { env, encoding: 'utf8' }).stdout.trim();
}

/**
 * Runs openbox on env's DISPLAY until the test ends: without a window manager,
 * focus and stacking requests do nothing. Its own key bindings are left out:
 * its defaults hold alt+space for a menu. Returns once openbox has taken the
 * windows already mapped and runs its event loop: a request that reaches it
 * while it starts (a window mapped, shown again) waits unanswered until some
 * later event arrives. It runs its start-up command just before that loop.
 */
export async function windowManager(t, env) {
  const rc = join(env.HOME, 'openbox-rc.xml');
  writeFileSync(rc, '<?xml version="1.0"?>\n<openbox_config xmlns="http://openbox.org/3.4/rc">' +
    '<focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus><keyboard/><mouse/></openbox_config>\n');
  const started = join(env.HOME, 'openbox-started');
  const manager = start('openbox', ['--sm-disable', '--config-file', rc, '--startup', `touch '${started}'`], env);
  t.after(() => manager.exited || manager.child.kill());
  await waitFor(() => existsSync(started), { what: 'the window manager' });
  return manager;
}

function gdbus(env, ...args) {
  const r = spawnSync('gdbus', ['call', '--session', ...args], { env, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`gdbus ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

/**
 * Starts a tray host's watcher on env's session bus and waits for the
 * program's icon to register with it. Gives the icon's `property(name)`, the
 * menu's `layout()` (label, or "-" for a separator; enabled; id), `entry(label)`
 * and `click(label)`, which sends the entry's dbusmenu "clicked" event.
 */
export async function trayHost(t, env) {
  const watcher = start(SNI_WATCHER, [], env);
  t.after(() => watcher.exited || watcher.child.kill('SIGKILL'));
  const [, name, path] = await waitFor(() => watcher.stdout.match(/^ITEM (\S+) (\S+)$/m), { what: 'the icon registration' });
  const property = (p) => gdbus(env, '--dest', name, '--object-path', path, '--method',
    'org.freedesktop.DBus.Properties.Get', "'org.kde.StatusNotifierItem'", `'${p}'`);
  const menuPath = property('Menu').match(/objectpath '([^']+)'/)[1];
  const layout = () => {
    const out = gdbus(env, '--dest', name, '--object-path', menuPath, '--method', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '[]');
    return [...out.matchAll(/<\((\d+), \{([^}]*)\}, @av \[\]\)>/g)].map(([, id, props]) => ({
      id: Number(id),
      label: /'type': <'separator'>/.test(props) ? '-' : props.match(/'label': <'([^']*)'>/)?.[1],
      enabled: !/'enabled': <false>/.test(props),
    }));
  };
  const entry = (label) => layout().find((e) => e.label === label);
  const click = (label) => {
    const e = entry(label);
    assert.ok(e, `no entry ${label} in ${JSON.stringify(layout())}`);
    gdbus(env, '--dest', name, '--object-path', menuPath, '--method', 'com.canonical.dbusmenu.Event', '--', String(e.id), "'clicked'", '<0>', '0');
  };
  return { watcher, property, layout, entry, click };
}
