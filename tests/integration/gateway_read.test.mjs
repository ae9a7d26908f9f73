// The gateway's public reads, the sign-in relay and the faucet claim through
// the headless runner, against loopback gateways that count what they are asked.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { privateEnv, runCommands } from '../support/harness.mjs';

const RUN_PROBE = process.env.VELMORA_RUN_PROBE;

/**
 * A loopback gateway. `routes` maps "METHOD /path?query" to an answer
 * { status, body, headers } or to a function (requestBody) => answer; it may
 * be changed between runs. Unknown routes answer 404.
 */
async function gateway(t, routes = {}) {
  const hits = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', async () => {
      const key = `${req.method} ${req.url}`;
      hits.push({ key, body });
      const route = routes[key];
      const answer = typeof route === 'function' ? await route(body) : route;
      if (!answer) {
        res.writeHead(404, { 'content-type': 'application/json' });
        res.end('{"error":{"message":"no such route"}}');
        return;
      }
      res.writeHead(answer.status ?? 200, { 'content-type': 'application/json', ...(answer.headers ?? {}) });
      res.end(typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body));
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => server.close());
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    routes,
    hits,
    count: (key) => hits.filter((h) => h.key === key).length,
    bodies: (key) => hits.filter((h) => h.key === key).map((h) => h.body),
  };
}

/** Runs `lines` ({cmd, args}) in one runner against `gw`; gives the raw output line of each, in line order. */
async function run(t, gw, lines) {
  const { env } = privateEnv(t);
  const requests = lines.map((line, i) => ({ id: i + 1, cmd: line.cmd, args: line.args ?? {} }));
  const result = await runCommands(RUN_PROBE, env, requests, ['--gateway', gw.url]);
  const byId = new Map(result.raw.map((l) => [JSON.parse(l).id, l]));
  return requests.map((r) => byId.get(r.id));
}

const one = async (t, gw, cmd, args = {}) => (await run(t, gw, [{ cmd, args }]))[0];
const ok = (reply, id = 1) => `{"id":${id},"ok":${reply}}`;
const err = (error, id = 1) => `{"id":${id},"err":${error}}`;

test('status, stats and economics reply with their records in member order', async (t) => {
  const gw = await gateway(t, {
    'GET /v1/status': { body: '{"openIncidents":0,"uptimeSeconds":3600,"lastSettlementAgeSeconds":null,"jobs24h":12,"rpcOk":true,"nodes":3,"status":" ok ","extra":1}' },
    'GET /v1/stats': { body: '{"jobs":{"tokensServed":9,"failed":1,"settled":2,"created":4},"treasury":{"balanceVelm":"12.","address":"0xT"},"models":["","m"],"nodes":2}' },
    'GET /v1/network/economics': { body: '{"stakerPoolWei":"4","treasuryBalanceWei":"3","burnedWei":"0","totalSupplyWei":"100000000000000000000000000"}' },
  });
  const out = await run(t, gw, [
    { cmd: 'gateway_get_status' },
    { cmd: 'gateway_get_stats' },
    { cmd: 'gateway_get_network_economics' },
    { cmd: 'gateway_get_status', args: { baseUrl: null } },
  ]);
  const status = '{"status":" ok ","nodes":3,"rpcOk":true,"jobs24h":12,"lastSettlementAgeSeconds":null,"uptimeSeconds":3600,"openIncidents":0}';
  assert.deepEqual(out, [
    ok(status, 1),
    ok('{"nodes":2,"models":["","m"],"treasury":{"address":"0xT","balanceVelm":"12."},"jobs":{"created":4,"settled":2,"failed":1,"tokensServed":9}}', 2),
    ok('{"totalSupplyWei":"100000000000000000000000000","burnedWei":"0","treasuryBalanceWei":"3","stakerPoolWei":"4"}', 3),
    ok(status, 4),
  ]);
  assert.equal(gw.count('GET /v1/status'), 1, 'the second status comes from the cache');
});

