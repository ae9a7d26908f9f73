// The chain commands and the transaction sender through the headless runner,
// against anvil on 127.0.0.1 (a real EVM node), a loopback gateway for the
// credit information and, where a node must misbehave, a JSON-RPC proxy.
// Every raw transaction the program sends is decoded by ethers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { closedPortUrl, privateEnv, privateSession, runCommands } from '../support/harness.mjs';
import { DEV_KEYS, creditGateway, deployTarget, ethers, rpcProxy, startAnvil, targetCall } from '../support/chain.mjs';

const RUN_PROBE = process.env.VELMORA_RUN_PROBE;
const SEPOLIA = 421614;
const KEY = DEV_KEYS[1];
const SENDER = new ethers.Wallet(`0x${KEY}`).address;
const HASH = /^0x[0-9a-f]{64}$/;

/** A private desktop session with the wallet key stored, and a loopback gateway naming `info`. */
async function desk(t, info, { key = KEY } = {}) {
  const { env } = privateEnv(t);
  const session = await privateSession(t);
  const all = { ...env, ...session.env };
  delete all.VELMORA_RPC_URL;
  if (key) {
    const stored = spawnSync('secret-tool', ['store', '--label', 'node-key', 'service', 'velmora-desktop', 'username', 'node-key'],
      { env: all, input: key, encoding: 'utf8' });
    assert.equal(stored.status, 0, stored.stderr);
  }
  const gateway = await creditGateway(t, info);
  return {
    gateway,
    /** Runs requests ({cmd, args}) in one runner; gives their answers in request order. */
    run: async (requests, { rpc, args = [] } = {}) => {
      const runEnv = rpc === undefined ? all : { ...all, VELMORA_RPC_URL: rpc };
      const lines = requests.map((r, i) => ({ id: i + 1, args: {}, ...r }));
      const result = await runCommands(RUN_PROBE, runEnv, lines, ['--gateway', gateway.url, ...args]);
      const byId = new Map(result.events.filter((e) => !('channel' in e)).map((e) => [e.id, e]));
      return lines.map((l) => byId.get(l.id));
    },
  };
}

/** anvil with the test contract; the gateway names the contract for all three roles. */
async function chainDesk(t, options = {}) {
  const chain = await startAnvil(t, { chainId: options.anvilChainId ?? SEPOLIA });
  const target = await deployTarget(chain);
  const address = await target.getAddress();
  const d = await desk(t, { chainId: options.gatewayChainId ?? SEPOLIA, creditAccount: address, token: address, settler: address }, options);
  return { ...d, chain, target, address };
}

const err = (kind, message, status) => (status === undefined ? { kind, message } : { kind, message, status });
const raws = (proxy) => proxy.calls.filter((c) => c.method === 'eth_sendRawTransaction').map((c) => ethers.Transaction.from(c.params[0]));

