// The funding dialog and the withdrawal card in Chromium, on a test page that
// opens them as a view would (web/test/browser/funding/): the modal dialog,
// its focus and Escape, the polls on the page's clock, the mainnet
// confirmation and the withdrawal countdown.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildPage, consolePage, launchChromium, pauseClockAt, serveFolder } from '../support/console-fixture.mjs';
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

// Moves the page's clock a poll period at a time until `locator` shows. The
// flow sets its poll timer only once the previous reply has reached the page,
// which on a busy machine can come after a single move of the clock.
async function pollUntil(page, locator, periods = 5) {
  for (let i = 0; i < periods && !(await locator.isVisible()); i++) await page.clock.runFor(TX_POLL_MS);
  await locator.waitFor();
}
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
  await pauseClockAt(c.page, T0 + 1000);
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
  // The wallet is empty until the faucet's tokens arrive.
  let balance = tokens('0');
  fake.on('chain_token_balance', () => ({ wei: balance }));
  fake.on('gateway_request_faucet', () => {
    balance = tokens('100');
    return faucetResult({ velm_tx: FAUCET_TX });
  });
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
  await pollUntil(page, page.getByRole('button', { name: 'depositing…' }));
  await pollUntil(page, page.locator('[aria-current="step"]', { hasText: '3' }));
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

test('the chain is read again before a spend: a failing read asks naming "mainnet", a chain turned mainnet asks on it', async (t) => {
  for (const [how, chain] of [
    ['failing', 'mainnet'],
    ['turned', 'Arbitrum One'],
  ]) {
    const { page, fake } = await openPage(t);
    await openDialog(page);
    await byText(page, 'faucet · testnet VELM').waitFor();
    await button(page, 'claim from faucet').click();
    await page.locator('[aria-current="step"]', { hasText: '2' }).waitFor();
    if (how === 'failing') fake.reject('chain_info', commandError('unauthorized', 'no wallet key — create or import one first'));
    else fake.reply('chain_info', MAINNET);
    await button(page, 'approve + deposit').click();
    await button(page, `confirm on ${chain}`).waitFor();
    assert.equal(fake.callsOf('chain_info').length, 2, how);
    assert.equal(fake.callsOf('chain_approve').length, 0, how);
  }
});

test('Escape during approve asks first; Escape again abandons and the late reply sends no deposit', async (t) => {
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
  assert.equal(await focusedName(page), 'open funding');
  // The page's record takes the late reply and follows the approve; nothing goes on from it.
  call.resolve({ txHash: APPROVE_TX });
  await fake.waitForCall('chain_tx_status', 1);
  await page.clock.runFor(TX_POLL_MS);
  assert.deepEqual(fake.callsOf('chain_tx_status'), [{ txHash: APPROVE_TX }]);
  assert.equal(fake.callsOf('chain_deposit').length, 0);
  assert.deepEqual(errors, []);
});

test('a faucet claim abandoned while out: every opening, of either view, shows it under way; its answer shows once', async (t) => {
  const { page, fake, errors } = await openPage(t);
  const faucet = fake.hold('gateway_request_faucet');
  await openDialog(page);
  await button(page, 'claim from faucet').click();
  const call = await faucet.next();
  await page.keyboard.press('Escape');
  await byText(page, 'transaction in flight').waitFor();
  await button(page, 'abandon').click();
  await page.getByRole('dialog').waitFor({ state: 'detached' });

  for (const opener of ['open funding', 'open other funding']) {
    await button(page, opener).click();
    await button(page, 'claiming…').waitFor();
    assert.equal(await button(page, 'claiming…').isDisabled(), true, opener);
    assert.equal(await button(page, 'claim from faucet').count(), 0, opener);
    // This opening did not send it: Escape closes at once, and the focus goes back to the opener.
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    assert.equal(await focusedName(page), opener);
  }
  assert.deepEqual(fake.callsOf('gateway_request_faucet'), [{ address: WALLET }]);

  const reads = fake.callsOf('chain_token_balance').length;
  call.resolve(faucetResult({ velm_tx: FAUCET_TX }));
  await fake.waitForCall('chain_token_balance', reads + 1);
  await button(page, 'open other funding').click();
  await page.locator('.fund-tx[data-status="success"]', { hasText: 'velm_tx' }).waitFor();
  assert.equal(await page.locator('.fund-tx-hash').getAttribute('title'), FAUCET_TX);
  assert.equal(await page.locator('[aria-current="step"]').textContent(), '2');
  assert.equal(await page.getByRole('region', { name: 'faucet · testnet VELM' }).getAttribute('data-state'), 'done');
  assert.equal(await button(page, 'claim from faucet').isDisabled(), false);
  await page.keyboard.press('Escape');
  await page.getByRole('dialog').waitFor({ state: 'detached' });

  // Shown once: the next opening starts over.
  await openDialog(page);
  await button(page, 'claim from faucet').waitFor();
  assert.equal(await byText(page, 'velm_tx').count(), 0);
  assert.equal(await page.locator('[aria-current="step"]').textContent(), '1');
  assert.equal(fake.callsOf('gateway_request_faucet').length, 1);
  assert.deepEqual(errors, []);
});

