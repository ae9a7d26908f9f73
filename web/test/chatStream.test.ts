import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { ChatDatabase, DATABASE } from '../src/history/db';
import { ConversationStore } from '../src/history/conversationStore';
import type { SyncResult } from '../src/history/sync';
import { ChatStream, shownMessages } from '../src/features/chat/useChatStream';
import type { PreflightLevel } from '../src/features/chat/preflight';
import { fakeSql } from '../../tests/support/fake-sql.mjs';
import { installFakeNative } from './support/fakeNative';

// The stream's async core on its own, without a page: a store on SQLite
// behind the fake native side, and the gateway's stream held by each test.

let fake: ReturnType<typeof installFakeNative>;
let sql: ReturnType<typeof fakeSql>;
let db: ChatDatabase;
let store: ConversationStore;
let stream: ChatStream;
let preflight: Mock<() => Promise<PreflightLevel>>;

beforeEach(async () => {
  fake = installFakeNative();
  sql = fakeSql(fake);
  db = new ChatDatabase();
  store = new ConversationStore({
    database: db,
    requestSync: () => Promise.resolve<SyncResult>({ skipped: 'disabled' }),
    onPulled: () => () => {},
  });
  preflight = vi.fn(async () => 'ok' as const);
  stream = new ChatStream({ store, preflight, model: () => 'llama3.2', price: () => '10' });
});

afterEach(() => {
  stream.end();
  store.end();
  sql.close();
  fake.uninstall();
});

const rows = (query: string, ...values: unknown[]) => sql.database(DATABASE).prepare(query).all(...values);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

/** Conversation a (a question and its answer, newest) and b (a question); or none at all. */
async function started(seeded = true) {
  await db.ensureSchema();
  if (seeded) {
    const handle = sql.database(DATABASE);
    const conversation = handle.prepare(
      "INSERT INTO chat_conversations (id, title, model, created_at, updated_at, user_id) VALUES (?, ?, NULL, 1, ?, 'local')",
    );
    const message = handle.prepare('INSERT INTO chat_messages (id, conversation_id, role, content, created_at) VALUES (?, ?, ?, ?, ?)');
    conversation.run('a', 'private a', 20);
    conversation.run('b', 'title b', 10);
    message.run('a1', 'a', 'user', 'private question a', 1);
    message.run('a2', 'a', 'assistant', 'private answer a', 2);
    message.run('b1', 'b', 'user', 'question b', 1);
  }
  store.start();
  await vi.waitFor(() => expect(store.get().loading).toBe(false));
}

/** Holds every read of one conversation's messages until released. */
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

const requests = () => fake.callsOf('gateway_chat_stream').map((args) => JSON.parse(args.bodyJson));
const stored = (conversationId: string): { role: string; content: string }[] =>
  rows('SELECT role, content FROM chat_messages WHERE conversation_id = ? ORDER BY created_at, rowid', conversationId);

describe('what a send carries', () => {
  it('right after choosing a conversation: nothing until its messages are read, then only its own turns', async () => {
    await started();
    fake.hold('gateway_chat_stream');
    const release = holdMessages('b');
    store.select('b');
    await stream.send('too early');
    expect(requests()).toEqual([]);
    expect(stored('b')).toEqual([{ role: 'user', content: 'question b' }]);
    expect(stream.state.get().busy).toBe(false);

    release();
    await vi.waitFor(() => expect(store.get().messagesOf).toBe('b'));
    await stream.send('next question');
    await vi.waitFor(() => expect(requests()).toHaveLength(1));
    expect(requests()[0].messages).toEqual([
      { role: 'user', content: 'question b' },
      { role: 'user', content: 'next question' },
    ]);
  });

  it('goes to the conversation it was sent from, with its turns, when another is chosen while it waits', async () => {
    await started();
    fake.hold('gateway_chat_stream');
    let pass: (level: PreflightLevel) => void = () => {};
    preflight.mockImplementationOnce(() => new Promise((resolve) => (pass = resolve)));
    const sent = stream.send('about a');
    store.select('b');
    await vi.waitFor(() => expect(store.get().messagesOf).toBe('b'));
    pass('ok');
    await sent;
    await vi.waitFor(() => expect(requests()).toHaveLength(1));
    expect(requests()[0].messages.map((t: { content: string }) => t.content)).toEqual([
      'private question a',
      'private answer a',
      'about a',
    ]);
    expect(stored('a').map((m) => m.content)).toContain('about a');
    expect(stored('b')).toEqual([{ role: 'user', content: 'question b' }]);
    expect(store.get().messages.map((m) => m.id)).toEqual(['b1']);
  });

  it('a failed read of the messages never sends, renames or clears; retry reads them', async () => {
    await started();
    const select = sql.select;
    let failing = true;
    fake.on('plugin:sql|select', (args) => {
      if (failing && /FROM chat_messages/.test(args.query)) throw 'database is locked';
      return select(args);
    });
    store.select('b');
    await vi.waitFor(() => expect(store.get().messagesFailed).toBe(true));
    await stream.send('lost?');
    expect(fake.callsOf('gateway_chat_stream')).toEqual([]);
    expect(preflight).not.toHaveBeenCalled();
    expect(rows("SELECT title FROM chat_conversations WHERE id = 'b'")).toEqual([{ title: 'title b' }]);
    expect(stored('b')).toEqual([{ role: 'user', content: 'question b' }]);

    failing = false;
    store.retryMessages();
    await vi.waitFor(() => expect(store.get()).toMatchObject({ messagesOf: 'b', messagesFailed: false }));
    expect(store.get().messages.map((m) => m.id)).toEqual(['b1']);
  });
});

