// A withdrawal that may still land, in the built console in Chromium: the chat
// credit panel's card (made afresh each time its tab is chosen) and the
// Settings card (there from the start) are separate instances, and both follow
// the page's one record of the transaction until it settles.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { ROOT, consolePage, launchChromium, serveFolder } from '../support/console-fixture.mjs';
import { fakeSql } from '../support/fake-sql.mjs';
import { WALLET, chainInfo, commandError, modelEntry, sessionStatusResponse } from '../support/console-records.mjs';

const dist = process.env.VELMORA_WEB_DIST ?? join(ROOT, 'build', 'web-dist');
const TX = `0x${'c'.repeat(64)}`;
const SHORT_TX = '0xcccccccc…cccccc';
let site, browser;

before(async () => {
  [site, browser] = await Promise.all([serveFolder(dist), launchChromium()]);
});

after(async () => {
  await browser?.close();
  await site?.close();
});

/**
 * The console with a signed-in wallet holding 3 VELM of deposited credit and no
 * withdrawal pending; what the other pillars read is left unanswered.
 */
async function openConsole(t) {
  const c = await consolePage(browser, { viewport: { width: 1280, height: 800 } });
  t.after(() => c.close());
  fakeSql(c.fake);
  c.fake
    .reply('chain_info', chainInfo())
    .reply('wallet_status', { hasKey: true, address: WALLET, sessionState: { state: 'active' } })
    .reply('wallet_session_info', { expUnix: 0, secondsRemaining: 3600, wallet: WALLET, tier: 'free' })
    .reply('chain_token_balance', { wei: '1000000000000000000' })
    .reply('chain_withdrawable_at', { unixSeconds: null })
    .reply('gateway_get_models', [modelEntry()])
    .reply('gateway_get_session_status', sessionStatusResponse({ credit: { balanceWei: '3000000000000000000' } }))
    .reply('chain_initiate_withdrawal', { txHash: TX });
  await c.page.goto(site.url('/'));
  await c.page.getByRole('textbox', { name: 'Message' }).waitFor();
  return c;
}

const showPillar = (page, label) =>
  page.getByRole('navigation', { name: 'Velmora pillars' }).getByRole('button', { name: new RegExp(`^${label}`) }).click();

/** One pillar's withdrawal card: everything is found inside the card. */
const cardIn = (page, pillar) => page.locator(`[data-pillar="${pillar}"] .wd-card`);
const inCard = (card) => ({
  button: (name) => card.getByRole('button', { name, exact: true }),
  amount: () => card.getByPlaceholder('0.0'),
  text: (text) => card.getByText(text, { exact: true }),
});

test('an initiation polled from the chat card holds that card after a tab switch and the Settings card, until its receipt and the unlock time', async (t) => {
  const { page, fake, errors } = await openConsole(t);
  const status = fake.hold('chain_tx_status');
  const tab = (name) => page.locator('.chat-credit-tab', { hasText: name }).click();
  await tab('withdraw');
  const chat = inCard(cardIn(page, 'chat'));
  await chat.amount().fill('1');
  await chat.button('initiate withdrawal').click();
  const first = await status.next();
  assert.deepEqual(first.args, { txHash: TX });

  // The card is discarded and made again: its form starts afresh, the transaction does not.
  await tab('credit');
  await tab('withdraw');
  await chat.text(`pending tx · ${SHORT_TX}`).waitFor();
  assert.equal(await chat.amount().inputValue(), '');
  assert.equal(await chat.amount().isDisabled(), true);
  assert.equal(await chat.button('initiate withdrawal').isDisabled(), true);

  await showPillar(page, 'Settings');
  const settings = inCard(cardIn(page, 'settings'));
  await settings.text(`pending tx · ${SHORT_TX}`).waitFor();
  assert.equal(await settings.button('initiate withdrawal').isDisabled(), true);

  // A failed status query: still pending, and "check again" in either card asks anew.
  first.reject(commandError('unreachable', 'rpc unreachable'));
  await settings.text('still pending — check again').waitFor();
  assert.equal(await settings.button('initiate withdrawal').isDisabled(), true);
  await settings.button('check again').click();
  const second = await status.next();
  const loads = fake.callsOf('gateway_get_session_status').length;
  // The unlock time shows on-chain a little after the receipt: a card that read only
  // once, right away, would offer to initiate again.
  const unlockAt = Math.floor(Date.now() / 1000) + 7200;
  const visibleAt = Date.now() + 1000;
  fake.on('chain_withdrawable_at', () => ({ unixSeconds: Date.now() >= visibleAt ? unlockAt : null }));
  second.resolve({ status: 'success' });
  await settings.text('withdrawal locked').waitFor();
  await settings.text(`pending tx · ${SHORT_TX}`).waitFor({ state: 'detached' });
  // The page reads the balances again once, however many cards show them.
  await fake.waitForCall('gateway_get_session_status', loads + 1);
  assert.equal(await settings.button('initiate withdrawal').count(), 0);
  assert.equal(await settings.button('complete withdrawal').isDisabled(), true);
  await showPillar(page, 'Chat');
  await chat.text('withdrawal locked').waitFor();
  assert.equal(await chat.button('initiate withdrawal').count(), 0);
  assert.deepEqual(fake.callsOf('chain_initiate_withdrawal'), [
    { amountWeiDecimal: '1000000000000000000', confirmMainnet: false },
  ]);
  assert.deepEqual(errors, []);
});