// A deposit still pending after its 30 queries: the dialog closes at once,
// and every opening, of this dialog or the other view's, holds it.
async function stallDeposit(page, fake) {
  await button(page, 'skip').click();
  await button(page, 'approve + deposit').click();
  for (let query = 1; query < 30; query += 1) {
    await fake.waitForCall('chain_tx_status', query + 1);
    await page.clock.runFor(TX_POLL_MS);
  }
  await page.getByRole('alert').getByText('still pending — check again', { exact: true }).waitFor();
}

test('a deposit that may still land holds both dialogs after closing, until it is forgotten', async (t) => {
  const statuses = { [DEPOSIT_TX]: ['pending'] };
  const { page, fake, errors } = await openPage(t, statuses);
  await openDialog(page);
  await stallDeposit(page, fake);
  await page.keyboard.press('Escape');
  await page.getByRole('dialog').waitFor({ state: 'detached' });

  for (const opener of ['open funding', 'open other funding']) {
    await button(page, opener).click();
    await page.getByRole('dialog').waitFor();
    await page.getByRole('alert').getByText('still pending — check again', { exact: true }).waitFor();
    await button(page, 'skip').click();
    assert.equal(await page.locator('.fund-tx[data-status="pending"] .fund-tx-hash').getAttribute('title'), DEPOSIT_TX);
    assert.equal(await button(page, 'approve + deposit').isDisabled(), true, opener);
    await button(page, 'Close').click();
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    assert.equal(await focusedName(page), opener);
  }
  assert.deepEqual([fake.callsOf('chain_approve').length, fake.callsOf('chain_deposit').length], [1, 1]);

  // "forget this transaction" asks; "cancel" keeps it, "forget" frees the button, and the focus stays in the dialog.
  await button(page, 'open other funding').click();
  await button(page, 'forget this transaction').click();
  await byText(page, 'forget this transaction? only if you are sure it will not land — sending again may spend twice.').waitFor();
  assert.equal(await focusedName(page), 'cancel');
  await button(page, 'cancel').click();
  assert.equal(await focusedName(page), 'forget this transaction');
  assert.equal(await button(page, 'approve + deposit').isDisabled(), true);
  await button(page, 'forget this transaction').click();
  await button(page, 'forget').click();
  await button(page, 'check again').waitFor({ state: 'detached' });
  assert.equal(await focusInDialog(page), true);
  await button(page, 'skip').click();
  assert.equal(await button(page, 'approve + deposit').isDisabled(), false);
  assert.deepEqual(errors, []);
});

test('on 42161, Escape answers the confirmation, which names its amount exactly; Escape again closes', async (t) => {
  const { page, fake, errors } = await openPage(t);
  fake.reply('chain_info', MAINNET);
  await openDialog(page);
  await button(page, 'continue').click();
  await page.getByLabel('Deposit amount in VELM').fill('1.0000009');
  await button(page, 'approve + deposit').click();
  const confirm = page.getByRole('alertdialog');
  await confirm.getByText('1.0000009 VELM', { exact: true }).waitFor();
  await page.keyboard.press('Escape');
  await confirm.waitFor({ state: 'detached' });
  assert.equal(await page.getByRole('dialog').count(), 1);
  assert.equal(await focusedName(page), 'approve + deposit');
  await byText(page, 'closed 0').waitFor();
  await page.keyboard.press('Escape');
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  await byText(page, 'closed 1').waitFor();
  assert.equal(fake.callsOf('chain_approve').length, 0);
  assert.deepEqual(errors, []);
});

