// The Settings pillar in Chromium, on a test page that mounts it as the
// console does (web/test/browser/settings/): the account countdown redrawn on
// the page's clock, the status reads on visibility, browser pairing in 5 s
// rounds, typing into the node preferences, the real clipboard and styles.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildPage, consolePage, launchChromium, pauseClockAt, serveFolder } from '../support/console-fixture.mjs';
import { WALLET, chainInfo, commandError } from '../support/console-records.mjs';
import { waitFor } from '../support/harness.mjs';

const T0 = Date.UTC(2026, 0, 1);
const CHAT = 'https://chat.example';
const CODE = 'ABCDEF123456';
const EMBER = 'rgb(255, 138, 61)';
const DIM = 'rgb(143, 135, 160)';
const LINKED = { paired: true, userId: 'user-7', wallet: WALLET, secondsRemaining: 86_400 };

let browser, site, dist;

before(async () => {
  dist = mkdtempSync(join(tmpdir(), 'velmora-settings-'));
  site = await serveFolder(await buildPage('web/test/browser/settings', dist));
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await site?.close();
  if (dist) rmSync(dist, { recursive: true, force: true });
});

/**
 * A Settings page on the page clock with a working native side; `script`
 * changes it before loading. `chat: ''` builds the page without a chat service.
 */
async function openSettings(t, { chat = CHAT, script = () => {}, clipboard = false } = {}) {
  const c = await consolePage(browser, { clock: { time: T0 }, clipboard });
  t.after(() => c.close());
  c.fake
    .reply('account_status', { paired: false })
    .reply('wallet_status', { hasKey: true, address: WALLET, sessionState: { state: 'active' } })
    .reply('chain_token_balance', { wei: '1234567890000000000' })
    .reply('chain_info', chainInfo())
    .reply('chain_withdrawable_at', { unixSeconds: null })
    .reject('gateway_get_session_status', commandError('unauthorized', 'no gateway session — sign in first'))
    .reply('node_config_get', null)
    .reply('node_config_save', null)
    .reply('plugin:app|version', '0.3.5');
  script(c.fake);
  await pauseClockAt(c.page, T0 + 1000);
  await c.page.goto(site.url(chat ? `/?chat=${encodeURIComponent(chat)}` : '/'));
  await c.page.getByRole('heading', { name: 'Settings' }).waitFor();
  // Effects run after a frame; a paused clock gives none.
  await c.page.clock.runFor(200);
  return c;
}

const button = (page, name) => page.getByRole('button', { name, exact: true });
const remaining = (page) =>
  page.getByTestId('account-remaining').evaluate((el) => [el.textContent, getComputedStyle(el).color]);
const accountText = (page) => page.locator('.account-box').textContent();

test('the page: cards in order, the chat host in the Account subtitle and the footer', async (t) => {
  const { page, errors } = await openSettings(t);
  const titles = await page.locator('.settings-card-title').allTextContents();
  assert.deepEqual(titles, ['Account', 'Wallet', 'Node preferences', 'Appearance', 'Updates', 'About & diagnostics']);
  assert.equal(
    await page.locator('.settings-card-subtitle').first().textContent(),
    'pair with chat.example to carry your identity + credits',
  );
  assert.equal(
    await page.locator('.settings-footer').textContent(),
    'pairing help — open chat.example/pair and use “pair desktop”',
  );
  assert.deepEqual(errors, []);
});

test('650 s left: dim, ember 50 s later, not linked after 650 s without a new read', async (t) => {
  const { page, fake, errors } = await openSettings(t, {
    script: (fake) => {
      // The first read answers; later ones never do, so the countdown runs on it alone.
      let first = true;
      fake.on('account_status', () => {
        if (!first) return new Promise(() => {});
        first = false;
        return { ...LINKED, secondsRemaining: 650 };
      });
    },
  });
  await page.getByTestId('account-remaining').waitFor();
  assert.deepEqual(await remaining(page), ['10m 50s remaining', DIM]);
  await page.clock.runFor(49_000);
  assert.deepEqual(await remaining(page), ['10m 01s remaining', DIM]);
  await page.clock.runFor(1_000);
  assert.deepEqual(await remaining(page), ['10m 00s remaining', EMBER]);
  await page.clock.runFor(599_000);
  assert.deepEqual(await remaining(page), ['1s remaining', EMBER]);
  await page.clock.runFor(1_000);
  await page.getByText('account · not linked').waitFor();
  assert.ok(fake.callsOf('account_status').length >= 2);
  assert.deepEqual(errors, []);
});

