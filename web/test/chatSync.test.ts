import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ChatDatabase, DATABASE } from '../src/history/db';
import { ChatSync, DEBOUNCE_MS, type SyncResult } from '../src/history/sync';
import { ConversationStore } from '../src/history/conversationStore';
import { fakeSql } from '../../tests/support/fake-sql.mjs';
import { startFakeChatService } from '../../tests/support/fake-chat-service.mjs';
import { installFakeNative } from './support/fakeNative';

// The sync over real HTTP to the loopback chat service, with the local
// database on SQLite behind the fake native side.

const USER = 'user-7';
const TOKEN = 'chat-token-1';

let fake: ReturnType<typeof installFakeNative>;
let sql: ReturnType<typeof fakeSql>;
let db: ChatDatabase;
let chat: Awaited<ReturnType<typeof startFakeChatService>>;
let sync: ChatSync;

beforeEach(async () => {
  chat = await startFakeChatService({ token: TOKEN, userId: USER });
  fake = installFakeNative();
  sql = fakeSql(fake);
  fake.reply('account_session_token', { token: TOKEN });
  fake.reply('account_status', { paired: true, userId: USER });
  db = new ChatDatabase();
  sync = new ChatSync({ baseUrl: chat.url, database: db });
});

afterEach(async () => {
  vi.useRealTimers();
  sql.close();
  fake.uninstall();
  await chat.close();
});

const rows = (query: string, ...values: unknown[]) => sql.database(DATABASE).prepare(query).all(...values);

interface Seed {
  id: string;
  title?: string;
  model?: string | null;
  updatedAt?: number;
  user?: string;
  messages?: { id: string; role?: string; content?: string; model?: string | null; createdAt: number }[];
}

/** Local rows written directly, as earlier sessions of the console left them. */
async function seedLocal(conversations: Seed[], tombstones: { id: string; user?: string }[] = []) {
  await db.ensureSchema();
  const handle = sql.database(DATABASE);
  const conversation = handle.prepare(
    'INSERT INTO chat_conversations (id, title, model, created_at, updated_at, user_id) VALUES (?, ?, ?, ?, ?, ?)',
  );
  const message = handle.prepare(
    'INSERT INTO chat_messages (id, conversation_id, role, content, model, created_at) VALUES (?, ?, ?, ?, ?, ?)',
  );
  conversations.forEach((c, i) => {
    conversation.run(c.id, c.title ?? 'chat', c.model ?? null, 1, c.updatedAt ?? 1000 - i, c.user ?? USER);
    for (const m of c.messages ?? []) {
      message.run(m.id, c.id, m.role ?? 'user', m.content ?? m.id, m.model ?? null, m.createdAt);
    }
  });
  tombstones.forEach((t, i) => {
    handle
      .prepare('INSERT INTO chat_deleted_conversations (id, user_id, deleted_at) VALUES (?, ?, ?)')
      .run(t.id, t.user ?? USER, i + 1);
  });
}

const tombstonesLeft = () => rows('SELECT id FROM chat_deleted_conversations ORDER BY deleted_at').map((r: any) => r.id);
const counters = (partial: Partial<Record<string, number>>) => ({
  ok: true,
  conversationsUpserted: 0,
  conversationsDeleted: 0,
  messagesInserted: 0,
  messagesUpdated: 0,
  messagesDeleted: 0,
  ...partial,
});

describe('switched off', () => {
  it('with an empty base URL answers every trigger at once and never asks anyone', async () => {
    const fetch = vi.fn();
    const off = new ChatSync({ baseUrl: '', database: db, fetch });
    vi.useFakeTimers();
    const answers = await Promise.all([off.runSync(), off.requestSync(), off.requestSync(), off.runSync()]);
    expect(answers).toEqual(Array(4).fill({ skipped: 'disabled' }));
    expect(off.status.get()).toEqual({ status: 'disabled', lastError: null, lastSyncAt: null, lastErrorReason: null });
    expect(fetch).not.toHaveBeenCalled();
    expect(fake.calls).toEqual([]);
  });
});