test('chain_info names the chain, its endpoint and contracts, and needs the wallet key', async (t) => {
  const a = '0x' + 'ab'.repeat(20);
  const upper = '0X' + 'AB'.repeat(20);
  const d = await desk(t, { chainId: SEPOLIA, token: a, creditAccount: upper, settler: a }, { key: null });
  const [noKey] = await d.run([{ cmd: 'chain_info' }]);
  assert.deepEqual(noKey.err, err('unauthorized', 'no wallet key — create or import one first', 401));

  const keyed = await desk(t, { chainId: SEPOLIA, token: a, creditAccount: upper, settler: a });
  const [sepolia] = await keyed.run([{ cmd: 'chain_info' }]);
  assert.equal(JSON.stringify(sepolia.ok), JSON.stringify({
    rpcUrl: 'https://arbitrum-sepolia.rpc.velmora.ai/rpc', chainId: SEPOLIA, chainName: 'Arbitrum Sepolia', isMainnet: false,
    token: a, creditAccount: upper, settler: a,
  }));

  const cases = [
    { info: { chainId: 42161 }, rpc: undefined, ok: { rpcUrl: 'https://arbitrum-one.rpc.velmora.ai/rpc', chainName: 'Arbitrum One', isMainnet: true } },
    { info: { chainId: 42161 }, rpc: ' \t http://127.0.0.1:8545 \n', ok: { rpcUrl: 'http://127.0.0.1:8545', isMainnet: true } },
    { info: { chainId: 42161 }, rpc: '   ', ok: { rpcUrl: 'https://arbitrum-one.rpc.velmora.ai/rpc' } },
    { info: { chainId: 5 }, rpc: '  not a url ', ok: { rpcUrl: 'not a url', chainName: 'chain 5', isMainnet: false } },
    { info: { chainId: 5 }, rpc: '', err: err('internal_error', 'gateway reports chain 5, which has no known public RPC — set VELMORA_RPC_URL', 500) },
    { info: { chainId: SEPOLIA, token: a.slice(0, -1) }, err: err('internal_error', 'token from gateway credit info is not a valid address', 500) },
    { info: { chainId: SEPOLIA, settler: ` ${a}` }, err: err('internal_error', 'settler from gateway credit info is not a valid address', 500) },
    { info: { chainId: SEPOLIA, creditAccount: '0x' }, err: err('internal_error', 'creditAccount from gateway credit info is not a valid address', 500) },
    { info: { chainId: SEPOLIA, token: '   ' }, err: { kind: 'unexpected_shape', message: 'token must be a non-empty string' } },
  ];
  for (const c of cases) {
    keyed.gateway.info = { chainId: SEPOLIA, token: a, creditAccount: a, settler: a, ...c.info };
    const [reply] = await keyed.run([{ cmd: 'chain_info' }], { rpc: c.rpc });
    if (c.err) assert.deepEqual(reply.err, c.err, JSON.stringify(c));
    else for (const [k, v] of Object.entries(c.ok)) assert.deepEqual(reply.ok?.[k], v, `${k} of ${JSON.stringify(c)}: ${JSON.stringify(reply)}`);
  }
});

test('chain_tx_status: success, failed, pending, and hashes in every accepted spelling', async (t) => {
  const d = await chainDesk(t);
  const sender = d.chain.wallet(0);
  const good = await (await sender.sendTransaction({ to: d.address, data: targetCall('poke') })).wait();
  const bad = await d.chain.provider.getTransactionReceipt(
    (await sender.sendTransaction({ to: d.address, data: targetCall('poke'), gasLimit: 21500 })).hash,
  );
  assert.equal(bad.status, 0, 'the starved transaction fails on chain');
  const unknown = '0x' + '12'.repeat(32);
  const replies = await d.run([
    { cmd: 'chain_tx_status', args: { txHash: good.hash } },
    { cmd: 'chain_tx_status', args: { txHash: bad.hash } },
    { cmd: 'chain_tx_status', args: { txHash: unknown } },
    { cmd: 'chain_tx_status', args: { txHash: `  ${good.hash.slice(2).toUpperCase()}\n` } },
    { cmd: 'chain_tx_status', args: { txHash: `0X${good.hash.slice(2)}` } },
  ], { rpc: d.chain.url });
  assert.deepEqual(replies.map((r) => r.ok?.status), ['success', 'failed', 'pending', 'success', 'success']);

  const malformed = [unknown.slice(0, -1), `${unknown}0`, `${unknown.slice(0, -1)}g`, '0x', '', 'x'.repeat(64)];
  const refused = await d.run(malformed.map((txHash) => ({ cmd: 'chain_tx_status', args: { txHash } })), { rpc: d.chain.url });
  for (const r of refused) assert.deepEqual(r.err, err('invalid_request', 'txHash must be a 32-byte hex string', 400));
});

