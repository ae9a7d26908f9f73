// The chat service's history API as the sync speaks it: bearer-token requests
// from the page itself, the reading of error bodies, and the walks over its
// cursor pages. Nothing here touches the local database.

/** A conversation as the service lists it (Unix milliseconds). */
export interface RemoteConversation {
  id: string;
  title: string;
  model?: string | null;
  createdAt: number;
  updatedAt: number;
}

/** A message as the service lists it (Unix milliseconds). */
export interface RemoteMessage {
  id: string;
  role: string;
  content: string;
  model?: string | null;
  createdAt: number;
}

/** No token, no user id, or a 401 from the service: the desktop has to be paired (again). */
export class UnpairedError extends Error {
  constructor() {
    super('unpaired');
    this.name = 'UnpairedError';
  }
}

/** A non-2xx reply other than 401, with the message read from its body. */
export class ChatServiceError extends Error {
  readonly status: number;
  constructor(status: number, message: string) {
    super(message);
    this.name = 'ChatServiceError';
    this.status = status;
  }
}

export const CONVERSATION_PAGE = 100;
export const CONVERSATION_PAGES = 5;
export const MESSAGE_PAGE = 200;
export const PUSH_MESSAGE_PAGES = 5;
export const PULL_MESSAGE_PAGES = 10;
export const TITLE_LIMIT = 200;

type Loose = Record<string, unknown>;
const isObject = (value: unknown): value is Loose =>
  value !== null && typeof value === 'object' && !Array.isArray(value);
const nonEmpty = (value: unknown): value is string => typeof value === 'string' && value !== '';

/**
 * The message of an error reply: `error.message`, else `error` as text, else
 * `message`, else (also for a body that is not JSON) the status.
 */
export function errorMessage(status: number, body: string): string {
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    parsed = null;
  }
  if (isObject(parsed)) {
    const { error, message } = parsed;
    if (isObject(error) && nonEmpty(error.message)) return error.message;
    if (typeof error === 'string') return error;
    if (nonEmpty(message)) return message;
  }
  return `chat service returned ${status}`;
}

/**
 * An id as one path segment, or null when no encoding keeps it one: URL
 * parsers fold "." and ".." (even percent-encoded) and an empty segment
 * changes the route, so a service-chosen id could aim a request elsewhere.
 */
export function pathSegment(id: unknown): string | null {
  if (typeof id !== 'string' || id === '' || id === '.' || id === '..') return null;
  return encodeURIComponent(id);
}

/** The first 200 UTF-16 code units, as the service's limit counts them. */
export const cutTitle = (title: string): string => title.slice(0, TITLE_LIMIT);

/** A cursor time as ISO 8601 UTC with milliseconds; throws on a time no date has. */
export const isoTime = (time: unknown): string => new Date(time as number).toISOString();

/** Absent and null are the same model. */
export const sameModel = (a: string | null | undefined, b: string | null | undefined): boolean =>
  (a ?? null) === (b ?? null);

/** Control bytes in a header value would let it end the header early; fetch's refusal would quote the value. */
const HEADER_UNSAFE = /[\u0000-\u001f\u007f]/;

export type Fetch = (input: string, init: RequestInit) => Promise<Response>;

/** One service at one base URL, called with one bearer token. */
export class ChatServiceClient {
  readonly #base: string;
  readonly #token: string;
  readonly #fetch: Fetch;

  constructor(base: string, token: string, fetchImpl: Fetch) {
    if (HEADER_UNSAFE.test(token)) {
      throw new Error('the chat-service token holds control characters; pair the desktop again');
    }
    this.#base = base;
    this.#token = token;
    this.#fetch = fetchImpl;
  }

  /**
   * One request. GET, POST and PATCH replies are JSON (a body that is not
   * fails with the parser's message); a DELETE's body is not read.
   */
  async request(method: 'GET' | 'POST' | 'PATCH' | 'DELETE', path: string, body?: unknown): Promise<unknown> {
    const headers: Record<string, string> = { Authorization: `Bearer ${this.#token}` };
    if (method !== 'DELETE') headers['Content-Type'] = 'application/json';
    const init: RequestInit = { method, headers };
    if (body !== undefined) init.body = JSON.stringify(body);
    const reply = await this.#fetch(this.#base + path, init);
    if (reply.status === 401) throw new UnpairedError();
    if (reply.status < 200 || reply.status > 299) {
      const text = await reply.text().catch(() => '');
      throw new ChatServiceError(reply.status, errorMessage(reply.status, text));
    }
    if (method === 'DELETE') return null;
    return JSON.parse(await reply.text());
  }

  /** Up to 5 pages of 100, newest first as the service orders them; older ones go unseen. */
  async listConversations(): Promise<RemoteConversation[]> {
    const list: RemoteConversation[] = [];
    let query = new URLSearchParams({ limit: String(CONVERSATION_PAGE) });
    for (let page = 0; page < CONVERSATION_PAGES; page += 1) {
      const reply = await this.request('GET', `/api/conversations?${query}`);
      const items = isObject(reply) && Array.isArray(reply.conversations) ? reply.conversations : [];
      list.push(...items.filter(hasId<RemoteConversation>));
      const cursor = isObject(reply) ? reply.nextCursor : null;
      if (!isObject(cursor)) break;
      query = new URLSearchParams({
        limit: String(CONVERSATION_PAGE),
        beforeUpdatedAt: String(cursor.updatedAt),
        beforeId: String(cursor.id),
      });
    }
    return list;
  }

  /**
   * The newest messages of a conversation, up to `pages` pages of 200.
   * `truncated` when the last page read still pointed further back.
   */
  async listMessages(segment: string, pages: number): Promise<{ messages: RemoteMessage[]; truncated: boolean }> {
    const messages: RemoteMessage[] = [];
    let query = new URLSearchParams({ limit: String(MESSAGE_PAGE) });
    for (let page = 0; page < pages; page += 1) {
      const reply = await this.request('GET', `/api/conversations/${segment}/messages?${query}`);
      const body = isObject(reply) ? reply : {};
      const items = Array.isArray(body.messages) ? body.messages : [];
      messages.push(...items.filter(hasId<RemoteMessage>));
      if (body.hasMore === false || body.nextCreatedAt == null || body.nextId == null) {
        return { messages, truncated: false };
      }
      query = new URLSearchParams({
        limit: String(MESSAGE_PAGE),
        beforeCreatedAt: isoTime(body.nextCreatedAt),
        beforeId: String(body.nextId),
      });
    }
    return { messages, truncated: true };
  }
}

/** Records without a text id cannot be compared, stored or addressed: they are left alone. */
function hasId<T extends { id: string }>(item: unknown): item is T {
  return isObject(item) && typeof item.id === 'string';
}
