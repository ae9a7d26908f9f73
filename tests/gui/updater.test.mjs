// The console's road to an update in the real window: the updater and process
// facility commands against a loopback HTTPS update host, replacing and
// restarting a script that stands in for the installed program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { PROBE, privateEnv, probe, probeReplies, processRunning, start, waitFor, withTimeout } from '../support/harness.mjs';
import { scriptPackage, updateFixture } from '../support/update_host.mjs';

const inv = `const inv = (cmd, args = {}) =>
  window.webkit.messageHandlers.velmora.postMessage(JSON.stringify({ cmd, args })).then(JSON.parse);
`;

// The facilities are driven from the capture page in the main window: the
// console's own update prompt would check the same host on its timer.
const QUIET_PAGE = 'app://localhost/index.html?window=capture';

async function setup(t) {
  const fixture = await updateFixture(t);
  return { ...fixture, ...privateEnv(t), args: fixture.args() };
}

test('the update prompt checks, installs a verified package with its events, and refuses a tampered one', async (t) => {
  const s = await setup(t);
  const pkg = scriptPackage('v0.3.6 running', 300 * 1024);
  const tampered = Buffer.from(pkg);
  tampered[200] ^= 1;
  s.host.route('/good', { body: pkg });
  s.host.route('/tampered', { body: tampered, length: false });
  const manifests = [
    { version: '0.3.5', url: `${s.host.url}/good`, signature: s.keys.sign(pkg, { version: '0.3.5' }) },
    { version: '0.3.6', notes: '  Faster start\n', pub_date: '2026-01-05T10:00:00Z', url: `${s.host.url}/good`,
      signature: s.keys.sign(pkg, { version: '0.3.6' }) },
    { version: '0.3.7', url: `${s.host.url}/tampered`, signature: s.keys.sign(pkg, { version: '0.3.7' }) },
    // A signed release offered under a version other than its own.
    { version: '0.3.8', url: `${s.host.url}/good`, signature: s.keys.sign(pkg, { version: '0.3.6' }) },
  ];
  let asked = 0;
  s.host.manifest(() => ({ body: JSON.stringify(manifests[Math.min(asked++, manifests.length - 1)]) }));

  const result = await probe(t, s.env, inv + `
    const seen = [];
    window.__velmoraIpc = { push(id, delivery) { seen.push([id, delivery]); } };
    const install = (rid, channel) => inv('plugin:updater|download_and_install', { onEvent: '__CHANNEL__:' + channel, rid });
    const none = await inv('plugin:updater|check');
    // As text: the probe's road back does not keep the order of members.
    const offerText = await window.webkit.messageHandlers.velmora.postMessage(JSON.stringify({ cmd: 'plugin:updater|check' }));
    const offer = JSON.parse(offerText);
    const stale = await install(offer.ok.rid + 1, 5);
    const installed = await install(offer.ok.rid, 9);
    const bad = await inv('plugin:updater|check');
    const refused = await install(bad.ok.rid, 11);
    const again = await install(bad.ok.rid, 12);
    const misnamedOffer = await inv('plugin:updater|check');
    const misnamed = await install(misnamedOffer.ok.rid, 13);
    for (let i = 0; i < 100 && seen.filter(([, d]) => d.end).length < 5; i++) await new Promise((r) => setTimeout(r, 20));
    return { none, offerText, offer, stale, installed, bad, refused, again, misnamedOffer, misnamed,
             events: seen.filter(([id]) => id === 9).map(([, d]) => d.end ? 'end' : d.message),
             refusedEvents: seen.filter(([id]) => id === 11).map(([, d]) => d.end ? 'end' : d.message.event) };`,
  { args: s.args, load: QUIET_PAGE });

  assert.deepEqual(result.none, { ok: null });
  const offer = result.offer.ok;
  assert.deepEqual(Object.keys(JSON.parse(result.offerText).ok),
    ['rid', 'currentVersion', 'version', 'date', 'body', 'rawJson']);
  assert.deepEqual({ ...offer, rid: 0 }, { rid: 0, currentVersion: '0.3.5', version: '0.3.6',
    date: '2026-01-05T10:00:00Z', body: '  Faster start\n', rawJson: manifests[1] });
  assert.ok(Number.isInteger(offer.rid));
  assert.deepEqual(result.stale, { err: `no pending update with resource id ${offer.rid + 1}` });
  assert.deepEqual(result.installed, { ok: null });

  const events = result.events;
  assert.deepEqual(events[0], { event: 'Started', data: { contentLength: pkg.length } });
  assert.deepEqual(events.slice(-2), [{ event: 'Finished' }, 'end']);
  const progress = events.slice(1, -2);
  assert.ok(progress.every((e) => e.event === 'Progress' && e.data.chunkLength > 0));
  assert.equal(progress.reduce((sum, e) => sum + e.data.chunkLength, 0), pkg.length);
  assert.ok(readFileSync(s.program).equals(pkg));

  // A package that does not verify is refused with a plain text, installs
  // nothing, and stays held so that the prompt can try again.
  assert.equal(result.bad.ok.version, '0.3.7');
  assert.deepEqual(result.refused, { err: 'the package signature does not verify' });
  assert.deepEqual(result.again, { err: 'the package signature does not verify' });
  assert.deepEqual(result.refusedEvents, ['Started', ...result.refusedEvents.slice(1, -1).map(() => 'Progress'), 'end']);
  assert.ok(readFileSync(s.program).equals(pkg));
  assert.equal(result.misnamedOffer.ok.version, '0.3.8');
  assert.deepEqual(result.misnamed, { err: "the package signature's trusted comment does not name version 0.3.8" });
  assert.deepEqual(readdirSync(s.programDir), ['velmora-desktop']);
});

