import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { render, screen, act, cleanup } from '@testing-library/preact';
import { ChatDatabase, DATABASE, type Message } from '../src/history/db';
import { ConversationStore } from '../src/history/conversationStore';
import { SyncPill } from '../src/features/chat/SyncPill';
import { Snapshot } from '../src/shared/snapshot';
import type { SyncResult, SyncState, SyncStatus } from '../src/history/sync';
import { cutTitle, errorMessage, isoTime, pathSegment, sameModel } from '../src/history/chatService';
import { fakeSql } from '../../tests/support/fake-sql.mjs';
import { installFakeNative } from './support/fakeNative';

const T0 = Date.UTC(2026, 0, 1);

let fake: ReturnType<typeof installFakeNative>;
let sql: ReturnType<typeof fakeSql>;
let db: ChatDatabase;
let requestSync: Mock<() => Promise<SyncResult>>;
let store: ConversationStore;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'], now: T0 });
  fake = installFakeNative();
  sql = fakeSql(fake);
  db = new ChatDatabase();
  requestSync = vi.fn(() => Promise.resolve<SyncResult>({ ok: false, error: 'superseded' }));
  store = new ConversationStore({ database: db, requestSync });
});

afterEach(() => {
  cleanup();
  store.end();
  sql.close();
  fake.uninstall();
  vi.useRealTimers();
});

const rows = (query: string, ...values: unknown[]) => sql.database(DATABASE).prepare(query).all(...values);

/** Conversations a, b, c (newest first) with one message each; d belongs to user-7. */
async function seed() {
  await db.ensureSchema();
  const handle = sql.database(DATABASE);
  const insert = handle.prepare(
    'INSERT INTO chat_conversations (id, title, model, created_at, updated_at, user_id) VALUES (?, ?, NULL, 1, ?, ?)',
  );
  const message = handle.prepare(
    "INSERT INTO chat_messages (id, conversation_id, role, content, created_at) VALUES (?, ?, 'user', ?, 1)",
  );
  for (const [id, updated, user] of [['a', 30, 'local'], ['b', 20, 'local'], ['c', 10, 'local'], ['d', 5, 'user-7']] as const) {
    insert.run(id, `title ${id}`, updated, user);
    message.run(`${id}1`, id, `text ${id}`);
  }
}

/** Lets every pending promise step run (only Date is fake here). */
const settle = () =>
  act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });

async function started() {
  await seed();
  store.start();
  await vi.waitFor(() => expect(store.get().loading).toBe(false));
}

const ids = () => store.get().conversations.map((c) => c.id);
const messageIds = () => store.get().messages.map((m) => m.id);

/** Holds the message list of one conversation until released. */
function holdMessages(conversationId: string) {
  const select = sql.select;
  let release: () => void = () => {};
  const released = new Promise<void>((r) => (release = r));
  fake.on('plugin:sql|select', async (args) => {
    if (/FROM chat_messages/.test(args.query) && args.values[0] === conversationId) await released;
    return select(args);
  });
  return release;
}