describe('identity', () => {
  it.each([
    ['the unpaired reply {}', { token: {} }],
    ['a null token', { token: { token: null } }],
    ['an empty token', { token: { token: '' } }],
    ['an account without user id', { status: { paired: false } }],
    ['an empty user id', { status: { paired: true, userId: '' } }],
    ['a 401 from the service', { revoke: true }],
  ])('%s ends the run unpaired: memo and scope cleared, lastSyncAt kept', async (_name, change) => {
    await seedLocal([{ id: 'c1' }]);
    expect(await sync.runSync()).toMatchObject({ ok: true });
    const { lastSyncAt } = sync.status.get();
    expect(db.userScope).toBe(USER);

    if ('token' in change) fake.reply('account_session_token', change.token);
    if ('status' in change) {
      fake.reply('account_session_token', { token: 'another' });
      fake.reply('account_status', change.status);
    }
    if ('revoke' in change) chat.revokeToken(TOKEN);
    expect(await sync.runSync()).toEqual({ ok: false, error: 'unpaired' });
    expect(sync.status.get()).toEqual({
      status: 'local',
      lastError: 'unpaired',
      lastSyncAt,
      lastErrorReason: 'unpaired',
    });
    expect(db.userScope).toBeNull();

    // The memo is gone: the next run asks for the user id again.
    chat.acceptToken(TOKEN);
    fake.reply('account_session_token', { token: TOKEN });
    fake.reply('account_status', { paired: true, userId: USER });
    const asked = fake.callsOf('account_status').length;
    expect(await sync.runSync()).toMatchObject({ ok: true });
    expect(fake.callsOf('account_status').length).toBe(asked + 1);
    expect(sync.status.get()).toMatchObject({ status: 'synced', lastError: null, lastErrorReason: null });
  });

  it('asks account_status once per token', async () => {
    await sync.runSync();
    await sync.runSync();
    expect(fake.callsOf('account_status')).toHaveLength(1);
    chat.acceptToken('token-2');
    fake.reply('account_session_token', { token: 'token-2' });
    await sync.runSync();
    await sync.runSync();
    expect(fake.callsOf('account_session_token')).toHaveLength(4);
    expect(fake.callsOf('account_status')).toHaveLength(2);
    expect(chat.requests.at(-1)?.headers.authorization).toBe('Bearer token-2');
  });
});