test('a restart runs the exit events, then starts the installed program with the same arguments', async (t) => {
  const s = await setup(t);
  writeFileSync(s.program, scriptPackage('restarted'));
  const file = join(s.env.HOME, 'restart.js');
  writeFileSync(file, `${inv} inv('plugin:process|restart'); return 'asked';`);
  const args = ['--eval', file, '--stay', ...s.args];
  const proc = start(PROBE, args, s.env);
  t.after(() => proc.exited || proc.child.kill('SIGKILL'));
  const exit = await withTimeout(proc.exit, 30000, `restart (${proc.stderr.slice(-2000)})`);
  assert.deepEqual(exit, { code: 0, signal: null });
  const lines = proc.stdout.split('\n').filter((l) => l.startsWith('PROBE_EVENT') || l.startsWith('{'));
  assert.deepEqual(lines.slice(-3), ['PROBE_EVENT exit_requested', 'PROBE_EVENT exit',
    JSON.stringify({ marker: 'restarted', args: args.join(' ') })]);
});

test('a restart stops the running node before the installed program starts, and leaves none of it behind', async (t) => {
  const s = await setup(t);
  const dir = s.env.HOME;
  const pidFile = (name) => join(dir, name);
  // The installed program reports, as its first act, whether the old node still runs.
  writeFileSync(s.program, `#!/bin/sh
state() { if [ -e "/proc/$1" ] && ! grep -q '^[0-9]* (.*) Z ' "/proc/$1/stat"; then echo alive; else echo gone; fi; }
printf '{"marker":"restarted","daemon":"%s","grandchild":"%s"}\\n' "$(state "$(cat ${pidFile('daemon')})")" "$(state "$(cat ${pidFile('grandchild')})")"
exit 0
`);
  const daemon = join(dir, 'daemon.sh');
  writeFileSync(daemon, `sleep 300 & echo $! > ${pidFile('grandchild')}; echo $$ > ${pidFile('daemon')}; echo daemon up; wait\n`);
  const file = join(dir, 'restart-node.js');
  writeFileSync(file, `${inv}
    await inv('probe_start_daemon', { script: ${JSON.stringify(daemon)} });
    for (let i = 0; i < 400; i++) {
      const tail = await inv('node_logs_tail', { n: 5 });
      if (JSON.stringify(tail).includes('daemon up')) break;
      await new Promise((r) => setTimeout(r, 25));
    }
    inv('plugin:process|restart');
    return 'asked';`);
  const proc = start(PROBE, ['--eval', file, '--stay', ...s.args], s.env);
  t.after(() => proc.exited || proc.child.kill('SIGKILL'));
  const exit = await withTimeout(proc.exit, 30000, `restart (${proc.stderr.slice(-2000)})`);
  assert.deepEqual(exit, { code: 0, signal: null });
  const lines = proc.stdout.split('\n').filter((l) => l.startsWith('PROBE_EVENT') || l.startsWith('{'));
  assert.deepEqual(lines.slice(-3), ['PROBE_EVENT exit_requested', 'PROBE_EVENT exit',
    JSON.stringify({ marker: 'restarted', daemon: 'gone', grandchild: 'gone' })]);
  for (const name of ['daemon', 'grandchild']) {
    assert.equal(processRunning(Number(readFileSync(pidFile(name), 'utf8'))), false, name);
  }
});

/**
 * The probe driven line by line (--serve): `run(body)` runs a script in the
 * main window and resolves with its reply ({ok} or {err}); `send(body)` only
 * starts it. Standard input stays open, so the program ends only by its own road.
 */
