// The loopback HTTPS update host of bench_updater: serves one random package
// of SIZE MiB (default 50), signed by a key made for the run as release 0.3.6,
// and prints {"version","url","caFile","pubkey","signature"} as one line. It ends when its
// standard input closes. Usage: node bench/update_host.mjs [SIZE]
import { randomBytes } from 'node:crypto';
import { certificate, minisignKeys, tempDir, updateHost } from '../tests/support/update_host.mjs';

const size = Number(process.argv[2] ?? 50) * 1024 * 1024;
const dir = tempDir(null, 'velmora-bench-host-');
const cert = certificate(dir);
const keys = minisignKeys(dir);
const host = await updateHost(null, cert);
const pkg = randomBytes(size);
host.route('/package', { body: pkg });
const version = '0.3.6';
console.log(JSON.stringify({ version, url: `${host.url}/package`, caFile: cert.caFile, pubkey: keys.pubkey,
  signature: keys.sign(pkg, { version }) }));
process.stdin.resume();
process.stdin.on('end', async () => {
  await host.close();
  process.exit(0);
});
