// The built console in Chromium, with a fake native side speaking the web
// view's message protocol (tests/support/console-fixture.mjs); and the same
// frame on a test page whose chat and node pillars are test views
// (web/test/browser/frame/). Last, what holds the whole page while it runs:
// a key operation started in one view, which the other views' key actions
// wait for, and a modal dialog, under which the pillar keys do nothing
// wherever the focus is.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ROOT, buildPage, consolePage, launchChromium, pauseClockAt, serveFolder } from '../support/console-fixture.mjs';
import { WALLET, chainInfo, commandError, sessionStatusResponse } from '../support/console-records.mjs';
import { NODE_OPENING_CALLS } from '../support/node-native.mjs';

const dist = process.env.VELMORA_WEB_DIST ?? join(ROOT, 'build', 'web-dist');
const screenshots = process.env.VELMORA_SCREENSHOTS ?? join(tmpdir(), 'velmora-screenshots');
const PILLARS = [
  ['chat', 'Chat'],
  ['node', 'Node'],
  ['network', 'Network'],
  ['settings', 'Settings'],
];
const MAINNET = chainInfo({ chainId: 42161, chainName: 'Arbitrum One', isMainnet: true, rpcUrl: 'https://arb1.example/rpc' });
let site, frameSite, frameDir, browser;

before(async () => {
  mkdirSync(screenshots, { recursive: true });
  frameDir = mkdtempSync(join(tmpdir(), 'velmora-frame-'));
  [site, frameSite, browser] = await Promise.all([
    serveFolder(dist),
    buildPage('web/test/browser/frame', frameDir).then(serveFolder),
    launchChromium(),
  ]);
});

after(async () => {
  await browser?.close();
  await site?.close();
  await frameSite?.close();
  if (frameDir) rmSync(frameDir, { recursive: true, force: true });
});

/** The start-up calls answered as a working program answers them. */
const working = (fake) =>
  fake
    .reply('plugin:app|version', '0.3.5')
    .reply('smoke_ready', 1)
    .reply('capture_install_global_hotkey', { ok: true })
    .reply('chain_info', chainInfo());

/**
 * A console page whose native side answers from `script(fake)`; `stored`
 * is put in local storage before the page's scripts run.
 */
async function openConsole(t, path, script = working, { stored = {}, on = site, beforeLoad, ...options } = {}) {
  const c = await consolePage(browser, options);
  t.after(() => c.close());
  script(c.fake);
  if (Object.keys(stored).length) await c.page.addInitScript((entries) => {
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
  }, stored);
  await beforeLoad?.(c.page);
  await c.page.goto(on.url(path));
  return c;
}

/**
 * Resolves once the capture view's mount effects have run (its composer takes
 * the focus there), and a round trip after them: any call the page's start-up
 * makes has reached the fake by then.
 */
async function captureMounted(page) {
  await page.waitForFunction(() => document.activeElement?.matches('.capture textarea'));
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve))));
}

const pillarButton = (page, label) => page.getByRole('navigation', { name: 'Velmora pillars' }).getByRole('button', { name: new RegExp(`^${label}`) });

/** Which pillar is shown, which button says so and has the focus, and which views are inert. */
const frameState = (page) =>
  page.evaluate(() => ({
    current: document.querySelector('[aria-current="page"] .nav-pillar-label')?.textContent,
    focused: ((e) => {
      if (!e || e === document.body) return null;
      return e.querySelector('.nav-pillar-label')?.textContent ?? e.getAttribute('aria-label');
    })(document.activeElement),
    inert: [...document.querySelectorAll('[data-pillar]')].filter((v) => v.inert).map((v) => v.dataset.pillar),
    visible: [...document.querySelectorAll('[data-pillar]')]
      .filter((v) => getComputedStyle(v).visibility === 'visible')
      .map((v) => v.dataset.pillar),
  }));

/** The marker's place against the active button's. */
const markerFit = (page) =>
  page.evaluate(() => {
    const marker = document.querySelector('[data-testid="pillar-marker"]');
    const button = document.querySelector('[aria-current="page"]');
    return {
      marker: [marker.style.top, marker.style.height, marker.style.opacity],
      button: [`${button.offsetTop + 6}px`, `${button.offsetHeight - 12}px`, '1'],
    };
  });

