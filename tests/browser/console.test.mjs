// The built console in Chromium, with a fake native side speaking the web
// view's message protocol (tests/support/console-fixture.mjs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { ROOT, consolePage, launchChromium, serveFolder } from '../support/console-fixture.mjs';

const dist = process.env.VELMORA_WEB_DIST ?? join(ROOT, 'build', 'web-dist');
let site, browser;

before(async () => {
  site = await serveFolder(dist);
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await site?.close();
});

/** A console page whose native side answers from `script(fake)`. */
async function openConsole(t, path, script) {
  const c = await consolePage(browser);
  t.after(() => c.close());
  script(c.fake);
  await c.page.goto(site.url(path));
  return c;
}

test('the console shows its name and version and reports ready once', async (t) => {
  const { page, fake, errors } = await openConsole(t, '/', (fake) =>
    fake.reply('plugin:app|version', '0.3.5').reply('smoke_ready', 1),
  );
  await page.getByText('v0.3.5').waitFor();
  assert.equal(await page.title(), 'Velmora Desktop');
  assert.equal(await page.locator('html').getAttribute('lang'), 'en');
  await fake.waitForCall('capture_install_global_hotkey');
  assert.deepEqual(fake.calls.map((c) => c.cmd).sort(), [
    'capture_install_global_hotkey',
    'plugin:app|version',
    'smoke_ready',
  ]);
  const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(background, 'rgb(6, 5, 10)');
  await page.evaluate(() => document.fonts.ready);
  const fonts = await page.evaluate(() => [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family} ${f.weight}`));
  assert.ok(fonts.some((f) => f.includes('Martian Mono') && f.endsWith('700')), fonts.join());
  await page.screenshot({ path: join(process.env.HOME ?? '/tmp', 'console.png') });
  assert.deepEqual(errors, []);
});

test('a refused version leaves v0.1.0 and the console still comes up', async (t) => {
  const { page, fake, errors } = await openConsole(t, '/', (fake) =>
    fake.reject('plugin:app|version', 'Command plugin:app|version not allowed by ACL').reject('smoke_ready', 'boom'),
  );
  await page.getByText('Velmora Desktop').waitFor();
  await fake.waitForCall('plugin:app|version');
  await fake.waitForCall('smoke_ready');
  assert.equal(await page.getByTestId('version').textContent(), 'v0.1.0');
  assert.deepEqual(errors, []);
});

test('the capture window shows neither the console nor reports ready', async (t) => {
  const { page, fake } = await openConsole(t, '/?window=capture', (fake) => fake.reply('smoke_ready', 1));
  await page.waitForSelector('.capture', { state: 'attached' });
  await page.waitForTimeout(200);
  assert.deepEqual(fake.calls, []);
  assert.equal(await page.getByText('Velmora Desktop').count(), 0);
});
