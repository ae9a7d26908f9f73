// The wallet commands through the headless runner, on the real gnome-keyring of
// a private session and a loopback gateway.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  RUNNER, httpServer, privateEnv, privateSession, runCommands,
} from '../support/harness.mjs';

const RUN_PROBE = process.env.VELMORA_RUN_PROBE;
const KEY1 = '0000000000000000000000000000000000000000000000000000000000000001';
const ADDRESS1 = '0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf';

async function wallet(t) {
  const { env } = privateEnv(t);
  const session = await privateSession(t);
  const all = { ...env, ...session.env };
  const tool = (args, input) => spawnSync('secret-tool', args, { env: all, input, encoding: 'utf8' });
  return {
    env: all,
    run: async (lines, args = []) => (await runCommands(args.length ? RUN_PROBE : RUNNER, all, lines, args)).events,
    stored: (entry) => {
      const r = tool(['lookup', 'service', 'velmora-desktop', 'username', entry]);
      return r.status === 0 ? r.stdout : null;
    },
    store: (entry, text) => tool(['store', '--label', entry, 'service', 'velmora-desktop', 'username', entry], text),
  };
}

const one = async (w, cmd, args = {}, runArgs = []) => (await w.run([{ id: 1, cmd, args }], runArgs))[0];

test('status, generate and import keep one key and end the session', async (t) => {
  const w = await wallet(t);
  assert.deepEqual(await one(w, 'wallet_status'), { id: 1, ok: { hasKey: false, sessionState: { state: 'none' } } });

  const first = (await one(w, 'wallet_generate_key')).ok.address;
  const second = (await one(w, 'wallet_generate_key')).ok.address;
  assert.match(first, /^0x[0-9a-fA-F]{40}$/);
  assert.notEqual(first, second);
  assert.match(w.stored('node-key'), /^[0-9a-f]{64}$/);
  assert.deepEqual((await one(w, 'wallet_status')).ok, { hasKey: true, address: second, sessionState: { state: 'none' } });

  w.store('gateway-session', JSON.stringify({ token: 't', wallet: 'w', tier: 'free', exp_unix: 4102444800 }));
  const imported = await one(w, 'wallet_import_key', { hex: `  0X${KEY1.toUpperCase()} ` });
  assert.deepEqual(imported.ok, { address: ADDRESS1 });
  assert.equal(w.stored('node-key'), KEY1);
  assert.equal(w.stored('gateway-session'), null, 'a key change ends the gateway session');
  assert.deepEqual((await one(w, 'wallet_import_key', { hex: KEY1 })).ok, { address: ADDRESS1 });
});

test('import refuses what is not a key, after ending the session', async (t) => {
  const w = await wallet(t);
  const cases = [
    ['0x', 'private key must be hex'],
    ['', 'private key must be hex'],
    [`${KEY1.slice(0, 63)}g`, 'private key must be hex'],
    [KEY1.slice(1), 'private key must be valid hex'],
    [KEY1.slice(2), 'private key must be exactly 32 bytes, got 31'],
    ['0'.repeat(64), 'private key is not a valid secp256k1 scalar'],
    ['f'.repeat(64), 'private key is not a valid secp256k1 scalar'],
  ];
  for (const [hex, message] of cases) {
    w.store('gateway-session', JSON.stringify({ token: 't', wallet: 'w', tier: 'free', exp_unix: 1 }));
    const reply = await one(w, 'wallet_import_key', { hex });
    assert.deepEqual(reply.err, { kind: 'invalid_request', message, status: 400 }, hex);
    assert.equal(w.stored('gateway-session'), null, hex);
  }
  assert.match((await one(w, 'wallet_import_key', {})).err, /missing required key hex/);
  assert.equal(w.stored('node-key'), null);
});

test('status reads the session state and refuses an unusable key', async (t) => {
  const w = await wallet(t);
  w.store('node-key', 'not a key');
  assert.deepEqual((await one(w, 'wallet_status')).err,
    { kind: 'invalid_request', message: 'stored key is not hex', status: 400 });
  w.store('node-key', KEY1);
  w.store('gateway-session', JSON.stringify({ token: 't', wallet: 'w', tier: 'free', exp_unix: 1 }));
  assert.deepEqual((await one(w, 'wallet_status')).ok.sessionState, { state: 'expired' });
  w.store('gateway-session', JSON.stringify({ token: 't', wallet: 'w', tier: 'free', exp_unix: 4102444800 }));
  assert.deepEqual((await one(w, 'wallet_status')).ok.sessionState, { state: 'active' });
  w.store('gateway-session', '{"token":"t","token":"u","wallet":"w","tier":"free","exp_unix":1}');
  const corrupt = (await one(w, 'wallet_status')).err;
  assert.equal(corrupt.kind, 'internal_error');
  assert.match(corrupt.message, /^stored session record is corrupt: /);
});

