import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ChatDatabase, DATABASE } from '../src/history/db';
import { fakeSql } from '../../tests/support/fake-sql.mjs';
import { installFakeNative } from './support/fakeNative';

const T0 = Date.UTC(2025, 0, 1);

let fake: ReturnType<typeof installFakeNative>;
let sql: ReturnType<typeof fakeSql>;
let db: ChatDatabase;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'], now: T0 });
  fake = installFakeNative();
  sql = fakeSql(fake);
  db = new ChatDatabase();
});

afterEach(() => {
  sql.close();
  fake.uninstall();
  vi.useRealTimers();
});

/** Rows of the database behind the page, read directly. */
const rows = (query: string, ...values: unknown[]) => sql.database(DATABASE).prepare(query).all(...values);

/** The statements the page sent, as [query, values], leaving out the schema step's. */
const statements = () =>
  fake.calls
    .filter((c) => c.cmd === 'plugin:sql|execute' || c.cmd === 'plugin:sql|select')
    .map((c) => [c.args.query, c.args.values])
    .filter(([query]) => !/^(CREATE|PRAGMA|ALTER)/.test(query));

const SCHEMA = [
  'CREATE TABLE IF NOT EXISTS chat_conversations (id TEXT PRIMARY KEY, ' +
    "title TEXT NOT NULL DEFAULT 'New chat', model TEXT, created_at INTEGER, updated_at INTEGER, " +
    "user_id TEXT NOT NULL DEFAULT 'local')",
  'CREATE TABLE IF NOT EXISTS chat_messages (id TEXT PRIMARY KEY, ' +
    'conversation_id TEXT NOT NULL REFERENCES chat_conversations(id) ON DELETE CASCADE, ' +
    "role TEXT NOT NULL CHECK(role IN ('system','user','assistant')), content TEXT NOT NULL, model TEXT, " +
    'created_at INTEGER, cost_wei_estimated TEXT)',
  'CREATE TABLE IF NOT EXISTS chat_deleted_conversations (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, ' +
    'deleted_at INTEGER NOT NULL)',
  'PRAGMA table_info(chat_conversations)',
  'CREATE INDEX IF NOT EXISTS chat_conversations_user_idx ON chat_conversations (user_id)',
  'CREATE INDEX IF NOT EXISTS chat_messages_conversation_idx ON chat_messages (conversation_id, created_at)',
];
const schemaCalls = () =>
  fake.calls.filter((c) => c.cmd !== 'plugin:sql|load' && /^(CREATE|PRAGMA|ALTER)/.test(c.args.query)).map((c) => c.args.query);

