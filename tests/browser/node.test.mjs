// The node pillar's views in Chromium, on a page of their own
// (web/test/browser/node/) with a fake native side.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildPage, consolePage, launchChromium, serveFolder } from '../support/console-fixture.mjs';
import { WALLET, chainInfo, commandError } from '../support/console-records.mjs';
import { wizardNative } from '../support/node-native.mjs';

const screenshots = process.env.VELMORA_SCREENSHOTS ?? join(tmpdir(), 'velmora-screenshots');
const KEY = 'ab'.repeat(32);
let site, dir, browser;

before(async () => {
  mkdirSync(screenshots, { recursive: true });
  dir = mkdtempSync(join(tmpdir(), 'velmora-node-'));
  [site, browser] = await Promise.all([buildPage('web/test/browser/node', dir).then(serveFolder), launchChromium()]);
});

after(async () => {
  await browser?.close();
  await site?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const working = wizardNative;

async function openPage(t, script = working, options = {}) {
  const c = await consolePage(browser, options);
  t.after(() => c.close());
  script(c.fake);
  await c.page.goto(site.url('/'));
  return c;
}

const step = (page, i) => page.locator(`[data-step="${i}"]`);

/** Each step card's state, badge, and whether it takes the pointer, with its opacity. */
const steps = (page) =>
  page.locator('[data-step]').evaluateAll((cards) =>
    cards.map((card) => {
      const style = getComputedStyle(card);
      return [card.dataset.state, card.querySelector('.node-step-badge').textContent, style.pointerEvents, style.opacity];
    }),
  );

test('the wizard opens off auto-faucet on 42161, prunes saved models and unlocks launch', async (t) => {
  const { page, fake, errors } = await openPage(t, (fake) =>
    working(fake)
      .reply('chain_info', chainInfo({ chainId: 42161, chainName: 'Arbitrum One', isMainnet: true }))
      .reply('node_config_get', { ollamaUrl: 'http://127.0.0.1:11434', models: ['qwen2.5', 'mixtral'], stakeVelmDecimal: '250' }),
  );
  await page.getByText('✓ reachable · v0.5.7').waitFor();
  await page.getByText('select at least one · 1 selected').waitFor();
  assert.equal(await page.getByRole('switch', { name: /auto-faucet/ }).getAttribute('aria-checked'), 'false');
  assert.equal(await page.getByRole('button', { name: 'qwen2.5' }).getAttribute('aria-pressed'), 'true');
  assert.equal(await page.getByRole('button', { name: 'llama3.2' }).getAttribute('aria-pressed'), 'false');
  await step(page, 1).getByText('Live network — the stake, electricity and model prices you configure below are REAL value on Arbitrum One (mainnet).').waitFor();
  assert.equal(await page.locator('.node-wizard-chain').textContent(), 'zero-terminal · Arbitrum One (mainnet)');
  const all = await steps(page);
  assert.deepEqual(all.map(([state, badge]) => `${state} ${badge}`), [
    'done ✓', 'done ✓', 'done ✓', 'done ✓', 'done ✓', 'done ✓', 'done ✓', 'active 7',
  ]);
  assert.equal(await page.getByText(/to unlock launch/).count(), 0);
  await page.screenshot({ path: join(screenshots, 'node-wizard.png'), fullPage: true });

  await page.getByRole('button', { name: 'save & start node' }).click();
  await page.getByTestId('launched').getByText(/qwen2/).waitFor();
  const expected = {
    ollamaUrl: 'http://127.0.0.1:11434',
    models: ['qwen2.5'],
    stakeVelmDecimal: '250',
    autoFaucet: false,
    gatewayWsUrl: 'wss://gateway.velmora.ai/node',
  };
  assert.deepEqual(fake.callsOf('node_config_save'), [{ config: expected }]);
  assert.deepEqual(JSON.parse(await page.getByTestId('launched').textContent()), [expected]);
  assert.deepEqual(errors, []);
});

test('an unreachable Ollama holds the wizard at step 0, later steps locked to the pointer', async (t) => {
  const { page, fake } = await openPage(t, (fake) => working(fake).reply('ollama_preflight', { ok: false }));
  await step(page, 0).getByText(/^Ollama is unreachable at http:\/\/127\.0\.0\.1:11434\. Start Ollama/).waitFor();
  assert.equal(await page.getByRole('alert').textContent(), 'Ollama did not answer');
  const all = await steps(page);
  assert.deepEqual(all[0], ['active', '0', 'auto', '1']);
  for (const card of all.slice(1)) assert.deepEqual(card.slice(0, 3), ['locked', card[1], 'none']);
  assert.deepEqual([...new Set(all.slice(1).map((card) => card[3]))], ['0.5']);
  assert.equal(await step(page, 1).locator('.node-step-tag').textContent(), 'locked');
  assert.equal(await page.getByText('complete step 0 to unlock launch').count(), 1);
  assert.equal(await page.getByRole('button', { name: 'save & start node' }).isDisabled(), true);
  assert.deepEqual(fake.callsOf('ollama_models'), []);
});

test('a wallet that cannot be read offers a retry and no key buttons', async (t) => {
  const { page, fake } = await openPage(t, (fake) =>
    working(fake).reject('wallet_status', commandError('internal_error', 'credential store locked')),
  );
  await step(page, 3).getByText('could not read the wallet: credential store locked').waitFor();
  assert.equal(await page.getByRole('button', { name: 'create key' }).count(), 0);
  assert.equal(await page.getByRole('button', { name: 'import key' }).count(), 0);
  fake.reply('wallet_status', { hasKey: false, sessionState: { state: 'none' } });
  // Step 3 is locked behind step 0 until Ollama answers; here it has answered.
  await step(page, 3).getByRole('button', { name: 'retry' }).click();
  await step(page, 3).getByText('no wallet key found').waitFor();
  assert.equal(await page.getByRole('button', { name: 'create key' }).count(), 1);
});

test('a refused save shows its text and launches nothing', async (t) => {
  const { page, fake } = await openPage(t, (fake) =>
    working(fake).reject('node_config_save', 'failed to write node config: Read-only file system'),
  );
  await page.getByRole('button', { name: 'llama3.2' }).click();
  await page.getByRole('button', { name: 'save & start node' }).click();
  await step(page, 7).getByText('failed to write node config: Read-only file system').waitFor();
  assert.equal(fake.callsOf('node_config_save').length, 1);
  assert.equal(await page.getByTestId('launched').textContent(), '[]');
  assert.equal(await page.getByRole('button', { name: 'save & start node' }).isEnabled(), true);
});

test('the key dialog refuses 63 digits and an upper-case 0X without a call, then imports', async (t) => {
  const { page, fake } = await openPage(t, (fake) =>
    working(fake)
      .reply('wallet_status', { hasKey: false, sessionState: { state: 'none' } })
      .reply('wallet_import_key', { address: WALLET }),
  );
  // A click inside the box keeps the dialog; one on the backdrop closes it.
  await page.getByRole('button', { name: 'create key' }).click();
  const create = page.getByRole('dialog', { name: 'create operator key' });
  await create.getByText(/one window, one key/).click();
  await page.mouse.click(5, 5);
  await create.waitFor({ state: 'detached' });

  await page.getByRole('button', { name: 'import key' }).click();
  const dialog = page.getByRole('dialog', { name: 'import operator key' });
  const field = dialog.getByLabel('Private key hex');
  assert.equal(await field.getAttribute('type'), 'password');
  for (const key of [KEY.slice(1), `0X${KEY}`]) {
    await field.fill(key);
    await dialog.getByRole('button', { name: 'import key' }).click();
    await dialog.getByText('Enter a 32-byte hex private key (64 hex characters, optional 0x prefix).').waitFor();
  }
  assert.deepEqual(fake.callsOf('wallet_import_key'), []);

  fake.reply('wallet_status', { hasKey: true, address: WALLET, sessionState: { state: 'none' } });
  await field.fill(`0x${KEY}`);
  await dialog.getByRole('button', { name: 'import key' }).click();
  await dialog.waitFor({ state: 'detached' });
  await step(page, 3).getByText('0x8ba1f109…d64DBA72').waitFor();
  assert.deepEqual(fake.callsOf('wallet_import_key'), [{ hex: `0x${KEY}` }]);
  assert.deepEqual(fake.callsOf('wallet_generate_key'), []);
});