test('the countdown stands still while the window is hidden and catches up when shown', async (t) => {
  const { page, fake, setHidden } = await openSettings(t, {
    script: (fake) => {
      let reads = 0;
      fake.on('account_status', () => (++reads === 1 ? { ...LINKED, secondsRemaining: 3_600 } : new Promise(() => {})));
    },
  });
  await page.getByTestId('account-remaining').waitFor();
  assert.deepEqual(await remaining(page), ['1h 00m remaining', DIM]);
  await setHidden(true);
  await page.clock.runFor(120_000);
  // Hidden: no redraw and no periodic read.
  assert.deepEqual(await remaining(page), ['1h 00m remaining', DIM]);
  assert.equal(fake.callsOf('account_status').length, 1);
  await setHidden(false);
  assert.deepEqual(await remaining(page), ['58m 00s remaining', DIM]);
  assert.equal(fake.callsOf('account_status').length, 2);
});

test('remaining times: two days, an hour, under a minute, and none', async (t) => {
  for (const [seconds, shown] of [
    [172_800, '2d remaining'],
    [3_600, '1h 00m remaining'],
    [59, '59s remaining'],
    [undefined, '—'],
  ]) {
    const { page } = await openSettings(t, {
      script: (fake) => fake.reply('account_status', { ...LINKED, secondsRemaining: seconds }),
    });
    await page.getByTestId('account-remaining').waitFor();
    assert.equal((await remaining(page))[0], shown, String(seconds));
  }
});

test('the user scope follows the replies: set, unchanged without a user id, cleared', async (t) => {
  const replies = [LINKED, { paired: true, wallet: WALLET, secondsRemaining: 100 }, { paired: false }];
  const { page } = await openSettings(t, {
    script: (fake) => fake.on('account_status', () => (replies.length > 1 ? replies.shift() : replies[0])),
  });
  await page.getByText('linked', { exact: true }).waitFor();
  await page.clock.runFor(60_000);
  await page.clock.runFor(60_000);
  await page.getByText('account · not linked').waitFor();
  assert.deepEqual(await page.evaluate(() => window.__settings.scopes), ['user-7', null]);
});

test('browser pairing on the clock: twelve "unknown" go on, the thirteenth ends with the expiry text', async (t) => {
  const { page, fake, errors } = await openSettings(t, {
    script: (fake) =>
      fake
        .reply('account_pair_browser_start', { code: CODE, display: 'ABC-DEF', expiresAt: 0, pairUrl: `${CHAT}/pair?code=${CODE}` })
        .reply('account_pair_open_browser', { ok: true })
        .reply('account_pair_browser_poll', { status: 'unknown' }),
  });
  await button(page, 'Pair account via browser').click();
  await button(page, 'Waiting for browser pairing').waitFor();
  assert.deepEqual(fake.callsOf('account_pair_open_browser'), [{ url: `${CHAT}/pair?code=${CODE}` }]);
  for (let round = 0; round < 12; round++) {
    await page.clock.runFor(5_000);
    await fake.waitForCall('account_pair_browser_poll', round + 1);
  }
  assert.equal(await button(page, 'Waiting for browser pairing').isDisabled(), true);
  await page.clock.runFor(5_000);
  await page.getByRole('alert').getByText('Pairing code expired - start the pairing again.').waitFor();
  assert.equal(fake.callsOf('account_pair_browser_poll').length, 13);
  assert.equal(await button(page, 'Pair account via browser').textContent(), 'retry browser pair');
  assert.deepEqual(errors, []);
});

