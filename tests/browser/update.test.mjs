// The update banner and the version pill in the built console, in Chromium
// with a fake native side and the page's clock paused: the checks run only as
// the test moves the clock.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ROOT, consolePage, launchChromium, pauseClockAt, serveFolder } from '../support/console-fixture.mjs';
import { chainInfo } from '../support/console-records.mjs';

const dist = process.env.VELMORA_WEB_DIST ?? join(ROOT, 'build', 'web-dist');
const screenshots = process.env.VELMORA_SCREENSHOTS ?? join(tmpdir(), 'velmora-screenshots');
const T0 = Date.UTC(2026, 0, 5, 9);
const SIX_HOURS = 21_600_000;
let site, browser;

before(async () => {
  [site, browser] = await Promise.all([serveFolder(dist), launchChromium()]);
});

after(async () => {
  await browser?.close();
  await site?.close();
});

const offer = (version, rid = 3) => ({ rid, currentVersion: '0.3.5', version, date: null, body: null, rawJson: { version } });

/** The console on a paused clock, its start-up calls answered; `stored` goes into local storage first. */
async function openConsole(t, { check = offer('0.3.6'), stored = {} } = {}) {
  const c = await consolePage(browser, { clock: { time: T0 } });
  t.after(() => c.close());
  c.fake
    .reply('plugin:app|version', '0.3.5')
    .reply('smoke_ready', 1)
    .reply('capture_install_global_hotkey', { ok: true })
    .reply('chain_info', chainInfo())
    .reply('plugin:updater|check', check);
  await c.page.addInitScript((entries) => {
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
  }, stored);
  await pauseClockAt(c.page, T0 + 1000);
  await c.page.goto(site.url('/'));
  await mounted(c.page);
  return c;
}

/** Lets the page's effects run (they wait for an animation frame) so that its timers are set. */
async function mounted(page) {
  await page.locator('.version-pill').waitFor();
  await page.clock.runFor(100);
  await page.getByText('desktop · v0.3.5').waitFor();
}

const banner = (page) => page.getByRole('region', { name: 'Update' });
const pillUpdate = (page, version) => page.getByRole('button', { name: `Update to v${version}` });
const checkButton = (page) => page.getByTitle('Check for updates');

test('the first check comes 3 s after start; a skipped version keeps the banner away across reloads, not the pill', async (t) => {
  const { page, fake, errors } = await openConsole(t);
  // The timer was set within the first 100 ms.
  await page.clock.runFor(2800);
  assert.equal(fake.callsOf('plugin:updater|check').length, 0);
  await page.clock.runFor(100);
  await banner(page).getByText('update available · v0.3.6').waitFor();
  assert.equal(fake.callsOf('plugin:updater|check').length, 1);
  assert.equal(await checkButton(page).isDisabled(), true, 'no check by hand while an update is offered');

  await banner(page).getByRole('button', { name: 'skip this version' }).click();
  await banner(page).waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => localStorage.getItem('velmora.update.skip')), '0.3.6');

  await page.reload();
  await mounted(page);
  await page.clock.runFor(3000);
  await pillUpdate(page, '0.3.6').waitFor();
  assert.equal(await pillUpdate(page, '0.3.6').getAttribute('title'), 'Download and install v0.3.6');
  assert.equal(await banner(page).count(), 0);

  fake.reply('plugin:updater|check', offer('0.3.7', 4));
  await page.reload();
  await mounted(page);
  await page.clock.runFor(3000);
  await banner(page).getByText('update available · v0.3.7').waitFor();
  assert.deepEqual(errors, []);
});

test('"later" holds through a six-hour check that finds the same version', async (t) => {
  const { page, fake } = await openConsole(t);
  await page.clock.runFor(3000);
  await banner(page).getByRole('button', { name: 'later' }).click();
  await banner(page).waitFor({ state: 'detached' });
  fake.reply('plugin:updater|check', offer('0.3.6', 9));
  // One jump: timers due in between fire once, as after a long sleep.
  await page.clock.fastForward(SIX_HOURS);
  await fake.waitForCall('plugin:updater|check', 2);
  // Installing from the pill takes the new finding: it has been taken in.
  const install = fake.hold('plugin:updater|download_and_install');
  await pillUpdate(page, '0.3.6').click();
  assert.equal((await install.next()).args.rid, 9);
  assert.equal(await banner(page).count(), 0);
});

test('a failed install shows why and leaves both install buttons usable', async (t) => {
  const { page, fake, errors } = await openConsole(t);
  const install = fake.hold('plugin:updater|download_and_install');
  await page.clock.runFor(3000);
  await banner(page).getByRole('button', { name: 'update' }).click();
  const held = await install.next();
  await banner(page).getByText('downloading…').waitFor();
  await page.getByText('Updating…').waitFor();
  assert.equal(await checkButton(page).isDisabled(), true);
  held.reject('the package signature does not verify');

  await banner(page).getByText('update failed · the package signature does not verify').waitFor();
  const color = await banner(page).getByText('update failed ·').evaluate((e) => getComputedStyle(e).color);
  assert.equal(color, 'rgb(255, 138, 61)');
  assert.equal(await pillUpdate(page, '0.3.6').getAttribute('title'), 'the package signature does not verify');
  assert.equal(await checkButton(page).isDisabled(), true);
  assert.equal(fake.callsOf('plugin:process|restart').length, 0);

  fake.reply('plugin:process|restart', null);
  await pillUpdate(page, '0.3.6').click();
  (await install.next()).resolve(null);
  await fake.waitForCall('plugin:process|restart');
  assert.deepEqual(fake.callsOf('plugin:updater|download_and_install').map((a) => a.rid), [3, 3]);
  assert.deepEqual(errors, []);
});

test('a screenshot with the update offered and a failed install', async (t) => {
  const { page, fake } = await openConsole(t);
  fake.reject('plugin:updater|download_and_install', { message: 'the update package could not be downloaded: timeout' });
  await page.clock.runFor(3000);
  await banner(page).getByRole('button', { name: 'update' }).click();
  await banner(page).getByText(/^update failed/).waitFor();
  await page.evaluate(() => document.fonts.ready);
  mkdirSync(screenshots, { recursive: true });
  await page.screenshot({ path: join(screenshots, 'update-failed.png') });
  const pill = await page.locator('.version-pill').boundingBox();
  const viewport = page.viewportSize();
  assert.ok(pill.width <= 280, `pill ${pill.width} px wide`);
  assert.ok(Math.abs(viewport.width - (pill.x + pill.width) - 12) <= 1 && Math.abs(viewport.height - (pill.y + pill.height) - 12) <= 1,
    JSON.stringify(pill));
});
