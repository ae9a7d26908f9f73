// The funding dialog and the withdrawal card in Chromium, on a test page that
// opens them as a view would (web/test/browser/funding/): the modal dialog,
// its focus and Escape, the polls on the page's clock, the mainnet
// confirmation and the withdrawal countdown.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildPage, consolePage, launchChromium, serveFolder } from '../support/console-fixture.mjs';
import {
  WALLET,
  chainInfo,
  commandError,
  faucetResult,
  sessionStatusResponse,
  spendingCapSessionResponse,
} from '../support/console-records.mjs';

const T0 = Date.UTC(2026, 0, 1);
const FAUCET_TX = `0x${'f'.repeat(64)}`;
const APPROVE_TX = `0x${'a'.repeat(64)}`;
const DEPOSIT_TX = `0x${'d'.repeat(64)}`;
const TX_POLL_MS = 4000;
const WITHDRAW_POLL_MS = 3000;
const tokens = (n) => `${n}000000000000000000`;
const MAINNET = chainInfo({ chainId: 42161, chainName: 'Arbitrum One', isMainnet: true });

let browser, site, dist;

before(async () => {
  dist = mkdtempSync(join(tmpdir(), 'velmora-funding-'));
  site = await serveFolder(await buildPage('web/test/browser/funding', dist));
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await site?.close();
  if (dist) rmSync(dist, { recursive: true, force: true });
});

/**
 * A page with the native side of a funded-to-be wallet on the testnet; `statuses`
 * lists what `chain_tx_status` answers per hash (the last one repeats).
 */
async function openPage(t, statuses = {}) {
  const c = await consolePage(browser, { clock: { time: T0 } });
  t.after(() => c.close());
  c.fake
    .reply('chain_info', chainInfo())
    .reply('wallet_status', { hasKey: true, address: WALLET, sessionState: { state: 'active' } })
    .reply('chain_token_balance', { wei: tokens('250') })
    .reply('gateway_request_faucet', faucetResult({ velm_tx: FAUCET_TX }))
    .reply('chain_approve', { txHash: APPROVE_TX })
    .reply('chain_deposit', { txHash: DEPOSIT_TX })
    .reply('wallet_sign_spending_cap', spendingCapSessionResponse())
    .reply('gateway_get_session_status', sessionStatusResponse())
    .on('chain_tx_status', ({ txHash }) => {
      const queue = statuses[txHash] ?? ['success'];
      return { status: queue.length > 1 ? queue.shift() : queue[0] };
    });
  await c.page.clock.pauseAt(T0 + 1000);
  await c.page.goto(site.url('/'));
  return c;
}

const byText = (page, text) => page.getByText(text, { exact: true });
const button = (page, name) => page.getByRole('button', { name, exact: true });
const focusedName = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return el?.getAttribute('aria-label') || el?.textContent?.trim() || el?.tagName;
  });
const focusInDialog = (page) => page.evaluate(() => !!document.activeElement?.closest('dialog'));

async function openDialog(page) {
  await button(page, 'open funding').click();
  await page.getByRole('dialog').waitFor();
  await byText(page, 'velm balance').waitFor();
}

test('a testnet run: faucet, approve and deposit while pending, then the cap; funded once; reopening resets', async (t) => {
  const { page, fake, errors } = await openPage(t, {
    [APPROVE_TX]: ['pending', 'success'],
    [DEPOSIT_TX]: ['pending', 'success'],
  });
  let balances = [tokens('0'), tokens('100')];
  fake.on('chain_token_balance', () => ({ wei: balances.shift() ?? tokens('100') }));
  await openDialog(page);
  assert.equal(await focusInDialog(page), true);
  await byText(page, 'faucet · testnet VELM').waitFor();
  assert.equal(await button(page, 'skip').count(), 0);

  await button(page, 'claim from faucet').click();
  await byText(page, '100 VELM').waitFor();
  assert.deepEqual(fake.callsOf('gateway_request_faucet'), [{ address: WALLET }]);

  await button(page, 'approve + deposit').click();
  await page.getByRole('button', { name: 'approving…' }).waitFor();
  await byText(page, 'pending').waitFor();
  await page.clock.runFor(TX_POLL_MS);
  await page.getByRole('button', { name: 'depositing…' }).waitFor();
  await page.clock.runFor(TX_POLL_MS);
  await page.locator('[aria-current="step"]', { hasText: '3' }).waitFor();
  assert.deepEqual(fake.callsOf('chain_approve'), [{ amountWeiDecimal: tokens('100'), confirmMainnet: false }]);
  assert.deepEqual(fake.callsOf('chain_deposit'), [{ amountWeiDecimal: tokens('100'), confirmMainnet: false }]);

  await button(page, 'sign spending cap').click();
  await button(page, 'finish').waitFor();
  await button(page, 'sign spending cap').click();
  await page.waitForFunction(() => document.querySelector('[data-testid="funded"]')?.textContent === 'funded 1');
  assert.equal(fake.callsOf('wallet_sign_spending_cap').length, 2);

  // Closing gives the focus back to the control that opened the dialog.
  await button(page, 'finish').click();
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  assert.equal(await focusedName(page), 'open funding');

  await openDialog(page);
  assert.equal(await page.locator('[aria-current="step"]').textContent(), '1');
  assert.equal(await page.getByLabel('Deposit amount in VELM').inputValue(), '100');
  assert.equal(await page.getByLabel('Cap duration in hours').inputValue(), '24');
  assert.equal(await byText(page, 'velm_tx').count(), 0);
  assert.deepEqual(errors, []);
});