function serveProbe(t, env, args) {
  const child = spawn(PROBE, ['--serve', ...args], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  const proc = { stdout: '', stderr: '', exited: null };
  const waiting = probeReplies(child, proc);
  let nextId = 1;
  proc.exit = new Promise((resolve) => child.on('exit', (code, signal) => resolve((proc.exited = { code, signal }))));
  t.after(() => proc.exited || child.kill('SIGKILL'));
  proc.send = (body) => {
    const id = nextId++;
    child.stdin.write(JSON.stringify({ id, body }) + '\n');
    return id;
  };
  proc.run = (body) => {
    const answered = new Promise((resolve) => waiting.set(nextId, resolve));
    proc.send(body);
    return withTimeout(answered, 30000, `a script (${proc.stderr.slice(-2000)})`);
  };
  return proc;
}

/**
 * `serveProbe` on the quiet page, once loaded, with a runtime folder of its
 * own, where the tray writes its image: { proc, env, runtime, trayFolders() }.
 */
async function trayProbe(t, s) {
  const runtime = join(s.env.HOME, 'run');
  mkdirSync(runtime, { mode: 0o700 });
  const env = { ...s.env, XDG_RUNTIME_DIR: runtime };
  const proc = serveProbe(t, env, ['--load', QUIET_PAGE, ...s.args]);
  await waitFor(async () => {
    const state = await proc.run('return location.href + " " + document.readyState;');
    return state.ok === `${QUIET_PAGE} complete`;
  }, { what: 'the page' });
  const trayFolders = () => readdirSync(runtime).filter((name) => name.startsWith('velmora-tray-'));
  return { proc, env, runtime, trayFolders };
}

test('an install and a restart write the statements the page sent and remove the tray images before the new program starts', async (t) => {
  // The new program reports, as its first act, how many of the tray's image folders are left.
  const standIn = Buffer.from(`#!/bin/sh
printf '{"marker":"started","trayFolders":%s}\\n' "$(ls "$XDG_RUNTIME_DIR" | grep -c '^velmora-tray-')"
exit 0
`);
  for (const road of ['updater_install', 'plugin:process|restart']) {
    const s = await setup(t);
    if (road === 'updater_install') {
      s.host.route('/stand-in', { body: standIn });
      s.host.manifest({ version: '0.3.6', url: `${s.host.url}/stand-in`, signature: s.keys.sign(standIn, { version: '0.3.6' }) });
    } else {
      writeFileSync(s.program, standIn);
    }
    const { proc, env, runtime, trayFolders } = await trayProbe(t, s);
    const [folder] = trayFolders();
    assert.ok(folder, road);
    assert.deepEqual(readdirSync(join(runtime, folder)), ['velmora-main-tray.png'], road);

    // A statement that keeps the connection busy for a while, the last append
    // behind it, neither awaited, and then the road that replaces the process
    // (its reply to this script may never come back).
    proc.send(inv + `
      const db = (await inv('plugin:sql|load', { db: 'sqlite:velmora-desktop.db' })).ok;
      const sql = (query) => inv('plugin:sql|execute', { db, query, values: [] });
      await sql('CREATE TABLE road_rows (n INTEGER)');
      sql('INSERT INTO road_rows SELECT count(*) FROM (WITH RECURSIVE c(x) AS '
        + '(SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 4000000) SELECT x FROM c)');
      sql('INSERT INTO road_rows VALUES (-1)');
      inv('${road}');`);
    const exit = await withTimeout(proc.exit, 30000, `${road} (${proc.stderr.slice(-2000)})`);
    assert.deepEqual(exit, { code: 0, signal: null }, road);
    const lines = proc.stdout.split('\n').filter((l) => l.startsWith('{'));
    assert.deepEqual(lines, [JSON.stringify({ marker: 'started', trayFolders: 0 })], road);
    assert.deepEqual(trayFolders(), [], road);

    const rows = await probe(t, env, inv + `
      const db = (await inv('plugin:sql|load', { db: 'sqlite:velmora-desktop.db' })).ok;
      return inv('plugin:sql|select', { db, query: 'SELECT n FROM road_rows ORDER BY rowid', values: [] });`,
    { load: QUIET_PAGE });
    assert.deepEqual(rows, { ok: [{ n: 4000000 }, { n: -1 }] }, road);
  }
});

test('an install whose new program cannot start replies why, and the tray icon gets its image back', async (t) => {
  const s = await setup(t);
  // Signed and installed, but its interpreter does not exist: the exec fails.
  const broken = Buffer.from('#!/nonexistent/velmora-shell\n');
  s.host.route('/broken', { body: broken });
  s.host.manifest({ version: '0.3.6', url: `${s.host.url}/broken`, signature: s.keys.sign(broken, { version: '0.3.6' }) });
  const { proc, runtime, trayFolders } = await trayProbe(t, s);
  const [folder] = trayFolders();
  assert.ok(folder);
  const image = join(runtime, folder, 'velmora-main-tray.png');
  const drawn = readFileSync(image);

  const reply = await proc.run(inv + `return inv('updater_install');`);
  assert.deepEqual(reply.ok, { err: { kind: 'internal_error',
    message: `updater failed: cannot start ${s.program}: No such file or directory`, status: 500 } });
  assert.ok(readFileSync(s.program).equals(broken), 'the package was installed');
  assert.deepEqual(trayFolders(), [folder], 'the same folder, which the icon names');
  assert.deepEqual(readdirSync(join(runtime, folder)), ['velmora-main-tray.png']);
  assert.ok(readFileSync(image).equals(drawn), 'the same image');
  assert.equal(proc.exited, null);
  assert.equal((await proc.run('return "still here";')).ok, 'still here');
});
