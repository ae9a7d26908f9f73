#!/usr/bin/env node
// Screenshots of the built console for looking at its layout by eye: each
// pillar at 1000 × 680 and 1280 × 800, at the top and scrolled to the bottom,
// plus a chat with a long answer (a table, a code block) and the chat while
// its conversation list is still loading. The native side is the browser
// tests' fake (tests/support/console-fixture.mjs), answering as a working,
// signed-in machine does.
//
//   node tools/console-screens.mjs OUT_DIR [WEB_DIST]     (WEB_DIST: build/web-dist)
//
// Writes OUT_DIR/<size>-<view>-<top|bottom>.png (the long answer also
// -table and -pre, each scrolled into the middle). Nothing is compared: the
// pictures are for a person to look at.
import { mkdirSync, existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { ROOT, consolePage, launchChromium, serveFolder } from '../tests/support/console-fixture.mjs';
import { fakeSql } from '../tests/support/fake-sql.mjs';
import { wizardNative } from '../tests/support/node-native.mjs';
import {
  WALLET,
  chainInfo,
  creditInfo,
  economics,
  jobListItem,
  modelEntry,
  networkStatus,
  operatorOverview,
  recentJob,
  sessionStatusResponse,
  usageSummary,
} from '../tests/support/console-records.mjs';

const [outArg, distArg] = process.argv.slice(2);
if (!outArg) {
  console.error('usage: console-screens.mjs OUT_DIR [WEB_DIST]');
  process.exit(2);
}
const out = resolve(outArg);
const dist = resolve(distArg ?? join(ROOT, 'build', 'web-dist'));
if (!existsSync(join(dist, 'index.html'))) {
  console.error(`no built console in ${dist} (build the web-dist target first)`);
  process.exit(2);
}
mkdirSync(out, { recursive: true });

const SIZES = [
  [1000, 680],
  [1280, 800],
];
const DB = 'sqlite:velmora-desktop.db';
const T0 = Date.UTC(2026, 2, 1, 12);

const LONG_ANSWER = [
  'Here is a comparison of the three options, with the figures measured on the same machine.',
  '',
  '| option | first token | tokens per second | price per token | notes |',
  '| --- | --- | --- | --- | --- |',
  '| llama3.2 on a local gpu | 180 ms | 92.4 | 0.0000200000 VELM | fastest for short prompts, warms up in about four seconds |',
  '| qwen2.5 on the network | 420 ms | 41.2 | 0.0000180000 VELM | steady under load, long answers stay quick |',
  '| mistral on the network | 610 ms | 35.9 | 0.0000150000 VELM | cheapest, slower first token |',
  '',
  'A small client that streams an answer and prints each piece as it comes:',
  '',
  '```ts',
  "import { streamChat } from './bridge/commands';",
  '',
  'export async function ask(model: string, question: string): Promise<string> {',
  "  let text = '';",
  "  await streamChat({ model, messages: [{ role: 'user', content: question }] }, (event) => {",
  "    if (event.kind === 'delta') { text += event.text; process.stdout.write(event.text); } // a rather long line that does not fit the column",
  '  });',
  '  return text;',
  '}',
  '```',
  '',
  ...Array.from({ length: 8 }, (_, i) => `${i + 1}. Step ${i + 1} of the plan: measure again after each change and keep the notes next to the figures.`),
  '',
  'That is all of it.',
].join('\n');

/** Tables and rows as an earlier session left them. */
function seedHistory(db, { long }) {
  db.exec(
    "CREATE TABLE IF NOT EXISTS chat_conversations (id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT 'New chat', " +
      "model TEXT, created_at INTEGER, updated_at INTEGER, user_id TEXT NOT NULL DEFAULT 'local')",
  );
  db.exec(
    'CREATE TABLE IF NOT EXISTS chat_messages (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL, role TEXT NOT NULL, ' +
      'content TEXT NOT NULL, model TEXT, created_at INTEGER, cost_wei_estimated TEXT)',
  );
  if (!long) return;
  const titles = ['Model comparison', 'Rust lifetimes', 'Cooking pasta', 'Weekend plans', 'Trip budget'];
  titles.forEach((title, i) => {
    db.prepare('INSERT INTO chat_conversations VALUES (?, ?, ?, ?, ?, ?)').run(`c${i}`, title, 'llama3.2', T0 - i, T0 - i, 'local');
  });
  const message = db.prepare(
    'INSERT INTO chat_messages (id, conversation_id, role, content, model, created_at, cost_wei_estimated) VALUES (?, ?, ?, ?, ?, ?, ?)',
  );
  message.run('m1', 'c0', 'user', 'Compare the models I can run and show me a small client.', 'llama3.2', T0 - 10, null);
  message.run('m2', 'c0', 'assistant', LONG_ANSWER, 'llama3.2', T0 - 9, '12400000000000000');
  message.run('m3', 'c0', 'user', 'And the cheapest of them?', 'llama3.2', T0 - 8, null);
  message.run('m4', 'c0', 'assistant', LONG_ANSWER, 'llama3.2', T0 - 7, '12400000000000000');
}

/** Every call of the console answered as a working, signed-in machine answers it. */
function working(fake) {
  wizardNative(fake);
  return fake
    .reply('plugin:app|version', '0.3.5')
    .reply('plugin:updater|check', null)
    .reply('smoke_ready', 1)
    .reply('capture_install_global_hotkey', { ok: true })
    .reply('chain_info', chainInfo())
    .reply('wallet_status', { hasKey: true, address: WALLET, sessionState: { state: 'active' } })
    .reply('wallet_session_info', { expUnix: 0, secondsRemaining: 3600, wallet: WALLET, tier: 'free' })
    .reply('chain_token_balance', { wei: '1234567890000000000' })
    .reply('chain_withdrawable_at', { unixSeconds: null })
    .reply('account_status', { paired: false })
    .reply('gateway_get_models', [modelEntry(), modelEntry({ id: 'qwen2.5' }), modelEntry({ id: 'mistral' })])
    .reply('gateway_get_status', networkStatus())
    .reply('gateway_get_network_economics', economics())
    .reply('gateway_get_operator_overview', operatorOverview())
    .reply('gateway_get_session_status', sessionStatusResponse())
    .reply('gateway_get_usage', usageSummary())
    .reply('gateway_get_my_jobs', Array.from({ length: 12 }, (_, i) => jobListItem({ jobId: `job_${String(i).padStart(12, '0')}` })))
    .reply('gateway_get_recent_jobs', Array.from({ length: 12 }, (_, i) => recentJob({ jobId: `job_${String(i).padStart(12, '1')}` })))
    .reply('gateway_get_credit_info', creditInfo())
    .reply('gateway_get_nodes', [])
    .reply('node_status', { state: 'idle' })
    .reply('node_config_get', { ollamaUrl: 'http://127.0.0.1:11434', models: ['llama3.2'], stakeVelmDecimal: '250' });
}

/** Scrolls every scrolled box of the shown pillar to its start or its end. */
const scrollAll = (page, end) =>
  page.evaluate((end) => {
    const view = [...document.querySelectorAll('[data-pillar]')].find((v) => !v.inert);
    for (const el of [view, ...view.querySelectorAll('*')]) {
      if (el.scrollHeight > el.clientHeight + 1 && /auto|scroll/.test(getComputedStyle(el).overflowY)) el.scrollTop = end ? el.scrollHeight : 0;
    }
  }, end);

async function shoot(browser, site, [width, height], name, { pillar, long = false, loading = false }) {
  const c = await consolePage(browser, { viewport: { width, height } });
  try {
    const sql = fakeSql(c.fake);
    seedHistory(sql.database(DB), { long });
    working(c.fake);
    let release;
    if (loading) {
      // The conversation list's read never answers: the list stays loading.
      const held = new Promise((resolve) => (release = resolve));
      c.fake.on('plugin:sql|select', async (args) => {
        if (/FROM chat_conversations/.test(args.query)) await held;
        return sql.select(args);
      });
    }
    await c.page.goto(site.url('/'));
    await c.page.getByTestId('version').waitFor();
    if (pillar !== 'chat') {
      await c.page.getByRole('navigation', { name: 'Velmora pillars' }).getByRole('button', { name: new RegExp(`^${pillar}`, 'i') }).click();
    }
    if (long) await c.page.locator('[data-pillar="chat"] table').first().waitFor();
    await c.page.waitForTimeout(1200);
    const base = join(out, `${width}x${height}-${name}`);
    await scrollAll(c.page, false);
    await c.page.waitForTimeout(300);
    await c.page.screenshot({ path: `${base}-top.png` });
    if (long) {
      for (const what of ['table', 'pre']) {
        await c.page.locator(`[data-pillar="chat"] ${what}`).first().evaluate((e) => e.scrollIntoView({ block: 'center' }));
        await c.page.waitForTimeout(300);
        await c.page.screenshot({ path: `${base}-${what}.png` });
      }
    }
    await scrollAll(c.page, true);
    await c.page.waitForTimeout(300);
    await c.page.screenshot({ path: `${base}-bottom.png` });
    release?.();
  } finally {
    await c.close();
  }
}

const VIEWS = [
  ['chat', { pillar: 'chat' }],
  ['chat-long', { pillar: 'chat', long: true }],
  ['chat-loading', { pillar: 'chat', loading: true }],
  ['node', { pillar: 'node' }],
  ['network', { pillar: 'network' }],
  ['settings', { pillar: 'settings' }],
];

const browser = await launchChromium();
const site = await serveFolder(dist);
try {
  for (const size of SIZES) {
    for (const [name, options] of VIEWS) {
      await shoot(browser, site, size, name, options);
      console.log(`${size.join('x')} ${name}`);
    }
  }
} finally {
  await browser.close();
  await site.close();
}
