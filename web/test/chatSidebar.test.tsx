import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen } from '@testing-library/preact';
import { ChatPillar } from '../src/features/chat/ChatPillar';
import { ConversationSidebar } from '../src/features/chat/ConversationSidebar';
import { ConversationStore } from '../src/history/conversationStore';
import { SUGGESTIONS } from '../src/features/chat/pillarRules';
import { ChatDatabase, DATABASE } from '../src/history/db';
import { WALLET } from '../../tests/support/console-records.mjs';
import { fakeSql } from '../../tests/support/fake-sql.mjs';
import { advance } from './support/timers';
import { installFakeNative } from './support/fakeNative';

let fake: ReturnType<typeof installFakeNative>;
let sql: ReturnType<typeof fakeSql>;

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeNative();
  sql = fakeSql(fake);
  fake.reply('wallet_status', { hasKey: true, address: WALLET, sessionState: { state: 'active' } });
});

afterEach(() => {
  cleanup();
  sql.close();
  fake.uninstall();
  vi.useRealTimers();
});

/** Holds the read of the conversation list until the returned function is called. */
function holdListRead(): () => void {
  let release = () => {};
  const held = new Promise<void>((resolve) => (release = resolve));
  fake.on('plugin:sql|select', async (args) => {
    if (/FROM chat_conversations/.test(String(args.query))) await held;
    return sql.select(args);
  });
  return release;
}

const emptyText = () => document.querySelector('.chat-conv-empty')?.textContent ?? null;
const suggestions = () => SUGGESTIONS.filter((text) => screen.queryByRole('button', { name: text }) !== null);

describe('conversation list while it loads', () => {
  it.each([
    ['no conversations', [], 'no conversations yet', [...SUGGESTIONS]],
    ['one conversation', ['kept'], null, []],
  ])('with %s stored: "loading…" and no suggestions until the read answers', async (_name, stored, emptyAfter, offered) => {
    const db = new ChatDatabase();
    await db.ensureSchema();
    for (const id of stored) {
      const handle = sql.database(DATABASE);
      handle.prepare("INSERT INTO chat_conversations (id, title, created_at, updated_at) VALUES (?, 'Kept', 1, 1)").run(id);
      handle.prepare("INSERT INTO chat_messages (id, conversation_id, role, content, created_at) VALUES ('m1', ?, 'user', 'an earlier question', 1)").run(id);
    }
    const release = holdListRead();
    const store = new ConversationStore({ database: db, requestSync: async () => ({ skipped: 'disabled' }) });
    store.start();
    render(<ChatPillar store={store} />);
    await advance(0);
    await advance(0);

    // The list is being read: nothing says it is empty and nothing starts a conversation.
    expect(screen.getByRole('textbox', { name: 'Message' })).toBeTruthy();
    expect(store.get().loading).toBe(true);
    expect(emptyText()).toBe('loading…');
    expect(screen.queryByText('no conversations yet')).toBeNull();
    expect(suggestions()).toEqual([]);

    release();
    await advance(0);
    await advance(0);
    expect(store.get().loading).toBe(false);
    expect(emptyText()).toBe(emptyAfter);
    expect(suggestions()).toEqual(offered);
    if (stored.length) {
      expect(screen.getByRole('button', { name: 'Kept' })).toBeTruthy();
      expect(screen.getByText('an earlier question')).toBeTruthy();
    }
    store.end();
  });

  it('a list already shown stays while a reload runs', () => {
    const noop = () => {};
    render(
      <ConversationSidebar
        conversations={[{ id: 'a', title: 'Shown' }]}
        activeId="a"
        loading
        onNew={noop}
        onSelect={noop}
        onRename={noop}
        onDelete={noop}
      />,
    );
    expect(screen.getByRole('button', { name: 'Shown' })).toBeTruthy();
    expect(emptyText()).toBeNull();
  });
});
