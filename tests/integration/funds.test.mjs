// The funds commands through the headless runner against anvil: a test token
// and a credit account with a time-locked withdrawal, the gateway naming them,
// and a JSON-RPC proxy that records what the program sends (every raw
// transaction is decoded by ethers) or answers what anvil never would.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { privateEnv, privateSession, runCommands } from '../support/harness.mjs';
import { DEV_KEYS, creditGateway, deploy, ethers, rpcProxy, startAnvil } from '../support/chain.mjs';

const RUN_PROBE = process.env.VELMORA_RUN_PROBE;
const KEY = DEV_KEYS[1];
const SENDER = new ethers.Wallet(`0x${KEY}`).address;
const MAX = (2n ** 256n - 1n).toString();
const LOCK_SECONDS = 3600;
const MINTED = 10n ** 21n;

async function funds(t, { chainId = 421614, key = KEY } = {}) {
  const chain = await startAnvil(t, { chainId });
  const token = await deploy(chain, 'Funds.sol', 'TestToken');
  const account = await deploy(chain, 'Funds.sol', 'CreditAccount', [await token.getAddress(), LOCK_SECONDS]);
  await (await token.mint(SENDER, MINTED)).wait();
  const tokenAddress = await token.getAddress();
  const accountAddress = await account.getAddress();
  const gateway = await creditGateway(t, { chainId, token: tokenAddress, creditAccount: accountAddress, settler: accountAddress });
  const proxy = await rpcProxy(t, chain.url);

  const { env } = privateEnv(t);
  const session = await privateSession(t);
  const all = { ...env, ...session.env, VELMORA_RPC_URL: proxy.url };
  if (key) {
    spawnSync('secret-tool', ['store', '--label', 'node-key', 'service', 'velmora-desktop', 'username', 'node-key'],
      { env: all, input: key });
  }
  const run = async (requests) => {
    const lines = requests.map((r, i) => ({ id: i + 1, args: {}, ...r }));
    const result = await runCommands(RUN_PROBE, all, lines, ['--gateway', gateway.url]);
    const byId = new Map(result.events.map((e) => [e.id, e]));
    return lines.map((l) => byId.get(l.id));
  };
  return {
    chain, token, account, tokenAddress, accountAddress, gateway, proxy, run,
    /** Runs one command at a time (spends must not race for a nonce). */
    one: async (cmd, args = {}) => (await run([{ cmd, args }]))[0],
    sent: () => proxy.calls.filter((c) => c.method === 'eth_sendRawTransaction').map((c) => ethers.Transaction.from(c.params[0])),
  };
}

const iface = new ethers.Interface([
  'function approve(address,uint256)', 'function deposit(uint256)', 'function initiateWithdrawal()', 'function completeWithdrawal()',
]);
const err = (kind, message, status) => (status === undefined ? { kind, message } : { kind, message, status });
const invalid = (message) => err('invalid_request', message, 400);

test('approve, deposit, a time-locked withdrawal and the two reads, on anvil', async (t) => {
  const f = await funds(t);
  assert.deepEqual((await f.one('chain_token_balance')).ok, { wei: MINTED.toString() });
  assert.deepEqual((await f.one('chain_withdrawable_at')).ok, { unixSeconds: null });

  const approved = await f.one('chain_approve', { amountWeiDecimal: ' \t1000\u00a0\n' });
  const deposited = await f.one('chain_deposit', { amountWeiDecimal: '1000' });
  const initiated = await f.one('chain_initiate_withdrawal', { amountWeiDecimal: MAX });
  const early = await f.one('chain_complete_withdrawal', { amountWeiDecimal: 'ignored' });
  await f.chain.provider.send('evm_increaseTime', [LOCK_SECONDS]);
  await f.chain.provider.send('evm_mine', []);
  const completed = await f.one('chain_complete_withdrawal', { confirmMainnet: null });

  const [approveTx, depositTx, initiateTx, completeTx] = f.sent();
  assert.deepEqual([approved, deposited, initiated, completed].map((r) => r.ok), [approveTx, depositTx, initiateTx, completeTx].map((tx) => ({ txHash: tx.hash })));
  for (const tx of f.sent()) {
    assert.equal(tx.from, SENDER);
    assert.equal(tx.value, 0n);
    assert.equal(tx.type, 2);
  }
  assert.equal(approveTx.to, f.tokenAddress);
  assert.equal(approveTx.data, iface.encodeFunctionData('approve', [f.accountAddress, 1000]));
  assert.equal(depositTx.to, f.accountAddress);
  assert.equal(depositTx.data, iface.encodeFunctionData('deposit', [1000]));
  assert.equal(initiateTx.data, '0xb51d1d4f', 'the amount is checked, never sent');
  assert.equal(completeTx.data, '0xe03ff7cb');
  assert.equal(early.err.kind, 'unreachable');
  assert.match(early.err.message, /^failed to broadcast transaction: .*locked/);
  assert.equal(await f.token.balanceOf(SENDER), MINTED);
  assert.equal(await f.account.credit(SENDER), 0n);
});