describe('opening and the schema step', () => {
  it('opens once per page, shared by concurrent operations, and passes the answered name on', async () => {
    fake.on('plugin:sql|load', (args) => {
      sql.load(args);
      return 'the-name-it-answers';
    });
    fake.on('plugin:sql|execute', (args) => sql.execute({ ...args, db: DATABASE }));
    fake.on('plugin:sql|select', (args) => sql.select({ ...args, db: DATABASE }));
    await Promise.all([db.listConversations(), db.createConversation(null, 'c1'), db.ensureSchema()]);
    await db.listMessages('c1');
    expect(fake.callsOf('plugin:sql|load')).toEqual([{ db: 'sqlite:velmora-desktop.db' }]);
    const names = new Set(fake.calls.filter((c) => c.cmd !== 'plugin:sql|load').map((c) => c.args.db));
    expect(names).toEqual(new Set(['the-name-it-answers']));
  });

  it('remembers a failed open for the life of the page', async () => {
    fake.reject('plugin:sql|load', 'unable to open database file');
    await expect(db.listConversations()).rejects.toBe('unable to open database file');
    fake.on('plugin:sql|load', sql.load);
    await expect(db.createConversation(null)).rejects.toBe('unable to open database file');
    await expect(db.ensureSchema()).rejects.toBe('unable to open database file');
    expect(fake.callsOf('plugin:sql|load')).toHaveLength(1);
    expect(fake.callsOf('plugin:sql|execute')).toEqual([]);

    // The next page opens afresh.
    await expect(new ChatDatabase().listConversations()).resolves.toEqual([]);
  });

  it('runs the schema step once for concurrent callers, and again after it failed', async () => {
    await Promise.all([db.listConversations(), db.listConversations(), db.ensureSchema(), db.listMessages('x')]);
    expect(schemaCalls()).toEqual(SCHEMA);

    const page = new ChatDatabase();
    let failing = true;
    fake.on('plugin:sql|execute', (args) => {
      if (failing && args.query.startsWith('CREATE TABLE IF NOT EXISTS chat_messages')) throw 'database is locked';
      return sql.execute(args);
    });
    fake.calls.length = 0;
    const first = await Promise.allSettled([page.listConversations(), page.ensureSchema()]);
    expect(first.map((r) => r.status === 'rejected' && r.reason)).toEqual(['database is locked', 'database is locked']);
    expect(schemaCalls()).toEqual(SCHEMA.slice(0, 2));
    expect(fake.callsOf('plugin:sql|select')).toEqual([]);

    failing = false;
    fake.calls.length = 0;
    await page.listConversations();
    await page.listConversations();
    expect(schemaCalls()).toEqual(SCHEMA);
  });

  it("gives a database made before user_id the column, so its conversations read as 'local'", async () => {
    const old = sql.database(DATABASE);
    old.exec(
      "CREATE TABLE chat_conversations (id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT 'New chat', model TEXT, " +
        'created_at INTEGER, updated_at INTEGER)',
    );
    old.exec("INSERT INTO chat_conversations VALUES ('old1', 'First', NULL, 1, 10), ('old2', 'Second', 'm', 2, 20)");

    expect((await db.listConversations()).map((c) => c.id)).toEqual(['old2', 'old1']);
    expect(schemaCalls()).toContain("ALTER TABLE chat_conversations ADD COLUMN user_id TEXT NOT NULL DEFAULT 'local'");
    expect(rows('SELECT id, user_id FROM chat_conversations ORDER BY id')).toEqual([
      { id: 'old1', user_id: 'local' },
      { id: 'old2', user_id: 'local' },
    ]);

    // A later page finds the column and adds nothing.
    fake.calls.length = 0;
    await new ChatDatabase().listConversations();
    expect(schemaCalls()).toEqual(SCHEMA);
  });
});

describe('the user scope', () => {
  it('calls its listeners only on a change, until they are removed', () => {
    const seen: [string, string | null][] = [];
    const stopA = db.onUserScopeChange((v) => seen.push(['a', v]));
    db.onUserScopeChange((v) => seen.push(['b', v]));
    db.setUserScope(null);
    db.setUserScope('u1');
    db.setUserScope('u1');
    stopA();
    db.setUserScope(null);
    expect(seen).toEqual([
      ['a', 'u1'],
      ['b', 'u1'],
      ['b', null],
    ]);
    expect(db.userScope).toBeNull();
  });

  it("marks new rows with the scope or 'local', lists only the scope's rows, and tombstones carry it", async () => {
    await db.createConversation('m1', 'local-1');
    db.setUserScope('u1');
    await db.createConversation(null, 'mine');
    vi.setSystemTime(T0 + 5);
    await db.touchConversation('mine');
    expect(await db.listConversations()).toEqual([
      { id: 'mine', title: 'New chat', model: null, createdAt: T0, updatedAt: T0 + 5 },
    ]);
    db.setUserScope(null);
    expect((await db.listConversations()).map((c) => c.id)).toEqual(['mine', 'local-1']);

    db.setUserScope('u1');
    vi.setSystemTime(T0 + 9);
    await db.deleteConversation('mine');
    db.setUserScope(null);
    await db.deleteConversation('local-1');
    expect(rows('SELECT id, user_id, deleted_at FROM chat_deleted_conversations ORDER BY id')).toEqual([
      { id: 'local-1', user_id: 'local', deleted_at: T0 + 9 },
      { id: 'mine', user_id: 'u1', deleted_at: T0 + 9 },
    ]);
    expect(rows('SELECT count(*) AS n FROM chat_conversations')).toEqual([{ n: 0 }]);
    expect(await db.listTombstones('u1')).toEqual(['mine']);
  });
});

