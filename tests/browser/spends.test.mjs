// Money flows against a wallet the page does not know for sure, in the built
// console in Chromium: nothing goes out until a status read names the stored
// key (at load and after each key operation), figures of two wallets never
// meet, a spending cap is signed only by the settled wallet, a landing counts
// once and lets go of what it replaced, a replaced wallet's stalled spend is
// followed to its end, and spends in flight outlive a reload. Judged by what
// the fake native side receives and what every view shows: both withdrawal
// cards, both openers of the funding dialog, the credit summary and the
// Settings balance tile.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sessionStatusResponse } from '../support/console-records.mjs';
import {
  A,
  B,
  FORGET_QUESTION,
  REPLY_LOST,
  STILL_PENDING,
  UNLOCK_MISSING,
  WALLET_CHANGING,
  WALLET_UNREADABLE,
  abandonDeposit,
  abandonDialog,
  askToReplace,
  button,
  card,
  cardHash,
  cardState,
  chatCard,
  closeDialog,
  currentStep,
  deposit,
  depositAndStepOut,
  dialogHash,
  nowSeconds,
  offered,
  openConsole,
  openDialog,
  readFigures,
  reload,
  replaceKey,
  runUntil,
  settingsCard,
  short,
  showPillar,
  showsVelm,
  summary,
  summaryBalance,
  summaryRow,
  tab,
  takesClick,
  tile,
  tileMark,
  wei,
  withConsole,
} from '../support/two-wallets.mjs';

withConsole();

/** The spends the native side was asked to send, by command. */
const SPENDS = ['chain_approve', 'chain_deposit', 'chain_initiate_withdrawal', 'chain_complete_withdrawal'];
const sentSpends = (fake) => SPENDS.flatMap((cmd) => fake.callsOf(cmd).map(() => cmd));
/** Every command that moves money or signs for the wallet. */
const spendsAndSignatures = (fake) =>
  [...SPENDS, 'gateway_request_faucet', 'wallet_sign_spending_cap'].flatMap((cmd) => fake.callsOf(cmd).map(() => cmd));

test('a wallet unreadable from load: nothing goes out until "read again" names it, and its spends stay its own after a replacement', async (t) => {
  const past = nowSeconds() - 3600;
  const { page, fake, side, chain, errors } = await openConsole(
    t,
    { [A]: { deposited: 3, balance: 500, unlockAt: past }, [B]: { deposited: 5, balance: 7, unlockAt: null } },
    { statusDown: true },
  );
  // The chat waits behind its wallet gate; the Settings card says why nothing may be sent.
  const settings = await settingsCard(page);
  await settings.text(WALLET_UNREADABLE).waitFor();
  assert.equal(await settings.button('initiate withdrawal').isDisabled(), true);
  assert.equal(await takesClick(settings.button('complete withdrawal')), false);
  // "read again" while the keystore is still busy: one more read, and the wait stays.
  const reads = fake.callsOf('wallet_status').length;
  await settings.button('read again').click();
  await fake.waitForCall('wallet_status', reads + 1);
  await settings.text(WALLET_UNREADABLE).waitFor();

  let dialog = await openDialog(page, 'settings', { probed: false });
  await dialog.getByText(WALLET_UNREADABLE, { exact: true }).waitFor();
  assert.equal(await takesClick(button(dialog, 'approve + deposit')), false);
  assert.equal(await takesClick(button(dialog, 'sign spending cap')), false);
  assert.deepEqual(spendsAndSignatures(fake), []);

  side.statusUp();
  await button(dialog, 'read again').click();
  await dialog.getByText(WALLET_UNREADABLE).waitFor({ state: 'detached' });
  await button(dialog, 'skip').click();
  await button(dialog, 'approve + deposit').click();
  await dialog.locator('[aria-current="step"]', { hasText: '3' }).waitFor();
  await closeDialog(dialog);
  await settings.text('timelock elapsed — ready to complete').waitFor();
  const completeA = side.hashOf(A, 'complete');
  chain.hold(completeA);
  await settings.button('complete withdrawal').click();
  await chain.asked(completeA);

  await replaceKey(page);
  // A's landed deposit is A's: B's openings start at step 1.
  dialog = await openDialog(page, 'chat');
  assert.equal(await currentStep(dialog), '1');
  assert.equal(await cardState(dialog, 'approve + deposit'), 'locked');
  await closeDialog(dialog);
  await showPillar(page, 'Settings');
  await settings.deposited().getByText('5 VELM', { exact: true }).waitFor();
  await settings.text(`wallet ${short(A)} · pending tx · ${cardHash(completeA)}`).waitFor();
  assert.equal(await settings.button('initiate withdrawal').isEnabled(), true);
  chain.settle(completeA, 'success');
  await settings.text(`wallet ${short(A)} · withdrawal complete · ${cardHash(completeA)}`).waitFor();
  assert.equal(await settings.button('initiate withdrawal').isEnabled(), true);
  assert.deepEqual(
    [fake.callsOf('chain_approve').length, fake.callsOf('chain_deposit').length, side.sent[`${A} complete`], side.sent[`${B} complete`]],
    [1, 1, 1, undefined],
  );
  assert.deepEqual(errors, []);
});

