#!/usr/bin/env node
// The node pillar's live view under a flood: 10,000 log events pushed into the
// launch's channel at one per millisecond, in Chromium, on the node views'
// test page (web/test/browser/node/). Reports the frames drawn meanwhile (the
// longest, the 99th percentile and the median), how far the log list was from
// its bottom at each frame, and whether it ended on its newest row.
//   node bench/node_log_view.mjs [events] [runs]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildPage, consolePage, launchChromium, serveFolder } from '../tests/support/console-fixture.mjs';
import { wizardNative } from '../tests/support/node-native.mjs';

const EVENTS = Number(process.argv[2] ?? 10_000);
const RUNS = Number(process.argv[3] ?? 3);
const FOLLOW_WITHIN_PX = 64;

/** In the page: one event per elapsed millisecond, behind the shell's push entry; frames timed meanwhile. */
function flood([channelId, events]) {
  return new Promise((resolve) => {
    const levels = ['info', 'warn', 'error', 'debug'];
    const rows = () => document.querySelector('[data-testid="log-rows"]');
    const frames = [];
    const gaps = [];
    let sent = 0;
    let last = performance.now();
    const start = last;
    let done = false;
    const frame = (now) => {
      frames.push(now - last);
      last = now;
      const box = rows();
      if (box) gaps.push(box.scrollHeight - box.scrollTop - box.clientHeight);
      if (!done) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    // A message port is not clamped as nested timers are, so the sender keeps
    // up with the clock; it catches up on every millisecond that has passed.
    const port = new MessageChannel();
    port.port1.onmessage = () => {
      const due = Math.min(events, Math.floor(performance.now() - start) + 1);
      for (; sent < due; sent += 1) {
        const message = sent % 500 === 499
          ? { kind: 'milestone', name: `bench ${sent}` }
          : { kind: 'log', level: levels[sent % 4], line: `[daemon] line ${sent} ${'x'.repeat(sent % 60)}` };
        window.__velmoraIpc.push(channelId, { index: sent, message });
      }
      if (sent < events) {
        port.port2.postMessage(0);
        return;
      }
      const sentFor = performance.now() - start;
      // Two more frames so the last render is on screen before the reading.
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          done = true;
          const box = rows();
          resolve({
            sentFor,
            frames,
            gaps,
            rows: box.querySelectorAll('.node-log-row').length,
            endGap: box.scrollHeight - box.scrollTop - box.clientHeight,
            lastRow: box.lastElementChild?.textContent ?? '',
          });
        }),
      );
    };
    port.port2.postMessage(0);
  });
}

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};
const ms = (v) => `${v.toFixed(1)} ms`;

const dir = mkdtempSync(join(tmpdir(), 'velmora-bench-node-'));
const site = await serveFolder(await buildPage('web/test/browser/node', dir));
const browser = await launchChromium();
try {
  console.log(`${EVENTS} channel events at one per millisecond into the live view, ${RUNS} runs`);
  for (let run = 1; run <= RUNS; run += 1) {
    const c = await consolePage(browser);
    wizardNative(c.fake);
    const start = c.fake.hold('node_start');
    await c.page.goto(site.url('/'));
    await c.page.getByRole('button', { name: 'llama3.2' }).click();
    await c.page.getByRole('button', { name: 'save & start node' }).click();
    const held = await start.next();
    await c.page.getByText('waiting for daemon output…').waitFor();
    const channelId = Number(String(held.args.channel).split(':')[1]);
    const r = await c.page.evaluate(flood, [channelId, EVENTS]);
    const following = r.gaps.filter((g) => g < FOLLOW_WITHIN_PX).length;
    console.log(
      `run ${run}: sent in ${ms(r.sentFor)}; ${r.frames.length} frames, longest ${ms(Math.max(...r.frames))}, ` +
        `p99 ${ms(quantile(r.frames, 0.99))}, median ${ms(quantile(r.frames, 0.5))}; ` +
        `at the bottom in ${following}/${r.gaps.length} frames (largest gap ${Math.max(...r.gaps).toFixed(0)} px); ` +
        `end: ${r.rows} rows, ${r.endGap.toFixed(0)} px from the bottom, last row "${r.lastRow.slice(0, 40)}"`,
    );
    if (c.errors.length) console.log(`page errors: ${c.errors.join('; ')}`);
    await c.close();
  }
} finally {
  await browser.close();
  await site.close();
  rmSync(dir, { recursive: true, force: true });
}