describe('the statements', () => {
  it('each operation sends its exact statement with its values in order', async () => {
    db.setUserScope('u1');
    const message = { id: 'm1', conversationId: 'c1', role: 'user' as const, content: 'hi', createdAt: T0 };
    const cases: [() => Promise<unknown>, string, unknown[]][] = [
      [
        () => db.listConversations(),
        'SELECT id, title, model, created_at, updated_at FROM chat_conversations WHERE user_id = $1 ORDER BY updated_at DESC',
        ['u1'],
      ],
      [
        () => db.createConversation('llama', 'c1'),
        'INSERT INTO chat_conversations (id, title, model, created_at, updated_at, user_id) VALUES ($1, $2, $3, $4, $5, $6)',
        ['c1', 'New chat', 'llama', T0, T0, 'u1'],
      ],
      [
        () => db.upsertPulledConversation({ id: 'c2', title: 'T', model: null, createdAt: 1, updatedAt: 2 }),
        'INSERT INTO chat_conversations (id, title, model, created_at, updated_at, user_id) VALUES ($1, $2, $3, $4, $5, $6) ' +
          'ON CONFLICT(id) DO UPDATE SET title = excluded.title, model = excluded.model, updated_at = excluded.updated_at',
        ['c2', 'T', null, 1, 2, 'u1'],
      ],
      [() => db.renameConversation('c1', 'Renamed'), 'UPDATE chat_conversations SET title = $1 WHERE id = $2', ['Renamed', 'c1']],
      [() => db.setConversationModel('c1', 'qwen'), 'UPDATE chat_conversations SET model = $1 WHERE id = $2', ['qwen', 'c1']],
      [() => db.touchConversation('c1'), 'UPDATE chat_conversations SET updated_at = $1 WHERE id = $2', [T0, 'c1']],
      [
        () => db.insertMessage(message),
        'INSERT INTO chat_messages (id, conversation_id, role, content, model, created_at, cost_wei_estimated) VALUES ($1, $2, $3, $4, $5, $6, $7)',
        ['m1', 'c1', 'user', 'hi', null, T0, null],
      ],
      [() => db.appendContent('m1', ' there'), 'UPDATE chat_messages SET content = content || $2 WHERE id = $1', ['m1', ' there']],
      [() => db.replaceContent('m1', 'hello'), 'UPDATE chat_messages SET content = $1 WHERE id = $2', ['hello', 'm1']],
      [() => db.setCost('m1', '1200'), 'UPDATE chat_messages SET cost_wei_estimated = $1 WHERE id = $2', ['1200', 'm1']],
      [
        () => db.listMessages('c1'),
        'SELECT id, conversation_id, role, content, model, created_at, cost_wei_estimated FROM chat_messages WHERE conversation_id = $1 ORDER BY created_at ASC, rowid ASC',
        ['c1'],
      ],
      [() => db.deleteMessage('m1'), 'DELETE FROM chat_messages WHERE id = $1', ['m1']],
      [
        () => db.listTombstones('u1'),
        'SELECT id FROM chat_deleted_conversations WHERE user_id = $1 ORDER BY deleted_at ASC',
        ['u1'],
      ],
      [() => db.clearTombstones(['a', 'b']), 'DELETE FROM chat_deleted_conversations WHERE id IN ($1, $2)', ['a', 'b']],
    ];
    for (const [operation, query, values] of cases) {
      fake.calls.length = 0;
      await operation();
      expect(statements(), query).toEqual([[query, values]]);
    }

    fake.calls.length = 0;
    await db.deleteConversation('c1');
    expect(statements()).toEqual([
      ['INSERT OR REPLACE INTO chat_deleted_conversations (id, user_id, deleted_at) VALUES ($1, $2, $3)', ['c1', 'u1', T0]],
      ['DELETE FROM chat_messages WHERE conversation_id = $1', ['c1']],
      ['DELETE FROM chat_conversations WHERE id = $1', ['c1']],
    ]);

    db.setUserScope(null);
    fake.calls.length = 0;
    await db.listConversations();
    await db.createConversation(null);
    expect(statements()).toEqual([
      ['SELECT id, title, model, created_at, updated_at FROM chat_conversations ORDER BY updated_at DESC', []],
      [expect.stringMatching(/^INSERT INTO chat_conversations/), [expect.stringMatching(/^[0-9a-f-]{36}$/), 'New chat', null, T0, T0, 'local']],
    ]);
  });

  it('clearing an empty tombstone list sends nothing at all', async () => {
    await db.clearTombstones([]);
    expect(fake.calls).toEqual([]);
  });
});

