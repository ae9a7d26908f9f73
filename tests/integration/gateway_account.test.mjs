// The account reads of the gateway commands (usage, credit, spending-cap
// sessions, operator overview, my jobs, dispute, arbitration case) through the
// headless runner's probe, on the real gnome-keyring of a private session and
// loopback gateways that record the credentials they receive.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { privateEnv, privateSession, runCommands } from '../support/harness.mjs';

const RUN_PROBE = process.env.VELMORA_RUN_PROBE;
const SESSION = JSON.stringify({ token: 'tok-1', wallet: '0xw', tier: 'free', exp_unix: 4102444800 });
const UNAUTHORIZED = { error: { type: 'unauthorized', message: 'sign in' } };
const AUTO_LINE = (note) => `gateway auto-auth unavailable, proceeding unauthenticated (${note})\n`;
const FOREIGN_NOTE = 'stored gateway session is only sent to the default gateway';

/** A loopback gateway: `routes` maps a request URL to [status, JSON body]; `seen` records each request. */
async function gateway(t, routes = {}) {
  const seen = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      seen.push({
        request: `${req.method} ${req.url}`,
        cookie: req.headers.cookie ?? null,
        authorization: req.headers.authorization ?? null,
        body,
      });
      const [status, answer] = routes[req.url] ?? [404, { error: { type: 'not_found', message: 'no such thing' } }];
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(typeof answer === 'string' ? answer : JSON.stringify(answer));
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => server.close());
  return { url: `http://127.0.0.1:${server.address().port}`, routes, seen };
}

/** A private keyring and a probe whose default gateway is `gw`. */
async function setup(t, routes) {
  const { env } = privateEnv(t);
  const session = await privateSession(t);
  const all = { ...env, ...session.env };
  const gw = await gateway(t, routes);
  return {
    gw,
    store: (entry, text) => spawnSync('secret-tool',
      ['store', '--label', entry, 'service', 'velmora-desktop', 'username', entry], { env: all, input: text }),
    /** Runs the calls in one probe; the replies in call order and standard error. */
    run: async (calls) => {
      const lines = calls.map(([cmd, args = {}], i) => ({ id: i + 1, cmd, args }));
      const out = await runCommands(RUN_PROBE, all, lines, ['--gateway', gw.url]);
      const replies = out.events.filter((e) => e.id !== undefined).sort((a, b) => a.id - b.id);
      assert.equal(replies.length, calls.length, out.err);
      return { replies: replies.map(({ id, ...rest }) => rest), err: out.err };
    },
  };
}

const one = async (s, cmd, args) => (await s.run([[cmd, args]])).replies[0];
const rejected = (kind, message, status) => ({ err: { kind, message, status } });
const shape = (message) => ({ kind: 'unexpected_shape', message });
const kindAndMessage = (reply) => ({ kind: reply.err?.kind, message: reply.err?.message });

const USAGE = { wallet: ' 0xabc ', jobs: 3, tokens: 120, spentWei: '0007', extra: true };

test('the auth kinds: exact refusals, tokens as given, none and auto send no stored session elsewhere', async (t) => {
  const s = await setup(t, { '/v1/usage': [200, USAGE] });
  const refused = [
    [{ authKind: 'Cookie' }, "unknown auth kind 'Cookie' (expected none|cookie|bearer)"],
    [{ authKind: 'AUTO' }, "unknown auth kind 'AUTO' (expected none|cookie|bearer)"],
    [{ authKind: ' auto' }, "unknown auth kind ' auto' (expected none|cookie|bearer)"],
    [{ authKind: 'cookie' }, "auth kind 'cookie' requires a token"],
    [{ authKind: 'cookie', token: null }, "auth kind 'cookie' requires a token"],
    [{ authKind: 'bearer', token: ' \t ' }, "auth kind 'bearer' requires a token"],
  ];
  const { replies } = await s.run(refused.map(([args]) => ['gateway_get_usage', args]));
  refused.forEach(([args, message], i) =>
    assert.deepEqual(replies[i], rejected('invalid_request', message, 400), JSON.stringify(args)));
  assert.equal(s.gw.seen.length, 0);

  const sent = [
    [{ authKind: 'cookie', token: 'c-1' }, 'velm_session=c-1', null],
    [{ authKind: 'bearer', token: 'b-1' }, null, 'Bearer b-1'],
    [{ authKind: 'none', token: 'ignored' }, null, null],
  ];
  for (const [args, cookie, authorization] of sent) {
    s.gw.seen.length = 0;
    const reply = await one(s, 'gateway_get_usage', args);
    assert.deepEqual(reply, { ok: { wallet: ' 0xabc ', jobs: 3, tokens: 120, spentWei: '0007' } });
    assert.deepEqual(s.gw.seen.map((r) => [r.request, r.cookie, r.authorization]),
      [['GET /v1/usage', cookie, authorization]], JSON.stringify(args));
  }

  // Absent, "" and "auto" choose the automatic sign-in, which never sends the
  // stored session to a gateway the interface named.
  s.store('gateway-session', SESSION);
  const other = await gateway(t, { '/v1/usage': [200, USAGE] });
  for (const args of [{}, { authKind: '' }, { authKind: 'auto', token: 'ignored' }]) {
    other.seen.length = 0;
    const { replies: [reply], err } = await s.run([['gateway_get_usage', { ...args, baseUrl: ` ${other.url}// ` }]]);
    assert.ok(reply.ok, JSON.stringify(reply));
    assert.deepEqual(other.seen.map((r) => [r.cookie, r.authorization]), [[null, null]], JSON.stringify(args));
    assert.ok(err.includes(AUTO_LINE(FOREIGN_NOTE)), err);
  }
});

