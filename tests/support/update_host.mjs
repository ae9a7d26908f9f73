// A loopback update host for the updater's tests and benchmarks: HTTPS on
// 127.0.0.1 with a certificate that openssl makes for the run, and release
// packages signed by Debian's `minisign` with keys made for the run.
import { spawnSync } from 'node:child_process';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

function run(program, args) {
  const r = spawnSync(program, args, { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${program} ${args.join(' ')} failed: ${r.stderr}`);
  return r.stdout;
}

/** A folder removed when the test ends (or, without a test, at process exit). */
export function tempDir(t, prefix = 'velmora-update-') {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  const remove = () => rmSync(dir, { recursive: true, force: true });
  if (t) t.after(remove); else process.on('exit', remove);
  return dir;
}

/**
 * A minisign key pair without password. `pubkey` is what the updater is
 * configured with (the key file in Base64); `sign(bytes, { version })` gives
 * the .minisig text of a release of `version`, whose trusted comment is
 * "velmora-desktop <version>" ("ED", or "Ed" with { legacy: true });
 * `trustedComment` signs any other comment instead.
 */
export function minisignKeys(dir, name = 'release') {
  const pub = join(dir, `${name}.pub`);
  const sec = join(dir, `${name}.key`);
  run('minisign', ['-G', '-W', '-p', pub, '-s', sec]);
  let count = 0;
  // minisign leaves leading zeros out of the key id in the (unsigned) comment;
  // the key text the program takes is the file with the id in 16 digits.
  const [comment, ...rest] = readFileSync(pub, 'utf8').split('\n');
  const id = comment.split(' ').pop();
  const file = [comment.slice(0, comment.length - id.length) + id.padStart(16, '0'), ...rest].join('\n');
  return {
    pubkey: Buffer.from(file).toString('base64'),
    sign(bytes, { version, legacy = false, trustedComment } = {}) {
      const comment = trustedComment ?? (version === undefined ? undefined : `velmora-desktop ${version}`);
      if (comment === undefined) throw new Error('a release is signed with its version');
      const file = join(dir, `${name}-package-${++count}`);
      writeFileSync(file, bytes);
      run('minisign', ['-S', '-s', sec, '-m', file, '-x', `${file}.minisig`, '-t', comment,
        ...(legacy ? ['-l'] : [])]);
      return readFileSync(`${file}.minisig`, 'utf8');
    },
  };
}

/** A self-signed certificate for 127.0.0.1; `caFile` is what the updater trusts. */
export function certificate(dir) {
  const keyFile = join(dir, 'host.key');
  const caFile = join(dir, 'host.crt');
  run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', keyFile, '-out', caFile, '-days', '2', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1']);
  return { key: readFileSync(keyFile), cert: readFileSync(caFile), caFile };
}

/**
 * An HTTPS host on 127.0.0.1. `route(path, answer)` sets what a path answers:
 * { status = 200, body, length = true, headers = {} } — without `length` the
 * body goes out in chunks with no Content-Length; a function answer is called per request
 * and returns such an object. `manifest(value)` sets /desktop/latest.json
 * (an object is sent as JSON). Unrouted paths answer 404.
 */
export async function updateHost(t, cert) {
  const routes = new Map();
  const requests = [];
  const server = createServer({ key: cert.key, cert: cert.cert }, (req, res) => {
    requests.push(req.url);
    let answer = routes.get(req.url) ?? { status: 404, body: 'not found' };
    if (typeof answer === 'function') answer = answer();
    const { status = 200, body = '', length = true, type = 'application/octet-stream', headers = {} } = answer;
    const bytes = Buffer.isBuffer(body) ? body : Buffer.from(body);
    if (length) {
      res.writeHead(status, { 'content-type': type, 'content-length': bytes.length, ...headers });
      res.end(bytes);
      return;
    }
    res.writeHead(status, { 'content-type': type, ...headers });
    for (let at = 0; at < bytes.length; at += 64 * 1024) res.write(bytes.subarray(at, at + 64 * 1024));
    res.end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const close = () => new Promise((r) => { server.closeAllConnections(); server.close(r); });
  if (t) t.after(close);
  const url = `https://127.0.0.1:${server.address().port}`;
  return {
    url,
    manifestUrl: `${url}/desktop/latest.json`,
    requests,
    close,
    route: (path, answer) => routes.set(path, answer),
    manifest(value) {
      routes.set('/desktop/latest.json', typeof value === 'function' ? value
        : { body: typeof value === 'string' ? value : JSON.stringify(value), type: 'application/json' });
    },
  };
}

/**
 * The text of a program for a test to install: a shell script that prints one
 * JSON line with `marker` and its arguments and exits 0, padded with comment
 * lines to `size` bytes (the shell stops reading at the exit).
 */
export function scriptPackage(marker, size = 0) {
  const head = `#!/bin/sh\nprintf '{"marker":"%s","args":"%s"}\\n' '${marker}' "$*"\nexit 0\n`;
  if (size <= head.length) return Buffer.from(head);
  const line = `#${'x'.repeat(62)}\n`;
  let padding = line.repeat(Math.ceil((size - head.length) / line.length));
  padding = padding.slice(0, size - head.length - 1) + '\n';
  return Buffer.from(head + padding);
}

/** An installed program: a script in a folder of its own, executable. */
export function installedProgram(dir, text = '#!/bin/sh\necho old program\n') {
  const path = join(dir, 'velmora-desktop');
  writeFileSync(path, text);
  chmodSync(path, 0o755);
  return path;
}

/**
 * Everything an updater test needs: keys, a host with its certificate, an
 * installed program in a folder of its own, and `args(overrides)`, the probe
 * options that point the updater at them (overrides: endpoint, pubkey,
 * caFile, program).
 */
export async function updateFixture(t, programText) {
  const dir = tempDir(t);
  const cert = certificate(dir);
  const keys = minisignKeys(dir);
  const host = await updateHost(t, cert);
  const programDir = tempDir(t, 'velmora-program-');
  const program = installedProgram(programDir, programText);
  const args = (overrides = {}) => {
    const o = { endpoint: host.manifestUrl, pubkey: keys.pubkey, caFile: cert.caFile, program, ...overrides };
    return ['--update-endpoint', o.endpoint, '--update-pubkey', o.pubkey, '--update-ca-file', o.caFile,
      '--update-program', o.program];
  };
  return { dir, cert, keys, host, programDir, program, args };
}
