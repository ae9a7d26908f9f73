// wallet_sign_spending_cap through the headless runner, on the real
// gnome-keyring of a private session and a loopback gateway that checks the
// signed cap with ethers (the independent oracle).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { spawnSync } from 'node:child_process';
import { privateEnv, privateSession, runCommands } from '../support/harness.mjs';

const { verifyTypedData, verifyMessage } = createRequire(new URL('../oracle/package.json', import.meta.url))('ethers');

const RUN_PROBE = process.env.VELMORA_RUN_PROBE;
const KEY1 = '0000000000000000000000000000000000000000000000000000000000000001';
const ADDRESS1 = '0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf';
const KEY2 = '0000000000000000000000000000000000000000000000000000000000000002';
const SETTLER = '0x00000000000000000000000000000000000000C3';
const CREDIT_ACCOUNT = '0x00000000000000000000000000000000000000c1';
const CHAIN_ID = 421614;
const REFRESHED_LINE = 'wallet: gateway session was auto-refreshed before signing the spending cap\n';
const TYPES = {
  SpendingCap: [
    { name: 'requester', type: 'address' },
    { name: 'settler', type: 'address' },
    { name: 'maxSpendWei', type: 'uint256' },
    { name: 'nonce', type: 'uint256' },
    { name: 'deadline', type: 'uint256' },
  ],
};
const DOMAIN = { name: 'Velmora CreditAccount', version: '1', chainId: CHAIN_ID, verifyingContract: CREDIT_ACCOUNT };

async function wallet(t) {
  const { env } = privateEnv(t);
  const session = await privateSession(t);
  const all = { ...env, ...session.env };
  const tool = (args, input) => spawnSync('secret-tool', args, { env: all, input, encoding: 'utf8' });
  const one = async (gatewayUrl, cmd, args) => {
    const run = await runCommands(RUN_PROBE, all, [{ id: 1, cmd, args }], ['--gateway', gatewayUrl]);
    return { reply: run.events[0], err: run.err };
  };
  return {
    sign: (gatewayUrl, args) => one(gatewayUrl, 'wallet_sign_spending_cap', args),
    signIn: (gatewayUrl) => one(gatewayUrl, 'wallet_sign_in', {}),
    stored: (entry) => {
      const r = tool(['lookup', 'service', 'velmora-desktop', 'username', entry]);
      return r.status === 0 ? r.stdout : null;
    },
    store: (entry, text) => tool(['store', '--label', entry, 'service', 'velmora-desktop', 'username', entry], text),
    clear: (entry) => tool(['clear', 'service', 'velmora-desktop', 'username', entry]),
  };
}

/** Credit information, a sign-in for refreshes, and POST /v1/sessions that verifies the cap. */
async function capGateway(t) {
  const seen = { requests: [], bodies: [], cookies: [], signers: [] };
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      seen.requests.push(`${req.method} ${req.url}`);
      const json = (status, value, headers = {}) => {
        res.writeHead(status, { 'content-type': 'application/json', ...headers });
        res.end(JSON.stringify(value));
      };
      if (req.url === '/v1/credit/info') {
        return json(200, { chainId: CHAIN_ID, creditAccount: CREDIT_ACCOUNT, token: '0xc2', settler: SETTLER });
      }
      if (req.url === '/v1/auth/nonce') return json(200, { nonce: 'n0nce42' });
      if (req.url === '/v1/auth/wallet') {
        const { message, signature } = JSON.parse(body);
        const wallet = verifyMessage(message, signature);
        const claims = Buffer.from(JSON.stringify({ wallet, tier: 'pro', exp: 4102444800 })).toString('base64url');
        return json(200, { wallet, tier: 'pro' }, { 'set-cookie': `velm_session=${claims}.sig; Path=/; HttpOnly` });
      }
      if (req.method === 'POST' && req.url === '/v1/sessions') {
        seen.bodies.push(body);
        seen.cookies.push(req.headers.cookie);
        const cap = JSON.parse(body);
        const { signature, ...value } = cap;
        seen.signers.push(verifyTypedData(DOMAIN, TYPES, value, signature));
        const { requester, settler, nonce, maxSpendWei, deadline } = cap;
        return json(200, { ok: true, requester, settler, nonce, maxSpendWei, deadline });
      }
      return json(404, { error: { type: 'not_found', message: 'no route' } });
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => server.close());
  return { url: `http://127.0.0.1:${server.address().port}`, seen };
}

const session = (extra = {}) => JSON.stringify({ token: 'tok-1', wallet: ADDRESS1, tier: 'pro', exp_unix: 4102444800, ...extra });

