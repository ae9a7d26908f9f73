// The account commands through the headless runner, on the real gnome-keyring
// of a private session and a loopback chat service written here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import {
  RUNNER, openedUrls, privateEnv, privateSession, runCommands, waitFor,
} from '../support/harness.mjs';

const { verifyMessage } = createRequire(new URL('../oracle/package.json', import.meta.url))('ethers');

const KEY1 = '0000000000000000000000000000000000000000000000000000000000000001';
const ADDRESS1 = '0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf';
const FAR = 4102444800;

async function account(t) {
  const { env } = privateEnv(t);
  const session = await privateSession(t);
  const all = { ...env, ...session.env };
  const tool = (args, input) => spawnSync('secret-tool', args, { env: all, input, encoding: 'utf8' });
  return {
    env: all,
    run: async (lines) => (await runCommands(RUNNER, all, lines)).events,
    stored: (entry) => {
      const r = tool(['lookup', 'service', 'velmora-desktop', 'username', entry]);
      return r.status === 0 ? r.stdout : null;
    },
    store: (entry, text) => tool(['store', '--label', entry, 'service', 'velmora-desktop', 'username', entry], text),
  };
}

const one = async (a, cmd, args = {}) => (await a.run([{ id: 1, cmd, args }]))[0];

/**
 * A loopback chat service. Each route answers from its queue of
 * [status, body] pairs (a string body is sent as it is), else as below:
 * the challenge gives a nonce, verify recovers the signer with ethers.
 */
async function chatService(t) {
  const seen = { requests: [], bodies: [] };
  const queued = {};
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      seen.requests.push(`${req.method} ${req.url}`);
      seen.bodies.push(body);
      const send = (status, value) => {
        res.writeHead(status, { 'content-type': 'application/json' });
        res.end(typeof value === 'string' ? value : JSON.stringify(value));
      };
      const next = queued[req.url]?.shift();
      if (next) return send(...next);
      if (req.url === '/api/desktop/challenge') return send(200, { nonce: 'n0nce-42.x_Y', expiresAt: FAR });
      if (req.url === '/api/desktop/verify') {
        const { nonce, signature, wallet } = JSON.parse(body);
        const message = 'Velmora Desktop wants to pair with your Velmora identity.\n\n'
          + `Address: ${wallet}\nNonce: ${nonce}\n\nOnly sign this message if it was requested by Velmora Desktop.`;
        const signer = verifyMessage(message, signature);
        if (signer !== wallet) return send(401, { error: 'bad signature' });
        return send(200, { ok: true, userId: 'user-7', wallet: signer.toLowerCase(), token: 'chat-token-1', expiresAt: FAR });
      }
      return send(404, { error: { type: 'not_found', message: 'no route' } });
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => server.close());
  const url = `http://127.0.0.1:${server.address().port}`;
  return { url, seen, queue: (path, ...answers) => { queued[path] = answers; } };
}

test('direct pairing signs the message with the wallet key and stores the account', async (t) => {
  const a = await account(t);
  const chat = await chatService(t);
  assert.deepEqual((await one(a, 'account_pair', { chatBaseUrl: '  ' })).err,
    { kind: 'unauthorized', message: 'no wallet key \u2014 create or import one first', status: 401 });
  a.store('node-key', KEY1);
  for (const blank of [' ', '///', ' / ']) {
    assert.deepEqual((await one(a, 'account_pair', { chatBaseUrl: blank })).err,
      { kind: 'invalid_request', message: 'chatBaseUrl is required', status: 400 }, blank);
  }
  assert.deepEqual((await one(a, 'account_status')).ok, { paired: false });

  const paired = await one(a, 'account_pair', { chatBaseUrl: ` ${chat.url}// ` });
  assert.deepEqual(paired.ok, { userId: 'user-7', wallet: ADDRESS1.toLowerCase(), expUnix: FAR });
  assert.deepEqual(chat.seen.requests, ['POST /api/desktop/challenge', 'POST /api/desktop/verify']);
  assert.equal(chat.seen.bodies[0], '{}');
  assert.deepEqual(Object.keys(JSON.parse(chat.seen.bodies[1])), ['nonce', 'signature', 'wallet']);
  assert.equal(JSON.parse(chat.seen.bodies[1]).wallet, ADDRESS1);
  assert.match(JSON.parse(chat.seen.bodies[1]).signature, /^0x[0-9a-f]{130}$/);

  const stored = JSON.parse(a.stored('desktop-account'));
  assert.deepEqual(stored, { token: 'chat-token-1', user_id: 'user-7', wallet: ADDRESS1.toLowerCase(), exp_unix: FAR });
  assert.deepEqual(Object.keys(stored), ['token', 'user_id', 'wallet', 'exp_unix']);
  const status = (await one(a, 'account_status')).ok;
  assert.deepEqual(Object.keys(status), ['paired', 'userId', 'wallet', 'secondsRemaining']);
  assert.equal(status.paired, true);
  assert.ok(status.secondsRemaining > 0);
  assert.deepEqual((await one(a, 'account_session_token')).ok, { token: 'chat-token-1' });

  assert.deepEqual((await one(a, 'account_sign_out')).ok, { ok: true });
  assert.equal(a.stored('desktop-account'), null);
  assert.deepEqual((await one(a, 'account_session_token')).ok, {});
  assert.deepEqual((await one(a, 'account_sign_out')).ok, { ok: true });
});

