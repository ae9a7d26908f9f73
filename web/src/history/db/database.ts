import { sqlExecute, sqlLoad, sqlSelect } from '../../bridge/commands';
import { Listeners } from '../../shared/snapshot';
import {
  readConversation,
  readMessage,
  type Conversation,
  type ConversationRow,
  type Message,
  type NewMessage,
  type Row,
} from './records';

// The console's chat history in the local SQLite database, reached through the
// shell's SQL facility. This is the only code that speaks SQL; the native side
// knows nothing of the schema. Every value is bound as a numbered parameter.
//
// Rows made while no chat-service user is known belong to 'local'. Once the
// user scope holds a user id, new rows get that id and the lists and the
// search show only that user's rows; 'local' rows stay and are never
// reassigned.

export const DATABASE = 'sqlite:velmora-desktop.db';
const LOCAL = 'local';

const CREATE_TABLES = [
  'CREATE TABLE IF NOT EXISTS chat_conversations (id TEXT PRIMARY KEY, ' +
    "title TEXT NOT NULL DEFAULT 'New chat', model TEXT, created_at INTEGER, updated_at INTEGER, " +
    "user_id TEXT NOT NULL DEFAULT 'local')",
  'CREATE TABLE IF NOT EXISTS chat_messages (id TEXT PRIMARY KEY, ' +
    'conversation_id TEXT NOT NULL REFERENCES chat_conversations(id) ON DELETE CASCADE, ' +
    "role TEXT NOT NULL CHECK(role IN ('system','user','assistant')), content TEXT NOT NULL, model TEXT, " +
    'created_at INTEGER, cost_wei_estimated TEXT)',
  'CREATE TABLE IF NOT EXISTS chat_deleted_conversations (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, ' +
    'deleted_at INTEGER NOT NULL)',
];
const ADD_USER_ID = "ALTER TABLE chat_conversations ADD COLUMN user_id TEXT NOT NULL DEFAULT 'local'";
const CREATE_INDEXES = [
  'CREATE INDEX IF NOT EXISTS chat_conversations_user_idx ON chat_conversations (user_id)',
  // Without it the search reads every message once per conversation (seconds
  // at 100,000 messages) and the message list reads every message.
  'CREATE INDEX IF NOT EXISTS chat_messages_conversation_idx ON chat_messages (conversation_id, created_at)',
];

const CONVERSATION_COLUMNS = 'SELECT id, title, model, created_at, updated_at FROM chat_conversations';
const INSERT_CONVERSATION =
  'INSERT INTO chat_conversations (id, title, model, created_at, updated_at, user_id) VALUES ($1, $2, $3, $4, $5, $6)';
const SEARCH = [
  'SELECT c.id, c.title, c.model, c.created_at, c.updated_at FROM chat_conversations c',
  "WHERE (c.title LIKE $1 ESCAPE '\\' OR EXISTS (",
  "SELECT 1 FROM chat_messages m WHERE m.conversation_id = c.id AND m.content LIKE $1 ESCAPE '\\'))",
].join('\n  ');

export const SEARCH_LIMIT = 20;

export type UserScopeListener = (userId: string | null) => void;

/** The query as a LIKE pattern that matches it as a plain substring. */
const containing = (text: string) => `%${text.replace(/[\\%_]/g, (c) => `\\${c}`)}%`;

/**
 * One page's database: its connection, its schema step and its user scope.
 * Nothing of it survives a reload but the database file.
 */
export class ChatDatabase {
  #connection: Promise<string> | null = null;
  #schema: Promise<void> | null = null;
  #scope: string | null = null;
  #listeners = new Listeners<string | null>('user scope listener');

