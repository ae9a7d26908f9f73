// A chat service on 127.0.0.1 for the console's history sync and the
// desktop's pairing: plain HTTP at a free port, speaking the service's
// protocol, with scripted failures and a log of every request.
//
//   const chat = await startFakeChatService();        { url, requests, ... }; chat.close() when done
//   chat.addConversation({ id, title, model, createdAt, updatedAt }, [messages])
//   chat.conversation('c1')                            the stored record with its `messages`, or undefined
//   chat.script({ method: 'DELETE', path: '/api/conversations/c1', status: 500, body: { error: 'x' } })
//   chat.script({ path: /messages/, status: 200, body: 'not json' })   a string body is sent as it is
//   const gate = chat.hold({ method: 'GET', path: '/api/conversations' });  await gate.arrived; gate.release()
//   chat.requests                                      [{ method, path, query, headers, body }] incl. preflights
//
// Protocol (all under the bearer token `token`, else 401):
//   GET    /api/conversations?limit[&beforeUpdatedAt&beforeId]      newest update first;
//          { conversations, nextCursor: { updatedAt, id } | null }
//   GET    /api/conversations/<id>/messages?limit[&beforeCreatedAt&beforeId]   newest first; beforeCreatedAt is
//          ISO 8601 UTC with milliseconds (anything else: 400); { messages, hasMore, nextCreatedAt, nextId }
//   POST   /api/conversations {id, title, model}                    upsert; a title over 200 UTF-16 units: 400
//   POST   /api/messages {conversationId, id, role, content, model?} the service dates it with `now()`
//   PATCH  /api/messages/<id> {content, model?}
//   DELETE /api/messages/<id>, /api/conversations/<id>              204; unknown 404, deleted before 410
//   POST   /api/desktop/challenge {}, /api/desktop/verify {nonce, signature, wallet}   pairing, see `verify`
// Ids in paths are single percent-decoded segments. Unknown conversations and
// messages answer 404. Pages and cursors follow (time, id) descending, so
// equal times page deterministically.
//
// Like fake-sql.mjs it is not type-checked with the console: it needs Node's
// own modules, whose types the console leaves out.
//
// Every reply carries the CORS headers for the request's Origin (any origin
// unless `origins` lists them), and an OPTIONS preflight admits GET, POST,
// PATCH and DELETE with the headers authorization and content-type, so a page
// at app://localhost or on another loopback port can call it.
import { createServer } from 'node:http';

const ISO_MS = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/;
const TITLE_LIMIT = 200;

/**
 * @typedef {{ id: string, title: string, model?: string | null, createdAt: number, updatedAt: number }} Conversation
 * @typedef {{ id: string, role: string, content: string, model?: string | null, createdAt: number }} Message
 * @typedef {Conversation & { messages: Message[] }} Stored
 * @typedef {{ method: string, path: string, query: Record<string, string>, headers: Record<string, string | undefined>, body: unknown }} Logged
 * @typedef {{ method?: string, path?: string | RegExp }} Match
 * @typedef {Match & { status: number, body?: unknown, times?: number }} Scripted
 */

/**
 * @param {{ token?: string, userId?: string, origins?: string[] | null, now?: () => number,
 *           verify?: (body: any) => boolean }} [options]
 *   `verify` decides a pairing signature (default: any signature for an issued nonce).
 */
