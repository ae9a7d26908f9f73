import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { options, type VNode } from 'preact';
import { ChatPillar } from '../src/features/chat/ChatPillar';
import { AnswerBody, MessageList } from '../src/features/chat/MessageList';
import { ConversationStore } from '../src/history/conversationStore';
import { SUGGESTIONS } from '../src/features/chat/pillarRules';
import { ChatDatabase, DATABASE } from '../src/history/db';
import { WALLET } from '../../tests/support/console-records.mjs';
import { fakeSql } from '../../tests/support/fake-sql.mjs';
import { clickTwiceBeforeRedraw } from './support/clicks';
import { installModalDialogs } from './support/dialogs';
import { installFakeNative } from './support/fakeNative';

// The chat pillar's send road as the user meets it: a conversation chosen
// while its messages are still on their way, a double click, a failed read
// (at start or on a choice), and an answer whose appends are still queued
// when it ends; and Ctrl+K, which opens the search over the chat but never
// over another dialog.

let fake: ReturnType<typeof installFakeNative>;
let sql: ReturnType<typeof fakeSql>;
let db: ChatDatabase;
let writeText: ReturnType<typeof vi.fn>;

beforeEach(() => {
  fake = installFakeNative();
  sql = fakeSql(fake);
  db = new ChatDatabase();
  fake.reply('wallet_status', { hasKey: true, address: WALLET, sessionState: { state: 'active' } });
  writeText = vi.fn(async () => {});
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
});

afterEach(() => {
  cleanup();
  sql.close();
  fake.uninstall();
});

const rows = (query: string, ...values: unknown[]) => sql.database(DATABASE).prepare(query).all(...values);
const requests = () => fake.callsOf('gateway_chat_stream').map((args) => JSON.parse(args.bodyJson));
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));
const composer = () => screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;

/** The pillar over conversations a (newest) and b with their messages when `seeded`; a without any when `emptyA`. */
async function mount(seeded: boolean, { emptyA = false } = {}) {
  await db.ensureSchema();
  if (seeded) {
    const handle = sql.database(DATABASE);
    const conversation = handle.prepare(
      "INSERT INTO chat_conversations (id, title, model, created_at, updated_at, user_id) VALUES (?, ?, NULL, 1, ?, 'local')",
    );
    const message = handle.prepare('INSERT INTO chat_messages (id, conversation_id, role, content, created_at) VALUES (?, ?, ?, ?, ?)');
    conversation.run('a', 'private a', 20);
    conversation.run('b', 'title b', 10);
    if (!emptyA) {
      message.run('a1', 'a', 'user', 'private question a', 1);
      message.run('a2', 'a', 'assistant', 'private answer a', 2);
    }
    message.run('b1', 'b', 'user', 'question b', 1);
  }
  const store = new ConversationStore({ database: db, requestSync: async () => ({ skipped: 'disabled' }), onPulled: () => () => {} });
  render(<ChatPillar store={store} />);
  store.start();
  await waitFor(() => expect(store.get().loading).toBe(false));
  await settle();
  return store;
}

const type = (text: string) => {
  fireEvent.input(composer(), { target: { value: text } });
  fireEvent.keyDown(composer(), { key: 'Enter' });
};

/** Every read of messages fails until the returned function is called. */
function failMessageReads(): () => void {
  const select = sql.select;
  let failing = true;
  fake.on('plugin:sql|select', (args) => {
    if (failing && /FROM chat_messages/.test(args.query)) throw 'database is locked';
    return select(args);
  });
  return () => void (failing = false);
}

const titles = () => [...document.querySelectorAll('.chat-conv-title')].map((el) => el.textContent);

/** Tries to send `text` while nothing may go: no native call (no statement, no stream) follows, and the field keeps it. */
async function sendNothing(text: string) {
  const before = fake.calls.length;
  type(text);
  await settle();
  expect(fake.calls.slice(before)).toEqual([]);
  expect(composer().value).toBe(text);
}

