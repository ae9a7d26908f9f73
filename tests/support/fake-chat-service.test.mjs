// The loopback chat service that the sync's tests and the end-to-end tests
// lean on: its cursors, its refusals, CORS and the pairing routes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startFakeChatService } from './fake-chat-service.mjs';

const TOKEN = 'chat-token-1';

async function service(t, options = {}) {
  const chat = await startFakeChatService({ token: TOKEN, ...options });
  t.after(() => chat.close());
  const call = async (method, path, { body, headers = {} } = {}) => {
    const reply = await fetch(chat.url + path, {
      method,
      headers: { authorization: `Bearer ${TOKEN}`, 'content-type': 'application/json', ...headers },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await reply.text();
    return [reply.status, text === '' ? null : JSON.parse(text)];
  };
  return { chat, call };
}

test('pages walk every record once, in (time, id) order, through equal times', async (t) => {
  const { chat, call } = await service(t);
  for (const id of ['a', 'b', 'c', 'd', 'e']) chat.addConversation({ id, title: id, createdAt: 1, updatedAt: id === 'e' ? 9 : 5 });
  const seen = [];
  let query = 'limit=2';
  for (;;) {
    const [status, page] = await call('GET', `/api/conversations?${query}`);
    assert.equal(status, 200);
    seen.push(...page.conversations.map((c) => c.id));
    if (!page.nextCursor) break;
    query = `limit=2&beforeUpdatedAt=${page.nextCursor.updatedAt}&beforeId=${page.nextCursor.id}`;
  }
  assert.deepEqual(seen, ['e', 'd', 'c', 'b', 'a']);

  chat.addConversation({ id: 'm', title: 'm', createdAt: 1, updatedAt: 1 },
    [3, 1, 2, 2].map((at, i) => ({ id: `x${i}`, role: 'user', content: '', createdAt: at })));
  const [, first] = await call('GET', '/api/conversations/m/messages?limit=2');
  assert.deepEqual([first.messages.map((m) => m.id), first.hasMore, first.nextCreatedAt, first.nextId], [['x0', 'x3'], true, 2, 'x3']);
  const before = new Date(first.nextCreatedAt).toISOString();
  const [, second] = await call('GET', `/api/conversations/m/messages?limit=2&beforeCreatedAt=${before}&beforeId=x3`);
  assert.deepEqual([second.messages.map((m) => m.id), second.hasMore, second.nextId], [['x2', 'x1'], false, null]);
  assert.equal((await call('GET', '/api/conversations/m/messages?limit=2&beforeCreatedAt=2&beforeId=x3'))[0], 400);
});

test('refusals: no token, unknown, gone, a long title; scripted answers and held requests', async (t) => {
  const { chat, call } = await service(t);
  const cases = [
    ['GET', '/api/conversations', { headers: { authorization: 'Bearer other' } }, 401],
    ['DELETE', '/api/conversations/nope', {}, 404],
    ['POST', '/api/conversations', { body: { id: 'c', title: 'x'.repeat(201), model: '' } }, 400],
    ['POST', '/api/conversations', { body: { id: 'c', title: 'x'.repeat(200), model: '' } }, 200],
    ['DELETE', '/api/conversations/c', {}, 204],
    ['DELETE', '/api/conversations/c', {}, 410],
    ['PATCH', '/api/messages/none', { body: { content: 'x' } }, 404],
  ];
  for (const [method, path, options, status] of cases) {
    assert.equal((await call(method, path, options))[0], status, `${method} ${path}`);
  }
  chat.script({ method: 'GET', path: '/api/conversations', status: 500, body: { error: 'down' }, times: 2 });
  assert.deepEqual(await call('GET', '/api/conversations'), [500, { error: 'down' }]);
  assert.deepEqual(await call('GET', '/api/conversations'), [500, { error: 'down' }]);
  assert.equal((await call('GET', '/api/conversations'))[0], 200);

  const gate = chat.hold({ method: 'GET' });
  const held = call('GET', '/api/conversations');
  await gate.arrived;
  gate.release();
  assert.equal((await held)[0], 200);
});

test('preflights admit listed origins only; pairing issues a token for a verified nonce', async (t) => {
  const { chat } = await service(t, { origins: ['app://localhost'], verify: (body) => body.signature === 'good' });
  const preflight = (origin) => fetch(`${chat.url}/api/messages/x`, {
    method: 'OPTIONS',
    headers: { origin, 'access-control-request-method': 'PATCH', 'access-control-request-headers': 'authorization' },
  });
  const admitted = await preflight('app://localhost');
  assert.equal(admitted.status, 204);
  assert.equal(admitted.headers.get('access-control-allow-origin'), 'app://localhost');
  assert.equal(admitted.headers.get('access-control-allow-methods'), 'GET, POST, PATCH, DELETE');
  assert.equal(admitted.headers.get('access-control-allow-headers'), 'authorization, content-type');
  const refused = await preflight('https://elsewhere.example');
  assert.equal(refused.status, 403);
  assert.equal(refused.headers.get('access-control-allow-origin'), null);

  const post = async (path, body) => {
    const reply = await fetch(chat.url + path, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
    return [reply.status, await reply.json()];
  };
  const [, { nonce }] = await post('/api/desktop/challenge', {});
  assert.equal((await post('/api/desktop/verify', { nonce, signature: 'bad', wallet: '0xAB' }))[0], 401);
  const [, again] = await post('/api/desktop/challenge', {});
  const [status, paired] = await post('/api/desktop/verify', { nonce: again.nonce, signature: 'good', wallet: '0xAB' });
  assert.equal(status, 200);
  assert.deepEqual([paired.ok, paired.userId, paired.wallet, paired.token], [true, 'user-7', '0xab', TOKEN]);
  assert.equal((await post('/api/desktop/verify', { nonce: again.nonce, signature: 'good', wallet: '0xAB' }))[0], 401);
});