test('the console shows its frame and version and reports ready once', async (t) => {
  const { page, fake, errors } = await openConsole(t, '/');
  await page.getByTestId('version').and(page.getByText('v0.3.5', { exact: true })).waitFor();
  assert.equal(await page.title(), 'Velmora Desktop');
  assert.equal(await page.locator('html').getAttribute('lang'), 'en');
  await fake.waitForCall('capture_install_global_hotkey');
  await page.getByTestId('chain-badge').waitFor();
  await fake.waitForCall('ollama_preflight');
  await Promise.all(['account_status', 'node_config_get'].map((cmd) => fake.waitForCall(cmd)));
  await fake.waitForCall('wallet_status');
  await fake.waitForCall('plugin:app|version', 2);
  // The frame's own calls, the network pillar's overview polls, the chat
  // pillar's chat database, the node pillar's opening with
  // nothing scripted for it, and the Settings pillar's reads (account, wallet
  // without a balance, the withdrawal card's chain data, node settings,
  // version); the update prompt's first check may come 3 s after start, on a
  // slow run. The node opening's `wallet_status` is the page's one wallet
  // store read, shared with the chat gate and the Settings wallet card.
  const startCalls = fake.calls.map((c) => c.cmd).filter((cmd) => cmd !== 'plugin:updater|check');
  assert.deepEqual(startCalls.sort(), [
    ...['capture_install_global_hotkey', 'chain_info', 'plugin:app|version', 'smoke_ready'],
    ...['gateway_get_network_economics', 'gateway_get_status'],
    ...['plugin:sql|load'],
    ...NODE_OPENING_CALLS,
    ...['account_status', 'chain_info', 'chain_withdrawable_at', 'gateway_get_session_status'],
    ...['chain_token_balance', 'node_config_get', 'plugin:app|version'],
  ].sort());
  const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(background, 'rgb(6, 5, 10)');
  await page.evaluate(() => document.fonts.ready);
  const fonts = await page.evaluate(() => [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family} ${f.weight}`));
  assert.ok(fonts.some((f) => f.includes('Martian Mono') && f.endsWith('700')), fonts.join());
  assert.deepEqual(await frameState(page), {
    current: 'Chat', focused: null, inert: ['node', 'network', 'settings'], visible: ['chat'],
  });
  const marker = await markerFit(page);
  assert.deepEqual(marker.marker, marker.button);
  assert.deepEqual(errors, []);
});

test('a screenshot with each pillar active', async (t) => {
  const { page, errors } = await openConsole(t, '/', (fake) => working(fake).reply('chain_info', MAINNET));
  await page.getByTestId('chain-badge').waitFor();
  await page.evaluate(() => document.fonts.ready);
  for (const [id, label] of PILLARS) {
    await pillarButton(page, label).click();
    await page.mouse.move(900, 500);
    // The marker has finished its move.
    await page.waitForFunction(() => {
      const marker = document.querySelector('[data-testid="pillar-marker"]');
      const button = document.querySelector('[aria-current="page"]');
      return getComputedStyle(marker).top === `${button.offsetTop + 6}px`;
    });
    assert.deepEqual((await frameState(page)).visible, [id]);
    await page.screenshot({ path: join(screenshots, `console-${id}.png`) });
  }
  assert.deepEqual(errors, []);
});

test('number keys switch pillars only when nothing else takes the key', async (t) => {
  const { page, errors } = await openConsole(t, '/', working, { on: frameSite });
  const field = page.getByLabel('text field');
  await page.getByTestId('typed').waitFor({ state: 'attached' });

  // Each row: where the focus is, the key pressed, and what the frame shows then.
  const focusOn = {
    'the page': () => page.evaluate(() => document.activeElement?.blur()),
    'a text field': () => field.focus(),
    'a control that handles 2': () => page.getByLabel('handles 2').focus(),
    'a checkbox': () => page.getByLabel('checkbox').focus(),
    'the chat button': () => pillarButton(page, 'Chat').focus(),
  };
  const rows = [
    ['a text field', '2', { current: 'Chat', focused: 'text field' }],
    ['the page', 'Control+2', { current: 'Chat', focused: null }],
    ['the page', 'Alt+2', { current: 'Chat', focused: null }],
    ['the page', 'Shift+Digit1', { current: 'Chat', focused: null }],
    ['the page', '5', { current: 'Chat', focused: null }],
    ['a control that handles 2', '2', { current: 'Chat', focused: 'handles 2' }],
    ['a checkbox', '4', { current: 'Settings', focused: 'Settings' }],
    ['the page', '2', { current: 'Node', focused: 'Node' }],
    ['the chat button', '3', { current: 'Network', focused: 'Network' }],
  ];
  for (const [where, key, expected] of rows) {
    await pillarButton(page, 'Chat').click();
    await focusOn[where]();
    await page.keyboard.press(key);
    const { current, focused } = await frameState(page);
    assert.deepEqual({ current, focused }, expected, `${key} on ${where}`);
  }
  assert.equal(await page.getByTestId('typed').textContent(), '2');
  const { inert, visible } = await frameState(page);
  assert.deepEqual({ inert, visible }, { inert: ['chat', 'node', 'settings'], visible: ['network'] });
  assert.deepEqual(errors, []);
});

test('a pillar\'s interval keeps ticking while another pillar is shown', async (t) => {
  const T0 = Date.UTC(2025, 0, 1);
  const { page, errors } = await openConsole(t, '/', working, {
    on: frameSite,
    clock: { time: T0 },
    // Paused before loading, the page's timers run only as the test moves the clock.
    beforeLoad: (page) => pauseClockAt(page, T0 + 1000),
  });
  await page.getByTestId('ticker').waitFor({ state: 'attached' });
  await page.clock.runFor(100);
  await pillarButton(page, 'Network').click();
  await page.clock.runFor(5000);
  await pillarButton(page, 'Node').click();
  assert.equal(await page.getByTestId('ticker').textContent(), 'ticks 5 mounts 1');
  await pillarButton(page, 'Settings').click();
  await page.clock.runFor(3000);
  await page.keyboard.press('2');
  assert.equal(await page.getByTestId('ticker').textContent(), 'ticks 8 mounts 1');
  assert.deepEqual(errors, []);
});

test('a refused or blank version leaves v0.1.0 and the console still comes up', async (t) => {
  for (const [name, script] of [
    ['refused', (fake) => fake.reject('plugin:app|version', 'Command plugin:app|version not allowed by ACL')],
    ['blank', (fake) => fake.reply('plugin:app|version', '  ')],
  ]) {
    const { page, fake, errors } = await openConsole(t, '/', (fake) => script(fake.reject('smoke_ready', 'boom')));
    await page.getByRole('navigation', { name: 'Velmora pillars' }).waitFor();
    await fake.waitForCall('plugin:app|version');
    await fake.waitForCall('smoke_ready');
    await fake.waitForCall('chain_info');
    assert.equal(await page.getByTestId('version').textContent(), 'v0.1.0', name);
    assert.deepEqual(errors, [], name);
  }
});

test('the chain badge: hidden after a refusal, ember and pulsing on 42161', async (t) => {
  const refused = await openConsole(t, '/', (fake) =>
    working(fake).reject('chain_info', commandError('internal_error', 'no wallet key in the credential store')),
  );
  await refused.fake.waitForCall('chain_info');
  await refused.page.getByTestId('version').and(refused.page.getByText('v0.3.5', { exact: true })).waitFor();
  assert.equal(await refused.page.getByTestId('chain-badge').count(), 0);

  const { page } = await openConsole(t, '/', (fake) => working(fake).reply('chain_info', MAINNET));
  const badge = page.getByTestId('chain-badge');
  await badge.waitFor();
  assert.equal(await badge.textContent(), 'Arbitrum One#42161');
  assert.equal(await badge.getAttribute('title'), 'RPC https://arb1.example/rpc');
  const look = await badge.evaluate((b) => {
    const style = (selector) => getComputedStyle(b.querySelector(selector));
    return { dot: style('.chain-dot').backgroundColor, pulse: style('.chain-dot').animationName, name: style('.chain-name').color };
  });
  assert.deepEqual(look, { dot: 'rgb(255, 138, 61)', pulse: 'vc-pulse', name: 'rgb(255, 138, 61)' });
});

test('the stored appearance reaches the page; the capture window ignores it', async (t) => {
  const caret = (page) =>
    page.evaluate(() => {
      const span = document.body.appendChild(document.createElement('span'));
      span.className = 'vc-caret';
      return getComputedStyle(span).animationName;
    });
  const rows = [
    ['a fresh profile', {}, { filter: 'none', fontSize: '15px', caret: 'vc-blink' }],
    ['a hue that is not a number', { 'velmora.appearance.accentHue': 'abc' }, { filter: 'none', fontSize: '15px', caret: 'vc-blink' }],
    ['hue 0', { 'velmora.appearance.accentHue': '0' }, { filter: 'none', fontSize: '15px', caret: 'vc-blink' }],
    ['a hue', { 'velmora.appearance.accentHue': '120' }, { filter: 'hue-rotate(120deg)', fontSize: '15px', caret: 'vc-blink' }],
    ['roomy', { 'velmora.appearance.density': 'roomy' }, { filter: 'none', fontSize: '16.5px', caret: 'vc-blink' }],
    ['an unknown density', { 'velmora.appearance.density': 'huge' }, { filter: 'none', fontSize: '16px', caret: 'vc-blink' }],
    ['reduce motion', { 'velmora.appearance.reduceMotion': '1' }, { filter: 'none', fontSize: '15px', caret: 'none' }],
  ];
  for (const [name, stored, expected] of rows) {
    const { page } = await openConsole(t, '/', working, { stored });
    await page.getByRole('navigation', { name: 'Velmora pillars' }).waitFor();
    const shown = await page.evaluate(() => {
      const root = getComputedStyle(document.documentElement);
      return { filter: root.filter, fontSize: root.fontSize };
    });
    assert.deepEqual({ ...shown, caret: await caret(page) }, expected, name);
    // Buttons are sized in rem: the marker follows them to the new size.
    await page
      .waitForFunction(() => {
        const marker = document.querySelector('[data-testid="pillar-marker"]');
        const button = document.querySelector('[aria-current="page"]');
        return marker.style.height === `${button.offsetHeight - 12}px`;
      }, null, { timeout: 5000 })
      .catch(() => {});
    const marker = await markerFit(page);
    assert.deepEqual(marker.marker, marker.button, name);
  }

  const { page, fake } = await openConsole(t, '/?window=capture', working, {
    stored: { 'velmora.appearance.density': 'roomy', 'velmora.appearance.reduceMotion': '1', 'velmora.appearance.accentHue': '90' },
  });
  await page.waitForSelector('.capture', { state: 'attached' });
  await captureMounted(page);
  assert.deepEqual(
    await page.evaluate(() => {
      const root = document.documentElement;
      return [getComputedStyle(root).filter, getComputedStyle(root).fontSize, root.className];
    }),
    ['none', '16px', ''],
  );
  assert.deepEqual(fake.calls, []);
});

test('reduce motion stops every animation and transition; the system preference only the marker and disc', async (t) => {
  const probe = (page) =>
    page.evaluate(() => {
      const add = (className, tag = 'span') => {
        const e = document.body.appendChild(document.createElement(tag));
        e.className = className;
        return e;
      };
      const item = add('vc-transition');
      const style = (e, pseudo) => getComputedStyle(e, pseudo);
      const sheet = document.head.appendChild(document.createElement('style'));
      sheet.textContent = '.probe-before::before { content: ""; animation: vc-spin 1s linear infinite; transition: opacity 1s; }';
      const before = add('probe-before');
      const of = (selector) => document.querySelector(selector);
      return {
        caret: style(add('vc-caret')).animationName,
        spin: style(add('vc-spin')).animationName,
        pulse: style(add('vc-pulse')).animationName,
        fade: style(add('vc-fade-in')).animationName,
        transition: style(item).transitionDuration.split(', ')[0],
        pseudo: [style(before, '::before').animationName, style(before, '::before').transitionDuration],
        marker: style(of('[data-testid="pillar-marker"]')).transitionDuration.split(', ')[0],
        disc: style(of('[data-testid="brand-disc"]')).transitionDuration,
      };
    });
  const rows = [
    ['full motion', {}, null, {
      caret: 'vc-blink', spin: 'vc-spin', pulse: 'vc-pulse', fade: 'vc-fade-in', transition: '0.15s',
      pseudo: ['vc-spin', '1s'], marker: '0.3s', disc: '0.7s',
    }],
    ['the system preference', {}, 'reduce', {
      caret: 'vc-blink', spin: 'vc-spin', pulse: 'vc-pulse', fade: 'vc-fade-in', transition: '0.15s',
      pseudo: ['vc-spin', '1s'], marker: '0s', disc: '0s',
    }],
    ['reduce motion', { 'velmora.appearance.reduceMotion': '1' }, null, {
      caret: 'none', spin: 'none', pulse: 'none', fade: 'none', transition: '0s',
      pseudo: ['none', '0s'], marker: '0s', disc: '0s',
    }],
  ];
  for (const [name, stored, reducedMotion, expected] of rows) {
    const { page } = await openConsole(t, '/', working, { stored });
    if (reducedMotion) await page.emulateMedia({ reducedMotion });
    await page.getByRole('navigation', { name: 'Velmora pillars' }).waitFor();
    assert.deepEqual(await probe(page), expected, name);
  }
});

test('the brand disc turns by 72 degrees while the pointer is over the brand', async (t) => {
  const { page } = await openConsole(t, '/');
  const angle = () =>
    page.evaluate(() => {
      const m = new DOMMatrix(getComputedStyle(document.querySelector('[data-testid="brand-disc"]')).transform);
      return Math.round((Math.atan2(m.b, m.a) * 180) / Math.PI);
    });
  await page.getByText('desktop console').hover();
  await page.waitForFunction(() => getComputedStyle(document.querySelector('[data-testid="brand-disc"]')).transform !== 'none');
  await page.waitForFunction(() => {
    const m = new DOMMatrix(getComputedStyle(document.querySelector('[data-testid="brand-disc"]')).transform);
    return Math.round((Math.atan2(m.b, m.a) * 180) / Math.PI) === 72;
  });
  await page.mouse.move(900, 500);
  await page.waitForFunction(() => ['none', 'matrix(1, 0, 0, 1, 0, 0)'].includes(getComputedStyle(document.querySelector('[data-testid="brand-disc"]')).transform));
  assert.equal(await angle(), 0);
});

test('the width breakpoints fall at 640, 768 and 1280 px', async (t) => {
  const { page } = await openConsole(t, '/');
  await page.getByRole('navigation', { name: 'Velmora pillars' }).waitFor();
  await page.evaluate(() => {
    for (const name of ['sm-up', 'sm-cols-2', 'md-cols-2', 'xl-up', 'below-xl']) {
      const e = document.body.appendChild(document.createElement('div'));
      e.className = name;
      e.id = `probe-${name}`;
      if (name.includes('cols')) e.style.display = 'grid';
    }
  });
  const at = async (width) => {
    await page.setViewportSize({ width, height: 800 });
    return page.evaluate(() => {
      const style = (name) => getComputedStyle(document.getElementById(`probe-${name}`));
      const columns = (name) => style(name).gridTemplateColumns.split(' ').length;
      return [style('sm-up').display, columns('sm-cols-2'), columns('md-cols-2'), style('xl-up').display, style('below-xl').display];
    });
  };
  const rows = [
    [639, ['none', 1, 1, 'none', 'block']],
    [640, ['block', 2, 1, 'none', 'block']],
    [767, ['block', 2, 1, 'none', 'block']],
    [768, ['block', 2, 2, 'none', 'block']],
    [1279, ['block', 2, 2, 'none', 'block']],
    [1280, ['block', 2, 2, 'block', 'none']],
  ];
  for (const [width, expected] of rows) assert.deepEqual(await at(width), expected, `${width} px`);
  // A window resize moves the marker with the buttons it points at.
  const marker = await markerFit(page);
  assert.deepEqual(marker.marker, marker.button);
});

test('the capture window shows neither the console nor reports ready', async (t) => {
  const { page, fake } = await openConsole(t, '/?window=capture', (fake) => fake.reply('smoke_ready', 1));
  await page.waitForSelector('.capture', { state: 'attached' });
  await captureMounted(page);
  assert.deepEqual(fake.calls, []);
  assert.equal(await page.getByRole('navigation').count(), 0);
});

const tokens = (n) => `${n}000000000000000000`;
const WAITING = 'a wallet key operation is open in another view — key actions here wait until it ends.';

/** The working start-up, with a native wallet whose key is `wallet.stored` (null: none yet). */
const withWallet = (wallet, script = () => {}) => (fake) => {
  working(fake)
    .reply('chain_token_balance', { wei: tokens('250') })
    .reply('chain_withdrawable_at', { unixSeconds: null })
    .on('wallet_status', () =>
      wallet.stored
        ? { hasKey: true, address: wallet.stored, sessionState: { state: wallet.session ?? 'none' } }
        : { hasKey: false, sessionState: { state: 'none' } },
    );
  script(fake);
};
const pillarView = (page, id) => page.locator(`[data-pillar="${id}"]`);
const currentPillar = (page) => page.locator('[aria-current="page"] .nav-pillar-label').textContent();

test('a key the chat gate is making holds the other views\' key actions; the Settings question then names it', async (t) => {
  const wallet = { stored: null };
  const { page, fake, errors } = await openConsole(
    t,
    '/',
    withWallet(wallet, (fake) => fake.reject('wallet_sign_in', commandError('network', 'gateway unreachable'))),
  );
  const making = fake.hold('wallet_generate_key');
  const chat = pillarView(page, 'chat');
  const settings = pillarView(page, 'settings');
  const node = pillarView(page, 'node');

  // Settings' key management open beforehand, as a second view left ready.
  await pillarButton(page, 'Settings').click();
  await settings.getByText('key management', { exact: true }).click();
  await settings.getByText('no wallet yet', { exact: true }).waitFor();
  await pillarButton(page, 'Chat').click();
  await chat.getByRole('button', { name: 'create new wallet' }).click();
  const call = await making.next();

  // Slow to answer: meanwhile, the other views offer nothing that makes a key.
  await pillarButton(page, 'Settings').click();
  const generate = settings.getByRole('button', { name: 'generate new', exact: true });
  await settings.getByText(WAITING, { exact: true }).waitFor();
  assert.equal(await generate.isDisabled(), true);
  await generate.click({ force: true });
  await pillarButton(page, 'Node').click();
  await node.getByText(WAITING, { exact: true }).waitFor();
  for (const name of ['create key', 'import key']) {
    assert.equal(await node.getByRole('button', { name, exact: true }).isDisabled(), true, name);
  }
  assert.equal(fake.callsOf('wallet_generate_key').length, 1);

  wallet.stored = WALLET;
  call.resolve({ address: WALLET });
  await pillarButton(page, 'Settings').click();
  await settings.getByText(WAITING, { exact: true }).waitFor({ state: 'detached' });
  await generate.click();
  const question = settings.getByRole('alertdialog', { name: 'replace the stored wallet key' });
  assert.match(await question.getByTestId('replace-address').textContent(), new RegExp(`^current wallet: ${WALLET}`));
  await question.getByRole('button', { name: 'cancel' }).click();
  await question.waitFor({ state: 'detached' });

  await pillarButton(page, 'Chat').click();
  await chat.getByText('gateway session expired').waitFor();
  assert.equal(fake.callsOf('wallet_generate_key').length, 1);
  assert.equal(fake.callsOf('wallet_import_key').length, 0);
  assert.deepEqual(errors, []);
});

test('under the funding dialog the pillar keys do nothing, wherever the focus is, and the dialog keeps taking clicks', async (t) => {
  const { page, fake, errors } = await openConsole(
    t,
    '/',
    withWallet({ stored: WALLET, session: 'active' }, (fake) =>
      fake
        .reply('gateway_get_models', [])
        .reply('gateway_get_session_status', sessionStatusResponse())
        .reply('wallet_session_info', { expUnix: 0, secondsRemaining: 3600, wallet: WALLET, tier: 'free' }),
    ),
  );
  const approving = fake.hold('chain_approve');
  await page.getByRole('button', { name: 'Fund credit & spending cap' }).click();
  const dialog = page.getByRole('dialog', { name: 'fund credit' });
  await dialog.getByText('velm balance', { exact: true }).waitFor();
  await dialog.getByRole('button', { name: 'skip', exact: true }).click();
  await dialog.getByRole('button', { name: 'approve + deposit' }).click();
  await approving.next();
  await dialog.getByRole('button', { name: 'approving…' }).waitFor();

  // The button that was pressed turned disabled: the focus stays in the dialog.
  await page.waitForFunction(() => document.activeElement !== document.body);
  assert.equal(await page.evaluate(() => document.querySelector('dialog:modal')?.contains(document.activeElement)), true);
  const where = {
    'inside the dialog': async () => {},
    "on the page's body": () => page.evaluate(() => document.activeElement?.blur()),
  };
  for (const [place, focus] of Object.entries(where)) {
    await focus();
    for (const key of ['4', '2']) await page.keyboard.press(key);
    assert.equal(await currentPillar(page), 'Chat', place);
    assert.equal(await pillarView(page, 'chat').getAttribute('inert'), null, place);
    assert.equal(await dialog.isVisible(), true, place);
  }

  // The page still answers: the dialog's close asks about the approve in flight.
  await dialog.getByRole('button', { name: 'Close' }).click();
  await dialog.getByText('transaction in flight').waitFor();
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await page.keyboard.press('4');
  assert.equal(await currentPillar(page), 'Settings');
  assert.deepEqual(errors, []);
});