test('an unauthorized answer carries the fallback note only after an automatic fallback', async (t) => {
  const s = await setup(t);
  s.store('gateway-session', SESSION);
  const other = await gateway(t, {
    '/v1/usage': [401, UNAUTHORIZED],
    '/v1/sessions': [401, UNAUTHORIZED],
    '/v1/operator/overview': [401, UNAUTHORIZED],
    '/v1/jobs?limit=50': [401, UNAUTHORIZED],
  });
  const suffixed = `sign in ["auth":"none" (${FOREIGN_NOTE})]`;
  const commands = ['gateway_get_usage', 'gateway_get_session_status', 'gateway_get_operator_overview',
    'gateway_get_my_jobs'];
  const auto = await s.run(commands.map((cmd) => [cmd, { baseUrl: other.url }]));
  for (const reply of auto.replies) assert.deepEqual(reply, rejected('unauthorized', suffixed, 401));
  const none = await s.run(commands.map((cmd) => [cmd, { authKind: 'none', baseUrl: other.url }]));
  for (const reply of none.replies) assert.deepEqual(reply, rejected('unauthorized', 'sign in', 401));
  assert.equal(other.seen.length, 8);
  assert.ok(other.seen.every((r) => r.cookie === null && r.authorization === null));
  assert.ok(auto.err.includes(AUTO_LINE(FOREIGN_NOTE)), auto.err);
  assert.ok(!none.err.includes('gateway auto-auth unavailable'), none.err);

  // The spending-cap session takes the stored client, the default gateway's:
  // the stored session goes with it, and a 401 carries no note.
  s.gw.routes['/v1/sessions'] = [401, UNAUTHORIZED];
  const cap = await s.run([['gateway_create_spending_cap_session', { capPayloadJson: '{}' }]]);
  assert.deepEqual(cap.replies[0], rejected('unauthorized', 'sign in', 401));
  assert.equal(s.gw.seen.at(-1).cookie, 'velm_session=tok-1');
});

// The probe's default gateway is the loopback one given at start-up.
test('auto mode on the default gateway sends the stored session, and names a missing one',
  async (t) => {
    const s = await setup(t, { '/v1/usage': [401, UNAUTHORIZED] });
    const missing = await s.run([['gateway_get_usage', {}]]);
    assert.deepEqual(missing.replies[0],
      rejected('unauthorized', 'sign in ["auth":"none" (no stored gateway session)]', 401));
    assert.ok(missing.err.includes(AUTO_LINE('no stored gateway session')), missing.err);
    s.store('gateway-session', SESSION);
    s.gw.seen.length = 0;
    await s.run([['gateway_get_usage', { token: 'ignored' }]]);
    assert.deepEqual(s.gw.seen.map((r) => r.cookie), ['velm_session=tok-1']);
  });

