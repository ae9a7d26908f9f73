// The history sync in Chromium: a page on one loopback origin syncing with
// the fake chat service on another, so every request crosses CORS with its
// Authorization header; the debounce on the page's clock; the conversation
// store reloading when the first run sets the user scope.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildPage, consolePage, launchChromium, pauseClockAt, serveFolder } from '../support/console-fixture.mjs';
import { fakeSql } from '../support/fake-sql.mjs';
import { startFakeChatService } from '../support/fake-chat-service.mjs';
import { waitFor } from '../support/harness.mjs';

const T0 = Date.UTC(2026, 0, 1);
const USER = 'user-7';
const TOKEN = 'chat-token-1';
const DATABASE = 'sqlite:velmora-desktop.db';

let browser, site, dist;

before(async () => {
  dist = mkdtempSync(join(tmpdir(), 'velmora-sync-'));
  site = await serveFolder(await buildPage('web/test/browser/sync', dist));
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await site?.close();
  rmSync(dist, { recursive: true, force: true });
});

/** A page of the sync with a paired native side and its own chat service; `chat: false` switches sync off. */
async function syncPage(t, { clock, chat: withChat = true } = {}) {
  const chat = await startFakeChatService({ token: TOKEN, userId: USER });
  t.after(() => chat.close());
  const c = await consolePage(browser, clock ? { clock } : {});
  t.after(() => c.close());
  const sql = fakeSql(c.fake);
  t.after(() => sql.close());
  c.fake.reply('account_session_token', { token: TOKEN });
  c.fake.reply('account_status', { paired: true, userId: USER });
  if (clock) await pauseClockAt(c.page, T0 + 1000);
  await c.page.goto(site.url(withChat ? `/?chat=${encodeURIComponent(chat.url)}` : '/'));
  const call = (name, ...args) => c.page.evaluate(([name, args]) => window.__sync[name](...args), [name, args]);
  const pill = () => c.page.evaluate(() => {
    const el = document.querySelector('[data-testid="sync-pill"]');
    return [el?.getAttribute('data-status'), el?.textContent];
  });
  return { ...c, chat, sql, call, pill, db: () => sql.database(DATABASE) };
}

/** Tables and rows as an earlier session of the console left them. */
function seed(db, conversations, tombstones = []) {
  db.exec(
    'CREATE TABLE IF NOT EXISTS chat_conversations (id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT \'New chat\', ' +
      "model TEXT, created_at INTEGER, updated_at INTEGER, user_id TEXT NOT NULL DEFAULT 'local')",
  );
  db.exec(
    'CREATE TABLE IF NOT EXISTS chat_messages (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL, role TEXT NOT NULL, ' +
      'content TEXT NOT NULL, model TEXT, created_at INTEGER, cost_wei_estimated TEXT)',
  );
  db.exec('CREATE TABLE IF NOT EXISTS chat_deleted_conversations (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, deleted_at INTEGER NOT NULL)');
  for (const c of conversations) {
    db.prepare('INSERT INTO chat_conversations VALUES (?, ?, ?, 1, ?, ?)').run(c.id, c.title ?? c.id, c.model ?? null, c.updatedAt, c.user ?? USER);
    for (const m of c.messages ?? []) {
      db.prepare("INSERT INTO chat_messages (id, conversation_id, role, content, model, created_at) VALUES (?, ?, 'user', ?, ?, ?)")
        .run(m.id, c.id, m.content ?? m.id, m.model ?? null, m.createdAt);
    }
  }
  tombstones.forEach((id, i) => db.prepare('INSERT INTO chat_deleted_conversations VALUES (?, ?, ?)').run(id, USER, i + 1));
}

test('a run from another origin passes the preflights and keeps every id one path segment', async (t) => {
  const s = await syncPage(t);
  seed(
    s.db(),
    [
      { id: 'a/b', updatedAt: 30, messages: [{ id: 'x?y#z', createdAt: 1, model: 'llama3.2' }, { id: 'plain', createdAt: 2 }] },
      { id: '..', updatedAt: 20, messages: [{ id: 'hidden', createdAt: 3 }] },
      { id: '%2e%2e', updatedAt: 10 },
    ],
    ['gone', '.'],
  );
  s.chat.addConversation({ id: 'gone', title: 'g', createdAt: 1, updatedAt: 1 });
  s.chat.addConversation({ id: 'a/b', title: 'a/b', createdAt: 1, updatedAt: 2 }, [
    { id: 'x?y#z', role: 'user', content: 'edited elsewhere', model: 'llama3.2', createdAt: 1 },
    { id: 'q/../r', role: 'assistant', content: 'only on the service', createdAt: 2 },
  ]);

  const result = await s.call('run');
  assert.deepEqual(result, {
    ok: true, conversationsUpserted: 3, conversationsDeleted: 1, messagesInserted: 1, messagesUpdated: 1, messagesDeleted: 1,
  });
  assert.deepEqual(
    s.chat.requests.filter((r) => r.method !== 'OPTIONS').map((r) => `${r.method} ${r.path}`),
    [
      'GET /api/conversations',
      'DELETE /api/conversations/gone',
      'POST /api/conversations',
      'GET /api/conversations/a%2Fb/messages',
      'PATCH /api/messages/x%3Fy%23z',
      'POST /api/messages',
      'DELETE /api/messages/q%2F..%2Fr',
      'POST /api/conversations',
      'POST /api/conversations',
      'GET /api/conversations/%252e%252e/messages',
    ],
  );
  for (const r of s.chat.requests.filter((r) => r.method !== 'OPTIONS')) {
    assert.equal(r.headers.origin, site.base);
    assert.equal(r.headers.authorization, `Bearer ${TOKEN}`);
  }
  // Each request's own preflight asked for its method and both headers.
  const preflights = s.chat.requests.filter((r) => r.method === 'OPTIONS');
  assert.deepEqual(
    [...new Set(preflights.map((r) => `${r.headers['access-control-request-method']} ${r.headers['access-control-request-headers']}`))].sort(),
    ['DELETE authorization', 'GET authorization,content-type', 'PATCH authorization,content-type', 'POST authorization,content-type'],
  );
  assert.deepEqual(s.db().prepare('SELECT id FROM chat_deleted_conversations').all(), [{ id: '.' }]);
  assert.deepEqual(await s.pill(), ['synced', '✓ synced']);
  assert.deepEqual(s.errors, []);
});

