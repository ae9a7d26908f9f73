// The built console's layout at the two window sizes it is used at most
// (1000 × 680 and 1280 × 800), in Chromium with the fake native side: what
// overlaps or is cut is measured from the laid-out boxes, never from pixels.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { ROOT, consolePage, launchChromium, serveFolder } from '../support/console-fixture.mjs';
import { fakeSql } from '../support/fake-sql.mjs';
import { wizardNative } from '../support/node-native.mjs';
import {
  WALLET,
  chainInfo,
  economics,
  modelEntry,
  networkStatus,
  sessionStatusResponse,
} from '../support/console-records.mjs';

const dist = process.env.VELMORA_WEB_DIST ?? join(ROOT, 'build', 'web-dist');
const DB = 'sqlite:velmora-desktop.db';
const SIZES = [
  { width: 1000, height: 680 },
  { width: 1280, height: 800 },
];
let site, browser;

before(async () => {
  [site, browser] = await Promise.all([serveFolder(dist), launchChromium()]);
});

after(async () => {
  await browser?.close();
  await site?.close();
});

const ANSWER = [
  'The figures side by side:',
  '',
  '| option | first token | tokens per second | price per token | notes |',
  '| --- | --- | --- | --- | --- |',
  '| llama3.2 on a local gpu | 180 ms | 92.4 | 0.0000200000 VELM | fastest for short prompts, warms up in about four seconds |',
  '| mistral on the network | 610 ms | 35.9 | 0.0000150000 VELM | cheapest |',
  '',
  '```ts',
  "await streamChat({ model, messages: [{ role: 'user', content: question }] }, (event) => process.stdout.write(event.text));",
  '```',
].join('\n');

/** A conversation with a long answer (a table and a code block) and its cost line. */
function seedHistory(db) {
  db.exec(
    "CREATE TABLE chat_conversations (id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT 'New chat', " +
      "model TEXT, created_at INTEGER, updated_at INTEGER, user_id TEXT NOT NULL DEFAULT 'local')",
  );
  db.exec(
    'CREATE TABLE chat_messages (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL, role TEXT NOT NULL, ' +
      'content TEXT NOT NULL, model TEXT, created_at INTEGER, cost_wei_estimated TEXT)',
  );
  db.prepare("INSERT INTO chat_conversations VALUES ('c', 'Model comparison', 'llama3.2', 1, 1, 'local')").run();
  const message = db.prepare('INSERT INTO chat_messages VALUES (?, ?, ?, ?, ?, ?, ?)');
  message.run('m1', 'c', 'user', 'Compare the models.', 'llama3.2', 1, null);
  message.run('m2', 'c', 'assistant', ANSWER, 'llama3.2', 2, '12400000000000000');
}

/**
 * The console with a signed-in wallet and the network answering; the chat's
 * database holds one conversation unless `history` is false. `hold` makes the
 * conversation list's read wait until the returned `release` is called.
 */
async function openConsole(t, viewport, { history = true, hold = false, stored = {} } = {}) {
  const c = await consolePage(browser, { viewport });
  t.after(() => c.close());
  const sql = fakeSql(c.fake);
  if (history) seedHistory(sql.database(DB));
  wizardNative(c.fake)
    .reply('plugin:app|version', '0.3.5')
    .reply('smoke_ready', 1)
    .reply('capture_install_global_hotkey', { ok: true })
    .reply('chain_info', chainInfo())
    .reply('wallet_status', { hasKey: true, address: WALLET, sessionState: { state: 'active' } })
    .reply('wallet_session_info', { expUnix: 0, secondsRemaining: 3600, wallet: WALLET, tier: 'free' })
    .reply('chain_token_balance', { wei: '1234567890000000000' })
    .reply('chain_withdrawable_at', { unixSeconds: null })
    .reply('account_status', { paired: false })
    .reply('gateway_get_models', [modelEntry(), modelEntry({ id: 'qwen2.5' })])
    .reply('gateway_get_session_status', sessionStatusResponse())
    .reply('gateway_get_status', networkStatus())
    .reply('gateway_get_network_economics', economics())
    .reply('gateway_get_nodes', [])
    .reply('node_status', { state: 'idle' })
    // An update on offer: the pill at its tallest, with its "update" button.
    .reply('plugin:updater|check', { rid: 3, currentVersion: '0.3.5', version: '0.3.6', date: null, body: null, rawJson: { version: '0.3.6' } });
  let release = () => {};
  if (hold) {
    const held = new Promise((resolve) => (release = resolve));
    c.fake.on('plugin:sql|select', async (args) => {
      if (/FROM chat_conversations/.test(args.query)) await held;
      return sql.select(args);
    });
  }
  if (Object.keys(stored).length) {
    await c.page.addInitScript((entries) => {
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    }, stored);
  }
  await c.page.goto(site.url('/'));
  await c.page.getByTestId('version').waitFor();
  return { ...c, release };
}

