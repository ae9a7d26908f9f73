// The Ollama commands through the headless runner against a fake Ollama on
// 127.0.0.1: what each answer of the server turns into, and that neither
// command rejects once its argument is read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { RUNNER, closedPortUrl, privateEnv, runCommands } from '../support/harness.mjs';

/** A fake Ollama: `routes` maps a path to { status, body }; every request path is logged. */
async function ollama(t, routes) {
  const paths = [];
  const srv = createServer((req, res) => {
    paths.push(req.url);
    const route = routes[req.url] ?? { status: 404, body: '404 page not found' };
    res.writeHead(route.status ?? 200, { 'content-type': route.type ?? 'application/json' });
    res.end(route.body);
  });
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  t.after(() => {
    srv.closeAllConnections();
    srv.close();
  });
  return { url: `http://127.0.0.1:${srv.address().port}`, paths };
}

async function run(t, calls) {
  const { env } = privateEnv(t);
  const { events } = await runCommands(RUNNER, env, calls.map(([cmd, args], i) => ({ id: i + 1, cmd, args })));
  return calls.map((_, i) => events.find((e) => e.id === i + 1));
}

test('the preflight reports the version as a string when the answer has one', async (t) => {
  const bases = {};
  for (const [name, body] of [['text', '{"version":"0.5.7"}'], ['number', '{"version":5}'], ['array', '["0.5.7"]'], ['none', '{}']]) {
    bases[name] = (await ollama(t, { '/api/version': { body } })).url;
  }
  const replies = await run(t, Object.values(bases).map((url) => ['ollama_preflight', { ollamaUrl: url }]));
  assert.deepEqual(replies.map((r) => r.ok), [
    { ok: true, version: '0.5.7', error: null },
    { ok: true, version: null, error: null },
    { ok: true, version: null, error: null },
    { ok: true, version: null, error: null },
  ]);
  // Members in the record's order.
  assert.equal(JSON.stringify(replies[0].ok), '{"ok":true,"version":"0.5.7","error":null}');
});

test('the base URL loses its blanks and trailing slashes before the path is added', async (t) => {
  const srv = await ollama(t, { '/api/version': { body: '{"version":"1"}' }, '/api/tags': { body: '{"models":[]}' }, '/sub/api/version': { body: '{}' } });
  const replies = await run(t, [
    ['ollama_preflight', { ollamaUrl: `${srv.url}/` }],
    ['ollama_preflight', { ollamaUrl: ` ${srv.url}// ` }],
    ['ollama_preflight', { ollamaUrl: `${srv.url}/sub/` }],
    ['ollama_models', { ollamaUrl: `${srv.url}///` }],
  ]);
  assert.ok(replies.every((r) => r.ok && (r.ok.ok === true || Array.isArray(r.ok.models))), JSON.stringify(replies));
  assert.deepEqual(srv.paths.sort(), ['/api/tags', '/api/version', '/api/version', '/sub/api/version']);
});

test('failures of the preflight are reported inside the probe, naming the requested URL', async (t) => {
  const srv = await ollama(t, {
    '/api/version': { status: 200, type: 'text/plain', body: 'Ollama is running' },
    '/down/api/version': { status: 500, body: '{"error":"boom"}' },
  });
  const closed = await closedPortUrl();
  const replies = await run(t, [
    ['ollama_preflight', { ollamaUrl: `${srv.url}/missing` }],
    ['ollama_preflight', { ollamaUrl: `${srv.url}/down` }],
    ['ollama_preflight', { ollamaUrl: srv.url }],
    ['ollama_preflight', { ollamaUrl: closed }],
    ['ollama_preflight', { ollamaUrl: '' }],
  ]);
  for (const r of replies) {
    assert.equal(r.ok.ok, false, JSON.stringify(r));
    assert.equal(r.ok.version, null);
  }
  assert.equal(replies[0].ok.error, `Ollama responded 404 Not Found at ${srv.url}/missing/api/version`);
  assert.equal(replies[1].ok.error, `Ollama responded 500 Internal Server Error at ${srv.url}/down/api/version`);
  // The fixed beginning, then the JSON reader's or the HTTP client's own text.
  const withDetail = (text, prefix) => assert.ok(text.startsWith(prefix) && text.length > prefix.length, text);
  withDetail(replies[2].ok.error, `Ollama returned a non-JSON payload at ${srv.url}/api/version: `);
  withDetail(replies[3].ok.error, `Ollama not reachable at ${closed}/api/version: `);
  withDetail(replies[4].ok.error, 'Ollama not reachable at /api/version: ');
});

test('the models are the string names of the object entries, in order, and none whenever Ollama cannot tell', async (t) => {
  const srv = await ollama(t, {
    '/api/tags': { body: '{"models":[{"name":"a"},{"name":3},{"size":1},"c",{"name":""},{"name":"llama3:8b","digest":"x"}]}' },
    '/object/api/tags': { body: '{"models":{"name":"a"}}' },
    '/error/api/tags': { status: 500, body: '{"models":[{"name":"a"}]}' },
    '/text/api/tags': { type: 'text/plain', body: 'models: a' },
  });
  const replies = await run(t, [
    ['ollama_models', { ollamaUrl: srv.url }],
    ['ollama_models', { ollamaUrl: `${srv.url}/object` }],
    ['ollama_models', { ollamaUrl: `${srv.url}/error` }],
    ['ollama_models', { ollamaUrl: `${srv.url}/text` }],
    ['ollama_models', { ollamaUrl: `${srv.url}/missing` }],
    ['ollama_models', { ollamaUrl: await closedPortUrl() }],
  ]);
  assert.deepEqual(replies.map((r) => r.ok), [
    { models: ['a', '', 'llama3:8b'] },
    { models: [] }, { models: [] }, { models: [] }, { models: [] }, { models: [] },
  ]);
});

test('a missing or ill-typed ollamaUrl is refused by the argument reader with a plain string', async (t) => {
  const replies = await run(t, [
    ['ollama_preflight', {}],
    ['ollama_models', { ollamaUrl: null }],
    ['ollama_models', { ollamaUrl: 11434 }],
  ]);
  assert.equal(replies[0].err, 'invalid args `ollamaUrl` for command `ollama_preflight`: command ollama_preflight missing required key ollamaUrl');
  assert.equal(replies[1].err, 'invalid args `ollamaUrl` for command `ollama_models`: command ollama_models missing required key ollamaUrl');
  assert.match(replies[2].err, /^invalid args `ollamaUrl` for command `ollama_models`: expected a string, got /);
});