test('nodes, models and recent jobs reply with the list alone', async (t) => {
  const node = {
    hasFitReport: undefined, models: [{ tokensPerSecond: 20, pricePerTokenWei: '7', model: 'llama' }], jobsServed: 5,
    claimableRewardsWei: '0', flags: 0, dimensions: { stake: 1, longevity: 0.25, latency: 0, uptime: 1, accuracy: 0.5 },
    reputation: 0.75, nodeId: 'n1', wallet: '0xW',
  };
  const gw = await gateway(t, {
    'GET /v1/nodes': { body: { data: [node], object: 'list' } },
    'GET /v1/models': { body: { data: [{ medianTokensPerSecond: 1.5, maxTokensPerSecond: 3, medianPricePerTokenWei: '2', minPricePerTokenWei: '1', nodes: 2, ownedBy: '', object: 'model', id: 'llama' }], object: 'list' } },
    'GET /v1/network/recent-jobs?limit=20': { body: { object: 'list', data: [{ createdAt: -1, status: 'settled', model: 'llama', jobId: 'j1' }] } },
    'GET /v1/network/recent-jobs?limit=0': { body: { object: 'list', data: [] } },
    'GET /v1/network/recent-jobs?limit=4294967295': { body: { object: 'list', data: [] } },
  });
  const out = await run(t, gw, [
    { cmd: 'gateway_get_nodes' },
    { cmd: 'gateway_get_models' },
    { cmd: 'gateway_get_recent_jobs', args: { limit: null } },
    { cmd: 'gateway_get_recent_jobs', args: { limit: 0 } },
    { cmd: 'gateway_get_recent_jobs', args: { limit: 4294967295 } },
  ]);
  assert.deepEqual(out, [
    ok('[{"wallet":"0xW","nodeId":"n1","reputation":0.75,"dimensions":{"accuracy":0.5,"uptime":1.0,"latency":0.0,"longevity":0.25,"stake":1.0},"flags":0,"claimableRewardsWei":"0","jobsServed":5,"models":[{"model":"llama","pricePerTokenWei":"7","tokensPerSecond":20.0}],"hasFitReport":null}]', 1),
    ok('[{"id":"llama","object":"model","ownedBy":"","nodes":2,"minPricePerTokenWei":"1","medianPricePerTokenWei":"2","maxTokensPerSecond":3.0,"medianTokensPerSecond":1.5,"p50FirstTokenMs":null}]', 2),
    ok('[{"jobId":"j1","model":"llama","status":"settled","createdAt":-1}]', 3),
    ok('[]', 4),
    ok('[]', 5),
  ]);
});

test('one job by its untrimmed id; a blank id asks nothing', async (t) => {
  const gw = await gateway(t, {
    'GET /v1/jobs/%2042%20': { body: { jobId: ' 42 ', status: 'settled', requester: '0xR', lockedAmount: null, providerPay: '10', extra: true } },
    'GET /v1/jobs/42': { body: { jobId: '42', status: 'open', requester: '0xR', lockedAmount: '1e18' } },
  });
  const out = await run(t, gw, [
    { cmd: 'gateway_get_job', args: { id: ' 42 ' } },
    { cmd: 'gateway_get_job', args: { id: '42' } },
    { cmd: 'gateway_get_job', args: { id: '   ' } },
  ]);
  assert.deepEqual(out, [
    ok('{"jobId":" 42 ","status":"settled","requester":"0xR","provider":null,"lockedAmount":null,"agreedPricePerToken":null,"maxTokens":null,"actualTokens":null,"deadline":null,"resultHash":null,"model":null,"providerPay":"10","protocolFee":null,"failureReason":null,"createdAt":null,"updatedAt":null}', 1),
    err('{"kind":"unexpected_shape","message":"lockedAmount must be a decimal wei string"}', 2),
    err('{"kind":"invalid_request","message":"job id is required","status":400}', 3),
  ]);
  assert.deepEqual(gw.hits.map((h) => h.key).sort(), ['GET /v1/jobs/%2042%20', 'GET /v1/jobs/42']);
});

test('gateway failures and malformed answers become command errors', async (t) => {
  const gw = await gateway(t, {
    'GET /v1/status': { status: 503, body: { error: { message: 'no nodes online' } } },
    'GET /v1/stats': { body: { nodes: 1, models: [], treasury: { address: '0xT', balanceVelm: '1.2.3' }, jobs: { created: 0, settled: 0, failed: 0, tokensServed: 0 } } },
    'GET /v1/models': { body: { object: 'list', data: [{ id: 'a', object: 'model', ownedBy: '', nodes: 1, min_price_per_token_wei: '1', medianPricePerTokenWei: '1', maxTokensPerSecond: 1, medianTokensPerSecond: 1 }] } },
    'GET /v1/nodes': { body: { data: [] } },
    'GET /v1/network/economics': { body: 'not json' },
  });
  const out = await run(t, gw, [
    { cmd: 'gateway_get_status' },
    { cmd: 'gateway_get_stats' },
    { cmd: 'gateway_get_models' },
    { cmd: 'gateway_get_nodes' },
    { cmd: 'gateway_get_network_economics' },
  ]);
  assert.equal(out[0], err('{"kind":"no_eligible_nodes","message":"no nodes online","status":503}', 1));
  assert.equal(out[1], err('{"kind":"unexpected_shape","message":"balance_velm must be a decimal number string"}', 2));
  assert.match(JSON.parse(out[2]).err.message, /^unexpected response shape: .*minPricePerTokenWei/);
  assert.equal(JSON.parse(out[2]).err.kind, 'unexpected_shape');
  assert.match(JSON.parse(out[3]).err.message, /^unexpected response shape: .*object/);
  assert.match(JSON.parse(out[4]).err.message, /^malformed JSON response: /);
});

