import { accountSessionToken, accountStatus } from '../bridge/commands';
import { errorText } from '../bridge/errors';
import { APP_CHAT_URL } from '../shared/config';
import { chatDatabase, type ChatDatabase, type Conversation, type Role } from './db';
import {
  ChatServiceClient,
  ChatServiceError,
  UnpairedError,
  cutTitle,
  pathSegment,
  sameModel,
  PULL_MESSAGE_PAGES,
  PUSH_MESSAGE_PAGES,
  type Fetch,
  type RemoteConversation,
} from './chatService';
import { Listeners, Snapshot, type Observable } from '../shared/snapshot';

// Keeps the local chat history in step with the user's history on the chat
// service. The local copy wins: local deletions are sent, every local
// conversation is written to the service (its messages patched back to the
// local text, service-only ones deleted), and only conversations the desktop
// does not have come down. Runs happen only when something asks for one.

export interface SyncCounters {
  conversationsUpserted: number;
  conversationsDeleted: number;
  messagesInserted: number;
  messagesUpdated: number;
  messagesDeleted: number;
}

export type SyncResult = ({ ok: true } & SyncCounters) | { ok: false; error: string } | { skipped: 'disabled' };

export type SyncStatus = 'disabled' | 'local' | 'syncing' | 'synced';
export type SyncErrorReason = 'unpaired' | 'chat-service';

export interface SyncState {
  status: SyncStatus;
  /** Text of the last failure. */
  lastError: string | null;
  /** Unix milliseconds of the last successful run. */
  lastSyncAt: number | null;
  lastErrorReason: SyncErrorReason | null;
}

export const DEBOUNCE_MS = 2000;

export interface ChatSyncOptions {
  /** The service's origin without a trailing slash; empty switches sync off for good. */
  baseUrl: string;
  database: ChatDatabase;
  fetch?: Fetch;
  sessionToken?: () => Promise<{ token?: string | null } | null>;
  accountStatus?: () => Promise<{ userId?: string | null } | null>;
}

const DISABLED: SyncResult = { skipped: 'disabled' };
const ROLES = new Set<string>(['system', 'user', 'assistant']);

const nonEmpty = (value: unknown): value is string => typeof value === 'string' && value !== '';

/** The text a failure is shown with: its message, else its text. */
function failureText(error: unknown): string {
  if (error instanceof Error) return error.message || String(error);
  return errorText.general(error);
}

export class ChatSync {
  readonly #base: string;
  readonly #db: ChatDatabase;
  readonly #fetch: Fetch;
  readonly #sessionToken: NonNullable<ChatSyncOptions['sessionToken']>;
  readonly #accountStatus: NonNullable<ChatSyncOptions['accountStatus']>;
  readonly #status: Snapshot<SyncState>;
  /** The user id and the token it was read for; asked again only when the token changes. */
  #memo: { userId: string; token: string } | null = null;
  #inFlight: Promise<SyncResult> | null = null;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #waiting: ((result: SyncResult) => void) | null = null;
  #pulledListeners = new Listeners<void>('a pulled-conversations listener');