test('usage, credit information and session status: replies and checks', async (t) => {
  const s = await setup(t, {
    '/v1/usage': [200, USAGE],
    '/v1/credit/info': [200, { chainId: 421614, creditAccount: '0xc', token: '0xt', settler: '0xs', x: 1 }],
    '/v1/sessions': [200, {
      requester: '0xr', settler: '0xs', credit: { balanceWei: '10' }, pendingDebits: { count: 2, totalWei: '3' },
    }],
  });
  const ok = await s.run([['gateway_get_usage', { authKind: 'none' }], ['gateway_get_credit_info'],
    ['gateway_get_session_status', { authKind: 'none' }]]);
  assert.deepEqual(ok.replies, [
    { ok: { wallet: ' 0xabc ', jobs: 3, tokens: 120, spentWei: '0007' } },
    { ok: { chainId: 421614, creditAccount: '0xc', token: '0xt', settler: '0xs', standardArbitration: null } },
    { ok: { requester: '0xr', settler: '0xs', session: null, credit: { balanceWei: '10' },
      pendingDebits: { count: 2, totalWei: '3' }, headroomWei: null } },
  ]);
  assert.equal(JSON.stringify(ok.replies[2].ok), JSON.stringify({ requester: '0xr', settler: '0xs', session: null,
    credit: { balanceWei: '10' }, pendingDebits: { count: 2, totalWei: '3' }, headroomWei: null }));

  const session = { nonce: '1', maxSpendWei: '100', deadline: '1700000000', spentAgainstWei: '0', capRemainingWei: '100' };
  s.gw.routes['/v1/sessions'] = [200, { requester: '0xr', settler: '0xs', session, credit: { balanceWei: '10' },
    pendingDebits: { count: 0, totalWei: '0' }, headroomWei: '90' }];
  const full = await one(s, 'gateway_get_session_status', { authKind: 'none' });
  assert.equal(JSON.stringify(full.ok), JSON.stringify({ requester: '0xr', settler: '0xs', session,
    credit: { balanceWei: '10' }, pendingDebits: { count: 0, totalWei: '0' }, headroomWei: '90' }));

  const failing = [
    ['/v1/usage', { ...USAGE, spentWei: '1e18' }, 'gateway_get_usage', 'spent_wei must be a decimal wei string'],
    ['/v1/usage', { ...USAGE, wallet: '  ' }, 'gateway_get_usage', 'wallet must be a non-empty string'],
    ['/v1/credit/info', { chainId: 1, creditAccount: '', token: 't', settler: 's' }, 'gateway_get_credit_info',
      'creditAccount must be a non-empty string'],
    ['/v1/sessions', { requester: ' ', settler: '0xs', credit: { balanceWei: 'x' },
      pendingDebits: { count: 0, totalWei: '0' } }, 'gateway_get_session_status', 'requester must be a non-empty string'],
    ['/v1/sessions', { requester: 'r', settler: 's', session: { ...session, deadline: 'soon' }, credit: { balanceWei: '1' },
      pendingDebits: { count: 0, totalWei: '0' }, headroomWei: '' }, 'gateway_get_session_status',
    'deadline must be a decimal wei string'],
  ];
  for (const [path, answer, cmd, message] of failing) {
    s.gw.routes[path] = [200, answer];
    assert.deepEqual(kindAndMessage(await one(s, cmd, { authKind: 'none' })), shape(message), message);
  }
  s.gw.routes['/v1/usage'] = [200, { wallet: 'w', jobs: -1, tokens: 1, spentWei: '1' }];
  assert.match((await one(s, 'gateway_get_usage', { authKind: 'none' })).err.message, /^unexpected response shape: /);
  s.gw.routes['/v1/credit/info'] = [503, { error: { message: 'down' } }];
  const down = await one(s, 'gateway_get_credit_info');
  assert.equal(down.err.message, 'down');
  assert.ok(!('ok' in down));
});

test('spending-cap session: the payload posted sorted, credentials chosen first, refused payloads', async (t) => {
  const opened = { deadline: '1700000000', ok: true, requester: '0xr', settler: '0xs', nonce: '1', maxSpendWei: '100' };
  const s = await setup(t, { '/v1/sessions': [200, opened] });
  const reply = await one(s, 'gateway_create_spending_cap_session',
    { capPayloadJson: ' \n {"b":1,"a":{"d":2,"c":3}} \n', authKind: 'bearer', token: 'b-2' });
  assert.equal(JSON.stringify(reply.ok),
    JSON.stringify({ ok: true, requester: '0xr', settler: '0xs', nonce: '1', maxSpendWei: '100', deadline: '1700000000' }));
  assert.deepEqual(s.gw.seen.map((r) => [r.request, r.authorization, r.body]),
    [['POST /v1/sessions', 'Bearer b-2', '{"a":{"c":3,"d":2},"b":1}']]);

  s.gw.seen.length = 0;
  const { replies } = await s.run([
    ['gateway_create_spending_cap_session', { capPayloadJson: '{"a":', authKind: 'none' }],
    ['gateway_create_spending_cap_session', { capPayloadJson: '', authKind: 'none' }],
    ['gateway_create_spending_cap_session', { capPayloadJson: '{', authKind: 'Bearer' }],
    ['gateway_create_spending_cap_session', { authKind: 'none' }],
  ]);
  for (const r of replies.slice(0, 2)) {
    assert.equal(r.err.kind, 'invalid_request');
    assert.match(r.err.message, /^cap payload must be valid JSON: /);
  }
  assert.deepEqual(replies[2], rejected('invalid_request', "unknown auth kind 'Bearer' (expected none|cookie|bearer)", 400));
  assert.match(replies[3].err, /capPayloadJson/);
  assert.equal(s.gw.seen.length, 0);

  s.gw.routes['/v1/sessions'] = [503, { error: { message: 'busy' } }];
  assert.equal((await one(s, 'gateway_create_spending_cap_session', { capPayloadJson: '1', authKind: 'none' })).err.message,
    'busy');
  assert.equal(s.gw.seen.length, 1, 'a session is never asked for twice');
});

