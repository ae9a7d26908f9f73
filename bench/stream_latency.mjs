// Loopback chat stream, end to end: a gateway writes N delta frames, each
// carrying the monotonic time it was written; velmora-run-probe streams them
// into its channel and writes each message as a line, and this script reads
// the lines and takes the difference (so the figure includes the runner's pipe:
// an upper bound of frame-to-channel latency). Usage: node bench/stream_latency.mjs BUILD_DIR [N]
import { createServer } from 'node:http';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

const build = process.argv[2];
const n = Number(process.argv[3] ?? 2000);
const now = () => process.hrtime.bigint();

const server = createServer(async (req, res) => {
  res.writeHead(200, { 'content-type': 'text/event-stream' });
  for (let i = 0; i < n; i++) {
    res.write(`data: ${JSON.stringify({ choices: [{ delta: { content: String(now()) } }] })}\n\n`);
    if (i % 10 === 0) await new Promise((r) => setTimeout(r, 1));
  }
  res.end('data: [DONE]\n\n');
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const url = `http://127.0.0.1:${server.address().port}`;

const child = spawn(`${build}/tests/velmora-run-probe`, ['--gateway', url], { stdio: ['pipe', 'pipe', 'inherit'] });
const latencies = [];
const start = now();
createInterface({ input: child.stdout }).on('line', (line) => {
  const event = JSON.parse(line);
  if (event.channel?.event === 'delta') latencies.push(Number(now() - BigInt(event.channel.content)) / 1000);
});
child.stdin.end(JSON.stringify({ id: 1, cmd: 'gateway_chat_stream', args: { bodyJson: '{"model":"m"}', authKind: 'none' } }) + '\n');
await new Promise((r) => child.on('exit', r));
const seconds = Number(now() - start) / 1e9;
server.close();
latencies.sort((a, b) => a - b);
const at = (q) => latencies[Math.min(latencies.length - 1, Math.floor(latencies.length * q))].toFixed(0);
console.log(`${latencies.length} deltas: p50 ${at(0.5)} µs, p99 ${at(0.99)} µs from frame written to channel line read; ` +
  `${Math.round(latencies.length / seconds)} deltas/s over the whole run`);