test('withdrawal: the countdown ticks, and a pending initiation outlives its card', async (t) => {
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

  // A fresh card with no withdrawal pending; the initiation is asked about
  // while no card is shown, and the next card shows it and cannot send another.
  unlock = null;
  await button(page, 'hide withdrawal').click();
  await button(page, 'show withdrawal').click();
  await page.getByLabel('amount (VELM)').fill('1');
  await button(page, 'initiate withdrawal').click();
  await page.getByText(/^pending tx · /).waitFor();
  await page.clock.runFor(WITHDRAW_POLL_MS);
  await fake.waitForCall('chain_tx_status', 2);
  await button(page, 'hide withdrawal').click();
  await page.clock.runFor(WITHDRAW_POLL_MS);
  await fake.waitForCall('chain_tx_status', 3);
  await button(page, 'show withdrawal').click();
  await byText(page, 'pending tx · 0xaaaaaaaa…aaaaaa').waitFor();
  assert.equal(await button(page, 'initiate withdrawal').isDisabled(), true);
  assert.equal(fake.callsOf('chain_initiate_withdrawal').length, 1);
  assert.deepEqual(errors, []);
});

test('a faucet that is off switches to self-funding; an approve pending after 30 queries waits for "check again"', async (t) => {
  const statuses = { [APPROVE_TX]: ['pending'] };
  const { page, fake, errors } = await openPage(t, statuses);
  fake.reject('gateway_request_faucet', commandError('not_found', 'The faucet is not enabled on this gateway.'));
  await openDialog(page);
  await button(page, 'claim from faucet').click();
  await page.getByRole('alert').getByText(
    'This gateway has no faucet (mainnet). Fund the wallet yourself, then continue.', { exact: true }).waitFor();
  await byText(page, 'fund wallet · self-funding').waitFor();
  await button(page, 'continue').click();

  await button(page, 'approve + deposit').click();
  for (let query = 1; query < 30; query += 1) {
    await fake.waitForCall('chain_tx_status', query);
    await page.clock.runFor(TX_POLL_MS);
  }
  await page.getByRole('alert').getByText('still pending — check again', { exact: true }).waitFor();
  await page.clock.runFor(5 * TX_POLL_MS);
  assert.equal(fake.callsOf('chain_tx_status').length, 30);
  assert.equal(fake.callsOf('chain_deposit').length, 0);
  assert.equal(await page.locator('[aria-current="step"]').textContent(), '2');
  assert.equal(await page.locator('.fund-tx').getAttribute('data-status'), 'pending');

  statuses[APPROVE_TX] = ['success'];
  await button(page, 'check again').click();
  await page.locator('[aria-current="step"]', { hasText: '3' }).waitFor();
  assert.equal(fake.callsOf('chain_tx_status').filter((a) => a.txHash === APPROVE_TX).length, 31);
  assert.equal(fake.callsOf('chain_deposit').length, 1);
  assert.deepEqual(errors, []);
});

// Shift+Tab from the confirmation's safe button, then digits typed: behind the
// overlay nothing takes them, and the spend is the one the confirmation named.
async function tryToEditBehind(page) {
  for (let press = 0; press < 3; press += 1) {
    await page.keyboard.press('Shift+Tab');
    const focused = await page.evaluate(() => document.activeElement?.tagName);
    assert.notEqual(focused, 'INPUT', `after ${press + 1} Shift+Tab`);
  }
  await page.keyboard.type('00');
}

test('on 42161 the confirmation sends what it names; the fields behind it take no focus', async (t) => {
  const { page, fake, errors } = await openPage(t);
  fake.reply('chain_info', MAINNET);
  await openDialog(page);
  await button(page, 'continue').click();
  await button(page, 'approve + deposit').click();
  const confirm = page.getByRole('alertdialog');
  await confirm.getByText('100 VELM', { exact: true }).waitFor();
  assert.equal(await focusedName(page), 'cancel');
  await tryToEditBehind(page);
  assert.equal(await page.getByLabel('Deposit amount in VELM').inputValue(), '100');
  await button(page, 'confirm on Arbitrum One').click();
  await page.locator('[aria-current="step"]', { hasText: '3' }).waitFor();
  assert.deepEqual(fake.callsOf('chain_approve'), [{ amountWeiDecimal: tokens('100'), confirmMainnet: true }]);
  assert.deepEqual(fake.callsOf('chain_deposit'), [{ amountWeiDecimal: tokens('100'), confirmMainnet: true }]);

  await page.getByLabel('Max spend in VELM').fill('2');
  await button(page, 'sign spending cap').click();
  await confirm.getByText('2 VELM', { exact: true }).waitFor();
  await tryToEditBehind(page);
  assert.equal(await page.getByLabel('Max spend in VELM').inputValue(), '2');
  assert.equal(await page.getByLabel('Cap duration in hours').inputValue(), '24');
  await button(page, 'confirm on Arbitrum One').click();
  await button(page, 'finish').waitFor();
  assert.deepEqual(fake.callsOf('wallet_sign_spending_cap'), [
    { maxSpendWeiDecimalString: tokens('2'), durationHours: 24 },
  ]);
  assert.deepEqual(errors, []);
});

