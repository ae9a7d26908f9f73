// The end-to-end build in its real window: the console loads from the
// embedded files, answers scripts, and the program's own requests to its
// compiled-in gateway reach the test's peer through the fixed port.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { e2eTest, startConsole } from './harness.mjs';

/** A loopback HTTP peer answering every request with `status` and JSON `body`; it records the paths. */
async function jsonPeer(t, status, body) {
  const requests = [];
  const server = createServer((req, res) => {
    requests.push(`${req.method} ${req.url}`);
    res.writeHead(status, { 'content-type': 'application/json' });
    res.end(JSON.stringify(body));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => new Promise((r) => server.close(r)));
  return { url: `http://127.0.0.1:${server.address().port}`, requests };
}

e2eTest('the console loads, answers a probe, and the compiled-in gateway is the test\'s peer', async (t) => {
  const gateway = await jsonPeer(t, 503, { error: 'resting' });
  const app = await startConsole(t, { gateway: gateway.url });
  const loaded = await app.ready();
  assert.match(loaded.href, /^app:\/\/[^/]+\/index\.html/);

  assert.deepEqual(await app.invoke('probe_echo', { value: { answer: 42 } }), { ok: { answer: 42 } });
  const status = await app.invoke('gateway_get_status');
  assert.ok('err' in status, JSON.stringify(status));
  assert.ok(gateway.requests.includes('GET /v1/status'), JSON.stringify(gateway.requests));

  // With nothing behind the port, the same command fails for its peer, not for itself.
  app.routes.gateway.forwardTo(null);
  const cut = await app.invoke('gateway_get_network_economics');
  assert.equal(cut.err?.kind, 'unreachable', JSON.stringify(cut));
});