test('on 42161 the wallet funds itself and each spend waits for the confirmation', async (t) => {
  const { page, fake, errors } = await openPage(t);
  fake.reply('chain_info', MAINNET);
  await openDialog(page);
  await byText(page, 'fund wallet · self-funding').waitFor();
  await byText(page, 'mainnet $VELM · real value on Arbitrum One').waitFor();
  await page.getByText('This gateway runs on Arbitrum One and offers no faucet.', { exact: false }).waitFor();
  await button(page, 'continue').click();

  await page.getByLabel('Deposit amount in VELM').fill('1.5');
  await button(page, 'approve + deposit').click();
  const confirm = page.getByRole('alertdialog');
  await confirm.getByText('mainnet transaction', { exact: true }).waitFor();
  await confirm.getByText('REAL — this is not testnet', { exact: true }).waitFor();
  assert.equal(await focusedName(page), 'cancel');
  await button(page, 'cancel').click();
  await confirm.waitFor({ state: 'detached' });
  assert.equal(await focusInDialog(page), true);
  assert.equal(fake.callsOf('chain_approve').length, 0);

  await button(page, 'approve + deposit').click();
  await button(page, 'confirm on Arbitrum One').click();
  await page.locator('[aria-current="step"]', { hasText: '3' }).waitFor();
  assert.deepEqual(fake.callsOf('chain_approve'), [{ amountWeiDecimal: '1500000000000000000', confirmMainnet: true }]);
  assert.deepEqual(fake.callsOf('chain_deposit'), [{ amountWeiDecimal: '1500000000000000000', confirmMainnet: true }]);
  assert.deepEqual(errors, []);
});

test('a failing or late chain_info still asks before a spend, naming "mainnet"', async (t) => {
  for (const late of [false, true]) {
    const { page, fake } = await openPage(t);
    const held = late ? fake.hold('chain_info') : null;
    if (!late) fake.reject('chain_info', commandError('unauthorized', 'no wallet key — create or import one first'));
    await openDialog(page);
    await byText(page, 'faucet · testnet VELM').waitFor();
    await button(page, 'claim from faucet').click();
    await page.locator('[aria-current="step"]', { hasText: '2' }).waitFor();
    if (held) (await held.next()).resolve(chainInfo());
    await button(page, 'approve + deposit').click();
    await button(page, 'confirm on mainnet').waitFor();
    assert.equal(fake.callsOf('chain_approve').length, 0, late ? 'late' : 'failed');
  }
});

test('Escape during approve asks first; Escape again abandons and the late reply changes nothing', async (t) => {
  const { page, fake, errors } = await openPage(t);
  const approve = fake.hold('chain_approve');
  await openDialog(page);
  await button(page, 'skip').click();
  await button(page, 'approve + deposit').click();
  const call = await approve.next();
  await page.keyboard.press('Escape');
  await byText(page, 'transaction in flight').waitFor();
  assert.equal(await focusedName(page), 'stay');
  await page.keyboard.press('Escape');
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  await byText(page, 'closed 1').waitFor();
  call.resolve({ txHash: APPROVE_TX });
  await page.clock.runFor(TX_POLL_MS);
  assert.equal(fake.callsOf('chain_tx_status').length, 0);
  assert.deepEqual(errors, []);
});

test('withdrawal: the countdown ticks, and nothing is polled once the card is gone', async (t) => {
  const { page, fake, errors } = await openPage(t, { [APPROVE_TX]: ['pending'] });
  const now = Math.floor((T0 + 1000) / 1000);
  let unlock = now + 172_800;
  fake
    .reply('gateway_get_session_status', sessionStatusResponse({ credit: { balanceWei: tokens('3') } }))
    .reply('chain_initiate_withdrawal', { txHash: APPROVE_TX })
    .on('chain_withdrawable_at', () => ({ unixSeconds: unlock }));
  await button(page, 'show withdrawal').click();
  const countdown = page.getByTestId('withdraw-countdown');
  await countdown.getByText('48:00:00', { exact: true }).waitFor();
  await page.clock.runFor(1000);
  await countdown.getByText('47:59:59', { exact: true }).waitFor();
  assert.equal(await button(page, 'complete withdrawal').isDisabled(), true);

  // A fresh card with no withdrawal pending; the initiation polls until the card goes.
  unlock = null;
  await button(page, 'hide withdrawal').click();
  await button(page, 'show withdrawal').click();
  await page.getByLabel('amount (VELM)').fill('1');
  await button(page, 'initiate withdrawal').click();
  await page.getByText(/^pending tx · /).waitFor();
  await page.clock.runFor(WITHDRAW_POLL_MS);
  await fake.waitForCall('chain_tx_status', 2);
  await button(page, 'hide withdrawal').click();
  await page.clock.runFor(5 * WITHDRAW_POLL_MS);
  assert.equal(fake.callsOf('chain_tx_status').length, 2);
  assert.deepEqual(errors, []);
});