test('operator overview: defaults, reply order and checks', async (t) => {
  const s = await setup(t, { '/v1/operator/overview': [200, { wallet: '0xw', claimableRewardsWei: '007' }] });
  const reply = await one(s, 'gateway_get_operator_overview', { authKind: 'cookie', token: 'c-9' });
  assert.equal(JSON.stringify(reply.ok), JSON.stringify({
    wallet: '0xw', connected: false, jobsServed: null, models: [], claimableRewardsWei: '007', reputation: null,
    reputationHistory: [], flags: [], recentVerdicts: [], ttftMs: [],
  }));
  assert.deepEqual(s.gw.seen.map((r) => [r.request, r.cookie]), [['GET /v1/operator/overview', 'velm_session=c-9']]);

  const failing = [
    [{ wallet: '   ', claimableRewardsWei: '1' }, 'wallet must be a non-empty string'],
    [{ wallet: 'w', claimableRewardsWei: ' 12' }, 'claimableRewardsWei must be a decimal wei string'],
    [{ wallet: 'w', claimableRewardsWei: '1', flags: [{ id: 1, wallet: ' ', kind: ' ', detail: '', createdAt: 1 }] },
      'kind must be a non-empty string'],
  ];
  for (const [answer, message] of failing) {
    s.gw.routes['/v1/operator/overview'] = [200, answer];
    assert.deepEqual(kindAndMessage(await one(s, 'gateway_get_operator_overview', { authKind: 'none' })), shape(message));
  }
  s.gw.routes['/v1/operator/overview'] = [200, { wallet: 'w', claimable_rewards_wei: '1' }];
  const missing = await one(s, 'gateway_get_operator_overview', { authKind: 'none' });
  assert.equal(missing.err.kind, 'unexpected_shape');
  assert.match(missing.err.message, /^unexpected response shape: .*claimableRewardsWei/);
});

test('my jobs: page size clamping, the data list alone, entry checks', async (t) => {
  const entry = { jobId: 'j1', status: 'done', agreedPricePerToken: '5', other: 1 };
  const routes = {};
  for (const n of [1, 50, 199, 200]) routes[`/v1/jobs?limit=${n}`] = [200, { object: 'list', data: [entry] }];
  const s = await setup(t, routes);
  const limits = [undefined, null, 0, 199, 200, 4000];
  const { replies } = await s.run(limits.map((limit) => ['gateway_get_my_jobs', { limit, authKind: 'none' }]));
  const written = { jobId: 'j1', status: 'done', model: null, provider: null, maxTokens: null, actualTokens: null,
    agreedPricePerToken: '5', providerPay: null, protocolFee: null, failureReason: null, createdAt: null, updatedAt: null };
  for (const r of replies) assert.equal(JSON.stringify(r.ok), JSON.stringify([written]));
  assert.deepEqual(s.gw.seen.map((r) => r.request).sort(),
    ['GET /v1/jobs?limit=1', 'GET /v1/jobs?limit=199', 'GET /v1/jobs?limit=200', 'GET /v1/jobs?limit=50']);

  const refused = await s.run([-1, 2.5, 4294967296, '20'].map((limit) => ['gateway_get_my_jobs', { limit }]));
  for (const r of refused.replies) assert.match(r.err, /limit/);

  const cases = [
    [{ object: 'list', data: [] }, { ok: [] }],
    [{ object: 'list', data: [{ ...entry, agreedPricePerToken: '' }] }, shape('agreedPricePerToken must be a decimal wei string')],
    [{ object: 'list', data: [entry, { jobId: 'j2', status: ' ' }] }, shape('status must be a non-empty string')],
  ];
  for (const [answer, expected] of cases) {
    const gw = await gateway(t, { '/v1/jobs?limit=50': [200, answer] });
    const reply = await one(s, 'gateway_get_my_jobs', { authKind: 'none', baseUrl: gw.url });
    assert.deepEqual(reply.ok ? reply : kindAndMessage(reply), expected);
  }
  const gw = await gateway(t, { '/v1/jobs?limit=50': [200, { data: [] }] });
  assert.match((await one(s, 'gateway_get_my_jobs', { authKind: 'none', baseUrl: gw.url })).err.message,
    /^unexpected response shape: /);
});