describe('sending from the chat pillar', () => {
  it('a conversation chosen while its messages are held takes no message; once read, a send carries only its own', async () => {
    await mount(true);
    fake.hold('gateway_chat_stream');
    const select = sql.select;
    let release: () => void = () => {};
    const released = new Promise<void>((r) => (release = r));
    fake.on('plugin:sql|select', async (args) => {
      if (/FROM chat_messages/.test(args.query) && args.values[0] === 'b') await released;
      return select(args);
    });
    fireEvent.click(screen.getByRole('button', { name: 'title b' }));
    await settle();
    expect(composer().disabled).toBe(true);
    expect(screen.queryByText('private answer a')).toBeNull();
    expect(screen.queryByRole('button', { name: SUGGESTIONS[0] })).toBeNull();
    type('typed right after switching');
    await settle();
    expect(requests()).toEqual([]);

    release();
    await waitFor(() => expect(composer().disabled).toBe(false));
    type('typed once read');
    await waitFor(() => expect(requests()).toHaveLength(1));
    expect(requests()[0].messages).toEqual([
      { role: 'user', content: 'question b' },
      { role: 'user', content: 'typed once read' },
    ]);
  });

  it.each([
    ['a suggestion', SUGGESTIONS[1], [{ title: SUGGESTIONS[1] }], [{ content: SUGGESTIONS[1] }], 1],
    ['"New chat"', 'New chat', [{ title: 'New chat' }], [], 0],
  ])('a double click on %s makes one conversation', async (_name, name, conversations, questions, sent) => {
    await mount(false);
    fake.hold('gateway_chat_stream');
    await clickTwiceBeforeRedraw(screen.getByRole('button', { name }));
    await waitFor(() => expect(requests()).toHaveLength(sent));
    await settle();
    expect(rows('SELECT title FROM chat_conversations')).toEqual(conversations);
    expect(rows("SELECT content FROM chat_messages WHERE role = 'user'")).toEqual(questions);
    expect(requests()).toHaveLength(sent);
  });

  it.each([
    ['another conversation', 'title b', 'question b'],
    ['the active conversation again', 'private a', 'private answer a'],
  ])('choosing %s with a failing read: "messages could not be loaded" with a retry, and nothing can be sent until it reads', async (_name, title, shownOnceRead) => {
    await mount(true);
    const readable = failMessageReads();
    fireEvent.click(screen.getByRole('button', { name: title }));
    await screen.findByText('messages could not be loaded');
    expect(composer().disabled).toBe(true);
    expect(screen.queryByRole('button', { name: SUGGESTIONS[0] })).toBeNull();
    await sendNothing('lost?');
    expect(rows('SELECT id, title FROM chat_conversations ORDER BY id')).toEqual([
      { id: 'a', title: 'private a' },
      { id: 'b', title: 'title b' },
    ]);

    readable();
    fireEvent.click(screen.getByRole('button', { name: 'retry' }));
    await screen.findByText(shownOnceRead);
    expect(screen.queryByText('messages could not be loaded')).toBeNull();
    expect(composer().disabled).toBe(false);
  });

  it.each([
    ['with messages', true],
    ['without messages', false],
  ])('the newest conversation %s unread at start: the list and the choice stay, nothing is offered or sent until a retry reads it', async (_name, withMessages) => {
    const readable = failMessageReads();
    await mount(true, { emptyA: !withMessages });
    await screen.findByText('messages could not be loaded');
    expect(titles()).toEqual(['private a', 'title b']);
    expect(document.querySelector('.chat-conv-row[aria-current="true"]')?.textContent).toBe('private a');
    expect(screen.queryByText('no conversations yet')).toBeNull();
    expect(screen.queryByRole('button', { name: SUGGESTIONS[0] })).toBeNull();
    expect(composer().disabled).toBe(true);
    await sendNothing('where did my history go?');
    expect(rows('SELECT COUNT(*) AS n FROM chat_conversations')).toEqual([{ n: 2 }]);

    readable();
    fireEvent.click(screen.getByRole('button', { name: 'retry' }));
    await waitFor(() => expect(composer().disabled).toBe(false));
    expect(screen.queryByText('messages could not be loaded')).toBeNull();
    if (withMessages) {
      expect(screen.getByText('private answer a')).toBeTruthy();
    } else {
      expect((screen.getByRole('button', { name: SUGGESTIONS[0] }) as HTMLButtonElement).disabled).toBe(false);
    }
    fake.hold('gateway_chat_stream');
    type('and now?');
    await waitFor(() => expect(requests()).toHaveLength(1));
    expect(requests()[0].messages.at(-1)).toEqual({ role: 'user', content: 'and now?' });
    expect(requests()[0].messages).toHaveLength(withMessages ? 3 : 1);
    expect(rows("SELECT conversation_id FROM chat_messages WHERE content = 'and now?'")).toEqual([{ conversation_id: 'a' }]);
    expect(titles()).toEqual(['private a', 'title b']);
  });

  it('the finished row and Copy give the whole received text while the appends are still held', async () => {
    await mount(true);
    const execute = sql.execute;
    let releaseAppends: () => void = () => {};
    const appendsReleased = new Promise<void>((r) => (releaseAppends = r));
    fake.on('plugin:sql|execute', async (args) => {
      if (/content = content \|\|/.test(args.query)) await appendsReleased;
      return execute(args);
    });
    const held = fake.hold('gateway_chat_stream');
    type('a long answer please');
    const call = await held.next();
    const channel = call.channel();
    const parts = ['First part. ', 'Second part. ', 'Last part.'];
    for (const content of parts) await channel.send({ event: 'delta', content });
    call.resolve();
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Stop generating' })).toBeNull());
    await settle();
    expect(screen.getByText(/Last part\./).textContent).toBe(parts.join(''));
    fireEvent.click(screen.getAllByRole('button', { name: 'Copy message' }).at(-1)!);
    await settle();
    expect(writeText).toHaveBeenLastCalledWith(parts.join(''));

    releaseAppends();
    await waitFor(() => expect(rows("SELECT content FROM chat_messages WHERE role = 'assistant' AND conversation_id = 'a' ORDER BY created_at DESC LIMIT 1")).toEqual([{ content: parts.join('') }]));
    await settle();
    expect(screen.getByText(/Last part\./).textContent).toBe(parts.join(''));
  });

  it('"Renew session" clicked twice signs in once, and the banner\'s actions wait while a send runs', async () => {
    fake
      .reply('wallet_session_info', { secondsRemaining: 120 })
      .reply('chain_token_balance', { wei: '1000000000000000000000' });
    await mount(true);
    const signIn = fake.hold('wallet_sign_in');
    const renew = await screen.findByRole('button', { name: 'Renew session' });
    fireEvent.click(renew);
    fireEvent.click(renew);
    const held = await signIn.next();
    await settle();
    expect(fake.callsOf('wallet_sign_in')).toHaveLength(1);
    held.resolve({ address: WALLET, tier: 'free' });
    await waitFor(() => expect((screen.getByRole('button', { name: 'Renew session' }) as HTMLButtonElement).disabled).toBe(false));

    fake.hold('gateway_chat_stream');
    type('a question');
    await waitFor(() => expect(requests()).toHaveLength(1));
    expect((screen.getByRole('button', { name: 'Renew session' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Stop generating' }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe('Ctrl+K', () => {
  const search = () => screen.queryByRole('dialog', { name: 'Search conversations' });
  const ctrlK = () => act(() => void fireEvent.keyDown(document.activeElement ?? document.body, { key: 'k', ctrlKey: true }));

  let dialogs: ReturnType<typeof installModalDialogs>;
  beforeEach(() => {
    dialogs = installModalDialogs();
  });
  afterEach(() => dialogs.uninstall());

  it.each([
    ['nothing else open', true, async () => {}],
    ['the funding dialog open', false, async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Fund credit & spending cap' }));
      await screen.findByRole('dialog', { name: 'fund credit' });
    }],
    ['a question left open in a hidden pillar', true, async () => {
      const hidden = document.body.appendChild(document.createElement('section'));
      hidden.inert = true;
      hidden.setAttribute('inert', '');
      hidden.innerHTML = '<div role="alertdialog" aria-label="replace the stored wallet key"></div>';
      onTestFinished(() => hidden.remove());
    }],
  ])('with %s, the search opens: %s', async (_name, opens, arrange) => {
    await mount(true);
    await arrange();
    await ctrlK();
    expect(search() !== null).toBe(opens);
    if (!opens) {
      expect(screen.getByRole('dialog', { name: 'fund credit' })).toBeTruthy();
      return;
    }
    // The search itself is open now: the same keys close it.
    await ctrlK();
    expect(search()).toBeNull();
  });
});

describe('the live row', () => {
  /** Animation frames run only when the test says so. */
  function fakeFrames() {
    const due = new Map<number, FrameRequestCallback>();
    let next = 0;
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => {
      due.set(++next, callback);
      return next;
    });
    vi.stubGlobal('cancelAnimationFrame', (id: number) => void due.delete(id));
    return () =>
      act(() => {
        const callbacks = [...due.values()];
        due.clear();
        for (const callback of callbacks) callback(performance.now());
      });
  }

  /** Renders per component, from Preact's own hook after each diff. */
  function countRenders() {
    const counts = new Map<unknown, number>();
    const previous = options.diffed;
    options.diffed = (vnode: VNode) => {
      counts.set(vnode.type, (counts.get(vnode.type) ?? 0) + 1);
      previous?.(vnode);
    };
    return {
      of: (type: unknown) => counts.get(type) ?? 0,
      reset: () => counts.clear(),
      stop: () => void (options.diffed = previous),
    };
  }

  afterEach(() => vi.unstubAllGlobals());

  it('deltas back to back render the live row at most once a frame and never the pillar or the list; the text ends whole', async () => {
    await mount(true);
    const held = fake.hold('gateway_chat_stream');
    type('a long answer please');
    const call = await held.next();
    const channel = call.channel();
    await channel.send({ event: 'delta', content: 'Start. ' });
    await waitFor(() => expect(document.querySelector('.chat-row-live .vc-caret')).not.toBeNull());
    await settle();

    const frame = fakeFrames();
    const renders = countRenders();
    try {
      const received = ['Start. '];
      const shown = () => document.querySelector('.chat-row-live .prose-chat')?.textContent ?? '';
      for (const [burst, frames] of [
        [300, 1],
        [1, 1],
        [150, 3],
      ] as const) {
        renders.reset();
        for (let frameNo = 0; frameNo < frames; frameNo += 1) {
          for (let n = 0; n < burst; n += 1) {
            const content = `w${received.length} `;
            received.push(content);
            await channel.send({ event: 'delta', content });
          }
          await settle();
          await frame();
          await settle();
        }
        expect(renders.of(ChatPillar)).toBe(0);
        expect(renders.of(MessageList)).toBe(0);
        expect(renders.of(AnswerBody)).toBeLessThanOrEqual(frames);
        expect(renders.of(AnswerBody)).toBeGreaterThan(0);
        expect(shown()).toBe(received.join(''));
      }

      // Nothing is shown between frames: the deltas wait for the next one.
      renders.reset();
      await channel.send({ event: 'delta', content: 'unseen' });
      received.push('unseen');
      await settle();
      expect(renders.of(AnswerBody)).toBe(0);
      expect(shown()).not.toContain('unseen');

      // The answer's nodes outlive the stream: finishing renders what changed, not the answer again.
      const liveParagraph = document.querySelector('.chat-row-live .prose-chat p')!;
      call.resolve();
      await waitFor(() => expect(document.querySelector('.chat-row-live')).toBeNull());
      await settle();
      const text = received.join('');
      const last = [...document.querySelectorAll('.chat-row[data-role="assistant"] .prose-chat')].at(-1)!;
      expect(last.textContent).toBe(text);
      expect(last.querySelector('p')).toBe(liveParagraph);
      await waitFor(() =>
        expect(rows("SELECT content FROM chat_messages WHERE role = 'assistant' AND conversation_id = 'a' ORDER BY created_at DESC LIMIT 1")).toEqual([{ content: text }]),
      );
    } finally {
      renders.stop();
    }
  });
});

describe('following the newest message', () => {
  /**
   * The message area's layout as Chromium keeps it: a content height the test
   * sets, read at once (a read forces the layout) with the position clamped to
   * it. A frame dispatches the scroll events queued before it, then lays out,
   * then runs the size watch. A move between frames (the user's, the view's
   * own in the size watch) is dispatched in the next frame, but a clamp made
   * by a frame's layout comes after that frame's dispatch: a frame later.
   */
  function fakeLayout(clientHeight: number) {
    const watchers: (() => void)[] = [];
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(callback: () => void) {
          watchers.push(callback);
        }
        observe() {}
        unobserve() {}
        disconnect() {}
      },
    );
    let content = clientHeight;
    let top = 0;
    let queued = false;
    let clampedByLayout = false;
    const clamp = (value: number) => Math.max(0, Math.min(value, content - clientHeight));
    const move = (value: number) => {
      const next = clamp(value);
      if (next !== top) queued = true;
      top = next;
    };
    return {
      /** Gives the pillar's area its layout (once it is shown). */
      attach() {
        const el = document.querySelector('.chat-area') as HTMLElement;
        Object.defineProperties(el, {
          scrollHeight: { get: () => Math.max(content, clientHeight), configurable: true },
          clientHeight: { get: () => clientHeight, configurable: true },
          scrollTop: { get: () => top, set: move, configurable: true },
        });
        return el;
      },
      /** The content's height changes: the position stays where it was, or clamps. */
      content(height: number) {
        content = height;
        const next = clamp(top);
        if (next !== top) clampedByLayout = true;
        top = next;
      },
      /** The user's own move of the view. */
      scrollTo: move,
      frame: (el: HTMLElement) =>
        act(() => {
          if (queued) {
            queued = false;
            fireEvent.scroll(el);
          }
          queued ||= clampedByLayout;
          clampedByLayout = false;
          for (const watch of watchers) watch();
        }),
      get top() {
        return top;
      },
    };
  }

  afterEach(() => vi.unstubAllGlobals());

  const jump = () => screen.queryByRole('button', { name: 'jump to latest ↓' });

  it("an empty state taller than the view gives way to an answer that grows before the clamp's scroll event: the view follows; a move up lets go", async () => {
    const layout = fakeLayout(452);
    await mount(false);
    const area = layout.attach();
    // The suggestions overflow a short window: the view shows their end.
    layout.content(493);
    await layout.frame(area);
    await layout.frame(area);
    expect(layout.top).toBe(41);

    const held = fake.hold('gateway_chat_stream');
    type('a long answer');
    const call = await held.next();
    // The list replaces the empty state and fits: the position clamps to 0.
    layout.content(452);
    await layout.frame(area);
    // The first deltas land before the clamp's scroll event is dispatched.
    await call.channel().send({ event: 'delta', content: 'Paragraph 1.\n\n' });
    layout.content(978);
    await layout.frame(area);
    expect(jump()).toBeNull();
    expect(layout.top).toBe(978 - 452);
    await layout.frame(area);
    expect(layout.top).toBe(978 - 452);

    // The user moves up: the view lets go and stays as the answer grows.
    layout.scrollTo(200);
    await layout.frame(area);
    expect(jump()).not.toBeNull();
    layout.content(1484);
    await layout.frame(area);
    await layout.frame(area);
    expect(layout.top).toBe(200);

    fireEvent.click(jump()!);
    await layout.frame(area);
    expect(jump()).toBeNull();
    layout.content(1822);
    await layout.frame(area);
    expect(layout.top).toBe(1822 - 452);
    call.resolve();
  });
});