/**
 * Records, at every change of the page, which figures its views show side by
 * side: both withdrawal cards' balances, the Settings tile and address, the
 * credit summary's balance and the dialog's wallet balance. `mixed(figures)`
 * gives the moments that showed figures of more than one wallet, where
 * `figures[address]` lists the texts only that wallet's views show.
 */
async function watchFigures(page) {
  await page.evaluate(() => {
    const texts = (selector) => [...document.querySelectorAll(selector)].map((e) => e.textContent.trim());
    const seen = (window.__figuresSeen = []);
    const look = () => {
      const shown = [
        ...texts('.wd-balance > span.font-data:not(.wd-raw)'),
        ...texts('[data-testid="wallet-balance"]'),
        ...[...document.querySelectorAll('.wallet-address')].map((e) => e.getAttribute('title')),
        ...[...document.querySelectorAll('.chat-credit-row')]
          .filter((row) => row.querySelector('dt')?.textContent === 'balance')
          .map((row) => row.querySelector('dd > span').textContent.trim()),
        ...texts('.fund-value .font-data'),
        ...texts('.fund-address'),
        ...[...document.querySelectorAll('label.fund-field')]
          .filter((field) => field.querySelector('span')?.textContent === 'Wallet address')
          .map((field) => field.querySelector('input').value),
      ];
      const moment = JSON.stringify(shown);
      if (seen.at(-1) !== moment) seen.push(moment);
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    look();
  });
  const moments = async () => (await page.evaluate(() => window.__figuresSeen)).map((m) => JSON.parse(m));
  const ownersOf = (figures) => (text) => Object.keys(figures).filter((address) => figures[address].includes(text));
  return {
    async mixed(figures) {
      const owners = ownersOf(figures);
      const seen = new Set((await moments()).flat().flatMap(owners));
      // Each wallet's figures did show: the watch saw what it judges.
      assert.deepEqual([...seen].sort(), Object.keys(figures).sort(), 'figures seen');
      return (await moments()).filter((shown) => new Set(shown.flatMap(owners)).size > 1);
    },
  };
}

test('the reads after a key replacement fail: every view waits with "read again", never beside the other wallet\'s figures, until one read settles on B', async (t) => {
  const wallets = { [A]: { deposited: 3, balance: 500, unlockAt: null }, [B]: { deposited: 5, balance: 7, unlockAt: null } };
  const figures = { [A]: ['3 VELM', '500 VELM', '500', A], [B]: ['5 VELM', '7 VELM', '7', B] };
  for (const settle of ['pillar switch', 'read again']) {
    const { page, fake, side, errors } = await openConsole(t, structuredClone(wallets));
    const watch = await watchFigures(page);
    const settings = await settingsCard(page);
    await settings.deposited().getByText('3 VELM', { exact: true }).waitFor();
    side.onKeyStored = () => side.statusDown();
    await replaceKey(page, { settles: false });
    // Reads made meanwhile answer for B: none of them may show.
    await openDialog(page, 'settings', { probed: false }).then(closeDialog);
    await showPillar(page, 'Chat');
    await tab(page, 'credit');
    await summary(page).getByText('loading…').waitFor({ state: 'detached' });
    const chat = await chatCard(page);
    for (const [pillar, view] of [['Chat', chat], ['Settings', settings]]) {
      await showPillar(page, pillar);
      await view.text(WALLET_UNREADABLE).waitFor();
      await view.button('read again').waitFor();
      assert.equal(await view.text(WALLET_CHANGING).count(), 0, settle);
      assert.equal(await view.button('initiate withdrawal').isDisabled(), true, settle);
    }
    assert.deepEqual(spendsAndSignatures(fake), [], settle);

    // The card shown stays as it is: B's figures come with the read that settles the wallet.
    side.statusUp();
    const view = settle === 'pillar switch' ? chat : settings;
    if (settle === 'pillar switch') await showPillar(page, 'Chat');
    else await settings.button('read again').click();
    await view.deposited().getByText('5 VELM', { exact: true }).waitFor();
    await view.root.getByLabel('wallet token balance').getByText('7 VELM', { exact: true }).waitFor();
    await view.text(WALLET_UNREADABLE).waitFor({ state: 'detached' });
    await view.amount().fill('1');
    await view.button('initiate withdrawal').click();
    await fake.waitForCall('chain_initiate_withdrawal');
    assert.deepEqual(side.sent, { [`${B} initiate`]: 1 }, settle);
    await settingsCard(page);
    await tile(page).filter({ hasText: /^7$/ }).waitFor();
    assert.deepEqual(await watch.mixed(figures), [], settle);
    assert.deepEqual(errors, [], settle);
  }
});

test('a spending cap is signed only by the settled wallet: not while the reads after a replacement fail, nor once the wallet changed under its confirmation', async (t) => {
  const { page, fake, side, errors } = await openConsole(
    t,
    { [A]: { deposited: 2, balance: 500, unlockAt: null }, [B]: { deposited: 5, balance: 7, unlockAt: null } },
    { mainnet: true },
  );
  const watch = await watchFigures(page);
  const depositA = side.hashOf(A, 'deposit');
  const landedLine = (dialog) => dialog.locator(`.fund-tx[data-status="success"] .fund-tx-hash[title="${depositA}"]`);
  const atStep = (dialog, n) => dialog.locator('[aria-current="step"]', { hasText: String(n) }).waitFor();
  // A's deposit lands; the dialog stops at the cap.
  let dialog = await openDialog(page, 'chat');
  await button(dialog, 'continue').click();
  await button(dialog, 'approve + deposit').click();
  await button(dialog, 'confirm on Arbitrum One').click();
  await atStep(dialog, 3);
  await landedLine(dialog).waitFor();
  assert.deepEqual(
    [fake.callsOf('chain_approve')[0].confirmMainnet, fake.callsOf('chain_deposit')[0].confirmMainnet],
    [true, true],
  );
  await closeDialog(dialog);

  // B is stored and the reads after it fail, the chat pillar's switch and
  // the dialog's own read too: the dialog offers no step of A's to B's key.
  side.onKeyStored = () => side.statusDown();
  await replaceKey(page, { settles: false });
  side.onKeyStored = null;
  const reads = fake.callsOf('wallet_status').length;
  await showPillar(page, 'Chat');
  await fake.waitForCall('wallet_status', reads + 1);
  await tab(page, 'credit');
  dialog = await openDialog(page, 'chat', { probed: false });
  await dialog.getByText(WALLET_UNREADABLE, { exact: true }).waitFor();
  await button(dialog, 'read again').waitFor();
  assert.equal(await dialog.getByText('no wallet key found').count(), 0);
  for (const name of ['sign spending cap', 'approve + deposit']) assert.equal(await button(dialog, name).count(), 0, name);
  assert.deepEqual(fake.callsOf('wallet_sign_spending_cap'), []);

  // The keystore answers again: "read again" settles on B, whose opening starts at step 1.
  side.statusUp();
  await button(dialog, 'read again').click();
  await dialog.getByText(WALLET_UNREADABLE).waitFor({ state: 'detached' });
  await dialog.getByText('7 VELM', { exact: true }).waitFor();
  await atStep(dialog, 1);
  assert.equal(await cardState(dialog, 'approve + deposit'), 'locked');
  assert.equal(await cardState(dialog, 'spending cap · no gas'), 'locked');
  assert.equal(await landedLine(dialog).count(), 0);
  await closeDialog(dialog);

  // The key returns to A: A's landed deposit leads its openings to the cap again.
  await replaceKey(page, { kind: 'import' });
  dialog = await openDialog(page, 'settings');
  await atStep(dialog, 3);
  await landedLine(dialog).waitFor();
  await button(dialog, 'sign spending cap').click();
  const confirm = button(dialog, 'confirm on Arbitrum One');
  await confirm.waitFor();
  // Another key is stored outside the page, read as the window gets the focus back.
  side.current = B;
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await confirm.waitFor({ state: 'detached' });
  await dialog.getByText('7 VELM', { exact: true }).waitFor();
  await atStep(dialog, 1);
  assert.equal(await landedLine(dialog).count(), 0);

  // Back to A: its cap goes out, signed with A stored, and the landing no longer leads to the cap.
  side.current = A;
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await atStep(dialog, 3);
  await button(dialog, 'sign spending cap').click();
  await button(dialog, 'confirm on Arbitrum One').click();
  await button(dialog, 'finish').click();
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(side.signed, [A]);
  dialog = await openDialog(page, 'chat');
  await atStep(dialog, 1);
  await closeDialog(dialog);
  assert.deepEqual(
    await watch.mixed({ [A]: ['2 VELM', '102 VELM', '500 VELM', '400 VELM', '400', '500', A], [B]: ['5 VELM', '7 VELM', '7', B] }),
    [],
  );
  assert.deepEqual(errors, []);
});

test('a landing a read already counted counts once: the summary, the tile, "max" and the withdrawal it sends', async (t) => {
  // The deposit's receipt comes at the first query, or after its round ran out and "check again".
  for (const ending of ['receipt', 'check again']) {
    const { page, fake, side, chain, errors } = await openConsole(
      t,
      { [A]: { deposited: 2, balance: 500, unlockAt: null } },
      { clock: ending === 'check again' },
    );
    const depositA = side.hashOf(A, 'deposit');
    chain.hold(depositA);
    await summaryBalance(page).filter({ hasText: showsVelm(2) }).waitFor();
    let dialog = await openDialog(page, 'chat');
    await deposit(dialog);
    await chain.asked(depositA);
    // The chain and the gateway count the deposit before the page has its receipt.
    Object.assign(side.wallets[A], { deposited: 102, balance: 400 });
    if (ending === 'receipt') {
      await abandonDialog(page, dialog);
    } else {
      chain.settle(depositA, 'pending');
      await runUntil(page, dialog.getByRole('alert').getByText(STILL_PENDING, { exact: true }), 4000, 40);
      await closeDialog(dialog);
    }
    const chat = await readFigures(page);
    await chat.deposited().getByText('102 VELM', { exact: true }).waitFor();
    await tab(page, 'credit');
    await summaryBalance(page).filter({ hasText: showsVelm(102) }).waitFor();
    await showPillar(page, 'Settings');
    await tile(page).filter({ hasText: /^400$/ }).waitFor();

    chain.settle(depositA, 'success');
    dialog = await openDialog(page, 'settings');
    if (ending === 'check again') await button(dialog, 'check again').click();
    await dialog.locator(`.fund-tx[data-status="success"] .fund-tx-hash[title="${depositA}"]`).waitFor();
    assert.equal(await currentStep(dialog), '3', ending);
    await closeDialog(dialog);

    await readFigures(page);
    await chat.deposited().getByText('102 VELM', { exact: true }).waitFor();
    await chat.root.getByLabel('wallet token balance').getByText('400 VELM', { exact: true }).waitFor();
    assert.equal(await chat.root.getByText(/^waiting for the/).count(), 0, ending);
    await tab(page, 'credit');
    await summary(page).getByText('loading…').waitFor({ state: 'detached' });
    assert.match(await summaryBalance(page).textContent(), /^102 VELM$/, ending);
    await showPillar(page, 'Settings');
    assert.equal(await tile(page).textContent(), '400', ending);
    await chatCard(page);
    await chat.button('max').click();
    assert.equal(await chat.amount().inputValue(), '102', ending);
    await chat.button('initiate withdrawal').click();
    assert.deepEqual(await fake.waitForCall('chain_initiate_withdrawal'), { amountWeiDecimal: wei(102), confirmMainnet: false });
    assert.deepEqual(
      [fake.callsOf('chain_approve').length, fake.callsOf('chain_deposit').length],
      [1, 1],
      ending,
    );
    assert.deepEqual(errors, [], ending);
  }
});

test('a landed figure is let go once a read answers anything else or ten minutes have passed, and holds back no other row', async (t) => {
  const MINUTE = 60_000;
  // The node and the gateway answer the figures the deposit replaced (100 VELM
  // arrive from elsewhere, usage brings the credit back), or first catch up
  // with the landing.
  const cases = [
    { mainnet: true, catchUp: false },
    { mainnet: false, catchUp: true },
  ];
  for (const { mainnet, catchUp } of cases) {
    const what = `${mainnet ? 'mainnet' : 'testnet'}${catchUp ? ', caught up' : ''}`;
    const { page, side, errors } = await openConsole(t, { [A]: { deposited: 2, balance: 100, unlockAt: null } }, { clock: true, mainnet });
    let dialog = await openDialog(page, 'chat');
    await button(dialog, mainnet ? 'continue' : 'skip').click();
    await button(dialog, 'approve + deposit').click();
    if (mainnet) await button(dialog, 'confirm on Arbitrum One').click();
    await dialog.locator('[aria-current="step"]', { hasText: '3' }).waitFor();
    await closeDialog(dialog);
    // The reply's other rows move on whatever its credit says.
    side.wallets[A].session = {
      headroomWei: wei(1.5),
      session: { ...sessionStatusResponse().session, capRemainingWei: wei(3), maxSpendWei: wei(9) },
    };
    let chat = await readFigures(page);
    await chat.deposited().getByText('waiting for the gateway', { exact: true }).waitFor();
    assert.equal(await chat.deposited().getByText('102 VELM', { exact: true }).count(), 1, what);
    assert.equal(await chat.root.getByLabel('wallet token balance').getByText('0 VELM', { exact: true }).count(), 1, what);
    await tab(page, 'credit');
    await summary(page).getByText('loading…').waitFor({ state: 'detached' });
    assert.equal(await summaryBalance(page).textContent(), '102 VELM · waiting for the gateway', what);
    assert.deepEqual(
      [await summaryRow(page, 'headroom').textContent(), await summaryRow(page, 'cap').textContent()],
      ['1.5 VELM', '3 / 9 VELM'],
      what,
    );
    await showPillar(page, 'Settings');
    await tileMark(page).waitFor();
    assert.equal(await tile(page).textContent(), '0', what);

    if (catchUp) {
      Object.assign(side.wallets[A], { deposited: 102, balance: 0 });
      chat = await readFigures(page);
      await chat.root.getByText(/^waiting for the/).first().waitFor({ state: 'detached' });
      Object.assign(side.wallets[A], { deposited: 2, balance: 100 });
    } else {
      // Nine minutes on, what the landing replaced is still taken as a reader behind.
      await page.clock.fastForward(9 * MINUTE);
      chat = await readFigures(page);
      assert.equal(await chat.deposited().getByText('waiting for the gateway', { exact: true }).count(), 1, what);
      assert.equal(await chat.root.getByLabel('wallet token balance').getByText('0 VELM', { exact: true }).count(), 1, what);
      await page.clock.fastForward(2 * MINUTE);
    }
    chat = await readFigures(page);
    await chat.deposited().getByText('2 VELM', { exact: true }).waitFor();
    await chat.root.getByLabel('wallet token balance').getByText('100 VELM', { exact: true }).waitFor();
    assert.equal(await chat.root.getByText(/^waiting for the/).count(), 0, what);
    await tab(page, 'credit');
    await summary(page).getByText('loading…').waitFor({ state: 'detached' });
    assert.equal(await summaryBalance(page).textContent(), '2 VELM', what);
    await showPillar(page, 'Settings');
    await tile(page).filter({ hasText: /^100$/ }).waitFor();
    assert.equal(await tileMark(page).count(), 0, what);
    dialog = await openDialog(page, 'settings');
    await dialog.getByText('100 VELM', { exact: true }).waitFor();
    assert.equal(await offered(button(dialog, mainnet ? 'continue' : 'skip')), true, what);
    await closeDialog(dialog);
    assert.deepEqual(errors, [], what);
  }
});

test('a replaced wallet\'s stalled spends are followed to their end under its address: "check again", and "forget" asks first', async (t) => {
  const past = nowSeconds() - 3600;
  for (const step of ['initiate', 'complete']) {
    const { page, fake, side, chain, errors } = await openConsole(t, {
      [A]: { deposited: 3, balance: 500, unlockAt: step === 'complete' ? past : null },
      [B]: { deposited: 5, balance: 7, unlockAt: null },
    });
    const { depositA, stepA, chat } = await depositAndStepOut(page, side, chain, step);
    await replaceKey(page);
    // A status query of each fails: their rounds end without a receipt.
    chain.fail(depositA);
    chain.fail(stepA);
    const sent = sentSpends(fake);

    const settings = card(page, 'settings');
    const line = `wallet ${short(A)} · pending tx · ${cardHash(stepA)}`;
    const stalled = settings.root.locator('.wd-other').filter({ has: page.getByText(line, { exact: true }) });
    await stalled.getByText(STILL_PENDING, { exact: true }).waitFor();
    await settings.deposited().getByText('5 VELM', { exact: true }).waitFor();
    await forgetThenCancel(stalled);

    let dialog = await openDialog(page, 'settings');
    const other = dialog.locator('.fund-other').filter({ hasText: `deposit of wallet ${short(A)} · ${dialogHash(depositA)} · pending` });
    await other.waitFor();
    assert.equal(await currentStep(dialog), '1', step);
    assert.equal(await cardState(dialog, 'approve + deposit'), 'locked', step);
    // Outside the locked card: its actions take a click whatever B's step.
    assert.equal(await offered(button(other, 'check again')), true, step);
    await forgetThenCancel(other);
    const queries = (hash) => fake.callsOf('chain_tx_status').filter((args) => args.txHash === hash).length;
    const asked = queries(depositA);
    await button(other, 'check again').click();
    const landed = dialog.locator('.fund-other').filter({ hasText: `deposit of wallet ${short(A)} · ${dialogHash(depositA)} · confirmed` });
    await landed.waitFor();
    assert.equal(queries(depositA), asked + 1, step);
    assert.equal(await currentStep(dialog), '1', step);
    await closeDialog(dialog);
    dialog = await openDialog(page, 'chat');
    await button(landed, 'dismiss').click();
    await landed.waitFor({ state: 'detached' });
    await closeDialog(dialog);

    await showPillar(page, 'Settings');
    await button(stalled, 'check again').click();
    const told = `wallet ${short(A)} · ${step === 'initiate' ? 'initiation confirmed' : 'withdrawal complete'} · ${cardHash(stepA)}`;
    await settings.end(told).waitFor();
    await settings.deposited().getByText('5 VELM', { exact: true }).waitFor();
    assert.equal(await settings.button('initiate withdrawal').isEnabled(), true, step);
    await chatCard(page);
    await button(chat.end(told), 'dismiss').click();
    await chat.root.locator('.wd-end').waitFor({ state: 'detached' });
    await showPillar(page, 'Settings');
    assert.equal(await settings.root.locator('.wd-end, .wd-other').count(), 0, step);
    dialog = await openDialog(page, 'settings');
    assert.equal(await dialog.locator('.fund-other').count(), 0, step);
    await closeDialog(dialog);
    assert.deepEqual(sentSpends(fake), sent, step);
    assert.deepEqual(errors, [], step);
  }
});

/** "forget this transaction" asks first; "cancel" keeps the spend followed. */
async function forgetThenCancel(scope) {
  await button(scope, 'forget this transaction').click();
  const question = scope.getByRole('alertdialog', { name: 'forget this transaction' });
  await question.getByText(FORGET_QUESTION, { exact: true }).waitFor();
  await button(question, 'cancel').click();
  await question.waitFor({ state: 'detached' });
  await button(scope, 'forget this transaction').waitFor();
}

test('spends in flight outlive a reload: shown in every view, never sent again, their ends told after it until dismissed', async (t) => {
  const { page, fake, side, chain, errors } = await openConsole(t, { [A]: { deposited: 3, balance: 500, unlockAt: null } });
  const out = await depositAndStepOut(page, side, chain);
  const { depositA, stepA: initiateA } = out;
  let { chat } = out;
  const sent = sentSpends(fake);
  const queried = fake.callsOf('chain_tx_status').length;

  await reload(page);
  // Followed again: each is asked about anew.
  await chain.asked(depositA, 2);
  await chain.asked(initiateA, 2);
  const pendingLine = `pending tx · ${cardHash(initiateA)}`;
  const settings = await settingsCard(page);
  await settings.text(pendingLine).waitFor();
  assert.equal(await takesClick(settings.button('initiate withdrawal')), false);
  chat = await chatCard(page);
  await chat.text(pendingLine).waitFor();
  assert.equal(await takesClick(chat.button('initiate withdrawal')), false);
  for (const opener of ['chat', 'settings']) {
    const dialog = await openDialog(page, opener);
    await dialog.locator(`.fund-tx[data-status="pending"] .fund-tx-hash[title="${depositA}"]`).waitFor();
    assert.equal(await button(dialog, 'approve + deposit').isDisabled(), true, opener);
    // Asking again joins the round already out; leaving asks, as with any spend out.
    await button(dialog, 'check again').click();
    await abandonDialog(page, dialog);
  }
  assert.ok(fake.callsOf('chain_tx_status').length > queried);
  assert.deepEqual(sentSpends(fake), sent);

  // The receipts come: each end is told, and a reload tells it again until it is dismissed.
  const unlockAt = nowSeconds() + 3600;
  Object.assign(side.wallets[A], { deposited: 103, balance: 400, unlockAt });
  chain.settle(initiateA, 'success');
  chain.settle(depositA, 'success');
  const told = `initiation confirmed · ${cardHash(initiateA)}`;
  for (let round = 0; round < 2; round++) {
    chat = await chatCard(page);
    await chat.end(told).waitFor();
    await chat.text('withdrawal locked').waitFor();
    const dialog = await openDialog(page, 'settings');
    await dialog.locator(`.fund-tx[data-status="success"] .fund-tx-hash[title="${depositA}"]`).waitFor();
    assert.equal(await currentStep(dialog), '3');
    await closeDialog(dialog);
    if (round === 0) await reload(page);
  }
  await chatCard(page);
  await button(chat.end(told), 'dismiss').click();
  await reload(page);
  await settingsCard(page);
  await settings.text('withdrawal locked').waitFor();
  assert.equal(await settings.root.locator('.wd-end').count(), 0);
  assert.deepEqual(sentSpends(fake), sent);
  assert.deepEqual(errors, []);
});

test('a spend whose command was out at a reload: its hash is lost, "forget" asks first, and nothing is sent again until it is forgotten', async (t) => {
  for (const kind of ['deposit', 'initiate']) {
    const cmd = kind === 'deposit' ? 'chain_deposit' : 'chain_initiate_withdrawal';
    const { page, fake, side, errors } = await openConsole(t, { [A]: { deposited: 3, balance: 500, unlockAt: null } });
    side.holdNext(cmd);
    if (kind === 'deposit') {
      await deposit(await openDialog(page, 'chat'));
    } else {
      const chat = await chatCard(page);
      await chat.amount().fill('1');
      await chat.button('initiate withdrawal').click();
    }
    await fake.waitForCall(cmd);
    await reload(page);

    // Where the lost spend stands, and what would send it again.
    let where, again;
    if (kind === 'deposit') {
      where = await openDialog(page, 'settings');
      again = button(where, 'approve + deposit');
      await where.getByRole('alert').getByText(REPLY_LOST, { exact: true }).waitFor();
      assert.equal(await where.locator('.fund-tx[data-status="pending"] .fund-tx-hash').count(), 0);
    } else {
      where = (await settingsCard(page)).root;
      again = button(where, 'initiate withdrawal');
      await where.getByText('pending tx · hash lost', { exact: true }).waitFor();
      await where.getByRole('alert').getByText(REPLY_LOST, { exact: true }).waitFor();
    }
    assert.equal(await button(where, 'check again').count(), 0, kind);
    assert.equal(await takesClick(again), false, kind);
    await forgetThenCancel(where);
    assert.equal(await takesClick(again), false, kind);
    assert.equal(fake.callsOf(cmd).length, 1, kind);

    await button(where, 'forget this transaction').click();
    await button(where.getByRole('alertdialog', { name: 'forget this transaction' }), 'forget').click();
    await where.getByText(REPLY_LOST).waitFor({ state: 'detached' });
    if (kind === 'deposit') {
      await button(where, 'skip').click();
    } else {
      await where.getByPlaceholder('0.0').fill('1');
    }
    await again.click();
    await fake.waitForCall(cmd, 2);
    assert.deepEqual(errors, [], kind);
  }
});

test('spends that end while the key is being changed are told after the change, under their wallet, until dismissed', async (t) => {
  // The end comes while the replace-key question is open, or while the reads after the replacement fail.
  for (const during of ['question', 'failed reads']) {
    const { page, fake, side, chain, errors } = await openConsole(t, {
      [A]: { deposited: 3, balance: 500, unlockAt: null },
      [B]: { deposited: 5, balance: 7, unlockAt: null },
    });
    const { depositA, stepA: initiateA, chat } = await depositAndStepOut(page, side, chain);
    const settings = await settingsCard(page);
    await settings.text(`pending tx · ${cardHash(initiateA)}`).waitFor();

    let question;
    if (during === 'question') {
      question = await askToReplace(page);
      await settings.text(WALLET_CHANGING).waitFor();
    } else {
      side.onKeyStored = () => side.statusDown();
      await replaceKey(page, { settles: false });
    }
    Object.assign(side.wallets[A], { deposited: 103, balance: 400, unlockAt: nowSeconds() + 3600 });
    chain.settle(depositA, 'success');
    chain.settle(initiateA, 'success');
    // Both have ended before the change is over: the page, still on A's figures, tells them as A's.
    await settings.end(`initiation confirmed · ${cardHash(initiateA)}`).waitFor();
    await settings.deposited().getByText('103 VELM', { exact: true }).waitFor();
    if (question) await button(question, 'replace key').click();
    else {
      side.statusUp();
      await settings.button('read again').click();
    }
    await settings.deposited().getByText('5 VELM', { exact: true }).waitFor();

    const told = `wallet ${short(A)} · initiation confirmed · ${cardHash(initiateA)}`;
    await settings.end(told).waitFor();
    await chatCard(page);
    await chat.end(told).waitFor();
    const landed = `deposit of wallet ${short(A)} · ${dialogHash(depositA)} · confirmed`;
    for (const opener of ['chat', 'settings']) {
      const dialog = await openDialog(page, opener);
      await dialog.locator('.fund-other').filter({ hasText: landed }).waitFor();
      assert.equal(await currentStep(dialog), '1', `${during} ${opener}`);
      assert.equal(await dialog.locator('.fund-tx').count(), 0, `${during} ${opener}`);
      await closeDialog(dialog);
    }
    // Dismissed in one view, gone from all.
    const dialog = await openDialog(page, 'chat');
    await button(dialog.locator('.fund-other').filter({ hasText: landed }), 'dismiss').click();
    await closeDialog(dialog);
    await chatCard(page);
    await button(chat.end(told), 'dismiss').click();
    await settingsCard(page);
    assert.equal(await settings.root.locator('.wd-end').count(), 0, during);
    assert.equal(await (await openDialog(page, 'settings')).locator('.fund-other').count(), 0, during);
    assert.deepEqual(errors, [], during);
  }
});

test('an initiation that lands while the replace-key question is open: no view says its unlock time is missing, and the lock shows once the question is cancelled', async (t) => {
  const { page, fake, side, chain, errors } = await openConsole(t, { [A]: { deposited: 3, balance: 500, unlockAt: null } }, { clock: true });
  const initiateA = side.hashOf(A, 'initiate');
  chain.hold(initiateA);
  const chat = await chatCard(page);
  await chat.amount().fill('1');
  await chat.button('initiate withdrawal').click();
  await chain.asked(initiateA);
  const settings = await settingsCard(page);
  const question = await askToReplace(page);
  side.wallets[A].unlockAt = nowSeconds() + 3600;
  const reads = fake.callsOf('chain_withdrawable_at').length;
  chain.settle(initiateA, 'success');
  await settings.end(`initiation confirmed · ${cardHash(initiateA)}`).waitFor();
  // The page's time runs past all the reads that follow a landed initiation, made or not meanwhile.
  for (let i = 0; i < 30 && fake.callsOf('chain_withdrawable_at').length < reads + 6; i++) await page.clock.runFor(2000);
  await page.clock.runFor(2000);
  await page.clock.runFor(2000);
  assert.equal(await settings.root.getByText(UNLOCK_MISSING).count(), 0);

  await button(question, 'cancel').click();
  await settings.text('withdrawal locked').waitFor();
  assert.equal(await settings.root.getByText(UNLOCK_MISSING).count(), 0);
  await settings.end(`initiation confirmed · ${cardHash(initiateA)}`).waitFor();
  assert.deepEqual(errors, []);
});