test('direct pairing refuses answers of the wrong shape and keeps the stored account', async (t) => {
  const a = await account(t);
  const chat = await chatService(t);
  a.store('node-key', KEY1);
  const kept = JSON.stringify({ token: 'old', user_id: 'u0', wallet: 'w0', exp_unix: FAR });
  a.store('desktop-account', kept);
  const shape = (message) => ({ kind: 'unexpected_shape', message });
  const challenge = '/api/desktop/challenge';
  const verify = '/api/desktop/verify';
  const missing = (name) => `chat service response is missing string field '${name}'`;
  const noExpiry = "chat service response is missing integer field 'expiresAt'";
  const cases = [
    [challenge, [200, { nonce: 'a'.repeat(513), expiresAt: 1 }], 'chat service nonce has an unexpected shape'],
    [challenge, [200, { nonce: '', expiresAt: 1 }], 'chat service nonce has an unexpected shape'],
    [challenge, [200, { nonce: 'a b', expiresAt: 1 }], 'chat service nonce has an unexpected shape'],
    [challenge, [200, { nonce: 'a+b', expiresAt: 1 }], 'chat service nonce has an unexpected shape'],
    [challenge, [200, { nonce: 5, expiresAt: 1 }], missing('nonce')],
    [challenge, [200, { nonce: 'abc' }], noExpiry],
    [verify, [200, { ok: 'true', userId: 'u', wallet: 'w', token: 't', expiresAt: 1 }],
      'chat service verify did not confirm the pairing'],
    [verify, [200, { userId: 'u', wallet: 'w', token: 't', expiresAt: 1 }], 'chat service verify did not confirm the pairing'],
    [verify, [200, { ok: true, wallet: 'w', token: 't', expiresAt: 1 }], missing('userId')],
    [verify, [200, { ok: true, userId: 'u', wallet: 'w', expiresAt: 1 }], missing('token')],
    [verify, [200, { ok: true, userId: 'u', wallet: 'w', token: 't', expiresAt: 1.5 }], noExpiry],
    [verify, [200, '{"ok":true,"userId":"u","wallet":"w","token":"t","expiresAt":9223372036854775808}'], noExpiry],
  ];
  for (const [path, answer, message] of cases) {
    chat.queue(path, answer);
    assert.deepEqual((await one(a, 'account_pair', { chatBaseUrl: chat.url })).err, shape(message), message);
  }
  chat.queue(challenge, [200, '']);
  const empty = (await one(a, 'account_pair', { chatBaseUrl: chat.url })).err;
  assert.equal(empty.kind, 'unexpected_shape');
  assert.match(empty.message, /^malformed JSON response: /);
  assert.equal(a.stored('desktop-account'), kept);

  // A negative expiry is an integer like any other.
  chat.queue(verify, [200, { ok: true, userId: 'u', wallet: 'w', token: 't', expiresAt: -5 }]);
  assert.deepEqual((await one(a, 'account_pair', { chatBaseUrl: chat.url })).ok, { userId: 'u', wallet: 'w', expUnix: -5 });
  assert.deepEqual((await one(a, 'account_status')).ok, { paired: false });
  assert.deepEqual((await one(a, 'account_session_token')).ok, {});
});

test('a chat base URL that is not a web address fails cleanly', async (t) => {
  const a = await account(t);
  for (const chatBaseUrl of ['not a url', 'file:///etc', 'ftp://127.0.0.1', 'http://', '/bin/sh']) {
    const reply = (await one(a, 'account_pair_browser_start', { chatBaseUrl })).err;
    assert.equal(reply.kind, 'unreachable', chatBaseUrl);
    assert.equal(typeof reply.message, 'string', chatBaseUrl);
  }
});