const showPillar = (page, label) =>
  page.getByRole('navigation', { name: 'Velmora pillars' }).getByRole('button', { name: new RegExp(`^${label}`) }).click();

for (const viewport of SIZES) {
  const size = `${viewport.width} × ${viewport.height}`;

  test(`at ${size} the composer's hints, the model picker and the answer stay inside their boxes`, async (t) => {
    const { page } = await openConsole(t, viewport);
    await page.locator('[data-pillar="chat"] table').waitFor();
    await page.locator('.chat-cost').waitFor();
    const layout = await page.evaluate(() => {
      const box = (el) => el.getBoundingClientRect();
      const [first, second] = [...document.querySelectorAll('.chat-composer-hints > span')].map(box);
      const lineHeight = parseFloat(getComputedStyle(document.querySelector('.chat-composer-hints')).lineHeight) || 12;
      const shown = document.querySelector('.chat-model-shown');
      const shownBox = box(shown);
      const contentRight = shownBox.right - parseFloat(getComputedStyle(shown).paddingRight);
      const fields = [...shown.children].map((span) => {
        const b = box(span);
        return {
          text: span.textContent,
          seen: b.top < shownBox.bottom - 1,
          inside: b.right <= contentRight + 0.5 && span.scrollWidth <= span.clientWidth + 0.5,
        };
      });
      const area = box(document.querySelector('.chat-area'));
      const edges = ['.chat-cost', '.prose-chat table', '.prose-chat-codewrap'].map((selector) => {
        const b = box(document.querySelector(selector));
        return [selector, Math.round(b.left - area.left), Math.round(area.right - b.right)];
      });
      return {
        // Side by side with a gap, or one under the other.
        hintsApart: first.right + 8 <= second.left || first.bottom <= second.top,
        hintLines: [first.height, second.height].map((h) => Math.round(h / lineHeight)),
        fields,
        title: document.querySelector('.chat-model-select').title,
        edges,
      };
    });
    assert.ok(layout.hintsApart, 'the two hints overlap');
    assert.deepEqual(layout.hintLines, [1, 1]);
    // The closed picker shows whole fields from the start; one it cannot fit is not seen at all.
    const seen = layout.fields.filter((f) => f.seen);
    assert.ok(seen.length >= 1 && layout.fields.slice(0, seen.length).every((f) => f.seen), JSON.stringify(layout.fields));
    for (const field of seen) assert.ok(field.inside, `"${field.text}" is cut`);
    assert.equal(layout.title, 'llama3.2 · 0.00002 VELM/tok · 41.2 tok/s · 5 nodes');
    // The cost line, the table and the code block keep a gutter on both sides.
    for (const [selector, left, right] of layout.edges) {
      assert.ok(left >= 12 && right >= 12, `${selector}: ${left} px left, ${right} px right`);
    }
  });

  test(`at ${size} the last row of each pillar scrolled to its end is clear of the version pill`, async (t) => {
    const densities = viewport.width === 1000 ? ['compact', 'cozy', 'roomy'] : ['cozy'];
    for (const density of densities) {
      const { page, close } = await openConsole(t, viewport, { stored: { 'velmora.appearance.density': density } });
      await page.locator('[data-pillar="chat"] table').waitFor();
      await page.locator('.version-pill-update').waitFor();
      for (const [pillar, label] of [['chat', 'Chat'], ['node', 'Node'], ['network', 'Network'], ['settings', 'Settings']]) {
        await showPillar(page, label);
        await page.waitForFunction((pillar) => !document.querySelector(`[data-pillar="${pillar}"]`).inert, pillar);
        const fit = await page.evaluate((pillar) => {
          const view = document.querySelector(`[data-pillar="${pillar}"]`);
          view.scrollTop = view.scrollHeight;
          const pill = document.querySelector('.version-pill').getBoundingClientRect();
          const last = Math.max(...[...view.children].map((child) => child.getBoundingClientRect().bottom));
          return { last: Math.round(last), pillTop: Math.round(pill.top) };
        }, pillar);
        // Clear means a gap the eye sees, not edges that touch.
        assert.ok(fit.pillTop - fit.last >= 8, `${density} ${pillar}: content ends at ${fit.last}, the pill starts at ${fit.pillTop}`);
      }
      await close();
    }
  });

  test(`at ${size} the conversation list says "loading…" and offers no suggestion until it has loaded`, async (t) => {
    const { page, fake, release } = await openConsole(t, viewport, { history: false, hold: true });
    await fake.waitForCall('plugin:sql|select');
    const sidebar = page.locator('.chat-sidebar');
    await sidebar.getByText('loading…', { exact: true }).waitFor();
    assert.equal(await sidebar.getByText('no conversations yet').count(), 0);
    assert.equal(await page.locator('.chat-suggestion:visible').count(), 0);
    release();
    await sidebar.getByText('no conversations yet', { exact: true }).waitFor();
    assert.equal(await page.locator('.chat-suggestion:visible').count(), 4);
  });
}
