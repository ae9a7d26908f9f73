// Approve → confirmed receipt on anvil with instant mining, end to end through
// velmora-run-probe: each `chain_approve` goes in only after the previous one
// answered, and the figure is the time from writing its line to reading its
// answer (credit information, chain-id guard, nonce, gas, fees, signing,
// broadcast and the receipt). `chain_token_balance` is timed the same way.
// Run inside tests/support/private-session (the wallet key lives in the
// Secret Service). Usage: node bench/chain_latency.mjs BUILD_DIR [N]
import { spawn, spawnSync } from 'node:child_process';
import { createInterface } from 'node:readline';
import { DEV_KEYS, creditGateway, deploy, startAnvil } from '../tests/support/chain.mjs';

const build = process.argv[2];
const n = Number(process.argv[3] ?? 100);
const cleanups = [];
const t = { after: (fn) => cleanups.push(fn) };

const chain = await startAnvil(t);
const token = await deploy(chain, 'Funds.sol', 'TestToken');
const account = await deploy(chain, 'Funds.sol', 'CreditAccount', [await token.getAddress(), 3600]);
const gateway = await creditGateway(t, {
  chainId: chain.chainId, token: await token.getAddress(), creditAccount: await account.getAddress(), settler: await account.getAddress(),
});
const stored = spawnSync('secret-tool', ['store', '--label', 'node-key', 'service', 'velmora-desktop', 'username', 'node-key'],
  { input: DEV_KEYS[1] });
if (stored.status !== 0) throw new Error('cannot store the wallet key: run inside tests/support/private-session');

const child = spawn(`${build}/tests/velmora-run-probe`, ['--gateway', gateway.url], {
  stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, VELMORA_RPC_URL: chain.url },
});
const waiting = new Map();
createInterface({ input: child.stdout }).on('line', (line) => {
  const event = JSON.parse(line);
  waiting.get(event.id)?.(event);
});
let id = 0;
async function timed(cmd, args) {
  id += 1;
  const answered = new Promise((resolve) => waiting.set(id, resolve));
  const start = process.hrtime.bigint();
  child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
  const event = await answered;
  if (!('ok' in event)) throw new Error(`${cmd}: ${JSON.stringify(event)}`);
  return Number(process.hrtime.bigint() - start) / 1e6;
}

function report(what, times) {
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(times.length * q))].toFixed(1);
  console.log(`${what}: ${times.length} runs, p50 ${at(0.5)} ms, p90 ${at(0.9)} ms, min ${times[0].toFixed(1)} ms`);
}

await timed('chain_approve', { amountWeiDecimal: '1' });  // warm-up
const approvals = [];
for (let i = 0; i < n; i++) approvals.push(await timed('chain_approve', { amountWeiDecimal: String(i + 1) }));
const balances = [];
for (let i = 0; i < n; i++) balances.push(await timed('chain_token_balance', {}));
child.stdin.end();
await new Promise((r) => child.on('exit', r));
report('chain_approve → confirmed receipt', approvals);
report('chain_token_balance', balances);
for (const fn of cleanups.reverse()) await fn();
process.exit(0);
