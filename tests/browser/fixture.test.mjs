// The Chromium fixture itself, on a page of the console's shared pieces: a
// scripted reply, a chat stream delivered out of order, the page's clock, a
// hidden document, the clipboard and the SQL facility over SQLite.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildPage, consolePage, launchChromium, pauseClockAt, serveFolder } from '../support/console-fixture.mjs';
import { fakeSql } from '../support/fake-sql.mjs';

const T0 = Date.UTC(2025, 0, 1);
const POLL_MS = 5000;
const ADDRESS = '0x8ba1f109551bD432803012645Ac136ddd64DBA72';

let browser, site, dist;

before(async () => {
  dist = mkdtempSync(join(tmpdir(), 'velmora-harness-'));
  site = await serveFolder(await buildPage('web/test/browser', dist));
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await site?.close();
  rmSync(dist, { recursive: true, force: true });
});

test('the fixture answers, streams, and drives the clock, visibility and clipboard', async (t) => {
  const c = await consolePage(browser, { clock: { time: T0 }, clipboard: true });
  t.after(() => c.close());
  const { page, fake } = c;
  fake.reply('plugin:app|version', '9.9.9');
  fake.on('harness_poll', ({ at }) => at);
  fake.on('gateway_chat_stream', async (_args, call) => {
    const channel = call.channel();
    await channel.deliver(2, { event: 'delta', content: 'world' });
    await channel.deliver(0, { event: 'delta', content: 'hello' });
    await channel.end(3);
    await channel.deliver(1, { event: 'delta', content: ' ' });
    return null;
  });
  // Paused before loading, the page's timers run only as the test moves the clock.
  await pauseClockAt(page, T0 + 1000);
  await page.goto(site.url('/'));
  await page.clock.runFor(200);
  const polledAt = (at) => page.getByText(`polled at ${at}`, { exact: true }).waitFor();

  // A reply.
  await page.getByText('version 9.9.9', { exact: true }).waitFor();

  // The clock and the hidden document: a visible tick fetches, a hidden one
  // does not, turning visible fetches at once, and the next tick comes on time.
  const first = (await fake.waitForCall('harness_poll')).at;
  await polledAt(first);
  await page.clock.runFor(POLL_MS);
  await polledAt(first + POLL_MS);
  await c.setHidden(true);
  assert.equal(await page.evaluate(() => document.visibilityState), 'hidden');
  await page.clock.runFor(POLL_MS);
  const shown = await page.evaluate(() => Date.now());
  await c.setHidden(false);
  await polledAt(shown);
  await page.clock.runFor(POLL_MS);
  await polledAt(first + 3 * POLL_MS);
  assert.deepEqual(
    fake.callsOf('harness_poll').map((args) => args.at),
    [first, first + POLL_MS, shown, first + 3 * POLL_MS],
  );

  // A channel: messages 2, 0, the end marker, then 1 reach the page in order.
  await page.getByRole('button', { name: 'stream' }).click();
  await page.getByTestId('stream').getByText('hello world ■', { exact: true }).waitFor();
  assert.match(fake.callsOf('gateway_chat_stream')[0].channel, /^__CHANNEL__:\d+$/);

  // The clipboard, and the copy button's check mark for its 1,400 ms.
  const copy = page.getByRole('button', { name: 'Copy address' });
  await copy.click();
  assert.equal(await c.clipboardText(), ADDRESS);
  await copy.locator('svg[data-icon="check"]').waitFor();
  await page.clock.runFor(1400);
  await copy.locator('svg[data-icon="copy"]').waitFor();

  assert.deepEqual(c.errors, []);
});

test('the fixture keeps the page\'s database in SQLite, where the test reads its rows', async (t) => {
  const c = await consolePage(browser, { clock: { time: T0 } });
  t.after(() => c.close());
  const sql = fakeSql(c.fake);
  t.after(() => sql.close());
  c.fake.reply('plugin:app|version', '9.9.9');
  c.fake.on('harness_poll', ({ at }) => at);
  await pauseClockAt(c.page, T0 + 1000);
  await c.page.goto(site.url('/'));
  await c.page.getByRole('button', { name: 'save' }).click();
  await c.page.getByTestId('saved').getByText('hello world', { exact: true }).waitFor();

  const db = sql.database('sqlite:velmora-desktop.db');
  assert.deepEqual(db.prepare('SELECT title, model, created_at, user_id FROM chat_conversations').all(), [
    { title: 'New chat', model: 'llama3.2', created_at: T0 + 1000, user_id: 'local' },
  ]);
  assert.deepEqual(db.prepare('SELECT id, role, content FROM chat_messages').all(), [
    { id: 'answer', role: 'assistant', content: 'hello world' },
  ]);
  assert.deepEqual(c.fake.callsOf('plugin:sql|load'), [{ db: 'sqlite:velmora-desktop.db' }]);
  assert.deepEqual(c.errors, []);
});