test('dispute and arbitration case: trimmed ids, object answers, checks, no credentials', async (t) => {
  const dispute = { jobId: 'abc', status: 'open', challenger: '', defendant: '0xd', bondWei: '0', evidenceHash: '0xe',
    counterEvidenceHash: '', raisedAt: -5, counterEvidenceDeadline: 1700000000, challengerWon: false };
  const arbitration = { jobId: 'abc', status: 'open', phase: 'commit', outcome: 'none', challenger: '0xc',
    defendant: '0xd', bondWei: '10', evidenceHash: '0xe', openedAt: 1, commitDeadline: 2, revealDeadline: 3,
    committedCount: 0, revealedCount: 0, votesSlash: 0, votesNoSlash: 0 };
  const s = await setup(t, { '/v1/disputes/abc': [200, dispute], '/v1/arbitration/abc': [200, arbitration] });
  s.store('gateway-session', SESSION);
  const { replies } = await s.run([['gateway_get_job_dispute', { jobId: '  abc ' }],
    ['gateway_get_arbitration_case', { jobId: 'abc\n' }]]);
  assert.equal(JSON.stringify(replies[0].ok), JSON.stringify(dispute));
  const { committedCount, revealedCount, votesSlash, votesNoSlash, ...head } = arbitration;
  assert.equal(JSON.stringify(replies[1].ok),
    JSON.stringify({ ...head, panel: [], committedCount, revealedCount, votesSlash, votesNoSlash }));
  assert.deepEqual(s.gw.seen.map((r) => [r.request, r.cookie, r.authorization]).sort(),
    [['GET /v1/arbitration/abc', null, null], ['GET /v1/disputes/abc', null, null]]);

  s.gw.seen.length = 0;
  const blank = await s.run([['gateway_get_job_dispute', { jobId: '   ' }], ['gateway_get_arbitration_case', { jobId: '' }]]);
  for (const r of blank.replies) assert.deepEqual(r, rejected('invalid_request', 'job id is required', 400));
  assert.equal(s.gw.seen.length, 0);

  const disputeValues = Object.values(dispute);
  const arbitrationValues = [...Object.values(head), [], committedCount, revealedCount, votesSlash, votesNoSlash];
  const cases = [
    ['gateway_get_job_dispute', '/v1/disputes/x', disputeValues, /^unexpected response shape: /],
    ['gateway_get_arbitration_case', '/v1/arbitration/x', arbitrationValues, /^unexpected response shape: /],
    ['gateway_get_job_dispute', '/v1/disputes/x', { ...dispute, jobId: ' ', bondWei: '1e18' }, /^jobId must be a non-empty string$/],
    ['gateway_get_job_dispute', '/v1/disputes/x', { ...dispute, bondWei: '1e18' }, /^bondWei must be a decimal wei string$/],
    ['gateway_get_job_dispute', '/v1/disputes/x', { ...dispute, evidenceHash: null }, /^unexpected response shape: /],
    ['gateway_get_arbitration_case', '/v1/arbitration/x', { ...arbitration, phase: ' ' }, /^phase must be a non-empty string$/],
  ];
  for (const [cmd, path, answer, message] of cases) {
    const gw = await gateway(t, { [path]: [200, answer] });
    const reply = await one(s, cmd, { jobId: 'x', baseUrl: gw.url });
    assert.equal(reply.err?.kind, 'unexpected_shape', `${cmd} ${JSON.stringify(answer)}`);
    assert.match(reply.err.message, message);
  }
  const missing = await s.run([['gateway_get_job_dispute', { jobId: 'nope' }], ['gateway_get_arbitration_case', {}]]);
  assert.deepEqual(missing.replies[0], rejected('not_found', 'no such thing', 404));
  assert.match(missing.replies[1].err, /jobId/);
});