describe('loading', () => {
  it('starts with the newest conversation active and its messages, then asks for a sync', async () => {
    await seed();
    const seen: boolean[] = [];
    store.subscribe((s) => seen.push(s.loading));
    store.start();
    expect(store.get().loading).toBe(true);
    await vi.waitFor(() => expect(store.get().loading).toBe(false));
    expect(ids()).toEqual(['a', 'b', 'c', 'd']);
    expect(store.get()).toMatchObject({ activeId: 'a', active: { id: 'a', title: 'title a' } });
    expect(messageIds()).toEqual(['a1']);
    expect(requestSync).toHaveBeenCalledTimes(1);
    expect(seen[0]).toBe(true);
  });

  it('reloads on a change of scope: the newest of the scope active, the earlier selection dropped, one more sync', async () => {
    await started();
    store.select('c');
    await settle();
    db.setUserScope('user-7');
    await vi.waitFor(() => expect(ids()).toEqual(['d']));
    expect(store.get()).toMatchObject({ activeId: 'd', loading: false });
    expect(messageIds()).toEqual(['d1']);
    expect(requestSync).toHaveBeenCalledTimes(2);
  });

  it('drops a load overtaken by a newer one', async () => {
    await seed();
    const release = holdMessages('a');
    store.start();
    await settle();
    db.setUserScope('user-7');
    await vi.waitFor(() => expect(ids()).toEqual(['d']));
    release();
    await settle();
    expect(ids()).toEqual(['d']);
    expect(messageIds()).toEqual(['d1']);
    expect(requestSync).toHaveBeenCalledTimes(1);
  });

  it('a failed read of the list only clears loading and asks for no sync', async () => {
    await started();
    const before = store.get();
    const select = sql.select;
    fake.on('plugin:sql|select', (args) => {
      if (/FROM chat_conversations/.test(args.query)) throw 'database is locked';
      return select(args);
    });
    db.setUserScope('user-7');
    await vi.waitFor(() => expect(store.get().loading).toBe(false));
    expect(store.get()).toEqual({ ...before, loading: false });
    expect(requestSync).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['at start', seed, () => store.start(), ['a', 'b', 'c', 'd'], 0],
    ['on a change of scope', started, () => db.setUserScope('user-7'), ['d'], 1],
  ])('a failed read of the first messages %s keeps the list read and its newest active, its messages unread until a retry', async (_name, before, load, list, syncs) => {
    await before();
    const select = sql.select;
    let failing = true;
    fake.on('plugin:sql|select', (args) => {
      if (failing && /FROM chat_messages/.test(args.query)) throw 'database is locked';
      return select(args);
    });
    load();
    await vi.waitFor(() => expect(ids()).toEqual(list));
    expect(store.get()).toMatchObject({ activeId: list[0], active: { id: list[0] }, messages: [], messagesOf: null, messagesFailed: true, loading: false });
    expect(requestSync).toHaveBeenCalledTimes(syncs);

    failing = false;
    store.retryMessages();
    await vi.waitFor(() => expect(store.get()).toMatchObject({ messagesOf: list[0], messagesFailed: false }));
    expect(messageIds()).toEqual([`${list[0]}1`]);
  });

  it('asks for a sync when the window gains focus or becomes visible, until it ends', async () => {
    await started();
    let hidden = false;
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
    window.dispatchEvent(new Event('focus'));
    document.dispatchEvent(new Event('visibilitychange'));
    hidden = true;
    document.dispatchEvent(new Event('visibilitychange'));
    expect(requestSync).toHaveBeenCalledTimes(3);
    store.end();
    hidden = false;
    window.dispatchEvent(new Event('focus'));
    document.dispatchEvent(new Event('visibilitychange'));
    expect(requestSync).toHaveBeenCalledTimes(3);
    delete (document as { hidden?: boolean }).hidden;
  });
});

describe('selecting and removing', () => {
  it('keeps only the later selection\'s messages when the earlier one\'s arrive late', async () => {
    await started();
    const release = holdMessages('b');
    store.select('b');
    store.select('c');
    await vi.waitFor(() => expect(messageIds()).toEqual(['c1']));
    release();
    await settle();
    expect(store.get()).toMatchObject({ activeId: 'c', active: { id: 'c' } });
    expect(messageIds()).toEqual(['c1']);
  });

  it('counts the messages unread from the choice until they arrive, and failed when the read fails, until a retry reads them', async () => {
    await started();
    const release = holdMessages('b');
    store.select('b');
    // None of a's messages stay shown under b.
    expect(store.get()).toMatchObject({ activeId: 'b', messages: [], messagesOf: null, messagesFailed: false });
    release();
    await vi.waitFor(() => expect(store.get().messagesOf).toBe('b'));
    expect(messageIds()).toEqual(['b1']);

    const select = sql.select;
    let failing = true;
    fake.on('plugin:sql|select', (args) => {
      if (failing) throw 'database is locked';
      return select(args);
    });
    store.select('c');
    await vi.waitFor(() => expect(store.get().messagesFailed).toBe(true));
    expect(store.get()).toMatchObject({ activeId: 'c', messages: [], messagesOf: null });
    failing = false;
    store.retryMessages();
    await vi.waitFor(() => expect(store.get()).toMatchObject({ messagesOf: 'c', messagesFailed: false }));
    expect(messageIds()).toEqual(['c1']);
  });

  it('chosen again, a failed read leaves none of the shown messages counted as read', async () => {
    await started();
    fake.reject('plugin:sql|select', 'database is locked');
    store.select('a');
    // Still the ones read before while the read runs.
    expect(store.get()).toMatchObject({ messagesOf: 'a', messagesFailed: false });
    await vi.waitFor(() => expect(store.get().messagesFailed).toBe(true));
    expect(store.get()).toMatchObject({ activeId: 'a', messages: [], messagesOf: null });
  });

  it('activates the first remaining conversation when the active one goes, and none after the last', async () => {
    await started();
    await store.remove('a');
    await vi.waitFor(() => expect(messageIds()).toEqual(['b1']));
    expect(store.get()).toMatchObject({ activeId: 'b', active: { id: 'b' } });
    expect(rows('SELECT id FROM chat_deleted_conversations')).toEqual([{ id: 'a' }]);

    await store.remove('d');
    expect(store.get().activeId).toBe('b');
    for (const id of ['b', 'c']) await store.remove(id);
    expect(store.get()).toMatchObject({ conversations: [], activeId: null, active: null, messages: [] });
    expect(requestSync).toHaveBeenCalledTimes(5);
  });
});

