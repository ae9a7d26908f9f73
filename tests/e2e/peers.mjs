// The peers of a funded wallet for the end-to-end roads, all on 127.0.0.1:
// anvil with the test token and credit account, and a gateway that names
// them, signs wallets in, lists one priced model, answers the credit reads and
// streams chat answers as server-sent events.
import { createServer } from 'node:http';
import { deploy, ethers, startAnvil } from '../support/chain.mjs';

const CHAIN_ID = 421614;
export const MODEL = 'e2e-model';
const PRICE_WEI = '1000';

const delta = (content) => `data: ${JSON.stringify({ choices: [{ delta: { content } }] })}\n\n`;

/**
 * anvil as the network's chain with the test token and a credit account whose
 * withdrawals unlock `lockSeconds` after they are initiated.
 */
export async function fundedChain(t, { lockSeconds = 3600 } = {}) {
  const chain = await startAnvil(t, { chainId: CHAIN_ID });
  const token = await deploy(chain, 'Funds.sol', 'TestToken');
  const account = await deploy(chain, 'Funds.sol', 'CreditAccount', [await token.getAddress(), lockSeconds]);
  return {
    chain, token, account, tokenAddress: await token.getAddress(), creditAccount: await account.getAddress(),
    /** Mints `wei` test tokens to `address` and sends it gas money from a development account. */
    async fund(address, wei) {
      await (await token.mint(address, wei)).wait();
      await (await chain.wallet(0).sendTransaction({ to: address, value: 10n ** 18n })).wait();
    },
  };
}

/**
 * The gateway of the roads. `answer` is the list of deltas each chat streams,
 * `gapMs` the pause before each; `credit()` gives the credit balance the
 * session status reports; chat bodies and their cookies are kept in `chats` and
 * `chatCookies`, spending caps posted are kept in `caps`. Every request is logged as "METHOD path".
 */
export async function roadGateway(t, { chain, answer = ['Hel', 'lo ', 'there.'], gapMs = 20, credit = () => '0' }) {
  const state = { requests: [], chats: [], chatCookies: [], caps: [], answer, gapMs, credit };
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', async () => {
      state.requests.push(`${req.method} ${req.url}`);
      const json = (status, value, headers = {}) => {
        res.writeHead(status, { 'content-type': 'application/json', ...headers });
        res.end(JSON.stringify(value));
      };
      const route = `${req.method} ${req.url.split('?')[0]}`;
      switch (route) {
        case 'GET /v1/credit/info':
          return json(200, { chainId: CHAIN_ID, creditAccount: chain.creditAccount, token: chain.tokenAddress,
            settler: chain.creditAccount });
        case 'POST /v1/auth/nonce':
          return json(200, { nonce: `n${state.requests.length}` });
        case 'POST /v1/auth/wallet': {
          const { message, signature } = JSON.parse(body);
          const wallet = ethers.verifyMessage(message, signature);
          const claims = Buffer.from(JSON.stringify({ wallet, tier: 'free', exp: 4102444800 })).toString('base64url');
          return json(200, { wallet, tier: 'free' }, { 'set-cookie': `velm_session=${claims}.sig; Path=/; HttpOnly` });
        }
        case 'GET /v1/models':
          return json(200, { object: 'list', data: [{ id: MODEL, object: 'model', ownedBy: '', nodes: 1,
            minPricePerTokenWei: PRICE_WEI, medianPricePerTokenWei: PRICE_WEI, maxTokensPerSecond: 50,
            medianTokensPerSecond: 40 }] });
        case 'GET /v1/sessions':
          return json(200, { requester: chain.creditAccount, settler: chain.creditAccount,
            credit: { balanceWei: state.credit() }, pendingDebits: { count: 0, totalWei: '0' } });
        case 'POST /v1/sessions': {
          // A spending cap: the gateway opens a session of the signed values.
          const cap = JSON.parse(body);
          state.caps.push(cap);
          const { requester, settler, nonce, maxSpendWei, deadline } = cap;
          return json(200, { ok: true, requester, settler, nonce, maxSpendWei, deadline });
        }
        case 'POST /v1/chat/completions': {
          state.chats.push(JSON.parse(body));
          state.chatCookies.push(req.headers.cookie ?? null);
          res.writeHead(200, { 'content-type': 'text/event-stream', 'x-velmora-job-id': `job-${state.chats.length}` });
          for (const piece of state.answer) {
            if (state.gapMs) await new Promise((r) => setTimeout(r, state.gapMs));
            res.write(delta(piece));
          }
          res.end('data: [DONE]\n\n');
          return undefined;
        }
        default:
          return json(404, { error: { type: 'not_found', message: `no route ${route}` } });
      }
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => {
    server.closeAllConnections();
    return new Promise((r) => server.close(r));
  });
  return Object.assign(state, { url: `http://127.0.0.1:${server.address().port}` });
}