test('signs the cap with the stored key and posts it under the session cookie', async (t) => {
  const w = await wallet(t);
  const gateway = await capGateway(t);
  w.store('node-key', KEY1);
  w.store('gateway-session', session({ wallet: ADDRESS1.slice(2).toUpperCase() }));

  const { reply, err } = await w.sign(gateway.url, { maxSpendWeiDecimalString: ' 0001000 ', durationHours: 1 });
  assert.equal(err, '', 'a fresh session is used without a word');
  assert.deepEqual(gateway.seen.requests, ['GET /v1/credit/info', 'POST /v1/sessions']);
  assert.deepEqual(gateway.seen.cookies, ['velm_session=tok-1']);
  assert.deepEqual(gateway.seen.signers, [ADDRESS1]);

  const raw = gateway.seen.bodies[0];
  const body = JSON.parse(raw);
  assert.equal(raw, JSON.stringify(body), 'compact JSON');
  assert.deepEqual(Object.keys(body), ['deadline', 'maxSpendWei', 'nonce', 'requester', 'settler', 'signature']);
  assert.equal(body.maxSpendWei, '1000');
  assert.equal(body.requester, ADDRESS1.toLowerCase());
  assert.equal(body.settler, SETTLER.toLowerCase());
  assert.match(body.signature, /^0x[0-9a-f]{130}$/);
  assert.match(body.nonce, /^[1-9][0-9]*$/);
  assert.equal(BigInt(body.deadline) - BigInt(body.nonce) / 1000000000n, 3600n);

  assert.deepEqual(Object.keys(reply.ok), ['ok', 'requester', 'settler', 'nonce', 'maxSpendWei', 'deadline']);
  assert.deepEqual(reply.ok, {
    ok: true, requester: body.requester, settler: body.settler, nonce: body.nonce, maxSpendWei: '1000', deadline: body.deadline,
  });
});

test('a stale session is refreshed first, said once on standard error', async (t) => {
  const w = await wallet(t);
  const gateway = await capGateway(t);
  w.store('node-key', KEY1);
  w.store('gateway-session', session({ exp_unix: 1 }));
  const { reply, err } = await w.sign(gateway.url, { maxSpendWeiDecimalString: '0', durationHours: 2 });
  assert.equal(reply.ok?.maxSpendWei, '0', JSON.stringify(reply));
  assert.equal(err, REFRESHED_LINE);
  const token = JSON.parse(w.stored('gateway-session')).token;
  assert.deepEqual(gateway.seen.cookies, [`velm_session=${token}`]);
  assert.deepEqual(gateway.seen.signers, [ADDRESS1]);
});

test('each refusal, in the order of the checks', async (t) => {
  const w = await wallet(t);
  const gateway = await capGateway(t);
  const invalid = (message) => ({ kind: 'invalid_request', message, status: 400 });
  const unauthorized = (message) => ({ kind: 'unauthorized', message, status: 401 });
  const cases = [
    [null, null, '1000', 0, invalid('durationHours must be at least 1')],
    [null, KEY1, '1e18', 1, unauthorized('no gateway session \u2014 sign in first')],
    [session({ exp_unix: 1 }), null, '1', 1,
      unauthorized('re-auth required \u2014 session is expiring or expired but no wallet key exists')],
    [session(), null, '1', 1, unauthorized('no wallet key \u2014 create or import one first')],
    [session({ wallet: 'w' }), KEY1, '1', 1, { kind: 'unexpected_shape', message: "session wallet 'w' is not an address" }],
    [session(), KEY1, 'x', 2562047788015215, invalid('deadline overflow')],
    [session(), KEY1, '', 1, invalid('maxSpendWei must be a decimal string')],
    [session(), KEY1, '-5', 1, invalid('maxSpendWei must be a decimal string')],
    [session(), KEY1, '1,000', 1, invalid('maxSpendWei must be a decimal string')],
    [session(), KEY1, (2n ** 256n).toString(), 1, invalid('maxSpendWei exceeds uint256 range')],
  ];
  for (const [stored, key, amount, durationHours, expected] of cases) {
    for (const [entry, text] of [['gateway-session', stored], ['node-key', key]]) {
      if (text === null) w.clear(entry);
      else w.store(entry, text);
    }
    const { reply } = await w.sign(gateway.url, { maxSpendWeiDecimalString: amount, durationHours });
    assert.deepEqual(reply.err, expected, `${amount} / ${durationHours}`);
  }
  assert.equal(gateway.seen.bodies.length, 0);
});

test('a key changed since the sign-in is refused before anything is signed or sent', async (t) => {
  const w = await wallet(t);
  const gateway = await capGateway(t);
  w.store('node-key', KEY1);
  const signedIn = await w.signIn(gateway.url);
  assert.equal(signedIn.reply.ok?.address, ADDRESS1, JSON.stringify(signedIn.reply));
  assert.equal(JSON.parse(w.stored('gateway-session')).wallet, ADDRESS1);

  // Another key stored behind the session's back (the store, not a key
  // command, which would end the session first).
  w.store('node-key', KEY2);
  gateway.seen.requests.length = 0;
  const { reply } = await w.sign(gateway.url, { maxSpendWeiDecimalString: '1000', durationHours: 1 });
  assert.deepEqual(reply.err, { kind: 'unauthorized', message: 'the wallet key changed; sign in again', status: 401 });
  assert.ok(!gateway.seen.requests.includes('POST /v1/sessions'), gateway.seen.requests.join(', '));
  assert.deepEqual(gateway.seen.bodies, []);
  assert.equal(JSON.parse(w.stored('gateway-session')).wallet, ADDRESS1, 'the session is left for the user to renew');
});
