// Chain peers for the tests, all on 127.0.0.1: anvil (a real EVM node), the
// test contracts compiled by solc and deployed with ethers, a loopback gateway
// that answers the credit information, and a JSON-RPC proxy in front of anvil
// that records every call and can rewrite what the node answers.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { waitFor } from './harness.mjs';

const require = createRequire(new URL('../oracle/package.json', import.meta.url));
export const ethers = require('ethers');
const solc = require('solc');
// The binary itself: its npm launcher is a Node script whose child would
// outlive a kill of the launcher.
const ANVIL = require.resolve('@foundry-rs/anvil-linux-amd64/package.json').replace(/package\.json$/, 'bin/anvil');

/** anvil's funded development keys (its default mnemonic), without 0x. */
export const DEV_KEYS = [
  'ac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80',
  '59c6995e998f97a5a0044966f0945389dc9e86dae88c7a8412f4603b6b78690d',
  '5de4111afa1a4b94908f83103eb1f1706367c2e68ca870fc3fb9a804cdab365a',
];

/** Starts anvil on a free port; stopped when the test ends. */
export async function startAnvil(t, { chainId = 421614, args = [] } = {}) {
  const child = spawn(ANVIL, ['--host', '127.0.0.1', '--port', '0', '--chain-id', String(chainId), ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (out += d));
  t.after(() => child.kill('SIGKILL'));
  const port = await waitFor(() => out.match(/Listening on 127\.0\.0\.1:(\d+)/)?.[1], { what: 'anvil', timeout: 30000 });
  const url = `http://127.0.0.1:${port}`;
  const provider = new ethers.JsonRpcProvider(url, chainId, { staticNetwork: true, pollingInterval: 50, cacheTimeout: -1 });
  t.after(() => provider.destroy());
  return { url, chainId, provider, wallet: (i) => new ethers.Wallet(`0x${DEV_KEYS[i]}`, provider) };
}

const compiled = new Map();
/** Compiles `file` of tests/support/contracts once; gives { abi, bytecode } of each contract in it. */
function compile(file) {
  if (compiled.has(file)) return compiled.get(file);
  const source = readFileSync(new URL(`./contracts/${file}`, import.meta.url), 'utf8');
  const input = {
    language: 'Solidity',
    sources: { [file]: { content: source } },
    settings: { evmVersion: 'cancun', outputSelection: { '*': { '*': ['abi', 'evm.bytecode.object'] } } },
  };
  const output = JSON.parse(solc.compile(JSON.stringify(input)));
  const errors = (output.errors ?? []).filter((e) => e.severity === 'error');
  if (errors.length) throw new Error(errors.map((e) => e.formattedMessage).join('\n'));
  const contracts = Object.fromEntries(Object.entries(output.contracts[file]).map(([name, c]) => [
    name, { abi: c.abi, bytecode: `0x${c.evm.bytecode.object}` },
  ]));
  compiled.set(file, contracts);
  return contracts;
}

/** Deploys contract `name` of `file` from development account `from`; gives its ethers Contract. */
export async function deploy(chain, file, name, args = [], from = 2) {
  const { abi, bytecode } = compile(file)[name];
  const contract = await new ethers.ContractFactory(abi, bytecode, chain.wallet(from)).deploy(...args);
  await contract.waitForDeployment();
  return contract;
}

/** The test contract of the sender tests. */
export const deployTarget = (chain) => deploy(chain, 'Target.sol', 'Target');

/** The call data of a function of the test contract. */
export function targetCall(name, args = []) {
  return new ethers.Interface(compile('Target.sol').Target.abi).encodeFunctionData(name, args);
}

/** A loopback gateway answering GET /v1/credit/info with `info` (changeable). */
export async function creditGateway(t, info) {
  const state = { info, hits: 0 };
  const server = createServer((req, res) => {
    if (req.method === 'GET' && req.url === '/v1/credit/info') {
      state.hits += 1;
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(state.info));
      return;
    }
    res.writeHead(404, { 'content-type': 'application/json' });
    res.end('{"error":{"message":"no such route"}}');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => server.close());
  return Object.assign(state, { url: `http://127.0.0.1:${server.address().port}` });
}

/**
 * A JSON-RPC proxy in front of `upstream`. `rewrite[method]` may answer a
 * call itself: a function (params, forward) => answer object ({result} or
 * {error}) or a promise of one, where forward() asks the node. An answer may
 * also leave JSON-RPC: {http: {status, body, headers}} goes out as it is,
 * {cut: true} closes the connection with no answer. Every call is recorded as
 * { method, params, connection } (connections numbered from 1 in the order
 * they opened), and every call that reached the node, in `forwarded`, as
 * { method, params }. Idle connections stay open for the test's length, so
 * whether the client reuses one is its own choice.
 */
export async function rpcProxy(t, upstream, rewrite = {}) {
  const calls = [];
  const forwarded = [];
  const forward = async (body) => {
    forwarded.push({ method: body.method, params: body.params });
    const r = await fetch(upstream, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
    return r.json();
  };
  const connections = new WeakMap();
  let opened = 0;
  const server = createServer((req, res) => {
    let text = '';
    req.on('data', (d) => (text += d));
    req.on('end', async () => {
      const body = JSON.parse(text);
      calls.push({ method: body.method, params: body.params, connection: connections.get(req.socket) });
      const hook = rewrite[body.method];
      let answer;
      if (hook) {
        const own = await hook(body.params, async () => forward(body));
        if (own.cut) return req.socket.destroy();
        if (own.http) {
          res.writeHead(own.http.status, { 'content-type': 'text/plain', ...own.http.headers });
          return res.end(own.http.body);
        }
        answer = { jsonrpc: '2.0', id: body.id, ...own };
      } else {
        answer = await forward(body);
      }
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(typeof answer === 'string' ? answer : JSON.stringify(answer));
    });
  });
  server.keepAliveTimeout = 0;
  server.on('connection', (socket) => connections.set(socket, ++opened));
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => {
    server.closeAllConnections();
    server.close();
  });
  return { url: `http://127.0.0.1:${server.address().port}`, calls, forwarded, rewrite };
}