describe('one run', () => {
  it('deletes, pushes and pulls in order, with the token on every request and JSON on all but DELETE', async () => {
    await seedLocal(
      [
        { id: 'both', model: 'llama3.2', messages: [{ id: 'b1', content: 'local text', createdAt: 10 }] },
        { id: 'mine', messages: [{ id: 'm1', createdAt: 20, model: 'qwen' }] },
        { id: 'again' },
      ],
      [{ id: 'gone-ok' }, { id: 'again' }, { id: 'other-user', user: 'user-8' }],
    );
    chat.addConversation({ id: 'both', title: 'old', model: 'x', createdAt: 1, updatedAt: 5 }, [
      { id: 'b1', role: 'user', content: 'service text', createdAt: 10 },
      { id: 'b2', role: 'assistant', content: 'only there', createdAt: 11 },
    ]);
    chat.addConversation({ id: 'gone-ok', title: 't', createdAt: 1, updatedAt: 2 });
    chat.addConversation({ id: 'theirs', title: 'from the web', createdAt: 3, updatedAt: 4 }, [
      { id: 't1', role: 'user', content: 'hi', createdAt: 30 },
    ]);

    const result = await sync.runSync();
    expect(result).toEqual(
      counters({ conversationsUpserted: 4, conversationsDeleted: 1, messagesInserted: 2, messagesUpdated: 1, messagesDeleted: 1 }),
    );
    expect(chat.lines()).toEqual([
      'GET /api/conversations?limit=100',
      'DELETE /api/conversations/gone-ok',
      'POST /api/conversations',
      'GET /api/conversations/both/messages?limit=200',
      'PATCH /api/messages/b1',
      'DELETE /api/messages/b2',
      'POST /api/conversations',
      'GET /api/conversations/mine/messages?limit=200',
      'POST /api/messages',
      'POST /api/conversations',
      'GET /api/conversations/again/messages?limit=200',
      'GET /api/conversations/theirs/messages?limit=200',
    ]);
    for (const request of chat.requests) {
      expect(request.headers.authorization).toBe(`Bearer ${TOKEN}`);
      expect(request.headers['content-type']).toBe(request.method === 'DELETE' ? undefined : 'application/json');
    }
    const bodies = chat.requests.filter((r) => r.method === 'POST' || r.method === 'PATCH').map((r) => r.body);
    expect(bodies).toEqual([
      { id: 'both', title: 'chat', model: 'llama3.2' },
      { content: 'local text' },
      { id: 'mine', title: 'chat', model: '' },
      { conversationId: 'mine', id: 'm1', role: 'user', content: 'm1', model: 'qwen' },
      { id: 'again', title: 'chat', model: '' },
    ]);
    // Only this user's tombstones were handled, all of them cleared.
    expect(tombstonesLeft()).toEqual(['other-user']);
    expect(rows("SELECT id, title, user_id FROM chat_conversations WHERE id = 'theirs'")).toEqual([
      { id: 'theirs', title: 'from the web', user_id: USER },
    ]);
    expect(rows("SELECT id, role, content, model, created_at, cost_wei_estimated FROM chat_messages WHERE id = 't1'")).toEqual([
      { id: 't1', role: 'user', content: 'hi', model: null, created_at: 30, cost_wei_estimated: null },
    ]);
    expect(sync.status.get()).toMatchObject({ status: 'synced', lastError: null, lastErrorReason: null });
    expect(sync.status.get().lastSyncAt).toEqual(expect.any(Number));
  });

  it('treats an absent model like null, patches a model change, and never sends a model the message lacks', async () => {
    await seedLocal([
      {
        id: 'c',
        messages: [
          { id: 'same', createdAt: 1 },
          { id: 'model-changed', createdAt: 2, model: 'new' },
          { id: 'model-dropped', createdAt: 3 },
        ],
      },
    ]);
    chat.addConversation({ id: 'c', title: 'chat', createdAt: 1, updatedAt: 1 }, [
      { id: 'same', role: 'user', content: 'same', model: null, createdAt: 1 },
      { id: 'model-changed', role: 'user', content: 'model-changed', model: 'old', createdAt: 2 },
      { id: 'model-dropped', role: 'user', content: 'model-dropped', model: 'old', createdAt: 3 },
    ]);
    expect(await sync.runSync()).toEqual(counters({ conversationsUpserted: 1, messagesUpdated: 2 }));
    expect(chat.requests.filter((r) => r.method === 'PATCH').map((r) => [r.path, r.body])).toEqual([
      ['/api/messages/model-changed', { content: 'model-changed', model: 'new' }],
      ['/api/messages/model-dropped', { content: 'model-dropped' }],
    ]);
  });

  it('sends a title cut to 200 UTF-16 units and keeps the local one', async () => {
    const title = '😀'.repeat(100) + 'x';
    expect(title.length).toBe(201);
    await seedLocal([{ id: 'long', title }]);
    await sync.runSync();
    expect(chat.conversation('long')?.title).toBe(title.slice(0, 200));
    expect(rows('SELECT title FROM chat_conversations')).toEqual([{ title }]);
  });
});

describe('tombstones', () => {
  it('clears 404, 410 and present-again without counting, and keeps all of them on any other failure', async () => {
    await seedLocal([{ id: 'back' }], [{ id: 'unknown' }, { id: 'was-deleted' }, { id: 'back' }, { id: 'live' }]);
    chat.markDeleted('was-deleted');
    chat.addConversation({ id: 'live', title: 't', createdAt: 1, updatedAt: 1 });
    chat.script({ method: 'DELETE', path: '/api/conversations/live', status: 500, body: { error: { message: 'store down' } } });

    expect(await sync.runSync()).toEqual({ ok: false, error: 'store down' });
    expect(sync.status.get()).toMatchObject({ status: 'local', lastError: 'store down', lastErrorReason: 'chat-service' });
    expect(tombstonesLeft()).toEqual(['unknown', 'was-deleted', 'back', 'live']);
    expect(chat.lines().filter((l) => !l.startsWith('GET'))).toEqual([
      'DELETE /api/conversations/unknown',
      'DELETE /api/conversations/was-deleted',
      'DELETE /api/conversations/live',
    ]);

    chat.requests.length = 0;
    expect(await sync.runSync()).toMatchObject({ ok: true, conversationsDeleted: 1 });
    expect(tombstonesLeft()).toEqual([]);
    expect(chat.conversationIds()).toEqual(['back']);
    // A tombstone handled in this run is not pulled back.
    expect(rows('SELECT id FROM chat_conversations')).toEqual([{ id: 'back' }]);
  });
});