const tab = (page, name) => page.locator('.chat-credit-tab', { hasText: name }).click();
const nowSeconds = () => Math.floor(Date.now() / 1000);

test('a card shown after the receipt, before the unlock time answers, waits; a time found stays against later null reads', async (t) => {
  const { page, fake, errors } = await openConsole(t);
  await tab(page, 'withdraw');
  const chat = inCard(cardIn(page, 'chat'));
  await chat.amount().fill('1');
  const status = fake.hold('chain_tx_status');
  await chat.button('initiate withdrawal').click();
  const reads = fake.hold('chain_withdrawable_at');
  (await status.next()).resolve({ status: 'success' });
  const first = await reads.next();
  // The user looks at the credit, then back at the withdrawal: the card is made again.
  await tab(page, 'credit');
  await tab(page, 'withdraw');
  await chat.text(`pending tx · ${SHORT_TX}`).waitFor();
  assert.equal(await chat.amount().count(), 0);
  assert.equal(await chat.button('initiate withdrawal').count(), 0);
  (await reads.next()).resolve({ unixSeconds: null });
  first.resolve({ unixSeconds: null });
  const unlockAt = nowSeconds() + 7200;
  (await reads.next()).resolve({ unixSeconds: unlockAt });
  await chat.text('withdrawal locked').waitFor();
  // Settings, shown now, reads again; a node a block behind answers null.
  await showPillar(page, 'Settings');
  const settings = inCard(cardIn(page, 'settings'));
  (await reads.next()).resolve({ unixSeconds: null });
  await settings.text('withdrawal locked').waitFor();
  await page.getByText(/^withdrawal unlocks /).waitFor();
  assert.equal(await settings.button('initiate withdrawal').count(), 0);
  await showPillar(page, 'Chat');
  await chat.text('withdrawal locked').waitFor();
  assert.equal(fake.callsOf('chain_initiate_withdrawal').length, 1);
  assert.deepEqual(errors, []);
});

test('a landed completion ends the lock in both cards and the wallet tile while the endpoint still answers the old time', async (t) => {
  const { page, fake, errors } = await openConsole(t);
  const unlockAt = nowSeconds() - 60;
  fake
    .reply('chain_withdrawable_at', { unixSeconds: unlockAt })
    .reply('chain_complete_withdrawal', { txHash: TX })
    .reply('chain_tx_status', { status: 'success' });
  await showPillar(page, 'Settings');
  const settings = inCard(cardIn(page, 'settings'));
  await page.getByText('pending withdrawal ready to complete', { exact: true }).waitFor();
  await settings.text('timelock elapsed — ready to complete').waitFor();
  await showPillar(page, 'Chat');
  await tab(page, 'withdraw');
  const chat = inCard(cardIn(page, 'chat'));
  const balances = fake.callsOf('chain_token_balance').length;
  fake.reply('chain_token_balance', { wei: '4000000000000000000' });
  await chat.button('complete withdrawal').click();
  await chat.text(`withdrawal complete · ${SHORT_TX}`).waitFor();
  assert.equal(await chat.button('complete withdrawal').count(), 0);
  await chat.button('initiate withdrawal').waitFor();
  await fake.waitForCall('chain_token_balance', balances + 1);
  await showPillar(page, 'Settings');
  await settings.button('initiate withdrawal').waitFor();
  assert.equal(await settings.button('complete withdrawal').count(), 0);
  await page.getByText('pending withdrawal ready to complete', { exact: true }).waitFor({ state: 'detached' });
  await page.getByTestId('wallet-balance').filter({ hasText: /^4$/ }).waitFor();
  assert.equal(fake.callsOf('chain_complete_withdrawal').length, 1);
  assert.deepEqual(errors, []);
});