describe('one send per activation', () => {
  it('a first send on an empty history, sent twice at once: one conversation, one question, one request', async () => {
    await started(false);
    fake.hold('gateway_chat_stream');
    const first = stream.send('Write a haiku about decentralized GPUs.');
    expect(stream.state.get().busy).toBe(true);
    await stream.send('Write a haiku about decentralized GPUs.');
    await first;
    await vi.waitFor(() => expect(fake.callsOf('gateway_chat_stream')).toHaveLength(1));
    await settle();
    expect(rows('SELECT title FROM chat_conversations')).toEqual([{ title: 'Write a haiku about decentralized GPUs.' }]);
    expect(rows("SELECT COUNT(*) AS n FROM chat_messages WHERE role = 'user'")).toEqual([{ n: 1 }]);
    expect(fake.callsOf('gateway_chat_stream')).toHaveLength(1);
  });

  it.each([
    ['send', () => stream.send('again')],
    ['regenerate', () => stream.regenerate('a2')],
  ])('a send, then %s at once and again while it streams: one request, nothing else changed, free again at its end', async (_name, second) => {
    await started();
    const held = fake.hold('gateway_chat_stream');
    const before = stored('a');
    const first = stream.send('first');
    await second();
    await first;
    const call = await held.next();
    await second();
    await settle();
    expect(fake.callsOf('gateway_chat_stream')).toHaveLength(1);
    expect(stored('a')).toEqual([...before, { role: 'user', content: 'first' }, { role: 'assistant', content: '' }]);

    await call.channel().send({ event: 'delta', content: 'ok' });
    call.resolve();
    await vi.waitFor(() => expect(stream.state.get()).toMatchObject({ busy: false, streamingId: null }));
    await stream.send('after');
    await vi.waitFor(() => expect(fake.callsOf('gateway_chat_stream')).toHaveLength(2));
  });

  it.each([
    ['the preflight blocks', () => preflight.mockResolvedValueOnce('block')],
    ['storing the question fails', () => fake.reject('plugin:sql|execute', 'disk I/O error')],
  ])('the guard is free again when %s', async (_name, arrange) => {
    await started();
    arrange();
    await stream.send('q');
    expect(stream.state.get().busy).toBe(false);
    expect(fake.callsOf('gateway_chat_stream')).toEqual([]);
  });
});