test('the dialog\'s input checks', async (t) => {
  const { page, fake } = await openPage(t);
  await openDialog(page);
  await button(page, 'skip').click();
  await button(page, 'approve + deposit').click();
  await page.locator('[aria-current="step"]', { hasText: '3' }).waitFor();
  const sent = fake.calls.length;
  const cases = [
    ['Deposit amount in VELM', 'abc', 'approve + deposit', 'Enter a valid positive amount.'],
    ['Deposit amount in VELM', '0', 'approve + deposit', 'Enter an amount greater than 0.'],
    ['Deposit amount in VELM', '100', 'sign spending cap', null],
    ['Cap duration in hours', '0', 'sign spending cap', 'Duration must be between 1 and 87600 hours.'],
    ['Cap duration in hours', '87601', 'sign spending cap', 'Duration must be between 1 and 87600 hours.'],
    ['Cap duration in hours', '1.5', 'sign spending cap', 'Duration must be a whole number of hours.'],
  ];
  for (const [label, value, action, message] of cases) {
    await page.getByLabel(label).fill(value);
    if (message === null) continue;
    await button(page, action).click();
    assert.equal(await page.getByRole('alert').textContent(), message, `${label} ${value}`);
  }
  assert.equal(fake.calls.length, sent);
  await page.getByLabel('Cap duration in hours').fill(' 24 ');
  await button(page, 'sign spending cap').click();
  await button(page, 'finish').waitFor();
  assert.deepEqual(fake.callsOf('wallet_sign_spending_cap'), [
    { maxSpendWeiDecimalString: tokens('500'), durationHours: 24 },
  ]);
});

/** A page with the withdrawal card shown; `unlocks` and `statuses` answer in order, the last one repeating. */
async function withdrawalPage(t, { deposit = tokens('3'), unlocks = [null], statuses = ['success'], chain = chainInfo() } = {}) {
  const c = await openPage(t);
  c.fake.reply('chain_info', chain);
  const next = (queue) => (queue.length > 1 ? queue.shift() : queue[0]);
  if (deposit instanceof Error) {
    c.fake.reject('gateway_get_session_status', commandError('unauthorized', deposit.message));
  } else {
    c.fake.reply('gateway_get_session_status', sessionStatusResponse({ credit: { balanceWei: deposit } }));
  }
  c.fake
    .on('chain_withdrawable_at', () => ({ unixSeconds: next(unlocks) }))
    .on('chain_tx_status', () => ({ status: next(statuses) }))
    .reply('chain_initiate_withdrawal', { txHash: APPROVE_TX })
    .reply('chain_complete_withdrawal', { txHash: DEPOSIT_TX });
  await button(c.page, 'show withdrawal').click();
  await byText(c.page, 'withdraw').waitFor();
  await c.page.getByText('loading…').first().waitFor({ state: 'detached' });
  return c;
}

const alertTexts = (page) => page.getByRole('alert').allTextContents();

test('withdrawal: what the deposit allows', async (t) => {
  const zero = await withdrawalPage(t, { deposit: '0' });
  await byText(zero.page, 'zero deposited balance — fund your credit account first').waitFor();
  assert.equal(await button(zero.page, 'max').isDisabled(), true);
  assert.equal(await button(zero.page, 'initiate withdrawal').isDisabled(), true);

  const unreadable = await withdrawalPage(t, { deposit: new Error('no gateway session — sign in first') });
  await byText(unreadable.page, 'deposited balance unavailable — cannot size the withdrawal').waitFor();
  assert.deepEqual(await alertTexts(unreadable.page), ['no gateway session — sign in first']);
  assert.equal(await button(unreadable.page, 'initiate withdrawal').isDisabled(), true);

  const { page, fake } = await withdrawalPage(t);
  await page.getByLabel('amount (VELM)').fill('3.5');
  await byText(page, '= 3500000000000000000 wei').waitFor();
  await button(page, 'initiate withdrawal').click();
  assert.deepEqual(await alertTexts(page), ['amount exceeds deposited credit balance']);
  assert.equal(fake.callsOf('chain_initiate_withdrawal').length, 0);
  await button(page, 'max').click();
  assert.equal(await page.getByLabel('amount (VELM)').inputValue(), '3');
});