describe('failures', () => {
  it.each([
    ['error.message', 500, { error: { message: 'disk full' } }, 'disk full'],
    ['error as text', 503, { error: 'maintenance' }, 'maintenance'],
    ['message', 400, { message: 'bad cursor' }, 'bad cursor'],
    ['a body that is not JSON', 502, '<html>bad gateway</html>', 'chat service returned 502'],
    ['an empty error.message', 500, { error: { message: '' } }, 'chat service returned 500'],
    ['a 404 of a list', 404, { error: { message: 'no such user' } }, 'no such user'],
  ])('a non-2xx reply with %s fails the run with its message', async (_name, status, body, text) => {
    const before = sync.status.get().lastSyncAt;
    chat.script({ method: 'GET', path: '/api/conversations', status, body });
    expect(await sync.runSync()).toEqual({ ok: false, error: text });
    expect(sync.status.get()).toEqual({ status: 'local', lastError: text, lastSyncAt: before, lastErrorReason: 'chat-service' });
  });

  it('fails on a 2xx reply that is not JSON, on a refused connection and on a failing statement', async () => {
    await seedLocal([{ id: 'c1' }]);
    chat.script({ method: 'POST', path: '/api/conversations', status: 200, body: 'ok!' });
    const notJson = await sync.runSync();
    expect(notJson).toMatchObject({ ok: false });
    expect((notJson as { error: string }).error).toMatch(/JSON/);

    const statement = sql.select;
    fake.on('plugin:sql|select', (args) => {
      if (/FROM chat_deleted_conversations/.test(args.query)) throw 'database is locked';
      return statement(args);
    });
    expect(await sync.runSync()).toEqual({ ok: false, error: 'database is locked' });
    expect(sync.status.get().lastErrorReason).toBe('chat-service');

    const closed = new ChatSync({ baseUrl: 'http://127.0.0.1:9', database: db });
    const refused = await closed.runSync();
    expect(refused).toMatchObject({ ok: false });
    expect(closed.status.get()).toMatchObject({ status: 'local', lastErrorReason: 'chat-service' });
  });

  it('refuses a token with control characters without quoting it', async () => {
    fake.reply('account_session_token', { token: 'secret\r\nX-Evil: 1' });
    const result = (await sync.runSync()) as { ok: false; error: string };
    expect(result.ok).toBe(false);
    expect(result.error).not.toContain('secret');
    expect(chat.requests).toEqual([]);
  });
});

