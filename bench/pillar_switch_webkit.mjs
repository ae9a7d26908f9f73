// Switching pillars in the real window: the time from a number key's press to
// the end of the next frame (a frame callback, then the task after it, when the
// frame has been painted), for each pillar, median and worst of N rounds. The
// end-to-end build's window with every pillar in its first state (no wallet,
// no node, the loopback gateway answering nothing).
//
//   VELMORA_E2E_BUILD_DIR=build/e2e VELMORA_E2E_PROBE=build/e2e/tests/velmora-gui-probe \
//     xvfb-run -a dbus-run-session -- node bench/pillar_switch_webkit.mjs [rounds]
import { startConsole } from '../tests/e2e/harness.mjs';

const ROUNDS = Number(process.argv[2] ?? 20);
const PILLARS = ['chat', 'node', 'network', 'settings'];

const ONE_SWITCH = (key, id) => `
  document.activeElement?.blur?.();
  await new Promise((r) => setTimeout(r, 50));
  const start = performance.now();
  window.dispatchEvent(new KeyboardEvent('keydown', { key: '${key}', bubbles: true, cancelable: true }));
  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const took = performance.now() - start;
  const shown = document.querySelector('.pillar-view:not([inert])')?.dataset.pillar;
  if (shown !== '${id}') throw new Error('the ${id} pillar is not shown: ' + shown);
  return took;`;

const cleanups = [];
const t = { after: (fn) => cleanups.push(fn), name: 'bench' };
try {
  const app = await startConsole(t, {});
  await app.ready();
  // Let every pillar's first reads settle before timing.
  await new Promise((r) => setTimeout(r, 3000));
  const times = Object.fromEntries(PILLARS.map((id) => [id, []]));
  for (let round = 0; round < ROUNDS; round++) {
    for (const [i, id] of PILLARS.entries()) {
      // Chat is shown at first: every switch goes to the next pillar, round and round.
      const next = PILLARS[(i + 1) % PILLARS.length];
      times[next].push(await app.eval(ONE_SWITCH(String(PILLARS.indexOf(next) + 1), next)));
      void id;
    }
  }
  const sorted = (xs) => [...xs].sort((a, b) => a - b);
  for (const id of PILLARS) {
    const xs = sorted(times[id]);
    console.log(`${id}: median ${xs[Math.floor(xs.length / 2)].toFixed(1)} ms, worst ${xs[xs.length - 1].toFixed(1)} ms (${xs.length} switches)`);
  }
} finally {
  for (const fn of cleanups.reverse()) await fn();
}