export async function startFakeChatService(options = {}) {
  const { userId = 'user-7', origins = null, now = () => Date.now(), verify = () => true } = options;
  const tokens = new Set([options.token ?? 'chat-token-1']);
  /** @type {Map<string, Stored>} */
  const conversations = new Map();
  /** @type {Set<string>} ids deleted through the API: a second DELETE answers 410 */
  const deleted = new Set();
  /** @type {Logged[]} */
  const requests = [];
  /** @type {Scripted[]} */
  const scripted = [];
  /** @type {{ match: Match, arrived: Promise<void>, arrive: () => void, released: Promise<void>, release: () => void }[]} */
  const holds = [];
  const nonces = new Set();

  /** @param {Match} match @param {string} method @param {string} path */
  const matches = (match, method, path) =>
    (!match.method || match.method === method) &&
    (match.path === undefined || (typeof match.path === 'string' ? match.path === path : match.path.test(path)));

  /** @param {string} id */
  const findMessage = (id) => {
    for (const conversation of conversations.values()) {
      const index = conversation.messages.findIndex((m) => m.id === id);
      if (index >= 0) return { conversation, index };
    }
    return null;
  };

  /** Newest first by (key, id). @template T @param {T[]} list @param {(item: T) => number} key */
  const newestFirst = (list, key) =>
    [...list].sort((a, b) => key(b) - key(a) || (/** @type {any} */ (b).id < /** @type {any} */ (a).id ? -1 : 1));

  /** Whether (time, id) lies strictly before the cursor in (time, id) descending order. */
  const before = (/** @type {number} */ time, /** @type {string} */ id, /** @type {number} */ t, /** @type {string} */ i) =>
    time < t || (time === t && id < i);

  /** @param {Stored} c @returns {Conversation} */
  const conversationRecord = ({ messages: _messages, ...rest }) => rest;

  /**
   * The answer to one authorised request: [status, body].
   * @param {string} method @param {string[]} segments @param {Record<string, string>} query @param {any} body
   * @returns {[number, unknown]}
   */
  function route(method, segments, query, body) {
    const [api, area, id, sub, ...rest] = segments;
    if (api !== 'api' || rest.length > 0) return [404, { error: { message: 'no route' } }];
    const limit = Math.max(1, Math.min(Number(query.limit) || 100, 500));

    if (area === 'conversations' && id === undefined && method === 'GET') {
      let list = newestFirst([...conversations.values()], (c) => c.updatedAt);
      if (query.beforeUpdatedAt !== undefined) {
        const t = Number(query.beforeUpdatedAt);
        list = list.filter((c) => before(c.updatedAt, c.id, t, query.beforeId ?? ''));
      }
      const page = list.slice(0, limit);
      const last = page[page.length - 1];
      const more = list.length > limit;
      return [200, {
        conversations: page.map(conversationRecord),
        nextCursor: more ? { updatedAt: last.updatedAt, id: last.id } : null,
      }];
    }
    if (area === 'conversations' && id === undefined && method === 'POST') {
      if (typeof body?.id !== 'string' || typeof body.title !== 'string') return [400, { error: 'id and title required' }];
      if (body.title.length > TITLE_LIMIT) return [400, { error: { message: 'title too long' } }];
      const at = now();
      const existing = conversations.get(body.id);
      const model = body.model === '' ? null : body.model ?? null;
      if (existing) Object.assign(existing, { title: body.title, model, updatedAt: at });
      else conversations.set(body.id, { id: body.id, title: body.title, model, createdAt: at, updatedAt: at, messages: [] });
      deleted.delete(body.id);
      return [200, { conversation: conversationRecord(/** @type {Stored} */ (conversations.get(body.id))) }];
    }
    if (area === 'conversations' && id !== undefined && sub === 'messages' && method === 'GET') {
      const conversation = conversations.get(id);
      if (!conversation) return [404, { error: { message: 'conversation not found' } }];
      let list = newestFirst(conversation.messages, (m) => m.createdAt);
      if (query.beforeCreatedAt !== undefined) {
        if (!ISO_MS.test(query.beforeCreatedAt)) return [400, { error: 'beforeCreatedAt must be ISO 8601 UTC' }];
        const t = Date.parse(query.beforeCreatedAt);
        list = list.filter((m) => before(m.createdAt, m.id, t, query.beforeId ?? ''));
      }
      const page = list.slice(0, limit);
      const last = page[page.length - 1];
      const more = list.length > limit;
      return [200, {
        messages: page,
        hasMore: more,
        nextCreatedAt: more ? last.createdAt : null,
        nextId: more ? last.id : null,
      }];
    }
    if (area === 'conversations' && id !== undefined && sub === undefined && method === 'DELETE') {
      if (conversations.delete(id)) {
        deleted.add(id);
        return [204, null];
      }
      return deleted.has(id) ? [410, { error: 'gone' }] : [404, { error: { message: 'conversation not found' } }];
    }
    if (area === 'messages' && id === undefined && method === 'POST') {
      const conversation = conversations.get(body?.conversationId);
      if (!conversation) return [404, { error: { message: 'conversation not found' } }];
      if (typeof body.id !== 'string' || typeof body.content !== 'string') return [400, { error: 'id and content required' }];
      if (findMessage(body.id)) return [409, { error: 'message exists' }];
      /** @type {Message} */
      const message = { id: body.id, role: body.role, content: body.content, createdAt: now() };
      if ('model' in body) message.model = body.model;
      conversation.messages.push(message);
      return [201, { message }];
    }
    if (area === 'messages' && id !== undefined && sub === undefined && (method === 'PATCH' || method === 'DELETE')) {
      const found = findMessage(id);
      if (!found) return [404, { error: { message: 'message not found' } }];
      if (method === 'DELETE') {
        found.conversation.messages.splice(found.index, 1);
        return [204, null];
      }
      const message = found.conversation.messages[found.index];
      if (typeof body?.content !== 'string') return [400, { error: 'content required' }];
      message.content = body.content;
      if ('model' in body) message.model = body.model;
      return [200, { message }];
    }
    return [404, { error: { message: 'no route' } }];
  }

  /** @param {string} path @param {any} body @returns {[number, unknown]} */
  function pairing(path, body) {
    if (path === '/api/desktop/challenge') {
      const nonce = `nonce-${nonces.size + 1}`;
      nonces.add(nonce);
      return [200, { nonce, expiresAt: Math.floor(now() / 1000) + 300 }];
    }
    if (path === '/api/desktop/verify') {
      if (!nonces.delete(body?.nonce) || !verify(body)) return [401, { error: 'bad signature' }];
      const token = [...tokens][0];
      return [200, { ok: true, userId, wallet: String(body.wallet).toLowerCase(), token, expiresAt: Math.floor(now() / 1000) + 86400 }];
    }
    return [404, { error: { message: 'no route' } }];
  }

  /** @param {import('node:http').IncomingMessage} req */
  const corsHeaders = (req) => {
    const origin = req.headers.origin;
    if (!origin || (origins && !origins.includes(origin))) return {};
    return { 'access-control-allow-origin': origin, vary: 'Origin' };
  };

  const server = createServer((req, res) => {
    /** @type {Buffer[]} */
    const chunks = [];
    req.on('data', (d) => chunks.push(d));
    req.on('end', async () => {
      const url = new URL(req.url ?? '/', 'http://127.0.0.1');
      const method = req.method ?? 'GET';
      const text = Buffer.concat(chunks).toString('utf8');
      let body = text === '' ? undefined : text;
      try {
        if (body !== undefined) body = JSON.parse(text);
      } catch { /* kept as text */ }
      const path = url.pathname;
      requests.push({
        method,
        path,
        query: Object.fromEntries(url.searchParams),
        headers: {
          authorization: req.headers.authorization,
          'content-type': req.headers['content-type'],
          origin: req.headers.origin,
          'access-control-request-method': req.headers['access-control-request-method'],
          'access-control-request-headers': req.headers['access-control-request-headers'],
        },
        body,
      });
      const cors = corsHeaders(req);
      /** @param {number} status @param {unknown} value */
      const send = (status, value) => {
        if (status === 204 || value === null || value === undefined) {
          res.writeHead(status, cors).end();
          return;
        }
        res.writeHead(status, { ...cors, 'content-type': 'application/json' });
        res.end(typeof value === 'string' ? value : JSON.stringify(value));
      };

      if (method === 'OPTIONS') {
        if (!cors['access-control-allow-origin']) return void res.writeHead(403).end();
        res.writeHead(204, {
          ...cors,
          'access-control-allow-methods': 'GET, POST, PATCH, DELETE',
          'access-control-allow-headers': 'authorization, content-type',
          'access-control-max-age': '0',
        });
        return void res.end();
      }

      const hold = holds.find((h) => matches(h.match, method, path));
      if (hold) {
        holds.splice(holds.indexOf(hold), 1);
        hold.arrive();
        await hold.released;
      }

      const script = scripted.find((s) => matches(s, method, path));
      if (script) {
        script.times = (script.times ?? 1) - 1;
        if (script.times <= 0) scripted.splice(scripted.indexOf(script), 1);
        return send(script.status, script.body ?? null);
      }

      if (path.startsWith('/api/desktop/') && method === 'POST') return send(...pairing(path, body));

      const auth = req.headers.authorization ?? '';
      if (!auth.startsWith('Bearer ') || !tokens.has(auth.slice('Bearer '.length))) {
        return send(401, { error: { message: 'unauthorized' } });
      }
      let segments;
      try {
        segments = path.split('/').slice(1).map(decodeURIComponent);
      } catch {
        return send(400, { error: 'bad path' });
      }
      return send(...route(method, segments, Object.fromEntries(url.searchParams), body));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(undefined)));
  const address = /** @type {import('node:net').AddressInfo} */ (server.address());

  return {
    url: `http://127.0.0.1:${address.port}`,
    requests,
    /** The requests other than preflights, as "METHOD /path?query" lines. */
    lines: () =>
      requests
        .filter((r) => r.method !== 'OPTIONS')
        .map((r) => `${r.method} ${r.path}${Object.keys(r.query).length ? `?${new URLSearchParams(r.query)}` : ''}`),
    /** @param {Conversation} conversation @param {Message[]} [messages] */
    addConversation(conversation, messages = []) {
      conversations.set(conversation.id, { ...conversation, messages: messages.map((m) => ({ ...m })) });
    },
    /** @param {string} id */
    conversation: (id) => conversations.get(id),
    conversationIds: () => [...conversations.keys()],
    /** Marks an id as deleted on the service, so that its DELETE answers 410. @param {string} id */
    markDeleted(id) {
      conversations.delete(id);
      deleted.add(id);
    },
    /** Answers the next `times` (1) requests that match with `status` and `body`, before any check. @param {Scripted} entry */
    script(entry) {
      scripted.push({ ...entry });
    },
    /** Keeps the next matching request waiting until `release()`. @param {Match} match */
    hold(match) {
      /** @type {() => void} */
      let arrive = () => {};
      /** @type {() => void} */
      let release = () => {};
      const arrived = new Promise((r) => (arrive = () => r(undefined)));
      const released = new Promise((r) => (release = () => r(undefined)));
      const entry = { match, arrived, arrive, released, release };
      holds.push(entry);
      return { arrived, release };
    },
    /** @param {string} token */
    acceptToken: (token) => void tokens.add(token),
    /** @param {string} token */
    revokeToken: (token) => void tokens.delete(token),
    close: () => new Promise((resolve) => {
      for (const h of holds) h.release();
      server.closeAllConnections?.();
      server.close(() => resolve(undefined));
    }),
  };
}
