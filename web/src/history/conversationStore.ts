import { chatDatabase, type ChatDatabase, type Conversation, type Message } from './db';
import { chatSync, requestSync as pageRequestSync, type SyncResult } from './sync';
import { RunGuard } from '../shared/guard';
import { Snapshot, type Observable } from '../shared/snapshot';

// The chat's live copy of the history: the conversations of the current user
// scope, the active one and its messages. Every change is written to the
// local database first; only once that statement succeeded does memory follow,
// and then the sync is asked for a run (not awaited: the debounce folds a
// burst of changes into one run).

export interface ConversationState {
  /** Most recently updated first. */
  conversations: Conversation[];
  activeId: string | null;
  /** The entry of `conversations` whose id is `activeId`. */
  active: Conversation | null;
  /** The active conversation's messages, oldest first, once read (see `messagesOf`). */
  messages: Message[];
  /**
   * The conversation whose messages `messages` holds; anything but `activeId`
   * means the active conversation's messages are not read yet.
   */
  messagesOf: string | null;
  /**
   * The active conversation's messages could not be read (none are shown and
   * `messagesOf` is null); `retryMessages` reads them again.
   */
  messagesFailed: boolean;
  /** True while a list load runs. */
  loading: boolean;
}

export interface ConversationStoreOptions {
  database?: ChatDatabase;
  requestSync?: () => Promise<SyncResult>;
  /** Where focus and visibility changes come from. */
  window?: Window;
  /** Tells of each sync run that brought down at least one conversation; returns the function that stops telling. */
  onPulled?: (listener: () => void) => () => void;
}

/**
 * Whether the active conversation's messages are read, so that a send from it
 * carries its own turns; with none active, whether the list is read. Until
 * then (and after a failed read) nothing may be sent.
 */
export const messagesRead = (state: ConversationState): boolean =>
  state.activeId === null ? !state.loading : state.active !== null && state.messagesOf === state.activeId;

const byUpdatedDesc = (list: Conversation[]) => [...list].sort((a, b) => b.updatedAt - a.updatedAt);

