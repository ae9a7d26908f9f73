// The update commands through the headless runner, against a real HTTPS
// update host on 127.0.0.1 and packages signed by Debian's minisign. The
// program an install replaces and a restart starts is a script in a folder of
// its own (--update-program), so the runner's own file is never touched.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:net';
import { privateEnv, runCommands } from '../support/harness.mjs';
import {
  certificate, minisignKeys, scriptPackage, tempDir, updateFixture,
} from '../support/update_host.mjs';

const RUN_PROBE = process.env.VELMORA_RUN_PROBE;
const MiB = 1024 * 1024;
const OLD_PROGRAM = '#!/bin/sh\necho old program\n';

/** A host, keys, an installed program and a way to run commands against them. */
async function setup(t) {
  const fixture = await updateFixture(t, OLD_PROGRAM);
  const { host, keys, args } = fixture;
  const { env } = privateEnv(t);
  const run = (cmd, overrides) => runCommands(RUN_PROBE, env, [{ id: 1, cmd, args: {} }], args(overrides));
  /**
   * Offers `bytes` as version `version`, signed by `signer` (the trusted keys
   * by default) as a release of `signedAs` (`version` by default), or with
   * the trusted comment `comment` (a legacy signature with `legacy`).
   */
  const offer = (bytes, { version = '0.3.6', signer = keys, signedAs = version, comment, legacy = false,
    served = bytes, length = true } = {}) => {
    host.route('/packages/velmora-desktop', { body: served, length });
    host.manifest({ version, notes: 'Faster start', pub_date: '2026-01-05T10:00:00Z',
      url: `${host.url}/packages/velmora-desktop`,
      signature: signer.sign(bytes, { version: signedAs, trustedComment: comment, legacy }) });
  };
  return { ...fixture, run, offer };
}

const updaterLines = (stderr) => stderr.split('\n').filter((l) => l.startsWith('velmora updater: '));

/** The program folder holds the installed program and nothing else. */
function assertUntouched(s) {
  assert.equal(readFileSync(s.program, 'utf8'), OLD_PROGRAM);
  assert.deepEqual(readdirSync(s.programDir), ['velmora-desktop']);
}

function assertUpdaterFailure(event, message) {
  assert.deepEqual(Object.keys(event.err), ['kind', 'message', 'status']);
  assert.equal(event.err.kind, 'internal_error');
  assert.equal(event.err.status, 500);
  assert.ok(event.err.message.startsWith('updater failed: '), event.err.message);
  if (message) assert.equal(event.err.message, `updater failed: ${message}`);
}

async function closedPort() {
  const server = createServer();
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  await new Promise((r) => server.close(r));
  return port;
}

test('a check offers only a newer version, with its notes trimmed', async (t) => {
  const s = await setup(t);
  const manifest = (version, notes) => ({ version, notes, url: `${s.host.url}/p`, signature: 'not read by a check' });
  const cases = [
    ['the running version', manifest('0.3.5', 'same'), { available: false }],
    ['an older version', manifest('0.3.4', 'older'), { available: false }],
    ['a pre-release of the running version', manifest('0.3.5-rc.1', 'older'), { available: false }],
    ['white space only notes', manifest('0.3.6', ' \n\t\u00a0\u3000 '), { available: true, version: '0.3.6' }],
    ['no notes', manifest('0.4.0', null), { available: true, version: '0.4.0' }],
    ['notes with blank lines around them', manifest('1.0.0', '\n\n  Faster start\u2003\n\n'),
      { available: true, version: '1.0.0', notes: 'Faster start' }],
  ];
  for (const [name, value, reply] of cases) {
    s.host.manifest(value);
    const { events } = await s.run('updater_check');
    assert.deepEqual(events, [{ id: 1, ok: reply }], name);
  }
  // Nothing offered: the install command replies without downloading.
  s.host.manifest(manifest('0.3.5', ''));
  const { events } = await s.run('updater_install');
  assert.deepEqual(events, [{ id: 1, ok: { restarted: false } }]);
  assert.ok(!s.host.requests.includes('/p'));
  assertUntouched(s);
});

test('a manifest that cannot be had or read is an internal error', async (t) => {
  const s = await setup(t);
  const unreachable = `https://127.0.0.1:${await closedPort()}/desktop/latest.json`;
  for (const cmd of ['updater_check', 'updater_install']) {
    const { events } = await s.run(cmd, { endpoint: unreachable });
    assert.equal(events.length, 1);
    assertUpdaterFailure(events[0]);
    assert.match(events[0].err.message, /^updater failed: the update manifest could not be fetched: /);
  }
  const cases = [
    [{ status: 500, body: 'down' }, 'the update manifest could not be fetched: HTTP status 500'],
    [{ body: '<html>' }, 'the update manifest is not JSON: syntax error at byte 1'],
    [{ body: '{"version":"0.3.6","url":"http://127.0.0.1/p","signature":"s"}' },
      "the update manifest's `url` is not an https URL"],
    [{ body: '{"version":"next","url":"https://127.0.0.1/p","signature":"s"}' },
      "the update manifest's `version` is not a semantic version (major.minor.patch)"],
  ];
  for (const [answer, message] of cases) {
    s.host.manifest(() => answer);
    assertUpdaterFailure((await s.run('updater_check')).events[0], message);
  }
  // A host whose certificate is not the one trusted.
  const other = certificate(tempDir(t));
  s.host.manifest({ version: '0.3.5', url: `${s.host.url}/p`, signature: 's' });
  const { events } = await s.run('updater_check', { caFile: other.caFile });
  assertUpdaterFailure(events[0]);
  assertUntouched(s);
});