test('browser pairing survives a failing status read and comes back linked when claimed', async (t) => {
  let statuses = [{ paired: false }];
  const { page, fake, setHidden } = await openSettings(t, {
    script: (fake) =>
      fake
        .on('account_status', () => {
          const next = statuses.length > 1 ? statuses.shift() : statuses[0];
          if (next === 'fail') throw commandError('internal_error', 'credential store locked');
          return next;
        })
        .reply('account_pair_browser_start', { code: CODE, display: 'ABC-DEF', expiresAt: 0, pairUrl: `${CHAT}/pair?code=${CODE}` })
        .reply('account_pair_open_browser', { ok: true })
        .reply('account_pair_browser_poll', { status: 'pending' }),
  });
  await page.getByText('account · not linked').waitFor();
  await button(page, 'Pair account via browser').click();
  await button(page, 'Waiting for browser pairing').waitFor();
  statuses = ['fail', LINKED];
  await setHidden(true);
  await setHidden(false);
  await page.getByText('account unavailable').waitFor();
  fake.reply('account_pair_browser_poll', { status: 'claimed', userId: 'user-7', wallet: WALLET, expUnix: 0 });
  await page.clock.runFor(5_000);
  await page.getByText('linked', { exact: true }).waitFor();
  assert.match(await accountText(page), /1d remaining/);
});

test('without a chat service: no pairing, its reasons on the buttons, and no pairing command', async (t) => {
  const { page, fake } = await openSettings(t, { chat: '' });
  await page.getByText('account · not linked').waitFor();
  const pair = button(page, 'Pair disabled — Set APP_CHAT_URL');
  const browserPair = button(page, 'Browser pair disabled — Set APP_CHAT_URL');
  assert.deepEqual(
    [await pair.isDisabled(), await pair.getAttribute('title'), await browserPair.isDisabled(), await browserPair.getAttribute('title')],
    [true, 'Set APP_CHAT_URL', true, 'Set APP_CHAT_URL'],
  );
  await pair.click({ force: true });
  await browserPair.click({ force: true });
  assert.deepEqual(fake.calls.filter((c) => c.cmd.startsWith('account_pair')), []);
  // The sync is off too, so no paused-sync notice whatever its last error.
  await page.evaluate(() => window.__settings.setSync({ status: 'local', lastError: 'unpaired' }));
  assert.equal(await page.getByRole('status').filter({ hasText: 'history sync is paused' }).count(), 0);
});

test('node preferences: typed and pasted models, stake digits, and a save over a newer file', async (t) => {
  let file = { ollamaUrl: 'http://127.0.0.1:11434', models: ['llama3.2'], stakeVelmDecimal: '1000', autoFaucet: false };
  const { page, fake } = await openSettings(t, { script: (fake) => fake.on('node_config_get', () => file) });
  const models = page.getByLabel('models (comma-separated)');
  await models.waitFor();
  await models.click();
  await page.keyboard.press('End');
  await page.keyboard.type(',');
  assert.equal(await models.inputValue(), 'llama3.2');
  await page.keyboard.type(' ');
  assert.equal(await models.inputValue(), 'llama3.2');
  await models.fill('');
  await page.keyboard.insertText('llama3.2,qwen2');
  assert.equal(await models.inputValue(), 'llama3.2,qwen2');

  const stake = page.getByLabel('stake (VELM, min 1000)');
  await stake.fill('');
  await stake.pressSequentially('2,5x00');
  assert.equal(await stake.inputValue(), '2500');
  assert.equal(await stake.getAttribute('inputmode'), 'numeric');

  // The setup wizard saves newer settings; showing the pillar reads them, keeping the edits.
  file = { ...file, ollamaUrl: 'http://10.0.0.9:11434', electricityWei: '12' };
  await page.evaluate(() => window.__settings.show(true));
  await page.clock.runFor(100);
  await fake.waitForCall('node_config_get', 2);
  await waitFor(async () => (await page.getByLabel('ollama url').inputValue()) === 'http://10.0.0.9:11434', {
    what: 'the newer ollama url',
  });
  assert.equal(await page.getByLabel('ollama url').inputValue(), 'http://10.0.0.9:11434');
  assert.equal(await models.inputValue(), 'llama3.2,qwen2');
  await button(page, 'save preferences').click();
  await page.getByText('saved.', { exact: true }).waitFor();
  assert.deepEqual(fake.callsOf('node_config_save'), [
    { config: { ...file, models: ['llama3.2', 'qwen2'], stakeVelmDecimal: '2500' } },
  ]);
});