test('limit is read as an unsigned 32-bit count before anything is asked', async (t) => {
  const gw = await gateway(t);
  const limits = [-1, 2.5, 4294967296, '20'];
  const out = await run(t, gw, limits.map((limit) => ({ cmd: 'gateway_get_recent_jobs', args: { limit } })));
  for (const line of out) {
    const reply = JSON.parse(line);
    assert.equal(typeof reply.err, 'string', line);
    assert.match(reply.err, /`limit`.*`gateway_get_recent_jobs`/, line);
  }
  assert.match(JSON.parse((await run(t, gw, [{ cmd: 'gateway_get_job' }]))[0]).err, /missing required key id/);
  assert.equal(gw.hits.length, 0);
});

test('concurrent reads of one key share one request', async (t) => {
  let release;
  const held = new Promise((r) => (release = r));
  const gw = await gateway(t, {
    'GET /v1/models': async () => {
      await held;
      return { body: { object: 'list', data: [] } };
    },
  });
  let finished = false;
  const running = run(t, gw, Array.from({ length: 10 }, () => ({ cmd: 'gateway_get_models' })))
    .finally(() => (finished = true));
  // Let the calls gather behind the first request, then answer it.
  while (gw.hits.length === 0 && !finished) await new Promise((r) => setTimeout(r, 20));
  await new Promise((r) => setTimeout(r, 300));
  release();
  const out = await running;
  assert.deepEqual(out, out.map((_, i) => ok('[]', i + 1)));
  assert.equal(gw.count('GET /v1/models'), 1);
});

test('a different baseUrl swaps the client and its cache', async (t) => {
  const a = await gateway(t, { 'GET /v1/status': { body: { status: 'a', nodes: 1, rpcOk: true, jobs24h: 0, lastSettlementAgeSeconds: 5, uptimeSeconds: 1, openIncidents: 0 } } });
  const b = await gateway(t, { 'GET /v1/status': { body: { status: 'b', nodes: 2, rpcOk: false, jobs24h: 0, uptimeSeconds: 1, openIncidents: 0 } } });
  const out = await run(t, a, [
    { cmd: 'gateway_get_status', args: { baseUrl: `  ${a.url}//` } },
    { cmd: 'gateway_get_status', args: { baseUrl: `${b.url}/` } },
  ]);
  assert.deepEqual(out, [
    ok('{"status":"a","nodes":1,"rpcOk":true,"jobs24h":0,"lastSettlementAgeSeconds":5,"uptimeSeconds":1,"openIncidents":0}', 1),
    ok('{"status":"b","nodes":2,"rpcOk":false,"jobs24h":0,"lastSettlementAgeSeconds":null,"uptimeSeconds":1,"openIncidents":0}', 2),
  ]);
  assert.equal(a.count('GET /v1/status'), 1);
  assert.equal(b.count('GET /v1/status'), 1);
  // A blank or all-"/" baseUrl keeps the stored client.
  const kept = await run(t, a, [{ cmd: 'gateway_get_status', args: { baseUrl: ' / ' } }]);
  assert.equal(kept[0], out[0]);
  assert.equal(b.count('GET /v1/status'), 1);
});

test('nonce: relayed untrimmed, blank refused, retried once after a 500', async (t) => {
  let calls = 0;
  const gw = await gateway(t, { 'POST /v1/auth/nonce': { body: { nonce: '  n-1  ' } } });
  assert.equal(await one(t, gw, 'gateway_auth_get_nonce'), ok('{"nonce":"  n-1  "}'));
  assert.deepEqual(gw.bodies('POST /v1/auth/nonce'), ['{}']);
  gw.routes['POST /v1/auth/nonce'] = { body: { nonce: '   ' } };
  assert.equal(await one(t, gw, 'gateway_auth_get_nonce'),
    err('{"kind":"unexpected_shape","message":"nonce must be a non-empty string"}'));
  gw.routes['POST /v1/auth/nonce'] = () => (++calls === 1 ? { status: 500, body: 'boom' } : { body: { nonce: 'n-2' } });
  assert.equal(await one(t, gw, 'gateway_auth_get_nonce'), ok('{"nonce":"n-2"}'));
  assert.equal(calls, 2);
});