describe('the shown answer is the received answer', () => {
  /** Holds the stream's appends to the database (and so the whole text written after them). */
  function holdAppends() {
    const execute = sql.execute;
    let release: () => void = () => {};
    const released = new Promise<void>((r) => (release = r));
    fake.on('plugin:sql|execute', async (args) => {
      if (/content = content \|\|/.test(args.query)) await released;
      return execute(args);
    });
    return release;
  }

  const shown = () => shownMessages(store.get().messages, stream.live.get(), stream.state.get().received);

  it.each([
    ['the stream ends', false, 'Hello, world'],
    ['Stop is pressed', true, 'Hello, '],
  ])('while the appends are held, live and after %s the row shows the received text', async (_name, stop, finished) => {
    await started();
    store.select('b');
    await vi.waitFor(() => expect(store.get().messagesOf).toBe('b'));
    const releaseAppends = holdAppends();
    const held = fake.hold('gateway_chat_stream');
    await stream.send('greet me');
    const call = await held.next();
    const channel = call.channel();
    await channel.send({ event: 'delta', content: 'Hello, ' });
    const id = stream.state.get().streamingId;
    expect(id).not.toBeNull();
    // The store's copy has none of it yet; the live row has all of it.
    expect(store.get().messages.find((m) => m.id === id)?.content).toBe('');
    expect(shown().at(-1)).toMatchObject({ id, content: 'Hello, ' });

    if (stop) stream.stop();
    await channel.send({ event: 'delta', content: 'world' });
    call.resolve();
    await vi.waitFor(() => expect(stream.state.get().streamingId).toBeNull());
    await settle();
    expect(stream.live.get()).toBeNull();
    expect(shown().at(-1)).toMatchObject({ id, content: finished });
    expect(store.get().messages.find((m) => m.id === id)?.content).toBe('');

    releaseAppends();
    await vi.waitFor(() => expect(stream.state.get().received).toEqual({}));
    expect(store.get().messages.find((m) => m.id === id)?.content).toBe(finished);
    expect(shown().at(-1)).toMatchObject({ id, content: finished });
    expect(rows('SELECT content FROM chat_messages WHERE id = ?', id)).toEqual([{ content: finished }]);
  });

  it('the deltas of one delivery become one append, and the stored text is the received text', async () => {
    await started();
    store.select('b');
    await vi.waitFor(() => expect(store.get().messagesOf).toBe('b'));
    const appends: string[] = [];
    const execute = sql.execute;
    fake.on('plugin:sql|execute', (args) => {
      if (/content = content \|\|/.test(args.query)) appends.push(String(args.values?.[0] ?? ''));
      return execute(args);
    });
    const held = fake.hold('gateway_chat_stream');
    await stream.send('count');
    const call = await held.next();
    const channel = call.channel();
    const pieces = Array.from({ length: 50 }, (_, i) => `${i} `);
    await Promise.all(pieces.map((content) => channel.send({ event: 'delta', content })));
    await channel.send({ event: 'delta', content: 'end' });
    const id = stream.state.get().streamingId;
    call.resolve();
    await vi.waitFor(() => expect(stream.state.get().streamingId).toBeNull());
    await vi.waitFor(() => expect(stream.state.get().received).toEqual({}));
    const text = pieces.join('') + 'end';
    expect(appends.length).toBeGreaterThan(0);
    expect(appends.length).toBeLessThan(pieces.length);
    expect(rows('SELECT content FROM chat_messages WHERE id = ?', id)).toEqual([{ content: text }]);
  });

  it('a question asked before the store holds the last answer carries that answer whole', async () => {
    await started();
    store.select('b');
    await vi.waitFor(() => expect(store.get().messagesOf).toBe('b'));
    const releaseAppends = holdAppends();
    const held = fake.hold('gateway_chat_stream');
    await stream.send('first');
    const call = await held.next();
    await call.channel().send({ event: 'delta', content: 'the whole answer' });
    call.resolve();
    await vi.waitFor(() => expect(stream.state.get().busy).toBe(false));
    await stream.send('second');
    const next = await held.next();
    expect(JSON.parse(next.args.bodyJson).messages).toEqual([
      { role: 'user', content: 'question b' },
      { role: 'user', content: 'first' },
      { role: 'assistant', content: 'the whole answer' },
      { role: 'user', content: 'second' },
    ]);
    releaseAppends();
    next.resolve();
  });

  it('an answer finished in another conversation is there, whole, when the user comes back', async () => {
    await started();
    const releaseAppends = holdAppends();
    const held = fake.hold('gateway_chat_stream');
    await stream.send('long one');
    const call = await held.next();
    const channel = call.channel();
    await channel.send({ event: 'delta', content: 'part one, ' });
    store.select('b');
    await channel.send({ event: 'delta', content: 'part two' });
    call.resolve();
    await vi.waitFor(() => expect(stream.state.get().streamingId).toBeNull());
    releaseAppends();
    await vi.waitFor(() => expect(stream.state.get().received).toEqual({}));
    store.select('a');
    await vi.waitFor(() => expect(store.get().messagesOf).toBe('a'));
    expect(store.get().messages.at(-1)).toMatchObject({ role: 'assistant', content: 'part one, part two' });
  });
});