describe('message windows', () => {
  it('does not post local messages at or before the cut-off of a truncated window, nor delete older ones', async () => {
    // 1,005 on the service: the push reads the newest 1,000 (createdAt 1005 to 2004).
    const service = Array.from({ length: 1005 }, (_, i) => ({
      id: `r${String(i).padStart(4, '0')}`,
      role: 'user',
      content: `r${i}`,
      createdAt: 1000 + i,
    }));
    await seedLocal([
      {
        id: 'long',
        messages: [
          ...service.slice(3).map((m) => ({ ...m })),
          { id: 'beyond-window', createdAt: 1005 },
          { id: 'new', createdAt: 5000 },
        ],
      },
    ]);
    chat.addConversation({ id: 'long', title: 'chat', createdAt: 1, updatedAt: 1 }, service);

    expect(await sync.runSync()).toEqual(counters({ conversationsUpserted: 1, messagesInserted: 1 }));
    const pages = chat.requests.filter((r) => r.path === '/api/conversations/long/messages');
    expect(pages.map((r) => r.query)).toEqual([
      { limit: '200' },
      ...[1805, 1605, 1405, 1205].map((t) => ({
        limit: '200',
        beforeCreatedAt: new Date(t).toISOString(),
        beforeId: `r${String(t - 1000).padStart(4, '0')}`,
      })),
    ]);
    expect(pages[1].query.beforeCreatedAt).toBe('1970-01-01T00:00:01.805Z');
    expect(chat.lines().at(-1)).toBe('POST /api/messages');
    expect(chat.conversation('long')?.messages).toHaveLength(1006);
  });

  it('pulls only the newest 500 conversations, and of one only the newest 2,000 messages, oldest first', async () => {
    for (let i = 0; i < 505; i += 1) {
      chat.addConversation({ id: `c${String(i).padStart(3, '0')}`, title: `t${i}`, createdAt: i, updatedAt: 10_000 + i });
    }
    const many = Array.from({ length: 2005 }, (_, i) => ({ id: `m${i}`, role: 'assistant', content: '.', createdAt: i }));
    chat.addConversation({ id: 'c504', title: 'big', createdAt: 1, updatedAt: 20_000 }, many);

    const result = await sync.runSync();
    expect(result).toEqual(counters({ conversationsUpserted: 500, messagesInserted: 2000 }));
    expect(chat.requests.filter((r) => r.path === '/api/conversations')).toHaveLength(5);
    expect(chat.requests.filter((r) => r.path === '/api/conversations/c504/messages')).toHaveLength(10);
    expect(rows("SELECT COUNT(*) AS n FROM chat_conversations WHERE id < 'c005'")).toEqual([{ n: 0 }]);
    const pulled = rows("SELECT id FROM chat_messages WHERE conversation_id = 'c504' ORDER BY rowid").map((r: any) => r.id);
    expect(pulled).toEqual(many.slice(5).map((m) => m.id));
  }, 60_000); // some 3,000 loopback requests and SQL statements: ample room on a busy machine

  it('skips unknown roles, keeps the fetched order of equal times, and pulls a repeated id once', async () => {
    const pulled = { id: 'p', title: 'pulled', createdAt: 1, updatedAt: 2 };
    chat.script({
      method: 'GET',
      path: '/api/conversations',
      status: 200,
      body: { conversations: [pulled, { ...pulled, title: 'again' }], nextCursor: null },
    });
    chat.script({
      method: 'GET',
      path: '/api/conversations/p/messages',
      status: 200,
      body: {
        messages: [
          { id: 'late', role: 'assistant', content: 'c', createdAt: 9 },
          { id: 'tie-b', role: 'user', content: 'b', createdAt: 5 },
          { id: 'tool', role: 'tool', content: 'x', createdAt: 1 },
          { id: 'tie-a', role: 'system', content: 'a', createdAt: 5, model: 'm' },
        ],
        hasMore: false,
        nextCreatedAt: null,
        nextId: null,
      },
    });
    expect(await sync.runSync()).toEqual(counters({ conversationsUpserted: 1, messagesInserted: 3 }));
    expect(rows('SELECT id, model FROM chat_messages ORDER BY rowid')).toEqual([
      { id: 'tie-b', model: null },
      { id: 'tie-a', model: 'm' },
      { id: 'late', model: null },
    ]);
    expect(rows('SELECT title FROM chat_conversations')).toEqual([{ title: 'pulled' }]);
  });
});

describe('ids in paths', () => {
  it('puts each id in as one encoded segment and never puts ".", ".." or "" in a path', async () => {
    await seedLocal(
      [
        { id: 'a/b', messages: [{ id: 'x?y#z', createdAt: 1 }] },
        { id: '..', messages: [{ id: 'dots-msg', createdAt: 2 }] },
        { id: '', messages: [] },
      ],
      [{ id: '.' }, { id: 'q/r' }],
    );
    chat.addConversation({ id: 'a/b', title: 'chat', createdAt: 1, updatedAt: 1 }, [
      { id: 'x?y#z', role: 'user', content: 'changed on the service', createdAt: 1 },
      { id: '.', role: 'user', content: 'cannot be addressed', createdAt: 1 },
    ]);
    chat.addConversation({ id: '.', title: 'dot', createdAt: 1, updatedAt: 1 });

    const result = await sync.runSync();
    expect(result).toMatchObject({ ok: true, conversationsUpserted: 3, messagesUpdated: 1, messagesDeleted: 0 });
    const paths = chat.requests.map((r) => `${r.method} ${r.path}`);
    expect(paths).toEqual([
      'GET /api/conversations',
      'DELETE /api/conversations/q%2Fr',
      'POST /api/conversations',
      'GET /api/conversations/a%2Fb/messages',
      'PATCH /api/messages/x%3Fy%23z',
      'POST /api/conversations',
      'POST /api/conversations',
    ]);
    // The "." tombstone stays for a later run; "." on the service is not pulled back over it.
    expect(tombstonesLeft()).toEqual(['.']);
    expect(rows("SELECT content FROM chat_messages WHERE id = 'x?y#z'")).toEqual([{ content: 'x?y#z' }]);
    expect(chat.conversation('a/b')?.messages.map((m) => m.content)).toEqual(['x?y#z', 'cannot be addressed']);
  });

  it('brings down a conversation whose id cannot be a segment, without its messages', async () => {
    chat.addConversation({ id: '..', title: 'dots', createdAt: 1, updatedAt: 1 }, [
      { id: 'm', role: 'user', content: 'hidden', createdAt: 1 },
    ]);
    expect(await sync.runSync()).toEqual(counters({ conversationsUpserted: 1 }));
    expect(rows('SELECT id, title FROM chat_conversations')).toEqual([{ id: '..', title: 'dots' }]);
    expect(chat.lines()).toEqual(['GET /api/conversations?limit=100']);
  });
});