test('sign-out asks the gateway to end a stored session, whatever it answers', async (t) => {
  const w = await wallet(t);
  assert.deepEqual((await one(w, 'wallet_sign_out')).ok, { ok: true, gatewayLogoutAttempted: false });

  const gateway = await httpServer(t);
  w.store('gateway-session', JSON.stringify({ token: 'tok-1', wallet: 'w', tier: 'free', exp_unix: 4102444800 }));
  const reply = await one(w, 'wallet_sign_out', {}, ['--gateway', gateway.url]);
  assert.deepEqual(reply.ok, { ok: true, gatewayLogoutAttempted: true });
  assert.deepEqual(gateway.requests, ['/v1/auth/logout']);
  assert.equal(w.stored('gateway-session'), null);

  w.store('gateway-session', JSON.stringify({ token: 'tok-2', wallet: 'w', tier: 'free', exp_unix: 4102444800 }));
  const down = await one(w, 'wallet_sign_out', {}, ['--gateway', 'http://127.0.0.1:9']);
  assert.deepEqual(down.ok, { ok: true, gatewayLogoutAttempted: true });
  assert.equal(w.stored('gateway-session'), null);

  w.store('gateway-session', 'not json');
  assert.match((await one(w, 'wallet_sign_out')).err.message, /^stored session record is corrupt: /);
  assert.equal(w.stored('gateway-session'), 'not json', 'a corrupt session is left as it is');
});

/**
 * A loopback gateway that signs wallets in: a nonce, the credit information,
 * and a verification that recovers the signer with ethers (the independent
 * oracle) and sets a session cookie whose claims name it.
 */
async function signInGateway(t) {
  const { createServer } = await import('node:http');
  const { createRequire } = await import('node:module');
  const { verifyMessage } = createRequire(new URL('../oracle/package.json', import.meta.url))('ethers');
  const seen = { requests: [], messages: [] };
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      seen.requests.push(`${req.method} ${req.url}`);
      const json = (status, value, headers = {}) => {
        res.writeHead(status, { 'content-type': 'application/json', ...headers });
        res.end(JSON.stringify(value));
      };
      if (req.url === '/v1/auth/nonce') return json(200, { nonce: 'n0nce42' });
      if (req.url === '/v1/credit/info') {
        return json(200, { chainId: 421614, creditAccount: '0xc1', token: '0xc2', settler: '0xc3' });
      }
      if (req.url === '/v1/auth/wallet') {
        const { message, signature } = JSON.parse(body);
        seen.messages.push(message);
        const wallet = verifyMessage(message, signature);
        const claims = Buffer.from(JSON.stringify({ wallet, tier: 'pro', exp: 4102444800 })).toString('base64url');
        return json(200, { wallet, tier: 'pro' }, { 'set-cookie': `velm_session=${claims}.sig; Path=/; HttpOnly` });
      }
      return json(404, { error: { type: 'not_found', message: 'no route' } });
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => server.close());
  return { url: `http://127.0.0.1:${server.address().port}`, seen };
}

test('sign-in signs the message with the wallet key, stores the session and reads its claims', async (t) => {
  const w = await wallet(t);
  const gateway = await signInGateway(t);
  const gw = ['--gateway', gateway.url];
  assert.deepEqual((await one(w, 'wallet_sign_in', {}, gw)).err,
    { kind: 'unauthorized', message: 'no wallet key \u2014 create or import one first', status: 401 });
  assert.deepEqual((await one(w, 'wallet_session_info')).err,
    { kind: 'unauthorized', message: 'no gateway session \u2014 sign in first', status: 401 });

  w.store('node-key', KEY1);
  const signedIn = await one(w, 'wallet_sign_in', {}, gw);
  assert.deepEqual(signedIn.ok, { address: ADDRESS1, tier: 'pro', expiresAt: 4102444800 });
  assert.deepEqual(gateway.seen.requests, ['POST /v1/auth/nonce', 'GET /v1/credit/info', 'POST /v1/auth/wallet']);
  assert.match(gateway.seen.messages[0], new RegExp(`^velmora\\.ai wants you to sign in with your Ethereum account:\\n${ADDRESS1}\\n`));
  assert.match(gateway.seen.messages[0], /\nChain ID: 421614\nNonce: n0nce42\nIssued At: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);

  const stored = JSON.parse(w.stored('gateway-session'));
  assert.deepEqual(Object.keys(stored), ['token', 'wallet', 'tier', 'exp_unix']);
  assert.equal(stored.exp_unix, 4102444800);
  // The remaining time is taken between these two readings of the clock.
  const before = Math.floor(Date.now() / 1000);
  const info = (await one(w, 'wallet_session_info')).ok;
  const after = Math.floor(Date.now() / 1000);
  assert.deepEqual(Object.keys(info), ['expUnix', 'secondsRemaining', 'wallet', 'tier']);
  assert.equal(info.wallet, ADDRESS1);
  assert.ok(info.secondsRemaining >= 4102444800 - after && info.secondsRemaining <= 4102444800 - before);
  assert.deepEqual((await one(w, 'wallet_status')).ok.sessionState, { state: 'active' });

  // A second sign-in is a full one, replacing the session.
  await one(w, 'wallet_sign_in', {}, gw);
  assert.equal(gateway.seen.requests.length, 6);

  // The claims decide, not the record beside them: a token that expired an hour ago.
  const hourAgo = Math.floor(Date.now() / 1000) - 3600;
  const claims = Buffer.from(JSON.stringify({ wallet: 'w1', tier: 'free', exp: hourAgo })).toString('base64url');
  w.store('gateway-session', JSON.stringify({ token: `${claims}.sig`, wallet: 'w2', tier: 'pro', exp_unix: 4102444800 }));
  assert.deepEqual((await one(w, 'wallet_session_info')).ok,
    { expUnix: hourAgo, secondsRemaining: 0, wallet: 'w1', tier: 'free' });
  w.store('gateway-session', JSON.stringify({ token: 'no-dot-here', wallet: 'w', tier: 'pro', exp_unix: 1 }));
  assert.equal((await one(w, 'wallet_session_info')).err.kind, 'invalid_request');
});