export class ConversationStore implements Observable<ConversationState> {
  readonly #db: ChatDatabase;
  readonly #requestSync: () => Promise<SyncResult>;
  readonly #window: Window | undefined;
  readonly #state = new Snapshot<ConversationState>({
    conversations: [],
    activeId: null,
    active: null,
    messages: [],
    messagesOf: null,
    messagesFailed: false,
    loading: false,
  });
  /** Follows `activeId` at once; a message list for any other conversation is dropped. */
  #current: string | null = null;
  /** Each list load takes a ticket; `end()` makes them all stale. */
  readonly #loads = new RunGuard();
  /** The newest load's ticket: false once a newer load has started or the store has ended. */
  #sinceLoad = this.#loads.ticket();
  /** The list load running now, if any. */
  #loading: Promise<void> | null = null;
  /** Bumped by every change this store makes to the list, so a list read begun before one is not applied. */
  #listChanges = 0;
  readonly #onPulled: (listener: () => void) => () => void;
  #stop: (() => void)[] = [];

  constructor(options: ConversationStoreOptions = {}) {
    this.#db = options.database ?? chatDatabase;
    this.#requestSync = options.requestSync ?? pageRequestSync;
    this.#window = options.window ?? (typeof window === 'undefined' ? undefined : window);
    this.#onPulled = options.onPulled ?? ((listener) => chatSync.onPulled(listener));
  }

  get(): ConversationState {
    return this.#state.get();
  }

  subscribe(listener: (state: ConversationState) => void): () => void {
    return this.#state.subscribe(listener);
  }

  /** Loads the list, reloads it on each change of the user scope, and syncs on focus and visibility. */
  start(): void {
    this.#stop.push(this.#db.onUserScopeChange(() => void this.#load()));
    this.#stop.push(this.#onPulled(() => void this.#refreshList()));
    const win = this.#window;
    if (win) {
      const onFocus = () => this.#sync();
      const onVisibility = () => {
        if (!win.document.hidden) this.#sync();
      };
      win.addEventListener('focus', onFocus);
      win.document.addEventListener('visibilitychange', onVisibility);
      this.#stop.push(
        () => win.removeEventListener('focus', onFocus),
        () => win.document.removeEventListener('visibilitychange', onVisibility),
      );
    }
    void this.#load();
  }

  /** Removes the listeners; loads still running are dropped when they end. */
  end(): void {
    this.#loads.end();
    for (const stop of this.#stop.splice(0)) stop();
  }

  #sync(): void {
    void this.#requestSync();
  }

  #set(change: Partial<ConversationState>): void {
    const next = { ...this.#state.get(), ...change };
    next.active = next.conversations.find((c) => c.id === next.activeId) ?? null;
    this.#state.set(next);
  }

  #conversation(id: string, change: (c: Conversation) => Conversation, resort = false): void {
    this.#listChanges += 1;
    const list = this.get().conversations.map((c) => (c.id === id ? change(c) : c));
    this.#set({ conversations: resort ? byUpdatedDesc(list) : list });
  }

  #message(id: string, change: (m: Message) => Message): void {
    this.#set({ messages: this.get().messages.map((m) => (m.id === id ? change(m) : m)) });
  }

  #load(): Promise<void> {
    const run = this.#loadList().finally(() => {
      if (this.#loading === run) this.#loading = null;
    });
    this.#loading = run;
    return run;
  }

  async #loadList(): Promise<void> {
    const current = this.#loads.ticket();
    this.#sinceLoad = current;
    const stale = () => !current();
    this.#set({ loading: true });
    try {
      const conversations = await this.#db.listConversations();
      if (stale()) return;
      const first = conversations[0] ?? null;
      let messages: Message[] | null = [];
      if (first) {
        try {
          messages = await this.#db.listMessages(first.id);
        } catch (error) {
          // The list stays shown with its newest conversation active: only
          // its messages are missing, and the pillar offers to read them again.
          messages = null;
          console.error('reading the messages failed', error);
        }
      }
      if (stale()) return;
      this.#current = first?.id ?? null;
      this.#listChanges += 1;
      this.#set({
        conversations,
        activeId: this.#current,
        messages: messages ?? [],
        messagesOf: messages ? this.#current : null,
        messagesFailed: messages === null,
        loading: false,
      });
      // As after a failed list read, no sync is asked for.
      if (!messages) return;
    } catch (error) {
      if (!stale()) this.#set({ loading: false });
      console.error('loading the conversations failed', error);
      return;
    }
    this.#sync();
  }

  /**
   * After a sync run pulled conversations: the list read again and replaced,
   * quietly (no `loading`), with the active conversation and its messages as
   * they are. A list load running now is waited for; a read overtaken by a
   * change of the list, here or by a load, is read again or dropped.
   */
  async #refreshList(): Promise<void> {
    for (let attempt = 0; attempt < 3; attempt += 1) {
      if (this.#loading) await this.#loading.catch(() => {});
      const sinceLoad = this.#sinceLoad;
      const changes = this.#listChanges;
      let conversations: Conversation[];
      try {
        conversations = await this.#db.listConversations();
      } catch (error) {
        console.error('reading the pulled conversations failed', error);
        return;
      }
      if (!sinceLoad()) return;
      if (changes !== this.#listChanges) continue;
      this.#listChanges += 1;
      this.#set({ conversations });
      return;
    }
  }

  /** Reads `id`'s messages and shows them if it is still the current conversation then. */
  #showMessages(id: string): void {
    this.#db.listMessages(id).then(
      (messages) => {
        if (this.#current === id) this.#set({ messages, messagesOf: id, messagesFailed: false });
      },
      (error) => {
        // Nothing is shown as the conversation's messages, and they count as
        // unread, also when they were read before (chosen again): a send would
        // go out without them, or with turns the screen no longer shows.
        if (this.#current === id) this.#set({ messages: [], messagesOf: null, messagesFailed: true });
        console.error('reading the messages failed', error);
      },
    );
  }

  /** Shows `id` as the active conversation; its messages count as unread until they arrive. */
  select(id: string): void {
    if (id === this.#current && this.get().messagesOf === id) {
      // Chosen again: what is shown stays while it is read afresh.
      this.#showMessages(id);
      return;
    }
    this.#current = id;
    this.#set({ activeId: id, messages: [], messagesOf: null, messagesFailed: false });
    this.#showMessages(id);
  }

  /** Reads the active conversation's messages again after a failed read. */
  retryMessages(): void {
    const id = this.#current;
    if (id === null || !this.get().messagesFailed) return;
    this.#set({ messagesFailed: false });
    this.#showMessages(id);
  }

  async create(model: string | null): Promise<Conversation> {
    const conversation = await this.#db.createConversation(model);
    this.#current = conversation.id;
    this.#listChanges += 1;
    this.#set({
      conversations: [conversation, ...this.get().conversations],
      activeId: conversation.id,
      messages: [],
      messagesOf: conversation.id,
      messagesFailed: false,
    });
    this.#sync();
    return conversation;
  }

  async rename(id: string, title: string): Promise<void> {
    await this.#db.renameConversation(id, title);
    this.#conversation(id, (c) => ({ ...c, title }));
    await this.#db.touchConversation(id);
    const now = Date.now();
    this.#conversation(id, (c) => ({ ...c, updatedAt: now }), true);
    this.#sync();
  }

  async remove(id: string): Promise<void> {
    await this.#db.deleteConversation(id);
    const conversations = this.get().conversations.filter((c) => c.id !== id);
    this.#listChanges += 1;
    if (this.get().activeId === id) {
      const next = conversations[0] ?? null;
      this.#current = next?.id ?? null;
      this.#set({ conversations, activeId: this.#current, messages: [], messagesOf: null, messagesFailed: false });
      if (next) this.#showMessages(next.id);
    } else {
      this.#set({ conversations });
    }
    this.#sync();
  }

  async setModel(id: string, model: string | null): Promise<void> {
    await this.#db.setConversationModel(id, model);
    this.#conversation(id, (c) => ({ ...c, model }));
    this.#sync();
  }

  /** Stores the message and touches the conversation in the database only: the list keeps its order. */
  async addMessage(conversationId: string, message: Message): Promise<void> {
    await this.#db.insertMessage({ ...message, conversationId });
    if (this.#current === conversationId) this.#set({ messages: [...this.get().messages, message] });
    await this.#db.touchConversation(conversationId);
    this.#sync();
  }

  /**
   * Streamed text: many small writes to the database, none of which asks for
   * a sync. Memory does not follow: the stream shows its own text, and
   * `setContent` brings the whole answer in when it ends.
   */
  async appendContent(messageId: string, text: string): Promise<void> {
    await this.#db.appendContent(messageId, text);
  }

  async setContent(messageId: string, content: string): Promise<void> {
    await this.#db.replaceContent(messageId, content);
    this.#message(messageId, (m) => ({ ...m, content }));
    this.#sync();
  }

  async setCost(messageId: string, weiText: string): Promise<void> {
    await this.#db.setCost(messageId, weiText);
    this.#message(messageId, (m) => ({ ...m, costWeiEstimated: weiText }));
    this.#sync();
  }

  async deleteMessage(messageId: string): Promise<void> {
    await this.#db.deleteMessage(messageId);
    this.#set({ messages: this.get().messages.filter((m) => m.id !== messageId) });
    this.#sync();
  }

  async touch(id: string): Promise<void> {
    await this.#db.touchConversation(id);
    const now = Date.now();
    this.#conversation(id, (c) => ({ ...c, updatedAt: now }), true);
    this.#sync();
  }
}