describe('conversations a sync run pulled', () => {
  /** A store told of pulls by the test, as the page's sync would tell it. */
  function withPulls() {
    const listeners = new Set<() => void>();
    store = new ConversationStore({
      database: db,
      requestSync,
      onPulled: (listener) => {
        listeners.add(listener);
        return () => void listeners.delete(listener);
      },
    });
    return {
      pull: (id: string, updated: number) => {
        sql.database(DATABASE)
          .prepare("INSERT INTO chat_conversations (id, title, model, created_at, updated_at, user_id) VALUES (?, ?, NULL, 1, ?, 'local')")
          .run(id, `pulled ${id}`, updated);
        for (const listener of listeners) listener();
      },
      listeners,
    };
  }

  it('appear in the list, with no loading and the active conversation and its messages untouched', async () => {
    const { pull } = withPulls();
    await started();
    store.select('b');
    await vi.waitFor(() => expect(store.get().messagesOf).toBe('b'));
    const before = store.get();
    const seen: boolean[] = [];
    store.subscribe((s) => seen.push(s.loading));
    requestSync.mockClear();

    pull('p', 25);
    await vi.waitFor(() => expect(ids()).toEqual(['a', 'p', 'b', 'c', 'd']));
    expect(seen.every((loading) => !loading)).toBe(true);
    expect(store.get()).toMatchObject({ activeId: 'b', active: { id: 'b' }, messagesOf: 'b' });
    expect(store.get().messages).toBe(before.messages);
    expect(requestSync).not.toHaveBeenCalled();
  });

  it('a list read overtaken by a change made here is read again, so the change stays', async () => {
    const { pull } = withPulls();
    await started();
    const select = sql.select;
    let release: () => void = () => {};
    const released = new Promise<void>((r) => (release = r));
    let held = false;
    fake.on('plugin:sql|select', async (args) => {
      if (!held && /FROM chat_conversations/.test(args.query)) {
        held = true;
        const answer = select(args);
        await released;
        return answer;
      }
      return select(args);
    });
    pull('p', 25);
    await settle();
    const created = await store.create('llama3.2');
    release();
    await vi.waitFor(() => expect(ids()).toContain('p'));
    expect(ids()[0]).toBe(created.id);
    expect(store.get().activeId).toBe(created.id);
  });

  it('are not listened for once the store ends', async () => {
    const { listeners } = withPulls();
    await started();
    expect(listeners.size).toBe(1);
    store.end();
    expect(listeners.size).toBe(0);
  });
});

