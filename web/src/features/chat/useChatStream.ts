import { useEffect, useRef, useState } from 'preact/hooks';
import { streamChat as bridgeStreamChat } from '../../bridge/commands';
import { readCommandError, recoveryFor, type Recovery } from '../../bridge/errors';
import type { ChatStreamEvent } from '../../bridge/events';
import type { Quota } from '../../bridge/records';
import type { Message } from '../../history/db';
import { estimateCostWei } from '../../shared/amounts';
import { RunGuard } from '../../shared/guard';
import { messagesRead, type ConversationStore } from '../../history/conversationStore';
import { DEFAULT_TITLE, titleFromText } from './pillarRules';
import type { PreflightLevel } from './preflight';
import { Snapshot, useObservable, type Observable } from '../../shared/snapshot';

// The chat's async core: send, stop, regenerate and the end of a stream. One
// send runs at a time, from its first step to the end of its answer. The
// answer being received is shown from the stream's own text; the database
// only keeps it, and the store takes it over when the stream has ended.

export interface ErrorBanner {
  message: string;
  quota?: Quota | null;
  recovery?: Recovery | null;
}

/** The answer being received: which row it is and the text so far. */
export interface LiveAnswer {
  conversationId: string;
  assistantId: string;
  text: string;
}

export interface ChatStreamState {
  /** A send or regenerate holds the stream, from its first step to the end of its answer. */
  busy: boolean;
  /** The assistant row the running stream writes into. */
  streamingId: string | null;
  banner: ErrorBanner | null;
  /** Message id → the text of the stream error that row met. */
  rowErrors: Record<string, string>;
  /** Finished answers the store does not hold yet: message id → the whole received text. */
  received: Record<string, string>;
}

export interface ChatStreamOptions {
  store: ConversationStore;
  /** The credit check before a send; 'block' sends nothing. */
  preflight: () => Promise<PreflightLevel>;
  /** The model chosen now, for a new conversation or one without its own. */
  model: () => string;
  /** The price per token of a model, as the gateway lists it. */
  price: (model: string) => string | undefined;
  /** Whether sending is allowed at all now (the gate is open). */
  ready?: () => boolean;
  streamChat?: (bodyJson: string, onEvent: (event: ChatStreamEvent) => void) => Promise<void>;
}

type Turn = Pick<Message, 'role' | 'content'>;

interface StreamRecord extends LiveAnswer {
  model: string;
  finalized: boolean;
  streamError: string | null;
  /** Appends still on their way to the database. */
  writes: Set<Promise<void>>;
  /** Text received but not yet handed to the database, and whether its write is queued. */
  unwritten: string;
  writeQueued: boolean;
}

export const EMPTY_RESPONSE = 'empty response from network';

export const bannerOf = (error: unknown, recovery: Recovery | null = null): ErrorBanner => {
  const { message, quota } = readCommandError(error);
  return { message, quota, recovery };
};

const toTurns = (messages: readonly Message[]): Turn[] => messages.map(({ role, content }) => ({ role, content }));

const newId = () => crypto.randomUUID();

const without = (record: Record<string, string>, key: string): Record<string, string> => {
  const { [key]: _, ...rest } = record;
  return rest;
};

export class ChatStream {
  readonly #options: ChatStreamOptions;
  readonly #guard = new RunGuard();
  readonly #state = new Snapshot<ChatStreamState>({ busy: false, streamingId: null, banner: null, rowErrors: {}, received: {} });
  readonly #live = new Snapshot<LiveAnswer | null>(null);
  #record: StreamRecord | null = null;

  constructor(options: ChatStreamOptions) {
    this.#options = options;
    this.#guard.subscribe((busy) => this.#set({ busy }));
  }

  get state(): Observable<ChatStreamState> {
    return this.#state;
  }

  /** The answer being received, replaced on each delta; null when no stream runs. */
  get live(): Observable<LiveAnswer | null> {
    return this.#live;
  }

