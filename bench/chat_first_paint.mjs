// Time from pressing Send in the chat pillar of the real window to the first
// streamed delta painted there (the frame after it reached the page), over
// runs against the loopback gateway; p50 and p95.
//
//   VELMORA_E2E_BUILD_DIR=build/e2e VELMORA_E2E_PROBE=build/e2e/tests/velmora-gui-probe \
//     xvfb-run -a dbus-run-session -- node bench/chat_first_paint.mjs [runs]
//
// The program is the end-to-end build (ctest -R e2e.build makes it); the
// wallet is funded on anvil and signed in as in the chat road.
import { typeMessage, withFundedChat } from './chat_road.mjs';

const RUNS = Number(process.argv[2] ?? 20);

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];

/** One send: the milliseconds from the click to the frame after the first delta's text. */
const ONE_RUN = (text) => `${typeMessage(text)}
  const before = document.querySelectorAll('.chat-row[data-role="assistant"]').length;
  const painted = new Promise((resolve) => {
    const seen = () => {
      const rows = document.querySelectorAll('.chat-row[data-role="assistant"]');
      return rows.length > before && rows[rows.length - 1].querySelector('.chat-row-main')?.textContent.includes('first');
    };
    const observer = new MutationObserver(() => {
      if (!seen()) return;
      observer.disconnect();
      requestAnimationFrame(() => resolve(performance.now()));
    });
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  const start = performance.now();
  send.click();
  const end = await painted;
  // The stream ends before the next run sends.
  while (document.querySelector('button[aria-label="Stop generating"]')) await new Promise((r) => setTimeout(r, 20));
  return end - start;`;

await withFundedChat({ answer: ['first', ' delta', ' and the rest.'] }, async (app) => {
  const times = [];
  // One warm-up send: the first stream also makes the conversation.
  for (let i = 0; i <= RUNS; i++) {
    const ms = await app.eval(ONE_RUN(`run ${i}`), { timeout: 30000 });
    if (i > 0) times.push(ms);
  }
  const sorted = [...times].sort((a, b) => a - b);
  console.log(`send to first painted delta over ${RUNS} runs (ms): p50 ${percentile(sorted, 50).toFixed(1)}, ` +
    `p95 ${percentile(sorted, 95).toFixed(1)}, min ${sorted[0].toFixed(1)}, max ${sorted.at(-1).toFixed(1)}`);
});
