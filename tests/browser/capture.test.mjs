// The quick-capture view of the built console (`?window=capture`) in Chromium
// at the capture window's size, with a fake native side and the page's clock
// paused: the blur grace runs only as the test moves the clock.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ROOT, consolePage, launchChromium, pauseClockAt, serveFolder } from '../support/console-fixture.mjs';
import { commandError } from '../support/console-records.mjs';

const dist = process.env.VELMORA_WEB_DIST ?? join(ROOT, 'build', 'web-dist');
const screenshots = process.env.VELMORA_SCREENSHOTS ?? join(tmpdir(), 'velmora-screenshots');
const T0 = Date.UTC(2026, 0, 5, 9);
const IDLE = 'type a prompt — the answer streams here';
let site, browser;

before(async () => {
  [site, browser] = await Promise.all([serveFolder(dist), launchChromium()]);
});

after(async () => {
  await browser?.close();
  await site?.close();
});

/** The capture page at the window's size; effects and the grace timer have run once `settle` is true. */
async function openCapture(t, { settle = true } = {}) {
  const c = await consolePage(browser, { clock: { time: T0 }, clipboard: true, viewport: { width: 560, height: 420 } });
  t.after(() => c.close());
  c.fake.reply('capture_close', { ok: true });
  await pauseClockAt(c.page, T0 + 1000);
  await c.page.goto(site.url('/?window=capture'));
  await c.page.locator('.capture').waitFor();
  // Effects wait for an animation frame; the grace is over after 400 ms.
  if (settle) await c.page.clock.runFor(500);
  return c;
}

const field = (page) => page.getByLabel('Quick capture prompt');
const status = (page) => page.locator('.capture-status');
const body = (page) => page.locator('.capture-body');
const focusedLabel = (page) => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? null);

async function ask(page, text) {
  await field(page).fill(text);
  await field(page).press('Enter');
}

test('refusals are cut at 180 characters and a missing session asks for the main window', async (t) => {
  const { page, fake, errors } = await openCapture(t);
  assert.equal(await focusedLabel(page), 'Quick capture prompt');
  const rows = [
    ['x'.repeat(200), `${'x'.repeat(180)}…`, false],
    ['y'.repeat(180), 'y'.repeat(180), false],
    [commandError('unauthorized', 'no stored gateway session'), 'no stored gateway session', true],
    [commandError('quota_exceeded', 'quota exhausted: 0 jobs left today'), 'quota exhausted: 0 jobs left today', false],
  ];
  for (const [rejection, shown, signIn] of rows) {
    fake.reject('gateway_chat_stream', rejection);
    await ask(page, 'hello');
    await status(page).waitFor();
    assert.equal(await status(page).textContent(), shown);
    assert.equal(await page.getByText('Sign in from the main window.').count(), signIn ? 1 : 0, shown);
    // The next question starts from a clean answer area.
    await page.evaluate(() => window.__velmoraSetHidden(false));
    await body(page).getByText(IDLE).waitFor();
  }
  assert.deepEqual([...new Set(fake.calls.map((c) => c.cmd))], ['gateway_chat_stream']);
  assert.deepEqual(errors, []);
});

test('a stream from before the window was shown again never writes', async (t) => {
  const { page, fake, setHidden, errors } = await openCapture(t);
  const held = fake.hold('gateway_chat_stream');
  await ask(page, 'first');
  const first = await held.next();
  await first.channel().send({ event: 'delta', content: 'old answer' });
  await page.getByText('old answer').waitFor();
  assert.equal(await field(page).isDisabled(), true);

  await setHidden(true);
  await setHidden(false);
  await body(page).getByText(IDLE).waitFor();
  await ask(page, 'second');
  const second = await held.next();
  await first.channel().send({ event: 'delta', content: ' still streaming' });
  first.reject('gateway stream failed');
  await second.channel().send({ event: 'delta', content: 'new answer' });
  second.resolve(null);
  await page.getByRole('button', { name: 'copy & close' }).waitFor();
  assert.equal(await page.locator('.capture-answer').textContent(), 'new answer');
  assert.equal(await status(page).count(), 0);
  assert.deepEqual(errors, []);
});

test('Escape while typing closes and keeps the text; "copy & close" copies the answer', async (t) => {
  const { page, fake, clipboardText } = await openCapture(t);
  await field(page).pressSequentially('half a thought');
  await page.keyboard.press('Escape');
  await fake.waitForCall('capture_close');
  assert.equal(await field(page).inputValue(), 'half a thought');

  await field(page).press('Shift+Enter');
  await field(page).pressSequentially('second line');
  assert.equal(fake.callsOf('gateway_chat_stream').length, 0);
  fake.on('gateway_chat_stream', async (_args, call) => {
    const channel = call.channel();
    await channel.send({ event: 'delta', content: 'Velmora is **a network**.' });
    await channel.end();
    return null;
  });
  await field(page).press('Enter');
  await page.getByRole('button', { name: 'copy & close' }).click();
  await fake.waitForCall('capture_close', 2);
  assert.equal(await clipboardText(), 'Velmora is **a network**.');
  assert.equal(await page.locator('.capture-answer strong').count(), 0);
  const sent = JSON.parse(fake.callsOf('gateway_chat_stream')[0].bodyJson);
  assert.equal(sent.messages[0].content, 'half a thought\nsecond line');
  await page.getByRole('button', { name: 'Close quick capture' }).click();
  await fake.waitForCall('capture_close', 3);
});

test('losing the focus closes the window, except within 400 ms of its creation', async (t) => {
  const { page, fake } = await openCapture(t, { settle: false });
  const other = await page.context().newPage();
  t.after(() => other.close());
  await page.clock.runFor(100);
  await other.bringToFront();
  await page.bringToFront();
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  await page.clock.runFor(250);
  assert.equal(fake.callsOf('capture_close').length, 0);
  await page.clock.runFor(100);
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  await fake.waitForCall('capture_close');
});

test('a screenshot of an answer and of a refusal', async (t) => {
  const { page, fake } = await openCapture(t);
  mkdirSync(screenshots, { recursive: true });
  fake.on('gateway_chat_stream', async (_args, call) => {
    const channel = call.channel();
    await channel.send({ event: 'delta', content: 'A decentralised network of inference nodes.\n\nEach job is paid in VELM.' });
    await channel.end();
    return null;
  });
  await ask(page, 'what is velmora, in two lines?');
  await page.getByRole('button', { name: 'copy & close' }).waitFor();
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(screenshots, 'capture-answer.png') });

  fake.reject('gateway_chat_stream', commandError('unauthorized', 'no stored gateway session — sign in first'));
  await ask(page, 'and again?');
  await page.getByText('Sign in from the main window.').waitFor();
  await page.screenshot({ path: join(screenshots, 'capture-refused.png') });
});