test('the unlock time is read from the last eight bytes of the first word', async (t) => {
  const f = await funds(t);
  await f.one('chain_approve', { amountWeiDecimal: '5' });
  await f.one('chain_deposit', { amountWeiDecimal: '5' });
  await f.one('chain_initiate_withdrawal', { amountWeiDecimal: '1' });
  const at = await f.account.withdrawableAt(SENDER);
  assert.ok(at > 0n);
  assert.deepEqual((await f.one('chain_withdrawable_at')).ok, { unixSeconds: Number(at) });

  const word = (hex) => `0x${hex.padStart(64, '0')}`;
  const cases = [
    ['chain_withdrawable_at', word((2n ** 64n + 7n).toString(16)), { ok: { unixSeconds: 7 } }],
    ['chain_withdrawable_at', word(`ff${'0'.repeat(16)}`), { ok: { unixSeconds: null } }],
    ['chain_withdrawable_at', `0x${'00'.repeat(31)}`, { err: err('internal_error', 'withdrawableAt returned malformed data', 500) }],
    ['chain_token_balance', `0x${'00'.repeat(32)}`, { ok: { wei: '0' } }],
    ['chain_token_balance', word('2a') + 'ff'.repeat(32), { ok: { wei: '42' } }],
    ['chain_token_balance', `0x${'00'.repeat(31)}`, { err: err('internal_error', 'token balanceOf returned malformed data', 500) }],
    ['chain_token_balance', '0x', { err: err('internal_error', 'token balanceOf returned malformed data', 500) }],
  ];
  for (const [cmd, answer, expected] of cases) {
    f.proxy.rewrite.eth_call = () => ({ result: answer });
    const reply = await f.one(cmd);
    assert.deepEqual({ ok: reply.ok, err: reply.err }, { ok: undefined, err: undefined, ...expected }, `${cmd} ${answer}`);
  }
  f.proxy.rewrite.eth_call = () => ({ error: { code: 3, message: 'execution reverted' } });
  assert.deepEqual((await f.one('chain_token_balance')).err, err('unreachable', 'server returned an error response: error code 3: execution reverted'));
});