test('the endpoint steps: the guard, a bad override, a node that is not there or answers short', async (t) => {
  const d = await chainDesk(t, { gatewayChainId: 42161 });
  const hash = { txHash: '0x' + '34'.repeat(32) };
  const short = await rpcProxy(t, d.chain.url, { eth_chainId: () => ({ result: '0x' }) });
  const cases = [
    [d.chain.url, err('invalid_request', 'chain mismatch: gateway operates on Arbitrum One (chain 42161) but RPC served chain 421614 — refusing to sign or broadcast', 400)],
    ['127.0.0.1:8545', /^configured rpc url '127\.0\.0\.1:8545' is invalid: ./],
    [await closedPortUrl(), /^failed to read chain id from RPC: error sending request: .*onnect/],
    [short.url, /^failed to read chain id from RPC: deserialization error: bad quantity: 0x$/],
  ];
  for (const [rpc, expected] of cases) {
    const [reply] = await d.run([{ cmd: 'chain_tx_status', args: hash }], { rpc });
    if (expected instanceof RegExp) assert.match(reply.err?.message ?? '', expected, JSON.stringify(reply));
    else assert.deepEqual(reply.err, expected);
  }

  d.gateway.info = { ...d.gateway.info, chainId: 7 };
  const mismatch = await rpcProxy(t, d.chain.url, { eth_chainId: () => ({ result: '0x8' }) });
  const [seven] = await d.run([{ cmd: 'chain_tx_status', args: hash }], { rpc: mismatch.url });
  assert.equal(seven.err.message, 'chain mismatch: gateway operates on chain 7 (chain 7) but RPC served chain 8 — refusing to sign or broadcast');
});

test('a send is a signed type-2 transaction of the wallet to the contract, mined and answered with its hash', async (t) => {
  const d = await chainDesk(t);
  const proxy = await rpcProxy(t, d.chain.url);
  const [reply] = await d.run([{ cmd: 'probe_chain_send', args: { to: d.address, data: targetCall('poke'), chainId: SEPOLIA } }], { rpc: proxy.url });
  assert.match(reply.ok?.txHash ?? '', HASH, JSON.stringify(reply));
  const [tx] = raws(proxy);
  assert.equal(tx.type, 2);
  assert.equal(tx.from, SENDER);
  assert.equal(tx.to, await d.target.getAddress());
  assert.equal(tx.data, targetCall('poke'));
  assert.equal(tx.chainId, BigInt(SEPOLIA));
  assert.equal(tx.value, 0n);
  assert.ok(tx.maxFeePerGas >= tx.maxPriorityFeePerGas && tx.maxFeePerGas > 0n);
  assert.equal(tx.hash, reply.ok.txHash);
  assert.equal(await d.target.pokes(), 1n);
  const receipt = await d.chain.provider.getTransactionReceipt(reply.ok.txHash);
  assert.equal(receipt.status, 1);

  // The broadcast has a connection to itself; the reads before it and the
  // receipt wait after it share the client's pooled connections.
  const at = proxy.calls.findIndex((c) => c.method === 'eth_sendRawTransaction');
  const others = proxy.calls.filter((_c, i) => i !== at);
  const after = others.slice(at).map((c) => c.method);
  assert.ok(after.length > 0 && after.every((m) => m === 'eth_getTransactionReceipt'), JSON.stringify(after));
  assert.ok(!others.some((c) => c.connection === proxy.calls[at].connection), JSON.stringify(proxy.calls));
  assert.ok(new Set(others.map((c) => c.connection)).size < others.length, `no connection reused: ${JSON.stringify(proxy.calls)}`);
});

test('a node without EIP-1559 fee data gets a legacy transaction with an EIP-155 signature', async (t) => {
  const d = await chainDesk(t);
  const proxy = await rpcProxy(t, d.chain.url, {
    eth_getBlockByNumber: async (_params, forward) => {
      const answer = await forward();
      delete answer.result.baseFeePerGas;
      return { result: answer.result };
    },
    eth_feeHistory: () => ({ error: { code: -32601, message: 'the method eth_feeHistory does not exist' } }),
  });
  const [reply] = await d.run([{ cmd: 'probe_chain_send', args: { to: d.address, data: targetCall('poke'), chainId: SEPOLIA } }], { rpc: proxy.url });
  assert.match(reply.ok?.txHash ?? '', HASH, JSON.stringify(reply));
  const [tx] = raws(proxy);
  assert.equal(tx.type, 0);
  assert.equal(tx.from, SENDER);
  assert.equal(tx.chainId, BigInt(SEPOLIA));
  assert.ok(tx.gasPrice > 0n);
  assert.equal(tx.signature.networkV, BigInt(SEPOLIA) * 2n + 35n + BigInt(tx.signature.yParity));
  assert.equal(await d.target.pokes(), 1n);
});

