// The console page at app:// calling the loopback chat service the way the
// history sync does: cross-origin requests with a bearer token, admitted by
// the service's CORS answers and refused without them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { privateEnv, probe } from '../support/harness.mjs';
import { startFakeChatService } from '../support/fake-chat-service.mjs';

const TOKEN = 'chat-token-1';
const ORIGIN = 'app://localhost';

/** Each of the sync's four methods with its headers, from the page; a refusal comes back as text. */
const calls = (base) => `
  const base = ${JSON.stringify(base)};
  const call = async (method, path, body) => {
    const headers = { Authorization: 'Bearer ${TOKEN}' };
    if (method !== 'DELETE') headers['Content-Type'] = 'application/json';
    try {
      const reply = await fetch(base + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
      return [reply.status, method === 'DELETE' ? null : await reply.json()];
    } catch (error) {
      return 'refused: ' + error.name;
    }
  };
  return {
    origin: location.origin,
    list: await call('GET', '/api/conversations?limit=100'),
    post: await call('POST', '/api/messages', { conversationId: 'c1', id: 'm2', role: 'assistant', content: 'hello' }),
    patch: await call('PATCH', '/api/messages/m1', { content: 'hi!' }),
    remove: await call('DELETE', '/api/messages/m2'),
  };`;

test('the page at app:// reaches the chat service through CORS with its Authorization header', async (t) => {
  const { env } = privateEnv(t);
  const chat = await startFakeChatService({ token: TOKEN, origins: [ORIGIN] });
  t.after(() => chat.close());
  chat.addConversation({ id: 'c1', title: 'first', createdAt: 1, updatedAt: 2 }, [
    { id: 'm1', role: 'user', content: 'hi', createdAt: 1 },
  ]);

  const result = await probe(t, env, calls(chat.url));
  assert.equal(result.origin, ORIGIN);
  assert.deepEqual(result.list, [200, {
    conversations: [{ id: 'c1', title: 'first', createdAt: 1, updatedAt: 2 }],
    nextCursor: null,
  }]);
  assert.equal(result.post[0], 201);
  assert.deepEqual(result.patch[1].message.content, 'hi!');
  assert.deepEqual(result.remove, [204, null]);
  assert.deepEqual(chat.conversation('c1').messages.map((m) => [m.id, m.content]), [['m1', 'hi!']]);

  const sent = chat.requests.filter((r) => r.method !== 'OPTIONS');
  assert.deepEqual(sent.map((r) => [r.method, r.headers.origin, r.headers.authorization]), [
    ['GET', ORIGIN, `Bearer ${TOKEN}`],
    ['POST', ORIGIN, `Bearer ${TOKEN}`],
    ['PATCH', ORIGIN, `Bearer ${TOKEN}`],
    ['DELETE', ORIGIN, `Bearer ${TOKEN}`],
  ]);
  const preflights = chat.requests.filter((r) => r.method === 'OPTIONS');
  assert.ok(preflights.length > 0, 'the Authorization header makes the page ask first');
  for (const r of preflights) {
    assert.equal(r.headers.origin, ORIGIN);
    assert.match(r.headers['access-control-request-headers'], /authorization/i);
  }
});

test('a chat service that does not admit the page is refused before any request carries the token', async (t) => {
  const { env } = privateEnv(t);
  const chat = await startFakeChatService({ token: TOKEN, origins: ['https://elsewhere.example'] });
  t.after(() => chat.close());
  const result = await probe(t, env, calls(chat.url));
  for (const key of ['list', 'post', 'patch', 'remove']) assert.match(String(result[key]), /^refused: /);
  assert.deepEqual(chat.requests.filter((r) => r.method !== 'OPTIONS'), []);
});
