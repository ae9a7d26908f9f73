// The built console in Chromium, with a fake native side speaking the web
// view's message protocol.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { createServer } from 'node:http';
import { readFileSync, existsSync } from 'node:fs';
import { join, extname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(fileURLToPath(import.meta.url), '../../..');
const requireWeb = createRequire(join(root, 'web', 'package.json'));
const { chromium } = requireWeb('playwright-core');
const dist = process.env.VELMORA_WEB_DIST ?? join(root, 'build', 'web-dist');

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };
let server, base, browser;

before(async () => {
  server = createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    const file = join(dist, path === '/' ? 'index.html' : path);
    if (!file.startsWith(dist) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${server.address().port}`;
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
  server?.close();
});

/** Installs the fake native side: records every call, answers from `replies`. */
async function openConsole(path = '/', replies = {}) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript((replies) => {
    window.__calls = [];
    window.webkit = {
      messageHandlers: {
        velmora: {
          postMessage: async (text) => {
            const { cmd, args } = JSON.parse(text);
            window.__calls.push({ cmd, args });
            const answer = cmd in replies ? replies[cmd] : { err: `Command ${cmd} not found` };
            return JSON.stringify(answer);
          },
        },
      },
    };
  }, replies);
  await page.goto(base + path);
  return { page, errors };
}

test('the console shows its name and version and reports ready once', async () => {
  const { page, errors } = await openConsole('/', { 'plugin:app|version': { ok: '0.3.5' }, smoke_ready: { ok: 1 } });
  await page.getByText('v0.3.5').waitFor();
  assert.equal(await page.title(), 'Velmora Desktop');
  assert.equal(await page.locator('html').getAttribute('lang'), 'en');
  const calls = await page.evaluate(() => window.__calls.map((c) => c.cmd).sort());
  assert.deepEqual(calls, ['capture_install_global_hotkey', 'plugin:app|version', 'smoke_ready']);
  const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(background, 'rgb(6, 5, 10)');
  await page.evaluate(() => document.fonts.ready);
  const fonts = await page.evaluate(() => [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family} ${f.weight}`));
  assert.ok(fonts.some((f) => f.includes('Martian Mono') && f.endsWith('700')), fonts.join());
  await page.screenshot({ path: join(process.env.HOME ?? '/tmp', 'console.png') });
  assert.deepEqual(errors, []);
  await page.close();
});

test('a refused version leaves v0.1.0 and the console still comes up', async () => {
  const { page, errors } = await openConsole('/', {
    'plugin:app|version': { err: 'Command plugin:app|version not allowed by ACL' },
    smoke_ready: { err: 'boom' },
  });
  await page.getByText('Velmora Desktop').waitFor();
  await page.waitForFunction(() => window.__calls.length >= 3);
  assert.equal(await page.getByTestId('version').textContent(), 'v0.1.0');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the capture window shows neither the console nor reports ready', async () => {
  const { page } = await openConsole('/?window=capture', { smoke_ready: { ok: 1 } });
  await page.waitForSelector('.capture', { state: 'attached' });
  await page.waitForTimeout(200);
  assert.deepEqual(await page.evaluate(() => window.__calls), []);
  assert.equal(await page.getByText('Velmora Desktop').count(), 0);
  await page.close();
});