  /** Nothing more is shown; a running stream is left to end on its own. */
  end(): void {
    this.#guard.end();
  }

  showFailure(error: unknown, recovery: Recovery | null = null): void {
    if (this.#guard.alive) this.#set({ banner: bannerOf(error, recovery) });
  }

  dismissBanner(): void {
    this.#set({ banner: null });
  }

  #set(change: Partial<ChatStreamState>): void {
    this.#state.set({ ...this.#state.get(), ...change });
  }

  /**
   * Sends `text` to the active conversation, with that conversation's own
   * messages as the turns before it: nothing while its messages are not read,
   * nor while another send holds the stream. A new conversation is made when
   * none is active.
   */
  async send(text: string): Promise<void> {
    const { store } = this.#options;
    if (this.#options.ready && !this.#options.ready()) return;
    const history = store.get();
    if (!messagesRead(history)) return;
    const target = history.active;
    // Taken before anything is awaited: a second click finds it held.
    if (!this.#guard.enter()) return;
    // A finished answer the store does not hold whole yet counts with its received text.
    const earlier = target ? shownMessages(history.messages, null, this.#state.get().received) : [];
    let handedOver = false;
    try {
      this.#set({ banner: null, rowErrors: {} });
      if ((await this.#options.preflight()) === 'block' || !this.#guard.alive) return;
      const conversation = target ?? (await store.create(this.#options.model()));
      if (earlier.length === 0 && conversation.title === DEFAULT_TITLE) {
        await store.rename(conversation.id, titleFromText(text));
      }
      const question: Message = { id: newId(), role: 'user', content: text, createdAt: Date.now() };
      await store.addMessage(conversation.id, question);
      handedOver = true;
      void this.#streamAnswer(toTurns([...earlier, question]), conversation.model ?? this.#options.model(), conversation.id);
    } catch (e) {
      this.showFailure(e);
    } finally {
      if (!handedOver) this.#guard.leave();
    }
  }

  /** Ends the running stream here: what was received is kept. */
  stop(): void {
    const record = this.#record;
    if (record) void this.#finalize(record);
  }

  /** Answers again from the active conversation's message `messageId`: it and all after it go. */
  async regenerate(messageId: string): Promise<void> {
    const { store } = this.#options;
    const history = store.get();
    const conversation = history.active;
    if (!conversation || !messagesRead(history)) return;
    const messages = shownMessages(history.messages, null, this.#state.get().received);
    const at = messages.findIndex((m) => m.id === messageId);
    if (at < 0 || messages[at].role !== 'assistant') return;
    const before = messages.slice(0, at);
    if (!before.some((m) => m.role === 'user')) return;
    if (!this.#guard.enter()) return;
    let handedOver = false;
    try {
      this.#set({ banner: null });
      for (const m of messages.slice(at)) await store.deleteMessage(m.id);
      handedOver = true;
      void this.#streamAnswer(toTurns(before), conversation.model ?? this.#options.model(), conversation.id);
    } catch (e) {
      this.showFailure(e);
    } finally {
      if (!handedOver) this.#guard.leave();
    }
  }

  /** Runs while holding the guard it was handed; `#finalize` gives it back. */
  async #streamAnswer(turns: Turn[], model: string, conversationId: string): Promise<void> {
    const { store } = this.#options;
    const record: StreamRecord = { conversationId, assistantId: newId(), model, text: '', finalized: false, streamError: null, writes: new Set(), unwritten: '', writeQueued: false };
    this.#record = record;
    try {
      await store.addMessage(conversationId, { id: record.assistantId, role: 'assistant', content: '', model, createdAt: Date.now() });
    } catch (e) {
      this.showFailure(e);
      record.finalized = true;
      this.#record = null;
      this.#guard.leave();
      return;
    }
    if (record.finalized) return;
    this.#showLive(record);
    let rejected = false;
    try {
      await (this.#options.streamChat ?? bridgeStreamChat)(JSON.stringify({ model, messages: turns, stream: true }), (event) => {
        if (record.finalized) return;
        if (event.event === 'delta') {
          record.text += event.content;
          this.#showLive(record);
          // The deltas of one delivery (the native side hands the page a turn's
          // messages at once) become one append: the same text, far fewer writes.
          record.unwritten += event.content;
          if (!record.writeQueued) {
            record.writeQueued = true;
            queueMicrotask(() => this.#writeUnwritten(record));
          }
        } else if (event.event === 'error') {
          record.streamError = event.message;
        }
      });
    } catch (e) {
      rejected = true;
      if (!record.finalized) this.showFailure(e, recoveryFor(e));
    }
    if (record.finalized) return;
    const rowError = record.streamError ?? (!rejected && record.text === '' ? EMPTY_RESPONSE : null);
    if (rowError !== null && this.#guard.alive) {
      this.#set({ rowErrors: { ...this.#state.get().rowErrors, [record.assistantId]: rowError } });
    }
    await this.#finalize(record);
  }

  /** Appends the text received since the last append, if any. */
  #writeUnwritten(record: StreamRecord): void {
    record.writeQueued = false;
    const text = record.unwritten;
    if (text === '') return;
    record.unwritten = '';
    const write = this.#options.store.appendContent(record.assistantId, text).catch(() => {});
    record.writes.add(write);
    void write.then(() => record.writes.delete(write));
  }

  #showLive(record: StreamRecord): void {
    this.#live.set({ conversationId: record.conversationId, assistantId: record.assistantId, text: record.text });
    if (this.#state.get().streamingId !== record.assistantId) this.#set({ streamingId: record.assistantId });
  }

  /**
   * The end of a stream, by its end or by Stop: the received text is shown
   * until the store holds it, the stream is free again, then the text, its
   * estimated cost and the conversation's time are stored.
   */
  async #finalize(record: StreamRecord): Promise<void> {
    if (record.finalized) return;
    record.finalized = true;
    const { store } = this.#options;
    const id = record.assistantId;
    if (this.#record === record) {
      this.#record = null;
      this.#live.set(null);
      this.#set({ streamingId: null, received: { ...this.#state.get().received, [id]: record.text } });
      this.#guard.leave();
    }
    try {
      // The whole text goes in after the last append, wherever the database ran them.
      this.#writeUnwritten(record);
      await Promise.all(record.writes);
      await store.setContent(id, record.text);
      this.#set({ received: without(this.#state.get().received, id) });
      const price = this.#options.price(record.model);
      // A price that is not a decimal integer gives no estimate rather than ending the stream's bookkeeping.
      if (price !== undefined && /^\d+$/.test(price) && record.text !== '') {
        await store.setCost(id, estimateCostWei(record.text, price));
      }
      await store.touch(record.conversationId);
    } catch {
      // The answer is already shown; what could not be stored is left as it is.
    }
  }
}

/** The messages as they are to be shown: the live row and finished rows with the text the stream received. */
export function shownMessages(messages: readonly Message[], live: LiveAnswer | null, received: Readonly<Record<string, string>>): Message[] {
  return messages.map((m) => {
    if (live && m.id === live.assistantId) return { ...m, content: live.text };
    return Object.hasOwn(received, m.id) ? { ...m, content: received[m.id] } : m;
  });
}

/**
 * The pillar's stream, kept for as long as the pillar: the options are read
 * when used, so the newest preflight, model and prices apply.
 */
export function useChatStream(options: ChatStreamOptions) {
  const latest = useRef(options);
  latest.current = options;
  const [stream] = useState(
    () =>
      new ChatStream({
        store: options.store,
        preflight: () => latest.current.preflight(),
        model: () => latest.current.model(),
        price: (model) => latest.current.price(model),
        ready: () => latest.current.ready?.() ?? true,
        streamChat: options.streamChat,
      }),
  );
  useEffect(() => () => stream.end(), [stream]);
  // The live answer is not followed here: its row reads it on its own, so a
  // delta never renders the pillar.
  const state = useObservable(stream.state);
  return { stream, state };
}