test('wallet verification replies with wallet and tier, never the session', async (t) => {
  const gw = await gateway(t, {
    'POST /v1/auth/wallet': { body: { tier: 'free', wallet: '0xW', token: 'x' }, headers: { 'set-cookie': 'velm_session=SECRET-TOKEN; Path=/; HttpOnly' } },
  });
  const out = await one(t, gw, 'gateway_auth_wallet_verify', { message: ' signed\nmessage ', signature: '0xSIG' });
  assert.equal(out, ok('{"wallet":"0xW","tier":"free"}'));
  assert.ok(!out.includes('SECRET-TOKEN'));
  assert.deepEqual(JSON.parse(gw.bodies('POST /v1/auth/wallet')[0]), { message: ' signed\nmessage ', signature: '0xSIG' });
  gw.routes['POST /v1/auth/wallet'] = { body: { tier: 'free', wallet: '0xW' } };
  assert.equal(await one(t, gw, 'gateway_auth_wallet_verify', { message: 'm', signature: 's' }),
    err('{"kind":"unexpected_shape","message":"gateway did not set a velm_session cookie"}'));
  assert.match(JSON.parse(await one(t, gw, 'gateway_auth_wallet_verify', { message: 'm' })).err, /missing required key signature/);
});

test('the faucet rewords its refusals and refuses ok=false', async (t) => {
  const answers = {
    a1: { status: 429, body: { error: { message: 'one claim per day' } } },
    a2: { status: 429, body: { error: { message: '  ' } } },
    a3: { status: 429, body: { error: { type: 'quota_exceeded', message: 'quota' } }, headers: { 'x-velmora-quota-tier': 'free', 'x-velmora-quota-remaining-jobs': '0' } },
    a4: { status: 400, body: { error: { message: 'bad checksum' } } },
    a5: { status: 409, body: { error: { type: 'invalid_request', message: 'nope' } } },
    a6: { status: 404, body: 'Not Found' },
    a7: { status: 503, body: { error: { message: 'busy' } } },
    a8: { status: 403, body: { error: { type: 'faucet_refused', message: 'already claimed' } } },
    ' a9 ': { body: { ok: true } },
    a10: { body: { ok: false, velm_tx: '0x1' } },
    a11: { body: { ok: 'true' } },
    '': { body: { eth: '0.01', velm: '100', eth_tx: '0xe', velm_tx: '0xv', ok: true, other: 1 } },
  };
  const gw = await gateway(t, { 'POST /v1/faucet': (body) => answers[JSON.parse(body).address] });
  const addresses = Object.keys(answers);
  const out = await run(t, gw, addresses.map((address) => ({ cmd: 'gateway_request_faucet', args: { address } })));
  const expected = [
    '{"kind":"faucet_refused","message":"one claim per day","status":429}',
    '{"kind":"faucet_refused","message":"Faucet rate limit reached — try again later (one claim per address).","status":429}',
    '{"kind":"quota_exceeded","message":"quota","quota":{"remainingJobs":0,"tier":"free"},"status":429}',
    '{"kind":"invalid_request","message":"That address was rejected as invalid by the faucet.","status":400}',
    '{"kind":"invalid_request","message":"That address was rejected as invalid by the faucet.","status":400}',
    '{"kind":"not_found","message":"The faucet is not enabled on this gateway.","status":404}',
    '{"kind":"no_eligible_nodes","message":"busy","status":503}',
    '{"kind":"faucet_refused","message":"already claimed","status":429}',
  ].map((e, i) => err(e, i + 1));
  assert.deepEqual(out.slice(0, 8), expected);
  assert.equal(out[8], ok('{"ok":true,"velm_tx":null,"eth_tx":null,"velm":null,"eth":null}', 9));
  assert.equal(out[9], err('{"kind":"unexpected_shape","message":"faucet returned ok=false"}', 10));
  assert.match(JSON.parse(out[10]).err.message, /^unexpected response shape: /);
  assert.equal(JSON.parse(out[10]).err.kind, 'unexpected_shape');
  assert.equal(out[11], ok('{"ok":true,"velm_tx":"0xv","eth_tx":"0xe","velm":"100","eth":"0.01"}', 12));
  // Each claim once (no retry, not even after the 503), its address as given.
  assert.deepEqual(gw.bodies('POST /v1/faucet').map((b) => JSON.parse(b).address).sort(), addresses.sort());
});