describe('records', () => {
  it('read null times as 0, leave out a null message model and keep a null cost', async () => {
    const created = await db.createConversation(null, 'c1');
    expect(created).toEqual({ id: 'c1', title: 'New chat', model: null, createdAt: T0, updatedAt: T0 });
    sql.database(DATABASE).exec(
      "INSERT INTO chat_conversations (id, title) VALUES ('bare', 'Bare');" +
        "INSERT INTO chat_messages (id, conversation_id, role, content) VALUES ('m0', 'c1', 'system', 'be brief')",
    );
    await db.insertMessage({ id: 'm1', conversationId: 'c1', role: 'assistant', content: 'x', model: 'llama', createdAt: 7 });
    await db.setCost('m1', '31000000000000');

    expect(await db.listConversations()).toContainEqual({ id: 'bare', title: 'Bare', model: null, createdAt: 0, updatedAt: 0 });
    const messages = await db.listMessages('c1');
    expect(messages).toEqual([
      { id: 'm0', role: 'system', content: 'be brief', createdAt: 0, costWeiEstimated: null },
      { id: 'm1', role: 'assistant', content: 'x', model: 'llama', createdAt: 7, costWeiEstimated: '31000000000000' },
    ]);
    expect('model' in messages[0]).toBe(false);
  });

  it('messages of the same time keep their insertion order, and appends all land before a replace', async () => {
    await db.createConversation(null, 'c1');
    for (const id of ['z', 'a', 'm']) {
      await db.insertMessage({ id, conversationId: 'c1', role: 'user', content: '', createdAt: 5 });
    }
    await db.insertMessage({ id: 'early', conversationId: 'c1', role: 'user', content: '', createdAt: 1 });
    expect((await db.listMessages('c1')).map((m) => m.id)).toEqual(['early', 'z', 'a', 'm']);

    const appends = ['one ', 'two ', 'three'].map((text) => db.appendContent('a', text));
    await Promise.all(appends);
    expect(rows("SELECT content FROM chat_messages WHERE id = 'a'")).toEqual([{ content: 'one two three' }]);
  });

  it('the upsert of an existing conversation keeps its creation time and owner', async () => {
    db.setUserScope('u1');
    await db.createConversation('old-model', 'c1');
    db.setUserScope('u2');
    const pulled = { id: 'c1', title: 'From the service', model: 'new-model', createdAt: 111, updatedAt: 222 };
    await db.upsertPulledConversation(pulled, 'u3');
    await db.upsertPulledConversation({ ...pulled, id: 'c2' }, 'u3');
    await db.upsertPulledConversation({ ...pulled, id: 'c3' });
    db.setUserScope(null);
    await db.upsertPulledConversation({ ...pulled, id: 'c4' });
    expect(rows('SELECT id, title, model, created_at, updated_at, user_id FROM chat_conversations ORDER BY id')).toEqual([
      { id: 'c1', title: 'From the service', model: 'new-model', created_at: T0, updated_at: 222, user_id: 'u1' },
      { id: 'c2', title: 'From the service', model: 'new-model', created_at: 111, updated_at: 222, user_id: 'u3' },
      { id: 'c3', title: 'From the service', model: 'new-model', created_at: 111, updated_at: 222, user_id: 'u2' },
      { id: 'c4', title: 'From the service', model: 'new-model', created_at: 111, updated_at: 222, user_id: 'local' },
    ]);
  });

  it('a rename leaves the update time, a touch sets it', async () => {
    await db.createConversation(null, 'c1');
    vi.setSystemTime(T0 + 100);
    await db.renameConversation('c1', 'Named');
    expect(await db.listConversations()).toEqual([{ id: 'c1', title: 'Named', model: null, createdAt: T0, updatedAt: T0 }]);
    await db.touchConversation('c1');
    expect((await db.listConversations())[0].updatedAt).toBe(T0 + 100);
  });
});