describe('the trigger', () => {
  it('folds five requests into one run 2 s after the last; the first four are superseded', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    fake.reply('account_session_token', {});
    const answers: SyncResult[] = [];
    for (let i = 0; i < 5; i += 1) {
      void sync.requestSync().then((r) => answers.push(r));
      await vi.advanceTimersByTimeAsync(DEBOUNCE_MS - 1);
    }
    expect(answers).toEqual(Array(4).fill({ ok: false, error: 'superseded' }));
    expect(fake.callsOf('account_session_token')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await vi.waitFor(() => expect(answers).toHaveLength(5));
    expect(answers[4]).toEqual({ ok: false, error: 'unpaired' });
    expect(fake.callsOf('account_session_token')).toHaveLength(1);
  });

  it('joins a run in flight, which keeps the status "syncing" until it ends', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const held = fake.hold('account_session_token');
    const seen: string[] = [];
    sync.status.subscribe((s) => seen.push(s.status));
    const first = sync.runSync();
    const requested = sync.requestSync();
    await vi.advanceTimersByTimeAsync(DEBOUNCE_MS);
    expect(sync.runSync()).toBe(first);
    (await held.next()).resolve({ token: TOKEN });
    const [a, b] = await Promise.all([first, requested]);
    expect(a).toMatchObject({ ok: true });
    expect(b).toBe(a);
    expect(fake.callsOf('account_session_token')).toHaveLength(1);
    expect(seen).toEqual(['syncing', 'synced']);
  });
});

describe('what a run pulls reaches the conversation store', () => {
  it('a run that pulled shows the conversation quietly, with the active one as it was; a run that pulled none tells nothing', async () => {
    await seedLocal([{ id: 'mine', updatedAt: 10, messages: [{ id: 'm1', createdAt: 20 }] }]);
    db.setUserScope(USER);
    const told = vi.fn();
    sync.onPulled(told);
    const store = new ConversationStore({
      database: db,
      requestSync: async () => ({ skipped: 'disabled' }),
      onPulled: (listener) => sync.onPulled(listener),
      window: undefined,
    });
    store.start();
    await vi.waitFor(() => expect(store.get()).toMatchObject({ loading: false, activeId: 'mine', messagesOf: 'mine' }));
    const messages = store.get().messages;
    const loadingSeen: boolean[] = [];
    store.subscribe((s) => loadingSeen.push(s.loading));

    expect(await sync.runSync()).toMatchObject({ ok: true });
    expect(told).not.toHaveBeenCalled();

    chat.addConversation({ id: 'theirs', title: 'from the web', createdAt: 3, updatedAt: 50 }, [
      { id: 't1', role: 'user', content: 'hi', createdAt: 30 },
    ]);
    expect(await sync.runSync()).toMatchObject({ ok: true });
    expect(told).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(store.get().conversations.map((c) => c.id)).toEqual(['theirs', 'mine']));
    expect(store.get()).toMatchObject({ activeId: 'mine', messagesOf: 'mine', loading: false });
    expect(store.get().messages).toBe(messages);
    expect(loadingSeen).not.toContain(true);
    store.end();
  });
});