test('an install downloads with progress lines, replaces the program and restarts it with the same arguments', async (t) => {
  for (const length of [true, false]) {
    const s = await setup(t);
    const pkg = scriptPackage('v0.3.6 running', 5 * MiB);
    assert.equal(pkg.length, 5 * MiB);
    s.offer(pkg, { length });
    const { code, events, err } = await s.run('updater_install');
    const total = length ? 5 : 0;
    assert.deepEqual(updaterLines(err), [
      `velmora updater: downloading v0.3.6 2 MiB / ${total} MiB`,
      `velmora updater: downloading v0.3.6 4 MiB / ${total} MiB`,
      'velmora updater: v0.3.6 installed, restarting',
    ], err);
    // No reply: the new program took over the process and printed its line.
    assert.deepEqual(events, [{ marker: 'v0.3.6 running', args: s.args().join(' ') }]);
    assert.equal(code, 0);
    assert.ok(readFileSync(s.program).equals(pkg));
    assert.equal(statSync(s.program).mode & 0o7777, 0o755);
    assert.deepEqual(readdirSync(s.programDir), ['velmora-desktop']);
  }
});

test('a legacy signature installs too', async (t) => {
  const s = await setup(t);
  const pkg = scriptPackage('legacy');
  s.host.route('/packages/velmora-desktop', { body: pkg });
  s.host.manifest({ version: '0.3.6', url: `${s.host.url}/packages/velmora-desktop`,
    signature: s.keys.sign(pkg, { version: '0.3.6', legacy: true }) });
  const { events } = await s.run('updater_install');
  assert.deepEqual(events, [{ marker: 'legacy', args: s.args().join(' ') }]);
  assert.ok(readFileSync(s.program).equals(pkg));
});

test('nothing is installed that does not verify, and nothing is left behind', async (t) => {
  const s = await setup(t);
  const pkg = scriptPackage('must not run', 3 * MiB);
  const tampered = Buffer.from(pkg);
  tampered[tampered.length - 2] ^= 1;
  const otherKeys = minisignKeys(s.dir, 'other');
  const cases = [
    ['a tampered package', { served: tampered }, 'the package signature does not verify'],
    ['a package cut short', { served: pkg.subarray(0, pkg.length - 1) }, 'the package signature does not verify'],
    // The signature covers the comment, which binds the package to its version.
    ['an older release offered as a newer one', { signedAs: '0.3.4' },
      "the package signature's trusted comment does not name version 0.3.6"],
    ['a comment that names no version', { comment: 'velmora release' },
      "the package signature's trusted comment does not name version 0.3.6"],
    ['a legacy signature of an older release', { signedAs: '0.3.5', legacy: true },
      "the package signature's trusted comment does not name version 0.3.6"],
    ['a signature by another key', { signer: otherKeys }, null],
  ];
  for (const [name, options, message] of cases) {
    s.offer(pkg, options);
    const { events, err, code } = await s.run('updater_install');
    assert.equal(code, 0, name);
    assert.equal(events.length, 1, name);
    assertUpdaterFailure(events[0], message);
    assert.ok(!updaterLines(err).some((l) => l.includes('installed')), name);
    assertUntouched(s);
  }
  assert.match((await s.run('updater_install')).events[0].err.message,
    /^updater failed: the package was signed with another key \(key id [0-9A-F]{16}, the program trusts [0-9A-F]{16}\)$/);

  // A key the program was not built with refuses the trusted host's package.
  s.offer(pkg);
  const { events } = await s.run('updater_install', { pubkey: otherKeys.pubkey });
  assertUpdaterFailure(events[0]);
  assertUntouched(s);

  s.host.route('/packages/velmora-desktop', { status: 404, body: 'gone' });
  assertUpdaterFailure((await s.run('updater_install')).events[0],
    'the update package could not be downloaded: HTTP status 404');
  assertUntouched(s);

  // A redirect is followed over https only.
  const plain = `http://127.0.0.1:${new URL(s.host.url).port}/packages/moved`;
  s.host.route('/packages/velmora-desktop', { status: 302, headers: { location: plain } });
  const redirected = (await s.run('updater_install')).events[0];
  assertUpdaterFailure(redirected);
  assert.match(redirected.err.message, /^updater failed: the update package could not be downloaded: /);
  assert.ok(!s.host.requests.includes('/packages/moved'));
  assertUntouched(s);
});
