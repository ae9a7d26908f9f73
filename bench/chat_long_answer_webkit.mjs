// A 10,000-delta answer (~40 KB of markdown, bench/chat_answer.mjs) streamed into
// the chat pillar of the real window: the time from pressing Send to the end of
// the stream, and the longest gap between animation frames meanwhile — the
// WebKitGTK counterpart of bench/chat_render.mjs and bench/chat_pillar.mjs.
//
//   VELMORA_E2E_BUILD_DIR=build/e2e VELMORA_E2E_PROBE=build/e2e/tests/velmora-gui-probe \
//     xvfb-run -a dbus-run-session -- node bench/chat_long_answer_webkit.mjs [runs] [gapMs] [deltas]
//
// gapMs (default 0) is the gateway's pause between deltas; with 0 the deltas
// arrive as fast as loopback and the native stream reader carry them (10 gives
// a model's pace, 100 deltas a second). deltas (default 10,000) cuts the same
// answer into that many pieces: 1 sends it whole, the floor to compare with.
import { answer } from './chat_answer.mjs';
import { typeMessage, withFundedChat } from './chat_road.mjs';

const RUNS = Number(process.argv[2] ?? 3);
const GAP_MS = Number(process.argv[3] ?? 0);
const DELTAS = Number(process.argv[4] ?? 10_000);
const pieces = Array.from({ length: DELTAS }, (_, i) => answer.slice((i * answer.length) / DELTAS, ((i + 1) * answer.length) / DELTAS));

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const ONE_RUN = (text) => `${typeMessage(text)}
  let longest = 0, last = performance.now(), frames = 0, running = true;
  const gaps = [];
  const tick = (now) => { gaps.push(now - last); longest = Math.max(longest, now - last); last = now; frames++; if (running) requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  const start = performance.now();
  send.click();
  while (!document.querySelector('button[aria-label="Stop generating"]')) await new Promise((r) => setTimeout(r, 5));
  while (document.querySelector('button[aria-label="Stop generating"]')) await new Promise((r) => setTimeout(r, 20));
  await new Promise((r) => requestAnimationFrame(() => r()));
  const total = performance.now() - start;
  running = false;
  const rows = document.querySelectorAll('.chat-row[data-role="assistant"]');
  gaps.sort((a, b) => a - b);
  const p99 = gaps[Math.min(gaps.length - 1, Math.floor(gaps.length * 0.99))] ?? 0;
  return { total, longest, p99, frames, chars: rows[rows.length - 1]?.textContent.length ?? 0 };`;

await withFundedChat({ answer: pieces, gapMs: GAP_MS }, async (app) => {
  const results = [];
  for (let i = 0; i < RUNS; i++) {
    const r = await app.eval(ONE_RUN(`long answer ${i}`), { timeout: 600000 });
    results.push(r);
    console.log(`run ${i + 1}: total ${r.total.toFixed(0)} ms, longest frame ${r.longest.toFixed(1)} ms, p99 frame ${r.p99.toFixed(1)} ms, ` +
      `${r.frames} frames, ${r.chars} characters shown`);
  }
  console.log(`median of ${RUNS}: total ${median(results.map((r) => r.total)).toFixed(0)} ms, ` +
    `longest frame ${median(results.map((r) => r.longest)).toFixed(1)} ms, p99 frame ${median(results.map((r) => r.p99)).toFixed(1)} ms ` +
    `(${DELTAS} deltas, gateway gap ${GAP_MS} ms)`);
});