test('nothing is signed or sent when the guard refuses, or when estimation reverts', async (t) => {
  const d = await chainDesk(t, { gatewayChainId: 42161 });
  const proxy = await rpcProxy(t, d.chain.url);
  const send = (data, chainId) => d.run([{ cmd: 'probe_chain_send', args: { to: d.address, data, chainId } }], { rpc: proxy.url });
  const [mismatch] = await send(targetCall('poke'), 42161);
  assert.deepEqual(mismatch.err, err('invalid_request', 'chain mismatch: gateway operates on Arbitrum One (chain 42161) but RPC served chain 421614 — refusing to sign or broadcast', 400));
  const [reverts] = await send(targetCall('refuse'), SEPOLIA);
  assert.equal(reverts.err.kind, 'unreachable');
  assert.match(reverts.err.message, /^failed to broadcast transaction: server returned an error response: .*refused by target/);
  assert.deepEqual(raws(proxy), []);
  assert.equal(await d.chain.provider.getTransactionCount(SENDER), 0);
});

test('a revert on chain, a receipt that never comes, and a node that goes away', async (t) => {
  const d = await chainDesk(t);
  // Too little gas for the call: accepted by the node, out of gas when mined.
  const starved = await rpcProxy(t, d.chain.url, { eth_estimateGas: () => ({ result: '0x5400' }) });
  const send = (rpc, args = []) => d.run([{ cmd: 'probe_chain_send', args: { to: d.address, data: targetCall('poke'), chainId: SEPOLIA } }], { rpc, args });
  const [reverted] = await send(starved.url);
  const [starvedTx] = raws(starved);
  assert.deepEqual(reverted.err, err('internal_error', `transaction reverted on-chain: ${starvedTx.hash}`, 500));

  const silent = await rpcProxy(t, d.chain.url, { eth_getTransactionReceipt: () => ({ result: null }) });
  const [waited] = await send(silent.url, ['--receipt-deadline-ms', '1200']);
  const [silentTx] = raws(silent);
  assert.deepEqual(waited.ok, { txHash: silentTx.hash }, 'past the deadline the hash is the answer');
  assert.ok(silent.calls.filter((c) => c.method === 'eth_getTransactionReceipt').length >= 3, 'asked at once and every 250 ms');

  // A receipt request that hangs is abandoned with the wait.
  const hanging = await rpcProxy(t, d.chain.url, { eth_getTransactionReceipt: () => new Promise(() => {}) });
  const [abandoned] = await send(hanging.url, ['--receipt-deadline-ms', '1200']);
  assert.deepEqual(abandoned.ok, { txHash: raws(hanging)[0].hash });

  const failing = await rpcProxy(t, d.chain.url, { eth_getTransactionReceipt: () => ({ error: { code: -32000, message: 'node is syncing' } }) });
  const [lost] = await send(failing.url);
  const [lostTx] = raws(failing);
  assert.deepEqual(lost.err, { kind: 'unreachable', message: 'failed while waiting for receipt: server returned an error response: '
    + `error code -32000: node is syncing (transaction ${lostTx.hash} was broadcast)` });

  const [gone] = await send(await closedPortUrl());
  assert.match(gone.err.message, /^failed to read chain id from RPC: error sending request: /);
});

