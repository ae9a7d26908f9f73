// The gateway health probe and the capture commands through the headless
// runner; the probe against loopback servers that answer whatever a test needs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { closedPortUrl, privateEnv, runCommands } from '../support/harness.mjs';

const RUN_PROBE = process.env.VELMORA_RUN_PROBE;

/** A loopback server answering every request with `answer(req)` = { status, type, body, delayMs }. */
async function server(t, answer) {
  const paths = [];
  const srv = createServer((req, res) => {
    paths.push(req.url);
    const a = answer(req);
    const reply = () => {
      if (res.destroyed) return;
      res.writeHead(a.status ?? 200, { 'content-type': a.type ?? 'application/json' });
      res.end(a.body);
    };
    if (a.delayMs) setTimeout(reply, a.delayMs);
    else reply();
  });
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  t.after(() => {
    srv.closeAllConnections();
    srv.close();
  });
  return { url: `http://127.0.0.1:${srv.address().port}`, paths };
}

async function run(t, requests) {
  const { env } = privateEnv(t);
  const result = await runCommands(RUN_PROBE, env, requests.map((r, i) => ({ id: i + 1, args: {}, ...r })));
  const byId = new Map(result.events.map((e) => [e.id, e]));
  return requests.map((_, i) => byId.get(i + 1));
}

test('the health answer is the reply whatever its status, objects with their keys sorted', async (t) => {
  const answers = {
    '/a/health': { status: 503, body: '{"status":"degraded","db":{"z":1,"a":[{"y":2,"b":3}]}}' },
    '/b/health': { body: '[3,"two",null]' },
    '/c/health': { body: '"ok"' },
    '/d/health': { status: 500, body: 'null' },
    '/e/health': { body: '12.5' },
  };
  const srv = await server(t, (req) => answers[req.url] ?? { status: 404, body: '{}' });
  const replies = await run(t, Object.keys(answers).map((p) => ({ cmd: 'gateway_health', args: { url: srv.url + p.slice(0, 2) } })));
  assert.deepEqual(
    replies.map((r) => JSON.stringify(r.ok)),
    ['{"db":{"a":[{"b":3,"y":2}],"z":1},"status":"degraded"}', '[3,"two",null]', '"ok"', 'null', '12.5'],
  );
});

test('the address: trailing slashes go, a path stays, a query gets "/health" appended as text', async (t) => {
  const srv = await server(t, () => ({ body: '{}' }));
  const replies = await run(t, [
    { cmd: 'gateway_health', args: { url: `${srv.url}/` } },
    { cmd: 'gateway_health', args: { url: `${srv.url}//` } },
    { cmd: 'gateway_health', args: { url: `${srv.url}/gw/v2///` } },
    { cmd: 'gateway_health', args: { url: `${srv.url}/p?x=1` } },
  ]);
  assert.ok(replies.every((r) => JSON.stringify(r.ok) === '{}'), JSON.stringify(replies));
  assert.deepEqual(srv.paths.sort(), ['/gw/v2/health', '/health', '/health', '/p?x=1/health']);
});

test('failures reject with the HTTP client\'s text as a plain string', async (t) => {
  const srv = await server(t, (req) =>
    req.url === '/slow/health' ? { delayMs: 8000, body: '{}' } : req.url === '/empty/health' ? { body: '' } : { type: 'text/plain', body: 'OK' },
  );
  const replies = await run(t, [
    { cmd: 'gateway_health', args: { url: `${srv.url}/text` } },
    { cmd: 'gateway_health', args: { url: `${srv.url}/empty` } },
    { cmd: 'gateway_health', args: { url: `${srv.url}/slow` } },
    { cmd: 'gateway_health', args: { url: await closedPortUrl() } },
    { cmd: 'gateway_health', args: { url: '' } },
    { cmd: 'gateway_health', args: { url: 'ftp://127.0.0.1/x' } },
    { cmd: 'gateway_health', args: {} },
    { cmd: 'gateway_health', args: { url: 7 } },
  ]);
  for (const r of replies) assert.equal(typeof r.err, 'string', JSON.stringify(r));
  assert.match(replies[0].err, /^error decoding response body: /);
  assert.match(replies[1].err, /^error decoding response body: /);
  assert.match(replies[2].err, /timed out/i);
  assert.match(replies[3].err, /connect/i);
  assert.ok(replies[4].err.length > 0);
  assert.match(replies[5].err, /protocol/i);
  assert.match(replies[6].err, /url/);
  assert.match(replies[7].err, /url/);
});

test('without a display the capture commands answer as the window would', async (t) => {
  const replies = await run(t, [{ cmd: 'capture_close' }, { cmd: 'capture_install_global_hotkey' }]);
  assert.deepEqual(replies[0], { id: 1, ok: { ok: true } });
  assert.deepEqual(replies[1], {
    id: 2,
    err: { kind: 'internal_error', message: 'cannot register quick capture hotkey: global shortcuts need a display', status: 500 },
  });
});