describe('search', () => {
  const SEARCH =
    'SELECT c.id, c.title, c.model, c.created_at, c.updated_at FROM chat_conversations c\n' +
    "  WHERE (c.title LIKE $1 ESCAPE '\\' OR EXISTS (\n" +
    "  SELECT 1 FROM chat_messages m WHERE m.conversation_id = c.id AND m.content LIKE $1 ESCAPE '\\'))";

  beforeEach(async () => {
    const titles = ['50% off', '500 items', 'a_b', 'axb', 'C:\\temp', 'C:temp', 'Quiet'];
    for (const [i, title] of titles.entries()) {
      vi.setSystemTime(T0 + i);
      const { id } = await db.createConversation(null, `c${i}`);
      await db.renameConversation(id, title);
    }
    await db.insertMessage({ id: 'm1', conversationId: 'c6', role: 'user', content: 'half: 50% OFF today', createdAt: 1 });
  });

  it('matches the trimmed query as a plain substring of a title or a message', async () => {
    const cases: [string, string[]][] = [
      ['50%', ['c6', 'c0']],
      ['  50% ', ['c6', 'c0']],
      ['off', ['c6', 'c0']],
      ['a_b', ['c2']],
      ['C:\\t', ['c4']],
      ['500', ['c1']],
      ['%', ['c6', 'c0']],
      ['nothing', []],
    ];
    for (const [query, ids] of cases) {
      expect((await db.searchConversations(query)).map((r) => r.id), query).toEqual(ids);
    }
  });

  it('sends no statement for a blank query', async () => {
    fake.calls.length = 0;
    expect(await db.searchConversations(' \t\n ')).toEqual([]);
    expect(await db.searchConversations('')).toEqual([]);
    expect(fake.calls).toEqual([]);
  });

  it('binds the pattern, the scope and the limit, and returns the rows as the facility gives them', async () => {
    fake.calls.length = 0;
    const unscoped = await db.searchConversations('50%', 1);
    expect(unscoped).toEqual([{ id: 'c6', title: 'Quiet', model: null, created_at: T0 + 6, updated_at: T0 + 6 }]);
    db.setUserScope('u1');
    await db.createConversation(null, 'mine');
    await db.renameConversation('mine', 'mine: 50% off');
    fake.calls.length = 0;
    expect((await db.searchConversations('50%')).map((r) => r.id)).toEqual(['mine']);
    expect(fake.callsOf('plugin:sql|select').map((a) => [a.query, a.values])).toEqual([
      [`${SEARCH} AND c.user_id = $2 ORDER BY c.updated_at DESC LIMIT $3`, ['%50\\%%', 'u1', 20]],
    ]);
  });

  it('stops at the limit, 20 unless given', async () => {
    for (let i = 0; i < 25; i++) await db.createConversation(null, `x${i}`);
    fake.calls.length = 0;
    expect(await db.searchConversations('new chat')).toHaveLength(20);
    expect(await db.searchConversations('new chat', 3)).toHaveLength(3);
    expect(fake.callsOf('plugin:sql|select').map((a) => [a.query, a.values])).toEqual([
      [`${SEARCH} ORDER BY c.updated_at DESC LIMIT $2`, ['%new chat%', 20]],
      [`${SEARCH} ORDER BY c.updated_at DESC LIMIT $2`, ['%new chat%', 3]],
    ]);
  });
});