test('a broadcast goes out once, so a node that took it before the connection died gets no copy and the hash is named', async (t) => {
  const d = await chainDesk(t);
  // The node takes the first copy and its answer is lost with the connection;
  // a copy sent after it would be answered by the node itself ("nonce too
  // low": the first one is mined), which names no hash.
  let copies = 0;
  const proxy = await rpcProxy(t, d.chain.url, {
    eth_sendRawTransaction: async (_params, forward) => {
      const answer = await forward();
      return ++copies === 1 ? { cut: true } : answer;
    },
  });
  const [reply] = await d.run([{ cmd: 'probe_chain_send', args: { to: d.address, data: targetCall('poke'), chainId: SEPOLIA } }], { rpc: proxy.url });

  // The reads before the broadcast shared a connection, so the broadcast had
  // one to reuse: the road on which a dead connection's request is resent.
  const at = proxy.calls.findIndex((c) => c.method === 'eth_sendRawTransaction');
  const before = proxy.calls.slice(0, at).map((c) => c.connection);
  assert.ok(new Set(before).size < before.length, `no connection reused: ${JSON.stringify(proxy.calls)}`);

  const reached = proxy.forwarded.filter((c) => c.method === 'eth_sendRawTransaction');
  assert.equal(reached.length, 1, 'copies of the signed bytes that reached the node');
  const landed = ethers.Transaction.from(reached[0].params[0]);
  assert.equal(await d.chain.provider.getTransactionCount(SENDER), 1);
  assert.equal((await d.chain.provider.getTransactionReceipt(landed.hash))?.status, 1);
  assert.equal(await d.target.pokes(), 1n);
  assert.equal(reply.err?.kind, 'unreachable', JSON.stringify(reply));
  assert.match(reply.err.message, /^failed to broadcast transaction: error sending request: .+ \(transaction 0x[0-9a-f]{64} may have been broadcast\)$/);
  assert.ok(reply.err.message.endsWith(` (transaction ${landed.hash} may have been broadcast)`), reply.err.message);
});