test('on mainnet, a confirmation left open in Settings closes when the chat card sends the same step', async (t) => {
  const { page, fake, errors } = await openConsole(t);
  fake.reply('chain_info', chainInfo({ chainId: 42161, chainName: 'Arbitrum One', isMainnet: true }));
  fake.hold('chain_tx_status');
  await showPillar(page, 'Settings');
  const settings = inCard(cardIn(page, 'settings'));
  await settings.amount().fill('2');
  await settings.button('initiate withdrawal').click();
  await settings.text('amount: 2 VELM').waitFor();
  await showPillar(page, 'Chat');
  await tab(page, 'withdraw');
  const chat = inCard(cardIn(page, 'chat'));
  await chat.amount().fill('1');
  await chat.button('initiate withdrawal').click();
  await chat.button('confirm').click();
  await fake.waitForCall('chain_initiate_withdrawal', 1);
  await showPillar(page, 'Settings');
  await settings.text(`pending tx · ${SHORT_TX}`).waitFor();
  assert.equal(await settings.button('confirm').count(), 0);
  assert.deepEqual(fake.callsOf('chain_initiate_withdrawal'), [
    { amountWeiDecimal: '1000000000000000000', confirmMainnet: true },
  ]);
  assert.deepEqual(errors, []);
});

test('a deposit that lands with the dialog closed before the cap reaches the credit summary, Settings and the next opening', async (t) => {
  const { page, fake, errors } = await openConsole(t);
  const DEPOSIT_TX = `0x${'d'.repeat(64)}`;
  fake
    .reply('chain_token_balance', { wei: '500000000000000000000' })
    .reply('chain_approve', { txHash: `0x${'a'.repeat(64)}` })
    .reply('chain_deposit', { txHash: DEPOSIT_TX })
    .reply('chain_tx_status', { status: 'success' });
  const summary = page.getByRole('region', { name: 'credit summary' });
  await summary.getByText('3 VELM', { exact: true }).waitFor();
  await page.getByRole('button', { name: 'Fund credit & spending cap' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('button', { name: 'skip', exact: true }).click();
  await dialog.getByRole('button', { name: 'approve + deposit', exact: true }).click();
  await dialog.locator('[aria-current="step"]', { hasText: '3' }).waitFor();
  await dialog.getByRole('button', { name: 'Close', exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
  await summary.getByText('103 VELM', { exact: true }).waitFor();
  // The gateway still answers the credit before the deposit: the landed figure stays, marked.
  await summary.getByText('· waiting for the gateway', { exact: true }).waitFor();
  await showPillar(page, 'Settings');
  const settings = inCard(cardIn(page, 'settings'));
  await settings.text('103 VELM').waitFor();
  await page.getByTestId('wallet-balance').filter({ hasText: /^400$/ }).waitFor();
  await settings.amount().fill('101');
  await settings.button('initiate withdrawal').click();
  await fake.waitForCall('chain_initiate_withdrawal', 1);
  await page.getByRole('button', { name: 'fund credit & spending cap' }).click();
  await dialog.locator('[aria-current="step"]', { hasText: '3' }).waitFor();
  assert.equal(await dialog.getByRole('region', { name: 'approve + deposit' }).getAttribute('data-state'), 'done');
  assert.equal(await dialog.getByRole('region', { name: 'spending cap · no gas' }).getAttribute('data-state'), 'active');
  assert.equal(fake.callsOf('chain_deposit').length, 1);
  assert.deepEqual(errors, []);
});