  constructor(options: ChatSyncOptions) {
    this.#base = options.baseUrl;
    this.#db = options.database;
    // Looked up per call, so the page's own fetch is the one used.
    this.#fetch = options.fetch ?? ((input, init) => fetch(input, init));
    this.#sessionToken = options.sessionToken ?? accountSessionToken;
    this.#accountStatus = options.accountStatus ?? accountStatus;
    this.#status = new Snapshot<SyncState>({
      status: this.enabled ? 'local' : 'disabled',
      lastError: null,
      lastSyncAt: null,
      lastErrorReason: null,
    });
  }

  get enabled(): boolean {
    return this.#base !== '';
  }

  /** The page's sync status, for the pill and the account card. */
  get status(): Observable<SyncState> {
    return this.#status;
  }

  /**
   * Calls `listener` after each successful run that brought down at least one
   * conversation; returns the function that removes it.
   */
  onPulled(listener: () => void): () => void {
    const remove = this.#pulledListeners.add(listener);
    return () => void remove();
  }

  /** One run now; a caller while a run is in flight gets that run's result. Never rejects. */
  runSync(): Promise<SyncResult> {
    if (!this.enabled) return Promise.resolve(DISABLED);
    if (this.#inFlight) return this.#inFlight;
    this.#status.update((state) => ({ ...state, status: 'syncing' }));
    this.#inFlight = this.#run().finally(() => {
      this.#inFlight = null;
    });
    return this.#inFlight;
  }

  /**
   * A run 2 s after the last request. An earlier caller still waiting gets
   * `superseded`; the last one gets the run's result. Never rejects.
   */
  requestSync(): Promise<SyncResult> {
    if (!this.enabled) return Promise.resolve(DISABLED);
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
    const superseded = this.#waiting;
    this.#waiting = null;
    superseded?.({ ok: false, error: 'superseded' });
    return new Promise<SyncResult>((resolve) => {
      this.#waiting = resolve;
      this.#timer = setTimeout(() => {
        this.#timer = null;
        this.#waiting = null;
        this.runSync().then(resolve, (error: unknown) => resolve({ ok: false, error: failureText(error) }));
      }, DEBOUNCE_MS);
    });
  }

  async #identity(): Promise<{ userId: string; token: string }> {
    // Unpaired, the command answers {} rather than a null token.
    const token = (await this.#sessionToken())?.token;
    if (!nonEmpty(token)) throw new UnpairedError();
    if (this.#memo === null || this.#memo.token !== token) {
      const userId = (await this.#accountStatus())?.userId;
      if (!nonEmpty(userId)) throw new UnpairedError();
      this.#memo = { userId, token };
    }
    return this.#memo;
  }

  async #run(): Promise<SyncResult> {
    // Conversations brought down are in the database even when a later step fails.
    let pulled = 0;
    try {
      const db = this.#db;
      await db.ensureSchema();
      const { userId, token } = await this.#identity();
      const client = new ChatServiceClient(this.#base, token, this.#fetch);
      db.setUserScope(userId);
      const local = await db.listConversations();
      const localIds = new Set(local.map((c) => c.id));
      const counters: SyncCounters = {
        conversationsUpserted: 0,
        conversationsDeleted: 0,
        messagesInserted: 0,
        messagesUpdated: 0,
        messagesDeleted: 0,
      };
      const remote = await client.listConversations();
      const tombstones = await db.listTombstones(userId);

      const done: string[] = [];
      for (const id of tombstones) {
        if (localIds.has(id)) {
          done.push(id);
          continue;
        }
        const segment = pathSegment(id);
        if (segment === null) continue;
        try {
          await client.request('DELETE', `/api/conversations/${segment}`);
          counters.conversationsDeleted += 1;
        } catch (error) {
          const gone = error instanceof ChatServiceError && (error.status === 404 || error.status === 410);
          if (!gone) throw error;
        }
        done.push(id);
      }
      await db.clearTombstones(done);

      for (const conversation of local) await this.#push(client, conversation, counters);

      const known = new Set([...localIds, ...tombstones]);
      for (const conversation of remote) {
        if (known.has(conversation.id)) continue;
        known.add(conversation.id);
        // Counted before it is written: a half-pulled conversation is shown too.
        pulled += 1;
        await this.#pull(client, conversation, userId, counters);
      }

      this.#status.set({ status: 'synced', lastError: null, lastSyncAt: Date.now(), lastErrorReason: null });
      return { ok: true, ...counters };
    } catch (error) {
      if (error instanceof UnpairedError) {
        this.#memo = null;
        this.#db.setUserScope(null);
        this.#status.update((state) => ({
          ...state,
          status: 'local',
          lastError: 'unpaired',
          lastErrorReason: 'unpaired',
        }));
        return { ok: false, error: 'unpaired' };
      }
      const text = failureText(error);
      this.#status.update((state) => ({
        ...state,
        status: 'local',
        lastError: text,
        lastErrorReason: 'chat-service',
      }));
      return { ok: false, error: text };
    } finally {
      if (pulled > 0) this.#tellPulled();
    }
  }

  #tellPulled(): void {
    this.#pulledListeners.notify();
  }

  /** Makes the service match one local conversation (within the fetched window of its messages). */
  async #push(client: ChatServiceClient, conversation: Conversation, counters: SyncCounters): Promise<void> {
    await client.request('POST', '/api/conversations', {
      id: conversation.id,
      title: cutTitle(conversation.title),
      model: conversation.model ?? '',
    });
    counters.conversationsUpserted += 1;
    const segment = pathSegment(conversation.id);
    if (segment === null) return;

    const [localMessages, window] = await Promise.all([
      this.#db.listMessages(conversation.id),
      client.listMessages(segment, PUSH_MESSAGE_PAGES),
    ]);
    // Past a truncated window, a message missing from it may well be on the service.
    const cutOff = window.truncated && window.messages.length > 0
      ? Math.min(...window.messages.map((m) => m.createdAt))
      : null;
    const remoteById = new Map(window.messages.map((m) => [m.id, m]));
    const localIds = new Set<string>();

    for (const message of localMessages) {
      localIds.add(message.id);
      const withModel = message.model != null ? { model: message.model } : {};
      const remote = remoteById.get(message.id);
      if (remote) {
        if (remote.content === message.content && sameModel(remote.model, message.model)) continue;
        const target = pathSegment(message.id);
        if (target === null) continue;
        await client.request('PATCH', `/api/messages/${target}`, { content: message.content, ...withModel });
        counters.messagesUpdated += 1;
      } else {
        if (cutOff !== null && message.createdAt <= cutOff) continue;
        await client.request('POST', '/api/messages', {
          conversationId: conversation.id,
          id: message.id,
          role: message.role,
          content: message.content,
          ...withModel,
        });
        counters.messagesInserted += 1;
      }
    }

    for (const remote of window.messages) {
      if (localIds.has(remote.id)) continue;
      const target = pathSegment(remote.id);
      if (target === null) continue;
      await client.request('DELETE', `/api/messages/${target}`);
      counters.messagesDeleted += 1;
    }
  }

  /** Brings down a conversation the desktop does not have, with its newest 2,000 messages. */
  async #pull(
    client: ChatServiceClient,
    conversation: RemoteConversation,
    userId: string,
    counters: SyncCounters,
  ): Promise<void> {
    await this.#db.upsertPulledConversation(
      {
        id: conversation.id,
        title: conversation.title,
        model: conversation.model ?? null,
        createdAt: conversation.createdAt,
        updatedAt: conversation.updatedAt,
      },
      userId,
    );
    counters.conversationsUpserted += 1;
    const segment = pathSegment(conversation.id);
    if (segment === null) return;

    const [localMessages, window] = await Promise.all([
      this.#db.listMessages(conversation.id),
      client.listMessages(segment, PULL_MESSAGE_PAGES),
    ]);
    const have = new Set(localMessages.map((m) => m.id));
    // Oldest first; Array.prototype.sort is stable, so equal times keep the fetched order.
    const ordered = [...window.messages].sort((a, b) => Number(a.createdAt) - Number(b.createdAt) || 0);
    for (const message of ordered) {
      if (have.has(message.id) || !ROLES.has(message.role)) continue;
      have.add(message.id);
      await this.#db.insertMessage({
        id: message.id,
        conversationId: conversation.id,
        role: message.role as Role,
        content: message.content,
        ...(message.model != null ? { model: message.model } : {}),
        createdAt: message.createdAt,
        costWeiEstimated: null,
      });
      counters.messagesInserted += 1;
    }
  }
}

/** The page's sync, at the base URL the program was built with. */
export const chatSync = new ChatSync({ baseUrl: APP_CHAT_URL, database: chatDatabase });
export const runSync = (): Promise<SyncResult> => chatSync.runSync();
export const requestSync = (): Promise<SyncResult> => chatSync.requestSync();
export const syncStatus: Observable<SyncState> = chatSync.status;