test('five triggers within 2 s give one run; the first four callers are superseded', async (t) => {
  const s = await syncPage(t, { clock: { time: T0 } });
  for (let i = 0; i < 5; i += 1) {
    await s.call('request');
    await s.page.clock.runFor(1999);
  }
  assert.deepEqual(await s.page.evaluate(() => window.__sync.results), Array(4).fill({ ok: false, error: 'superseded' }));
  assert.deepEqual(s.chat.requests, []);
  assert.deepEqual(await s.pill(), ['local', 'local']);

  await s.page.clock.runFor(1);
  const results = await waitFor(async () => {
    const r = await s.page.evaluate(() => window.__sync.results);
    return r.length === 5 && r;
  }, { what: 'the run' });
  assert.deepEqual(results[4], {
    ok: true, conversationsUpserted: 0, conversationsDeleted: 0, messagesInserted: 0, messagesUpdated: 0, messagesDeleted: 0,
  });
  assert.deepEqual(s.chat.lines(), ['GET /api/conversations?limit=100']);
  assert.equal(s.fake.callsOf('account_session_token').length, 1);
  assert.deepEqual(await s.pill(), ['synced', '✓ synced']);
});

test('the first run sets the scope: the store reloads with the newest of the user active, and one more run follows', async (t) => {
  const s = await syncPage(t, { clock: { time: T0 } });
  seed(s.db(), [
    { id: 'old-local', updatedAt: 50, user: 'local' },
    { id: 'mine-new', updatedAt: 40 },
    { id: 'mine-old', updatedAt: 30 },
  ]);
  await s.call('start');
  await waitFor(async () => (await s.call('store')).activeId === 'old-local', { what: 'the first load' });
  await s.call('select', 'mine-old');

  await s.page.clock.runFor(2000);
  await waitFor(async () => (await s.call('store')).activeId === 'mine-new', { what: 'the reload' });
  assert.deepEqual((await s.call('store')).conversations.map((c) => c.id), ['mine-new', 'mine-old']);
  await waitFor(async () => (await s.call('status')).status === 'synced', { what: 'the first run' });
  assert.equal(s.chat.lines().filter((l) => l.startsWith('GET /api/conversations?')).length, 1);

  await s.page.clock.runFor(2000);
  await waitFor(async () => s.chat.lines().filter((l) => l.startsWith('GET /api/conversations?')).length === 2, {
    what: 'the second run',
  });
  await waitFor(async () => (await s.call('status')).status === 'synced', { what: 'the second run to end' });
  // The scope did not change again: no third run is waiting.
  await s.page.clock.runFor(5000);
  assert.equal(s.chat.lines().filter((l) => l.startsWith('GET /api/conversations?')).length, 2);
});

test('switched off, the pill shows "off" and nothing is asked; unpaired, it shows "local"', async (t) => {
  const off = await syncPage(t, { chat: false });
  assert.deepEqual(await off.pill(), ['disabled', 'off']);
  assert.deepEqual(await off.call('run'), { skipped: 'disabled' });
  await off.call('request');
  assert.deepEqual(await off.page.evaluate(() => window.__sync.results), [{ skipped: 'disabled' }]);
  assert.deepEqual(off.fake.calls.filter((c) => !c.cmd.startsWith('plugin:sql')), []);

  const unpaired = await syncPage(t);
  unpaired.fake.reply('account_session_token', {});
  assert.deepEqual(await unpaired.call('run'), { ok: false, error: 'unpaired' });
  assert.deepEqual(await unpaired.call('status'), {
    status: 'local', lastError: 'unpaired', lastSyncAt: null, lastErrorReason: 'unpaired',
  });
  assert.deepEqual(await unpaired.pill(), ['local', 'local']);
  assert.deepEqual(unpaired.chat.requests, []);
});