describe('changes', () => {
  const message = (id: string, content = ''): Message => ({ id, role: 'assistant', content, createdAt: T0 });

  it.each([
    ['create', (s: ConversationStore) => s.create('llama3.2'), 1],
    ['rename', (s: ConversationStore) => s.rename('b', 'renamed'), 1],
    ['remove', (s: ConversationStore) => s.remove('c'), 1],
    ['setModel', (s: ConversationStore) => s.setModel('a', 'qwen'), 1],
    ['addMessage', (s: ConversationStore) => s.addMessage('a', message('new')), 1],
    ['appendContent', (s: ConversationStore) => s.appendContent('a1', ' more'), 0],
    ['setContent', (s: ConversationStore) => s.setContent('a1', 'final'), 1],
    ['setCost', (s: ConversationStore) => s.setCost('a1', '1200'), 1],
    ['deleteMessage', (s: ConversationStore) => s.deleteMessage('a1'), 1],
    ['touch', (s: ConversationStore) => s.touch('c'), 1],
  ])('%s asks for %i sync(s)', async (_name, operation, syncs) => {
    await started();
    requestSync.mockClear();
    await operation(store);
    expect(requestSync).toHaveBeenCalledTimes(syncs);
  });

  it('stops at a failing statement: earlier memory changes stay, later ones and the sync do not happen', async () => {
    await started();
    requestSync.mockClear();
    const execute = sql.execute;
    fake.on('plugin:sql|execute', (args) => {
      if (/SET updated_at/.test(args.query)) throw 'disk I/O error';
      return execute(args);
    });
    await expect(store.rename('c', 'renamed')).rejects.toBe('disk I/O error');
    expect(store.get().conversations.find((c) => c.id === 'c')).toMatchObject({ title: 'renamed', updatedAt: 10 });
    expect(ids()).toEqual(['a', 'b', 'c', 'd']);

    fake.reject('plugin:sql|execute', 'disk I/O error');
    await expect(store.create(null)).rejects.toBe('disk I/O error');
    expect(ids()).toEqual(['a', 'b', 'c', 'd']);
    expect(requestSync).not.toHaveBeenCalled();
  });

  it('addMessage touches only the stored row; touch moves the list too', async () => {
    await started();
    vi.setSystemTime(T0 + 5000);
    await store.addMessage('c', message('c2', 'hello'));
    expect(rows("SELECT updated_at FROM chat_conversations WHERE id = 'c'")).toEqual([{ updated_at: T0 + 5000 }]);
    expect(ids()).toEqual(['a', 'b', 'c', 'd']);
    expect(store.get().conversations[2].updatedAt).toBe(10);
    // Not the current conversation: memory keeps a's messages.
    expect(messageIds()).toEqual(['a1']);

    await store.touch('c');
    expect(ids()).toEqual(['c', 'a', 'b', 'd']);
    expect(store.get().conversations[0].updatedAt).toBe(T0 + 5000);
  });

  it('creates at the top and active; edits the current messages; appends only to the database', async () => {
    await started();
    const created = await store.create('llama3.2');
    expect(created).toMatchObject({ title: 'New chat', model: 'llama3.2' });
    expect(store.get()).toMatchObject({ activeId: created.id, messages: [] });
    expect(ids()[0]).toBe(created.id);

    await store.addMessage(created.id, message('m1'));
    await store.appendContent('m1', 'hel');
    await store.appendContent('m1', 'lo');
    await store.appendContent('a1', ' (elsewhere)');
    // The stream shows its own text; memory takes the answer over only when it is set whole.
    expect(store.get().messages).toEqual([message('m1')]);
    expect(rows("SELECT content FROM chat_messages WHERE id = 'm1'")).toEqual([{ content: 'hello' }]);
    await store.setContent('m1', 'hello');
    await store.setCost('m1', '42');
    expect(store.get().messages).toEqual([{ ...message('m1', 'hello'), costWeiEstimated: '42' }]);
    expect(rows("SELECT content FROM chat_messages WHERE id = 'a1'")).toEqual([{ content: 'text a (elsewhere)' }]);

    await store.setModel(created.id, null);
    await store.rename(created.id, 'Greeting');
    expect(store.get().active).toMatchObject({ title: 'Greeting', model: null });
    await store.deleteMessage('m1');
    expect(store.get().messages).toEqual([]);
  });
});

describe('the sync pill', () => {
  it.each([
    ['disabled', 'off'],
    ['local', 'local'],
    ['syncing', 'syncing…'],
    ['synced', '✓ synced'],
  ] as [SyncStatus, string][])('shows %s as "%s"', async (status, text) => {
    const source = new Snapshot<SyncState>({ status: 'local', lastError: null, lastSyncAt: null, lastErrorReason: null });
    render(<SyncPill source={source} />);
    act(() => source.update((s) => ({ ...s, status })));
    const pill = screen.getByTestId('sync-pill');
    expect(pill.textContent).toBe(text);
    expect(pill.dataset.status).toBe(status);
    expect(pill.classList.contains('vc-pulse')).toBe(status === 'syncing');
  });
});

describe('reading the service', () => {
  it.each([
    [{ error: { message: 'm' }, message: 'x' }, 'm'],
    [{ error: { message: '' }, message: 'x' }, 'x'],
    [{ error: 'text' }, 'text'],
    [{ error: '' }, ''],
    [{ error: 7, message: 'x' }, 'x'],
    [{ message: '' }, 'chat service returned 418'],
    [['not', 'an object'], 'chat service returned 418'],
  ])('error body %j gives "%s"', (body, text) => {
    expect(errorMessage(418, JSON.stringify(body))).toBe(text);
  });

  it('keeps ids one segment, cuts titles in UTF-16 units, writes cursor times and compares models', () => {
    expect(['a/b', 'x?y#z', '%2e%2e', '...', '', '.', '..', 42].map(pathSegment)).toEqual([
      'a%2Fb', 'x%3Fy%23z', '%252e%252e', '...', null, null, null, null,
    ]);
    expect(cutTitle('é'.repeat(201))).toHaveLength(200);
    expect(isoTime(0)).toBe('1970-01-01T00:00:00.000Z');
    expect(isoTime(1767225600123)).toBe('2026-01-01T00:00:00.123Z');
    expect(() => isoTime(Number.NaN)).toThrow(RangeError);
    expect([sameModel(undefined, null), sameModel(null, ''), sameModel('a', 'a'), sameModel('a', undefined)]).toEqual([
      true, false, true, false,
    ]);
  });
});
