// A loopback gateway for the end-to-end roads, speaking the gateway's wire
// protocol as far as they need it:
// - wallet sign-in: POST /v1/auth/nonce, GET /v1/credit/info, and POST
//   /v1/auth/wallet, which recovers the signer of the message with ethers
//   (tests/oracle, an implementation of its own) and sets a `velm_session`
//   cookie whose claims name that wallet;
// - POST /v1/chat/completions, streamed as server-sent events (`answer`, one
//   delta per piece with `gap` ms between them), only for a request carrying
//   a session cookie this gateway issued; 401 otherwise; with `holdAfter: n`
//   the stream stops after its first n pieces until `release()`;
// - `routes` maps "METHOD /path" to a JSON body answered with 200, or to a
//   function of the route's earlier request count that gives it; anything
//   else gets a 404 with a `not_found` error.
// Every request is logged: method, path, headers (lower-cased) and body.
import { createServer } from 'node:http';
import { createRequire } from 'node:module';

const { verifyMessage } = createRequire(new URL('../oracle/package.json', import.meta.url))('ethers');

export const CHAIN_ID = 421614;
/** Far in the future: the session never needs renewing during a test. */
const SESSION_EXP = 4102444800;

const deltaFrame = (content) => `data: ${JSON.stringify({ choices: [{ delta: { content } }] })}\n\n`;

export async function startGateway(t, { answer = ['Hello', ' from', ' the', ' gateway.'], gap = 30, routes = {}, holdAfter = null } = {}) {
  const requests = [];
  let release;
  const released = new Promise((r) => (release = r));
  const sessions = new Set();
  const count = (route) => requests.filter((r) => `${r.method} ${r.path}` === route).length;
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', async () => {
      const path = req.url.split('?')[0];
      requests.push({ method: req.method, path, headers: req.headers, body });
      const json = (status, value, headers = {}) => {
        res.writeHead(status, { 'content-type': 'application/json', ...headers });
        res.end(JSON.stringify(value));
      };
      const route = `${req.method} ${path}`;
      if (route === 'POST /v1/auth/nonce') return json(200, { nonce: 'e2e-nonce-1' });
      if (route === 'GET /v1/credit/info') {
        return json(200, { chainId: CHAIN_ID, creditAccount: '0x' + '22'.repeat(20), token: '0x' + '11'.repeat(20),
          settler: '0x' + '33'.repeat(20) });
      }
      if (route === 'POST /v1/auth/wallet') {
        const { message, signature } = JSON.parse(body);
        const wallet = verifyMessage(message, signature);
        const claims = Buffer.from(JSON.stringify({ wallet, tier: 'free', exp: SESSION_EXP })).toString('base64url');
        const token = `${claims}.e2e${sessions.size}`;
        sessions.add(token);
        return json(200, { wallet, tier: 'free' }, { 'set-cookie': `velm_session=${token}; Path=/; HttpOnly` });
      }
      if (route === 'POST /v1/chat/completions') {
        const cookie = /(?:^|;\s*)velm_session=([^;]+)/.exec(req.headers.cookie ?? '')?.[1];
        if (!sessions.has(cookie)) return json(401, { error: { type: 'unauthorized', message: 'sign in first' } });
        res.writeHead(200, { 'content-type': 'text/event-stream', 'x-velmora-job-id': 'job-e2e' });
        for (const [i, piece] of answer.entries()) {
          if (i === holdAfter) await released;
          if (res.destroyed) return;
          res.write(deltaFrame(piece));
          await new Promise((r) => setTimeout(r, gap));
        }
        return res.end('data: [DONE]\n\n');
      }
      if (route in routes) {
        const body = routes[route];
        // A function answers each request in turn: its argument counts the earlier ones.
        return json(200, typeof body === 'function' ? body(count(route) - 1) : body);
      }
      return json(404, { error: { type: 'not_found', message: `no route ${route}` } });
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => new Promise((r) => {
    release();
    server.closeAllConnections();
    server.close(r);
  }));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    /** Lets a held stream go on. */
    release: () => release(),
    /** How many requests for `route` ("METHOD /path") arrived so far. */
    count,
  };
}
