// A 10,000-token answer (~40 KB of markdown) streamed as 10,000 deltas into
// one message of the chat's message list in Chromium: total time and longest
// frame, against the same answer rendered whole on every delta, in the same
// sitting. Each delta is its own task, as channel messages are.
// Usage: node bench/chat_render.mjs [runs] [list|live|whole|idle]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildPage, launchChromium, serveFolder } from '../tests/support/console-fixture.mjs';
import { answer } from './chat_answer.mjs';

const runs = Number(process.argv[2] ?? 3);
const only = process.argv[3];
const DELTAS = 10_000;

const size = Math.ceil(answer.length / DELTAS);
const deltas = Array.from({ length: DELTAS }, (_, n) => answer.slice(n * size, (n + 1) * size));

const dist = mkdtempSync(join(tmpdir(), 'velmora-chat-bench-'));
const site = await serveFolder(await buildPage('web/test/browser/chat-stream', dist));
const browser = await launchChromium();
const page = await browser.newPage();
await page.goto(site.url('/'));
const run = (mode) => page.evaluate(([mode, deltas]) => window.bench.run(mode, deltas), [mode, deltas]);

const modes = only ? [only] : ['list', 'live', 'whole', 'idle'];
const results = { list: [], live: [], whole: [], idle: [] };
for (const mode of modes) await run(mode);
for (let n = 0; n < runs; n += 1) {
  for (const mode of modes) results[mode].push(await run(mode));
}
const same = only ? 'not compared' : results.list[0].html === results.whole[0].html && results.live[0].html === results.whole[0].html;

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
const figure = (values) =>
  `${median(values).toFixed(0)} ms (${Math.min(...values).toFixed(0)}–${Math.max(...values).toFixed(0)})`;
console.log(`${DELTAS} deltas, ${answer.length} characters, ${runs} runs each after a warm-up; same result: ${same}`);
for (const [mode, label] of [['list', 'message list, text as a prop'], ['live', 'message list, live row on its own'], ['whole', 'rendered whole per delta'], ['idle', 'a counter only (the harness itself)']]) {
  const r = results[mode];
  if (r.length === 0) continue;
  console.log(
    `${label}: total ${figure(r.map((x) => x.totalMs))}, of it rendering ${figure(r.map((x) => x.scriptMs))}; ` +
      `longest frame ${figure(r.map((x) => x.longestFrameMs))}`,
  );
}
await browser.close();
await site.close();
rmSync(dist, { recursive: true, force: true });
