// The chat pillar's whole road for a long answer: a message sent from the
// composer in Chromium, a 10,000-token answer (~40 KB) pushed as 10,000 deltas
// on the stream's channel, each its own task as channel messages are, every
// delta appended to the page's database (fakeSql over the real statements) and
// rendered. Figures: total time from the send to the stored cost, the time the
// deltas took, the longest frame meanwhile, and whether the stored answer is
// the text received.
// Usage: node bench/chat_pillar.mjs [runs]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildPage, consolePage, launchChromium, serveFolder } from '../tests/support/console-fixture.mjs';
import { fakeSql } from '../tests/support/fake-sql.mjs';
import { WALLET, modelEntry } from '../tests/support/console-records.mjs';
import { answer } from './chat_answer.mjs';

const runs = Number(process.argv[2] ?? 3);
const DELTAS = 10_000;
const size = Math.ceil(answer.length / DELTAS);
const deltas = Array.from({ length: DELTAS }, (_, n) => answer.slice(n * size, (n + 1) * size));

/** In the page: pushes every delta as its own task and watches the frames meanwhile. */
function installPusher() {
  window.__benchPush = async (id, deltas) => {
    const nextTask = () =>
      new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve();
        channel.port2.postMessage(null);
      });
    let running = true;
    let longest = 0;
    let last = performance.now();
    const tick = (at) => {
      longest = Math.max(longest, at - last);
      last = at;
      if (running) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    const start = performance.now();
    for (let index = 0; index < deltas.length; index += 1) {
      window.__velmoraIpc.push(id, { index, message: { event: 'delta', content: deltas[index] } });
      await nextTask();
    }
    window.__velmoraIpc.push(id, { index: deltas.length, end: true });
    await new Promise((resolve) => requestAnimationFrame(resolve));
    running = false;
    return { pushMs: performance.now() - start, longestFrameMs: longest };
  };
}

const until = async (check) => {
  while (!check()) await new Promise((resolve) => setTimeout(resolve, 5));
};

const dist = mkdtempSync(join(tmpdir(), 'velmora-chat-pillar-bench-'));
const site = await serveFolder(await buildPage('web/test/browser/chat-pillar', dist));
const browser = await launchChromium();

async function run() {
  const c = await consolePage(browser);
  const sql = fakeSql(c.fake);
  let pushed = null;
  c.fake
    .reply('wallet_status', { hasKey: true, address: WALLET, sessionState: { state: 'active' } })
    .reply('wallet_session_info', { expUnix: 0, secondsRemaining: 3600, wallet: WALLET, tier: 'free' })
    .reply('chain_token_balance', { wei: '1000000000000000000000' })
    .reply('gateway_get_models', [modelEntry()])
    .on('gateway_chat_stream', async (args, call) => {
      const { id } = call.channel();
      pushed = await c.page.evaluate(([id, deltas]) => window.__benchPush(id, deltas), [id, deltas]);
      return null;
    });
  await c.page.addInitScript(installPusher);
  await c.page.goto(site.url('/'));
  const field = c.page.getByRole('textbox', { name: 'Message' });
  await c.fake.waitForCall('gateway_get_models');
  await field.fill('write a long answer');
  const db = sql.database('sqlite:velmora-desktop.db');
  const costOf = () => db.prepare("SELECT content, cost_wei_estimated AS cost FROM chat_messages WHERE role = 'assistant'").get();
  const start = performance.now();
  await field.press('Enter');
  await until(() => costOf()?.cost != null);
  const totalMs = performance.now() - start;
  const stored = costOf().content;
  const appends = c.fake.callsOf('plugin:sql|execute').filter((a) => a.query.includes('content ||')).length;
  await c.close();
  return { totalMs, ...pushed, same: stored === answer, appends };
}

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
const figure = (values) => `${median(values).toFixed(0)} ms (${Math.min(...values).toFixed(0)}–${Math.max(...values).toFixed(0)})`;
await run();
const results = [];
for (let n = 0; n < runs; n += 1) results.push(await run());
console.log(`${DELTAS} deltas, ${answer.length} characters, ${runs} runs after a warm-up`);
console.log(
  `send to stored cost ${figure(results.map((r) => r.totalMs))}; deltas pushed and rendered ${figure(results.map((r) => r.pushMs))}; ` +
    `longest frame ${figure(results.map((r) => r.longestFrameMs))}; appends sent ${results.map((r) => r.appends).join(', ')}; ` +
    `stored equals received: ${results.every((r) => r.same)}`,
);
await browser.close();
await site.close();
rmSync(dist, { recursive: true, force: true });