test('the key guard in the browser: confirm names the wallet; cancel calls nothing', async (t) => {
  const { page, fake } = await openSettings(t, { script: (fake) => fake.reply('wallet_generate_key', { address: WALLET }) });
  await page.getByTestId('wallet-balance').filter({ hasText: '1.2345' }).waitFor();
  await page.getByText('key management').click();
  await button(page, 'generate new').click();
  const dialog = page.getByRole('alertdialog', { name: 'replace the stored wallet key' });
  await dialog.getByText(`current wallet: ${WALLET} · 1.2345 VELM`).waitFor();
  await dialog.getByRole('button', { name: 'cancel' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(fake.callsOf('wallet_generate_key'), []);
  await button(page, 'generate new').click();
  await dialog.getByRole('button', { name: 'replace key' }).click();
  await page.getByText('new wallet generated.').waitFor();
  assert.equal(fake.callsOf('wallet_generate_key').length, 1);
});

test('the key question in the browser: it takes the focus, names a key stored meanwhile, and gives the focus to the pillar', async (t) => {
  const OTHER = '0x71C7656EC7ab88b098defB751B7401B5f6d8976F';
  let address = WALLET;
  const { page, fake } = await openSettings(t, {
    script: (fake) =>
      fake
        .on('wallet_status', () => ({ hasKey: true, address, sessionState: { state: 'active' } }))
        .reply('wallet_generate_key', { address: OTHER }),
  });
  await page.getByTestId('wallet-balance').filter({ hasText: '1.2345' }).waitFor();
  await page.getByText('key management').click();
  const focused = () =>
    page.evaluate(() => {
      const active = document.activeElement;
      return active?.closest('[role="alertdialog"]') ? `question ${active.textContent}` : active?.tagName;
    });
  const atHome = () => page.evaluate(() => document.activeElement?.matches('main[data-focus-home]'));
  const question = page.getByRole('alertdialog', { name: 'replace the stored wallet key' });

  await button(page, 'generate new').click();
  await question.getByText(`current wallet: ${WALLET} · 1.2345 VELM`).waitFor();
  assert.equal(await focused(), 'question cancel');
  await question.getByRole('button', { name: 'cancel' }).click();
  await question.waitFor({ state: 'detached' });
  // "generate new" is still disabled as the question goes: the focus goes to the pillar, not to the body.
  assert.equal(await atHome(), true);

  // Stored elsewhere while the question is open: the window's focus reads it, and the question names it.
  await button(page, 'generate new').click();
  await question.getByText(`current wallet: ${WALLET} · 1.2345 VELM`).waitFor();
  address = OTHER;
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await question.getByText(`current wallet: ${OTHER}`, { exact: true }).waitFor();
  assert.equal(await focused(), 'question cancel');
  await question.getByRole('button', { name: 'replace key' }).click();
  await page.getByText('new wallet generated.').waitFor();
  assert.equal(fake.callsOf('wallet_generate_key').length, 1);
  assert.equal(await atHome(), true);
});

test('appearance on the real page, and the diagnostics on the real clipboard', async (t) => {
  const { page, fake, clipboardText } = await openSettings(t, { clipboard: true });
  await button(page, 'compact').click();
  const slider = page.getByLabel(/accent hue/);
  await slider.focus();
  for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight');
  await page.getByText('accent hue (30°)').waitFor();
  const look = await page.evaluate(() => ({
    filter: document.documentElement.style.filter,
    fontSize: getComputedStyle(document.documentElement).fontSize,
    stored: ['accentHue', 'density', 'reduceMotion'].map((k) => localStorage.getItem(`velmora.appearance.${k}`)),
  }));
  assert.deepEqual(look, { filter: 'hue-rotate(30deg)', fontSize: '14px', stored: ['30', 'compact', '0'] });

  await page.getByText('v0.3.5').waitFor();
  await button(page, 'copy diagnostics').click();
  await fake.waitForCall('wallet_status', 2);
  await waitFor(async () => (await clipboardText()).startsWith('Velmora Desktop'), { what: 'the diagnostics' });
  assert.equal(await clipboardText(), `Velmora Desktop v0.3.5\nwallet: ${WALLET}`);
});