test('withdrawal: ready to complete, a reverted completion, six empty reads and the query limit', async (t) => {
  const now = Math.floor((T0 + 1000) / 1000);
  const ready = await withdrawalPage(t, { unlocks: [now - 60], statuses: ['failed'] });
  await byText(ready.page, 'timelock elapsed — ready to complete').waitFor();
  await button(ready.page, 'complete withdrawal').click();
  await ready.page.getByRole('alert').getByText('complete transaction reverted · 0xdddddddd…dddddd').waitFor();
  assert.deepEqual(ready.fake.callsOf('chain_complete_withdrawal'), [{ confirmMainnet: false }]);

  const empty = await withdrawalPage(t);
  // The form takes input once the wallet is read; the reads of its figures have gone out by then.
  await empty.page.getByLabel('amount (VELM)').fill('1');
  const loaded = empty.fake.callsOf('chain_withdrawable_at').length;
  await button(empty.page, 'initiate withdrawal').click();
  for (let read = 1; read <= 6; read += 1) {
    await empty.fake.waitForCall('chain_withdrawable_at', loaded + read);
    await empty.page.clock.runFor(2000);
  }
  await empty.page
    .getByRole('alert')
    .getByText('initiation confirmed but withdrawable_at did not appear on-chain', { exact: true })
    .waitFor();
  // The form stays closed until "forget", the explicit way back to it, which asks first:
  // initiating again restarts the time lock.
  assert.equal(await button(empty.page, 'initiate withdrawal').count(), 0);
  await button(empty.page, 'forget').click();
  await byText(empty.page, 'forget this transaction? only if you are sure it will not land — sending again may spend twice.').waitFor();
  assert.equal(await button(empty.page, 'initiate withdrawal').count(), 0);
  await button(empty.page, 'forget').click();
  assert.equal(await button(empty.page, 'initiate withdrawal').isDisabled(), false);
  assert.equal(empty.fake.callsOf('chain_initiate_withdrawal').length, 1);

  const stuck = await withdrawalPage(t, { statuses: ['pending'] });
  await stuck.page.getByLabel('amount (VELM)').fill('1');
  await button(stuck.page, 'initiate withdrawal').click();
  for (let query = 1; query < 200; query += 1) {
    await stuck.fake.waitForCall('chain_tx_status', query);
    await stuck.page.clock.runFor(WITHDRAW_POLL_MS);
  }
  await stuck.page.getByRole('alert').getByText('still pending — check again', { exact: true }).waitFor();
  await stuck.page.clock.runFor(5 * WITHDRAW_POLL_MS);
  assert.equal(stuck.fake.callsOf('chain_tx_status').length, 200);
  assert.equal(await button(stuck.page, 'initiate withdrawal').isDisabled(), true);
  await button(stuck.page, 'check again').click();
  await stuck.fake.waitForCall('chain_tx_status', 201);
});

test('withdrawal on 42161: the confirmation sends what it names; the form behind it takes no focus', async (t) => {
  const { page, fake, errors } = await withdrawalPage(t, { chain: MAINNET });
  await page.getByLabel('amount (VELM)').fill('1.5');
  await button(page, 'initiate withdrawal').click();
  await byText(page, 'amount: 1.5 VELM').waitFor();
  assert.equal(await focusedName(page), 'cancel');
  await tryToEditBehind(page);
  assert.equal(await page.getByLabel('amount (VELM)').inputValue(), '1.5');
  await button(page, 'confirm').click();
  await fake.waitForCall('chain_initiate_withdrawal', 1);
  assert.deepEqual(fake.callsOf('chain_initiate_withdrawal'), [
    { amountWeiDecimal: '1500000000000000000', confirmMainnet: true },
  ]);
  assert.deepEqual(errors, []);
});