test('a broadcast whose answer is lost or unclear names the hash; a plain refusal by the node does not', async (t) => {
  const d = await chainDesk(t);
  // The node takes the transaction; what it answers never arrives as sent.
  const afterTheNode = (own) => async (_params, forward) => {
    await forward();
    return own;
  };
  const rpcError = (code, message) => JSON.stringify({ jsonrpc: '2.0', id: 1, error: { code, message } });
  const exactly = (text) => new RegExp('^' + text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '$');
  const described = ({ code, message, data }) => `server returned an error response: error code ${code}: ${message}`
    + (data === undefined ? '' : `, data: ${JSON.stringify(data)}`);
  // An error object in a 200 after the node took the transaction.
  const kept = (error) => ({ road: `an error object in a 200 saying "${error.message}"`, hook: afterTheNode({ error }),
    landed: true, error: exactly(described(error)) });
  const held = (message) => kept({ code: -32000, message });
  const cases = [
    { road: 'the connection cut', hook: afterTheNode({ cut: true }), landed: true, error: /^error sending request: ./ },
    { road: 'a time-out', hook: () => new Promise(() => {}), error: /^error sending request: .*timed out/ },
    { road: 'an HTTP error status', hook: afterTheNode({ http: { status: 502, body: 'bad gateway' } }), landed: true,
      error: /^HTTP error 502 with body: bad gateway$/ },
    // A provider's front that gave up waiting on the node answers in JSON-RPC's own words.
    { road: 'an HTTP error status carrying an error object',
      hook: afterTheNode({ http: { status: 502, body: rpcError(-32603, 'upstream request timed out') } }), landed: true,
      error: /^server returned an error response: error code -32603: upstream request timed out$/ },
    { road: 'a client error status carrying an error object', hook: () => ({ http: { status: 429, body: rpcError(-32005, 'rate limited') } }),
      error: /^server returned an error response: error code -32005: rate limited$/ },
    // Followed, the redirect would send the same bytes again.
    { road: 'a redirect', hook: afterTheNode({ http: { status: 307, headers: { location: '/again' }, body: 'moved' } }), landed: true,
      error: /^HTTP error 307 with body: moved$/ },
    { road: 'an answer that is not JSON', hook: () => ({ http: { status: 200, body: '<html>busy</html>' } }),
      error: /^deserialization error: / },
    { road: 'JSON that is not JSON-RPC', hook: () => ({ http: { status: 200, body: '{"busy":true}' } }),
      error: /^deserialization error: the answer is not a JSON-RPC response$/ },
    { road: 'an error member that is no error object', hook: () => ({ error: 'busy' }),
      error: /^server returned an error response: "busy"$/ },
    // A front that passed the transaction on and gave up waiting on the node, in its own words.
    kept({ code: -32603, message: 'read ETIMEDOUT' }),
    kept({ code: -32000, message: '504 Gateway Time-out' }),
    kept({ code: -32000, message: 'RPCTimeout' }),
    kept({ code: -32603, message: 'Internal error', data: 'upstream request timed out after 10000ms' }),
    kept({ code: -32000, message: 'socket hang up' }),
    held('request timed out'),
    held('context deadline exceeded'),
    // The node holds it, or its nonce is taken.
    held('nonce too low'),
    held('nonce too low: next nonce 1, tx nonce 0'),
    held('already known'),
    held('Known transaction'),
    held('transaction already imported'),
    held('ALREADY KNOWN'),
    held('already in mempool'),
    held('tx already exists in cache'),
    { road: 'a message no refusal is known by, though the node never saw the transaction',
      hook: () => ({ error: { code: -32000, message: 'max initcode size exceeded' } }),
      error: /^server returned an error response: error code -32000: max initcode size exceeded$/ },
    { road: 'a plain refusal by the node', hook: () => ({ error: { code: -32000, message: `insufficient funds for gas * price + value: address ${SENDER} have 0 want 21000` } }),
      refused: `server returned an error response: error code -32000: insufficient funds for gas * price + value: address ${SENDER} have 0 want 21000` },
    { road: 'a call the node could not read', hook: () => ({ error: { code: -32602, message: 'unknown transaction type' } }),
      refused: 'server returned an error response: error code -32602: unknown transaction type' },
  ];
  for (const c of cases) {
    const proxy = await rpcProxy(t, d.chain.url, { eth_sendRawTransaction: c.hook });
    const [reply] = await d.run([{ cmd: 'probe_chain_send', args: { to: d.address, data: targetCall('poke'), chainId: SEPOLIA } }],
      { rpc: proxy.url, args: ['--broadcast-limit-ms', '1500'] });
    const sent = proxy.calls.filter((call) => call.method === 'eth_sendRawTransaction').map((call) => call.params[0]);
    assert.equal(sent.length, 1, `${c.road}: sent once`);
    const reached = proxy.forwarded.filter((call) => call.method === 'eth_sendRawTransaction').map((call) => call.params[0]);
    assert.deepEqual(reached, c.landed ? sent : [], `${c.road}: the copies that reached the node`);
    assert.equal(reply.err?.kind, 'unreachable', `${c.road}: ${JSON.stringify(reply)}`);
    if (c.refused) {
      assert.equal(reply.err.message, `failed to broadcast transaction: ${c.refused}`, c.road);
      continue;
    }
    const named = /^failed to broadcast transaction: (.*) \(transaction (0x[0-9a-f]{64}) may have been broadcast\)$/s.exec(reply.err.message);
    assert.ok(named, `${c.road}: ${reply.err.message}`);
    assert.match(named[1], c.error, c.road);
    assert.equal(named[2], ethers.keccak256(sent[0]), `${c.road}: the hash of the signed bytes`);
    const receipt = await d.chain.provider.getTransactionReceipt(named[2]);
    assert.equal(receipt?.status ?? null, c.landed ? 1 : null, `${c.road}: it landed where the node took it`);
  }
  const landed = cases.filter((c) => c.landed).length;
  assert.equal(await d.target.pokes(), BigInt(landed));
  assert.equal(await d.chain.provider.getTransactionCount(SENDER), landed, 'one transaction for each that landed');
});