test('browser pairing: start, poll until claimed, store', async (t) => {
  const a = await account(t);
  const chat = await chatService(t);
  const start = '/api/desktop/pair/start';
  const poll = '/api/desktop/pair/poll';
  chat.queue(start, [200, { code: 'ABCDEFGHJKMN', expiresAt: 100 }], [200, { code: 'ABCDEFGHJKMN', display: '', expiresAt: 100 }],
    [200, { code: 'ABCDEFGHJKMN', display: 7, expiresAt: 100 }]);
  const base = `${chat.url}//`;
  const started = await a.run([1, 2, 3].map((id) => ({ id, cmd: 'account_pair_browser_start', args: { chatBaseUrl: base } })));
  const pairUrl = `${chat.url}/pair?code=ABCDEFGHJKMN`;
  const byId = Object.fromEntries(started.map((e) => [e.id, e.ok]));
  assert.deepEqual(Object.values(byId).map((r) => r.display).sort(), ['', 'ABCD-EFGH-JKMN', 'ABCD-EFGH-JKMN']);
  for (const r of Object.values(byId)) {
    assert.deepEqual(Object.keys(r), ['code', 'display', 'expiresAt', 'pairUrl']);
    assert.equal(r.pairUrl, pairUrl);
  }
  const badCode = 'chat service pairing code has an unexpected shape';
  for (const code of ['abcdefghjkmn', 'ABCDEFGHJKM', 'ABCDEFGHJKMNP', 'ABCDEFGHJKMO']) {
    chat.queue(start, [200, { code, expiresAt: 1 }]);
    assert.deepEqual((await one(a, 'account_pair_browser_start', { chatBaseUrl: chat.url })).err,
      { kind: 'unexpected_shape', message: badCode }, code);
  }
  chat.queue(start, [200, { expiresAt: 1 }]);
  assert.equal((await one(a, 'account_pair_browser_start', { chatBaseUrl: chat.url })).err.message,
    "chat service response is missing string field 'code'");

  const badPoll = { kind: 'unexpected_shape', message: 'chat service poll response has an unexpected shape' };
  const cases = [
    [{ status: 'pending' }, { ok: { status: 'pending' } }],
    [{ status: 'unknown', userId: 'x' }, { ok: { status: 'unknown' } }],
    [{ status: 'Pending' }, { err: badPoll }],
    [{ status: 'claimed', userId: 'u', wallet: 'w', expiresAt: FAR }, { err: badPoll }],
    [{ state: 'pending' }, { err: badPoll }],
  ];
  for (const [answer, expected] of cases) {
    chat.queue(poll, [200, answer]);
    const { id, ...reply } = await one(a, 'account_pair_browser_poll', { chatBaseUrl: chat.url, code: 'abcd-efgh jkmn' });
    assert.deepEqual(reply, expected, JSON.stringify(answer));
    assert.equal(a.stored('desktop-account'), null);
  }
  assert.deepEqual(chat.seen.bodies.slice(-cases.length), Array(cases.length).fill('{"code":"ABCDEFGHJKMN"}'));
  chat.queue(poll, [200, { status: 'unknown' }]);
  await one(a, 'account_pair_browser_poll', { chatBaseUrl: chat.url, code: '' });
  assert.equal(chat.seen.bodies.at(-1), '{"code":""}');

  chat.queue(poll, [200, { status: 'claimed', token: 'browser-token', userId: 'u9', wallet: 'W9', expiresAt: FAR }]);
  const claimed = await one(a, 'account_pair_browser_poll', { chatBaseUrl: chat.url, code: 'ABCDEFGHJKMN' });
  assert.deepEqual(claimed.ok, { status: 'claimed', userId: 'u9', wallet: 'W9', expUnix: FAR });
  assert.deepEqual(JSON.parse(a.stored('desktop-account')),
    { token: 'browser-token', user_id: 'u9', wallet: 'W9', exp_unix: FAR });
  assert.deepEqual((await one(a, 'account_session_token')).ok, { token: 'browser-token' });

  // A token too long for the credential store: the claim is lost, and said so.
  chat.queue(poll, [200, { status: 'claimed', token: 't'.repeat(3000), userId: 'u', wallet: 'w', expiresAt: FAR }]);
  const lost = (await one(a, 'account_pair_browser_poll', { chatBaseUrl: chat.url, code: 'ABCDEFGHJKMN' })).err;
  assert.deepEqual(Object.keys(lost).sort(), ['kind', 'message', 'status']);
  assert.equal(lost.kind, 'pair_store_failed');
  assert.equal(lost.status, 500);
  assert.match(lost.message,
    /^pairing succeeded but the identity could not be stored locally \(keyring write failed: .*\) - the pairing token is lost; pair again$/);
  assert.ok(!lost.message.includes('ttttt'));
  assert.equal(JSON.parse(a.stored('desktop-account')).token, 'browser-token');
});

test('open-browser hands only web addresses to the desktop opener', async (t) => {
  const a = await account(t);
  const refused = 'url must be an absolute http or https URL with a host';
  const cases = [
    ['', { err: { kind: 'invalid_request', message: 'url is required', status: 400 } }],
    ['  \t', { err: { kind: 'invalid_request', message: 'url is required', status: 400 } }],
    ...['/bin/sh', 'file:///etc/passwd', 'javascript:alert(1)', 'calculator', 'mailto:a@b.c', 'ftp://chat.example',
      'http://', 'https://chat.example/a b'].map((url) => [url, { err: { kind: 'invalid_request', message: refused, status: 400 } }]),
    ['  https://chat.example/pair?code=ABCDEFGHJKMN \n', { ok: { ok: true } }],
  ];
  for (const [url, expected] of cases) {
    const { id, ...reply } = await one(a, 'account_pair_open_browser', { url });
    assert.deepEqual(reply, expected, url);
  }
  // The desktop starts its handler without waiting for it.
  await waitFor(() => openedUrls(a.env).length > 0, { what: 'opener' });
  assert.deepEqual(openedUrls(a.env), ['https://chat.example/pair?code=ABCDEFGHJKMN']);
});
