// Chromium pages of the console with a fake native side, for the browser tests.
//
//   const browser = await launchChromium();
//   const site = await serveFolder(WEB_DIST);             the built console on 127.0.0.1
//   const c = await consolePage(browser, { clock: { time: T0 }, clipboard: true });
//   c.fake.reply('plugin:app|version', '0.3.5');          script before or after loading
//   await c.page.goto(site.url('/'));
//   await c.fake.waitForCall('smoke_ready');
//   await c.setHidden(true);                               document.hidden + visibilitychange
//   await c.page.clock.runFor(5000);                       page.clock, when `clock` was given
//   await c.clipboardText();
//   const page = await buildPage('web/test/browser', outDir)  a test page of console pieces, built
//
// The page's message handler is installed before any script of the page runs
// and has the web view's shape: `postMessage(JSON.stringify({cmd, args}))`
// answering the JSON text {"ok": …} or {"err": …}. Each call crosses to Node
// through a Playwright binding and is answered by `fake` (fake-native.mjs);
// channel messages go back through `window.__velmoraIpc.push`, as the shell's do.
import { createRequire } from 'node:module';
import { createServer } from 'node:http';
import { readFileSync, existsSync, statSync } from 'node:fs';
import { join, extname, resolve, sep } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { FakeNative } from './fake-native.mjs';

export const ROOT = resolve(fileURLToPath(import.meta.url), '../../..');
export const requireWeb = createRequire(join(ROOT, 'web', 'package.json'));
const { chromium } = requireWeb('playwright-core');

// Chromium's headless shell: the same engine without the browser's own UI and
// services, at less than half the CPU of a page in the full browser.
export function launchChromium() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium-headless-shell',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
}

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };

/**
 * Builds the page in `folder` (relative to the repository; an index.html and
 * its script) with Vite into `outDir`, as the console is built; returns the
 * folder of the built site.
 */
export async function buildPage(folder, outDir) {
  const { build } = await import(pathToFileURL(requireWeb.resolve('vite')).href);
  const site = join(outDir, 'site');
  // The console's own configuration, so its build-time constants are defined
  // on test pages too.
  await build({
    configFile: join(ROOT, 'web', 'vite.config.ts'),
    root: join(ROOT, folder),
    cacheDir: join(outDir, '.vite'),
    logLevel: 'warn',
    build: { outDir: site, emptyOutDir: true, target: 'es2022' },
  });
  return site;
}

/** Serves a folder (a built console) over http on 127.0.0.1 at a free port. */
export async function serveFolder(folder) {
  const root = resolve(folder);
  const server = createServer((req, res) => {
    let path;
    try {
      path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    } catch {
      res.writeHead(400).end();
      return;
    }
    const file = resolve(join(root, path === '/' ? 'index.html' : path));
    if (!file.startsWith(root + sep) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, url: (path = '/') => base + path, close: () => new Promise((r) => server.close(r)) };
}

/** Runs in the page before its own scripts. */
function installNativeSide() {
  window.webkit = {
    messageHandlers: { velmora: { postMessage: (text) => window.__velmoraFakeNative(text) } },
  };
  // The window in the tray or minimised reads as a hidden document; tests flip it.
  let hidden = false;
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
  Object.defineProperty(document, 'visibilityState', {
    configurable: true,
    get: () => (hidden ? 'hidden' : 'visible'),
  });
  Object.defineProperty(window, '__velmoraSetHidden', {
    value: (value) => {
      hidden = value;
      document.dispatchEvent(new Event('visibilitychange'));
    },
  });
}

/**
 * Pauses the page's clock at `time` before the page loads. The installed clock
 * runs in real time until then, so on a busy machine it may already have
 * passed `time`; with nothing loaded no timer can be due, and the clock is set
 * back before pausing.
 */
export async function pauseClockAt(page, time) {
  for (let tries = 0; ; tries++) {
    try {
      return await page.clock.pauseAt(time);
    } catch (e) {
      if (tries > 5 || !/to the past/.test(String(e))) throw e;
      await page.clock.setSystemTime(time - 1000);
    }
  }
}

/**
 * A new page (in a context of its own) whose native side is a FakeNative.
 * Options: `clock` (page.clock.install options, installed before loading),
 * `clipboard` (grants clipboard reading and writing), `viewport`.
 */
export async function consolePage(browser, { clock, clipboard = false, viewport = { width: 1280, height: 800 } } = {}) {
  const context = await browser.newContext({ viewport });
  if (clipboard) await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));

  const fake = new FakeNative((id, delivery) =>
    page.evaluate(([id, delivery]) => window.__velmoraIpc.push(id, delivery), [id, delivery]),
  );
  await page.exposeBinding('__velmoraFakeNative', async (_source, text) => {
    const { cmd, args } = JSON.parse(text);
    return JSON.stringify(await fake.invoke(cmd, args ?? {}));
  });
  await page.addInitScript(installNativeSide);
  if (clock) await page.clock.install(clock === true ? {} : clock);

  return {
    page,
    fake,
    /** Uncaught errors of the page, as texts. */
    errors,
    setHidden: (value) => page.evaluate((value) => window.__velmoraSetHidden(value), value),
    clipboardText: () => page.evaluate(() => navigator.clipboard.readText()),
    close: () => context.close(),
  };
}

/**
 * Presses Tab `times` times (Shift+Tab with `back`) and names each stop of
 * the focus as a user would read it: `inside` the page's modal dialog or
 * `outside` it on the page (every stop, without a modal dialog). Going round,
 * the focus leaves the page for the browser's own controls (the body here):
 * not a stop.
 */
export async function tabStops(page, times, { back = false } = {}) {
  const stops = { inside: [], outside: [] };
  for (let i = 0; i < times; i += 1) {
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
    const stop = await page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return null;
      const name = `${el.tagName.toLowerCase()} ${el.getAttribute('aria-label') || el.getAttribute('placeholder') || el.textContent.trim().slice(0, 40)}`;
      return [document.querySelector('dialog:modal')?.contains(el) ? 'inside' : 'outside', name];
    });
    if (stop) stops[stop[0]].push(stop[1]);
  }
  return stops;
}