  /** Opened by the first operation; a failed open stays failed for the page's life. */
  #connect(): Promise<string> {
    this.#connection ??= sqlLoad(DATABASE);
    return this.#connection;
  }

  async #execute(query: string, values: unknown[]): Promise<void> {
    await sqlExecute(await this.#connect(), query, values);
  }

  async #select<R = Row>(query: string, values: unknown[]): Promise<R[]> {
    return (await sqlSelect<R>(await this.#connect(), query, values)) ?? [];
  }

  /**
   * Makes sure the tables exist, adding `user_id` to a database made before
   * it. Concurrent callers share one run; a failed run is forgotten, so the
   * next operation runs the whole (idempotent) step again.
   */
  ensureSchema(): Promise<void> {
    this.#schema ??= this.#createSchema().catch((error: unknown) => {
      this.#schema = null;
      throw error;
    });
    return this.#schema;
  }

  async #createSchema(): Promise<void> {
    await this.#connect();
    for (const statement of CREATE_TABLES) await this.#execute(statement, []);
    const columns = await this.#select<{ name: unknown }>('PRAGMA table_info(chat_conversations)', []);
    if (!columns.some((column) => column.name === 'user_id')) await this.#execute(ADD_USER_ID, []);
    for (const statement of CREATE_INDEXES) await this.#execute(statement, []);
  }

  get userScope(): string | null {
    return this.#scope;
  }

  /** Sets the chat-service user whose rows are shown and made; an equal value changes nothing. */
  setUserScope(userId: string | null): void {
    if (userId === this.#scope) return;
    this.#scope = userId;
    this.#listeners.notify(userId);
  }

  /** Calls `listener` with each new scope; returns the function that removes it. */
  onUserScopeChange(listener: UserScopeListener): () => void {
    const remove = this.#listeners.add(listener);
    return () => void remove();
  }

  /** The conversations of the scope (all of them without one), most recently updated first. */
  async listConversations(): Promise<Conversation[]> {
    const scope = this.#scope;
    await this.ensureSchema();
    const rows =
      scope === null
        ? await this.#select(`${CONVERSATION_COLUMNS} ORDER BY updated_at DESC`, [])
        : await this.#select(`${CONVERSATION_COLUMNS} WHERE user_id = $1 ORDER BY updated_at DESC`, [scope]);
    return rows.map(readConversation);
  }

  /** A new conversation titled "New chat", owned by the scope or 'local'. */
  async createConversation(model: string | null = null, id?: string): Promise<Conversation> {
    const now = Date.now();
    const conversation: Conversation = {
      id: id ?? crypto.randomUUID(),
      title: 'New chat',
      model: model ?? null,
      createdAt: now,
      updatedAt: now,
    };
    const owner = this.#scope ?? LOCAL;
    await this.ensureSchema();
    await this.#execute(INSERT_CONVERSATION, [
      conversation.id,
      conversation.title,
      conversation.model,
      now,
      now,
      owner,
    ]);
    return conversation;
  }

  /**
   * Stores a conversation from the chat service. An existing row takes its
   * title, model and update time, and keeps its creation time and owner.
   */
  async upsertPulledConversation(conversation: Conversation, userId?: string | null): Promise<void> {
    const owner = userId ?? this.#scope ?? LOCAL;
    await this.ensureSchema();
    await this.#execute(
      `${INSERT_CONVERSATION} ON CONFLICT(id) DO UPDATE SET title = excluded.title, model = excluded.model, ` +
        'updated_at = excluded.updated_at',
      [
        conversation.id,
        conversation.title,
        conversation.model ?? null,
        conversation.createdAt,
        conversation.updatedAt,
        owner,
      ],
    );
  }

  /** Leaves `updated_at` as it is. */
  async renameConversation(id: string, title: string): Promise<void> {
    await this.ensureSchema();
    await this.#execute('UPDATE chat_conversations SET title = $1 WHERE id = $2', [title, id]);
  }

  async setConversationModel(id: string, model: string | null): Promise<void> {
    await this.ensureSchema();
    await this.#execute('UPDATE chat_conversations SET model = $1 WHERE id = $2', [model, id]);
  }

  async touchConversation(id: string): Promise<void> {
    const now = Date.now();
    await this.ensureSchema();
    await this.#execute('UPDATE chat_conversations SET updated_at = $1 WHERE id = $2', [now, id]);
  }

  /**
   * Leaves a tombstone for the sync (with the scope or 'local'), then deletes
   * the messages and the conversation: three statements, not atomic.
   */
  async deleteConversation(id: string): Promise<void> {
    const now = Date.now();
    const owner = this.#scope ?? LOCAL;
    await this.ensureSchema();
    await this.#execute(
      'INSERT OR REPLACE INTO chat_deleted_conversations (id, user_id, deleted_at) VALUES ($1, $2, $3)',
      [id, owner, now],
    );
    await this.#execute('DELETE FROM chat_messages WHERE conversation_id = $1', [id]);
    await this.#execute('DELETE FROM chat_conversations WHERE id = $1', [id]);
  }

  /** The ids of a user's deleted conversations, oldest deletion first. */
  async listTombstones(userId: string): Promise<string[]> {
    await this.ensureSchema();
    const rows = await this.#select<{ id: string }>(
      'SELECT id FROM chat_deleted_conversations WHERE user_id = $1 ORDER BY deleted_at ASC',
      [userId],
    );
    return rows.map((row) => row.id);
  }

  /** Issues no statement for an empty list. */
  async clearTombstones(ids: readonly string[]): Promise<void> {
    if (ids.length === 0) return;
    await this.ensureSchema();
    const placeholders = ids.map((_, i) => `$${i + 1}`).join(', ');
    await this.#execute(`DELETE FROM chat_deleted_conversations WHERE id IN (${placeholders})`, [...ids]);
  }

  /** Oldest first; messages of the same time in insertion order. */
  async listMessages(conversationId: string): Promise<Message[]> {
    await this.ensureSchema();
    const rows = await this.#select(
      'SELECT id, conversation_id, role, content, model, created_at, cost_wei_estimated FROM chat_messages ' +
        'WHERE conversation_id = $1 ORDER BY created_at ASC, rowid ASC',
      [conversationId],
    );
    return rows.map(readMessage);
  }

  async insertMessage(message: NewMessage): Promise<void> {
    await this.ensureSchema();
    await this.#execute(
      'INSERT INTO chat_messages (id, conversation_id, role, content, model, created_at, cost_wei_estimated) ' +
        'VALUES ($1, $2, $3, $4, $5, $6, $7)',
      [
        message.id,
        message.conversationId,
        message.role,
        message.content,
        message.model ?? null,
        message.createdAt,
        message.costWeiEstimated ?? null,
      ],
    );
  }

  /** Adds `text` to the stored content in SQL, so concurrent appends never lose each other. */
  async appendContent(messageId: string, text: string): Promise<void> {
    await this.ensureSchema();
    await this.#execute('UPDATE chat_messages SET content = content || $2 WHERE id = $1', [messageId, text]);
  }

  async replaceContent(messageId: string, content: string): Promise<void> {
    await this.ensureSchema();
    await this.#execute('UPDATE chat_messages SET content = $1 WHERE id = $2', [content, messageId]);
  }

  async setCost(messageId: string, weiText: string): Promise<void> {
    await this.ensureSchema();
    await this.#execute('UPDATE chat_messages SET cost_wei_estimated = $1 WHERE id = $2', [weiText, messageId]);
  }

  async deleteMessage(messageId: string): Promise<void> {
    await this.ensureSchema();
    await this.#execute('DELETE FROM chat_messages WHERE id = $1', [messageId]);
  }

  /**
   * Conversations whose title or any message contains the trimmed query as a
   * plain substring (LIKE: case-insensitive for ASCII letters only), within
   * the scope, newest update first. A blank query touches nothing.
   */
  async searchConversations(query: string, limit: number = SEARCH_LIMIT): Promise<ConversationRow[]> {
    const text = query.trim();
    if (text === '') return [];
    const scope = this.#scope;
    let statement = SEARCH;
    const values: unknown[] = [containing(text)];
    if (scope !== null) {
      statement += ' AND c.user_id = $2';
      values.push(scope);
    }
    values.push(limit);
    statement += ` ORDER BY c.updated_at DESC LIMIT $${values.length}`;
    await this.ensureSchema();
    return this.#select<ConversationRow>(statement, values);
  }
}

/** The page's database. */
export const chatDatabase = new ChatDatabase();