test('amounts: trimmed, whole wei, zero only for approve, checked before anything is asked', async (t) => {
  const f = await funds(t);
  const before = () => ({ gateway: f.gateway.hits, chain: f.proxy.calls.length });
  const start = before();
  const refusals = [
    ['chain_deposit', '0', 'amountWeiDecimal must be a positive wei integer'],
    ['chain_deposit', '000', 'amountWeiDecimal must be a positive wei integer'],
    ['chain_initiate_withdrawal', ' 0 ', 'amountWeiDecimal must be a positive wei integer'],
    ['chain_approve', '+42', 'amountWeiDecimal must be a decimal string'],
    ['chain_approve', '0x2a', 'amountWeiDecimal must be a decimal string'],
    ['chain_deposit', '4 2', 'amountWeiDecimal must be a decimal string'],
    ['chain_deposit', '', 'amountWeiDecimal must be a decimal string'],
    ['chain_initiate_withdrawal', 'abc', 'amountWeiDecimal must be a decimal string'],
    ['chain_approve', (2n ** 256n).toString(), 'amountWeiDecimal exceeds uint256 range'],
  ];
  const replies = await f.run(refusals.map(([cmd, amountWeiDecimal]) => ({ cmd, args: { amountWeiDecimal } })));
  replies.forEach((r, i) => assert.deepEqual(r.err, invalid(refusals[i][2]), JSON.stringify(refusals[i])));
  assert.deepEqual(before(), start, 'no request to the gateway or the chain');

  const shell = await f.run([
    { cmd: 'chain_approve', args: { amountWeiDecimal: '1', confirmMainnet: 'true' } },
    { cmd: 'chain_deposit', args: {} },
    { cmd: 'chain_approve', args: { amountWeiDecimal: 42 } },
  ]);
  for (const r of shell) assert.equal(typeof r.err, 'string', JSON.stringify(r));

  const zero = await f.one('chain_approve', { amountWeiDecimal: '0' });
  const seven = await f.one('chain_approve', { amountWeiDecimal: '007' });
  const largest = await f.one('chain_approve', { amountWeiDecimal: MAX });
  const [zeroTx, sevenTx, maxTx] = f.sent();
  assert.ok(zero.ok && seven.ok && largest.ok);
  assert.equal(ethers.getBytes(zeroTx.data).length, 68);
  assert.equal(zeroTx.data.slice(-64), '0'.repeat(64));
  assert.equal(sevenTx.data, iface.encodeFunctionData('approve', [f.accountAddress, 7]));
  assert.equal(maxTx.data.slice(-64), 'f'.repeat(64));
});

test('without a key every funds command says so first', async (t) => {
  const f = await funds(t, { key: null });
  const replies = await f.run([
    { cmd: 'chain_token_balance' }, { cmd: 'chain_withdrawable_at' },
    { cmd: 'chain_approve', args: { amountWeiDecimal: 'abc' } }, { cmd: 'chain_deposit', args: { amountWeiDecimal: '0' } },
    { cmd: 'chain_initiate_withdrawal', args: { amountWeiDecimal: '1' } }, { cmd: 'chain_complete_withdrawal' },
  ]);
  for (const r of replies) assert.deepEqual(r.err, err('unauthorized', 'no wallet key — create or import one first', 401));
  assert.equal(f.gateway.hits, 0);
});

test('on the mainnet a spend needs the confirmation; reads do not', async (t) => {
  const f = await funds(t, { chainId: 42161 });
  const blocked = invalid('Arbitrum One spend blocked — real funds are at stake. Confirm in the UI (amount + chain shown) before broadcasting.');
  for (const confirm of [{}, { confirmMainnet: null }, { confirmMainnet: false }]) {
    const replies = await f.run([
      { cmd: 'chain_approve', args: { amountWeiDecimal: '1', ...confirm } },
      { cmd: 'chain_complete_withdrawal', args: confirm },
    ]);
    for (const r of replies) assert.deepEqual(r.err, blocked, JSON.stringify(confirm));
  }
  assert.deepEqual(f.sent(), [], 'a refused spend reaches no endpoint');
  assert.ok(f.gateway.hits > 0, 'the guard runs after the credit information');
  assert.deepEqual((await f.one('chain_token_balance')).ok, { wei: MINTED.toString() });
  const confirmed = await f.one('chain_approve', { amountWeiDecimal: '1', confirmMainnet: true });
  assert.deepEqual(confirmed.ok, { txHash: f.sent()[0].hash });
  assert.equal(f.sent()[0].chainId, 42161n);
});

test('a deposit whose broadcast answer is lost names the transaction, which landed', async (t) => {
  const f = await funds(t);
  assert.ok((await f.one('chain_approve', { amountWeiDecimal: '1000' })).ok);
  f.proxy.rewrite.eth_sendRawTransaction = async (_params, forward) => {
    await forward();
    return { http: { status: 503, body: 'upstream busy' } };
  };
  const deposited = await f.one('chain_deposit', { amountWeiDecimal: '1000' });
  const [, depositTx] = f.sent();
  assert.deepEqual(deposited.err, err('unreachable', 'failed to broadcast transaction: HTTP error 503 with body: upstream busy '
    + `(transaction ${depositTx.hash} may have been broadcast)`));
  assert.equal(depositTx.data, iface.encodeFunctionData('deposit', [1000]));
  assert.equal(await f.account.credit(SENDER), 1000n, 'the node took it');
});
