// Spends and the wallet that sent them, in the built console in Chromium: the
// key replaced while a spend of the old wallet is still out, how a spend ended
// reaching every view (the chat credit panel's two tabs, the Settings wallet
// card and its withdrawal card, both openers of the funding dialog), figures a
// landing established against a gateway that lags, and nothing held past its
// end. The fake native side keeps each wallet's figures and answers for
// whichever key is stored.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { commandError, faucetResult } from '../support/console-records.mjs';
import {
  A,
  B,
  FORGET_QUESTION,
  UNLOCK_MISSING,
  WALLET_CHANGING,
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
  dialogHash,
  nowSeconds,
  offered,
  openConsole,
  openDialog,
  replaceKey,
  runUntil,
  settingsCard,
  settingsPillar,
  short,
  showPillar,
  showsVelm,
  summary,
  summaryBalance,
  tab,
  wei,
  withConsole,
} from '../support/two-wallets.mjs';

const FAUCET_TX = `0x${'f'.repeat(64)}`;

withConsole();

test('A\'s completion lands after the key was replaced: B\'s withdrawal stays ready to complete in both cards', async (t) => {
  // A's completion is still out at its command (no hash yet) or at its receipt.
  for (const held of ['command', 'receipt']) {
    const past = nowSeconds() - 3600;
    const { page, fake, side, chain, errors } = await openConsole(t, {
      [A]: { deposited: 3, balance: 1, unlockAt: past },
      [B]: { deposited: 5, balance: 0, unlockAt: past - 60 },
    });
    const completeA = side.hashOf(A, 'complete');
    const release = held === 'command' ? side.holdNext('chain_complete_withdrawal') : () => {};
    chain.hold(completeA);
    const chat = await chatCard(page);
    await chat.text('timelock elapsed — ready to complete').waitFor();
    await chat.button('complete withdrawal').click();
    const out = held === 'command' ? 'signing complete_withdrawal…' : `pending tx · ${cardHash(completeA)}`;
    await chat.text(out).waitFor();

    await replaceKey(page);
    const settings = card(page, 'settings');
    await settings.deposited().getByText('5 VELM', { exact: true }).waitFor();
    await settings.text('timelock elapsed — ready to complete').waitFor();
    // A's completion, still out, holds none of B's actions, and shows under A's address.
    assert.equal(await settings.button('complete withdrawal').isEnabled(), true, held);
    await settings.text(`wallet ${short(A)} · ${out}`).waitFor();

    release();
    await chain.asked(completeA);
    chain.settle(completeA, 'success');
    const toldA = settings.text(`wallet ${short(A)} · withdrawal complete · ${cardHash(completeA)}`);
    await toldA.or(settings.button('initiate withdrawal')).waitFor();
    assert.equal(await settings.button('initiate withdrawal').count(), 0, held);
    assert.equal(await settings.button('complete withdrawal').isEnabled(), true, held);
    await toldA.waitFor();
    await settings.text('timelock elapsed — ready to complete').waitFor();
    await settingsPillar(page).getByText('pending withdrawal ready to complete', { exact: true }).waitFor();
    await chatCard(page);
    await chat.text('timelock elapsed — ready to complete').waitFor();
    assert.equal(await chat.button('initiate withdrawal').count(), 0, held);
    // A's end is told until dismissed, in every card.
    await button(chat.end(`wallet ${short(A)} · withdrawal complete · ${cardHash(completeA)}`), 'dismiss').click();
    await chat.root.locator('.wd-end').waitFor({ state: 'detached' });
    assert.equal(await settings.root.locator('.wd-end').count(), 0, held);
    // B reaches its own withdrawal.
    await chat.button('complete withdrawal').click();
    await chat.text(`withdrawal complete · ${cardHash(side.hashOf(B, 'complete'))}`).waitFor();
    assert.equal(fake.callsOf('chain_complete_withdrawal').length, 2, held);
    assert.deepEqual(errors, [], held);
  }
});

test('A\'s initiation command still out when the key is replaced: the card that sent it sends B\'s own, and A\'s refusal is not B\'s', async (t) => {
  const { page, fake, side, errors } = await openConsole(t, {
    [A]: { deposited: 3, balance: 1, unlockAt: null },
    [B]: { deposited: 5, balance: 0, unlockAt: null },
  });
  const refuseA = side.holdNext('chain_initiate_withdrawal');
  const chat = await chatCard(page);
  await chat.amount().fill('1');
  await chat.button('initiate withdrawal').click();
  await chat.text('signing initiate_withdrawal…').waitFor();

  await replaceKey(page);
  await chatCard(page);
  await chat.deposited().getByText('5 VELM', { exact: true }).waitFor();
  await chat.text(`wallet ${short(A)} · signing initiate_withdrawal…`).waitFor();
  await chat.amount().fill('2');
  await chat.button('initiate withdrawal').click();
  assert.equal((await fake.waitForCall('chain_initiate_withdrawal', 2)).amountWeiDecimal, wei(2));
  await chat.text(`pending tx · ${cardHash(side.hashOf(B, 'initiate'))}`).or(chat.text('withdrawal locked')).waitFor();

  refuseA(commandError('internal_error', 'nonce too low'));
  await chat.text(`wallet ${short(A)} · signing initiate_withdrawal…`).waitFor({ state: 'detached' });
  const settings = await settingsCard(page);
  for (const view of [chat, settings]) assert.equal(await view.root.getByText('nonce too low').count(), 0);
  assert.deepEqual(errors, []);
});

test('A\'s deposit lands after the key was replaced: B\'s figures leave it out and both openers start B at step 1', async (t) => {
  const { page, side, chain, errors } = await openConsole(t, {
    [A]: { deposited: 3, balance: 500, unlockAt: null },
    [B]: { deposited: 5, balance: 7, unlockAt: null },
  });
  const depositA = await abandonDeposit(page, side, chain);

  await replaceKey(page);
  chain.settle(depositA, 'success');
  const told = `deposit of wallet ${short(A)} · ${dialogHash(depositA)} · confirmed`;
  for (const opener of ['settings', 'chat']) {
    const dialog = await openDialog(page, opener);
    // Whichever comes: A's deposit told under its address, or taken as B's (the dialog going to the cap).
    await dialog.getByText(told, { exact: true }).or(dialog.locator('[aria-current="step"]', { hasText: '3' })).waitFor();
    assert.equal(await currentStep(dialog), '1', opener);
    assert.equal(await cardState(dialog, 'approve + deposit'), 'locked', opener);
    assert.equal(await dialog.locator('.fund-tx').count(), 0, opener);
    assert.equal(await dialog.getByLabel('Wallet address').inputValue(), B, opener);
    await dialog.getByText(told, { exact: true }).waitFor();
    await closeDialog(dialog);
  }

  const settings = await settingsCard(page);
  await settings.deposited().getByText('5 VELM', { exact: true }).waitFor();
  assert.equal(await page.getByTestId('wallet-balance').textContent(), '7');
  await showPillar(page, 'Chat');
  await tab(page, 'credit');
  await summaryBalance(page).filter({ hasText: showsVelm(5) }).waitFor();
  assert.deepEqual(errors, []);
});

test('A\'s initiation lands after the key was replaced: B\'s card keeps its amount form and sends B\'s own', async (t) => {
  const { page, fake, side, chain, errors } = await openConsole(
    t,
    { [A]: { deposited: 3, balance: 1, unlockAt: null }, [B]: { deposited: 5, balance: 0, unlockAt: null } },
    { clock: true },
  );
  const initiateA = side.hashOf(A, 'initiate');
  chain.hold(initiateA);
  const chat = await chatCard(page);
  await chat.amount().fill('1');
  await chat.button('initiate withdrawal').click();
  await chain.asked(initiateA);

  await replaceKey(page);
  chain.settle(initiateA, 'success');
  const settings = card(page, 'settings');
  const told = settings.text(`wallet ${short(A)} · initiation confirmed · ${cardHash(initiateA)}`);
  // The reads after a landed initiation end about 12 s later: the page's time runs past them.
  await runUntil(page, told.or(settings.root.getByText(UNLOCK_MISSING, { exact: true })), 2000);
  await page.clock.runFor(15_000);
  const keepsItsForm = async (view) => {
    assert.equal(await view.root.getByText(UNLOCK_MISSING).count(), 0);
    assert.equal(await view.text('withdrawal locked').count(), 0);
    assert.equal(await view.amount().isEditable(), true);
  };
  await keepsItsForm(settings);
  await told.waitFor();
  await keepsItsForm(await chatCard(page));
  await chat.amount().fill('2');
  await chat.button('initiate withdrawal').click();
  await chat.text(`pending tx · ${cardHash(side.hashOf(B, 'initiate'))}`).or(chat.text('withdrawal locked')).waitFor();
  assert.deepEqual(
    fake.callsOf('chain_initiate_withdrawal').map((args) => args.amountWeiDecimal),
    [wei(1), wei(2)],
  );
  assert.deepEqual(errors, []);
});

test('A\'s faucet claim answers after the key was replaced: B\'s openings show it under A\'s address, and B claims its own', async (t) => {
  const { page, fake, errors } = await openConsole(t, {
    [A]: { deposited: 0, balance: 0, unlockAt: null },
    [B]: { deposited: 0, balance: 0, unlockAt: null },
  });
  const faucet = fake.hold('gateway_request_faucet');
  const first = await openDialog(page, 'chat');
  await button(first, 'claim from faucet').click();
  const claimA = await faucet.next();
  assert.deepEqual(claimA.args, { address: A });
  await abandonDialog(page, first);

  await replaceKey(page);
  claimA.resolve(faucetResult({ velm_tx: FAUCET_TX }));
  const told = `faucet claim of wallet ${short(A)} · velm_tx ${dialogHash(FAUCET_TX)}`;
  let dialog = await openDialog(page, 'settings');
  await dialog.getByText(told, { exact: true }).or(dialog.locator('.fund-tx', { hasText: 'velm_tx' })).waitFor();
  assert.equal(await dialog.locator('.fund-tx').count(), 0);
  assert.equal(await currentStep(dialog), '1');
  assert.equal(await cardState(dialog, 'faucet · testnet VELM'), 'active');
  assert.equal(await cardState(dialog, 'approve + deposit'), 'locked');
  assert.equal(await offered(button(dialog, 'approve + deposit')), false);
  assert.equal(await dialog.getByLabel('Wallet address').inputValue(), B);
  await button(dialog.locator('.fund-other', { hasText: told }), 'dismiss').click();
  await dialog.getByText(told).waitFor({ state: 'detached' });
  await closeDialog(dialog);

  // Dismissed: the other opener does not tell it again; B's own claim goes out for B.
  dialog = await openDialog(page, 'chat');
  assert.equal(await dialog.getByLabel('Wallet address').inputValue(), B);
  assert.equal(await dialog.locator('.fund-other').count(), 0);
  await button(dialog, 'claim from faucet').click();
  const claimB = await faucet.next();
  assert.deepEqual(claimB.args, { address: B });
  const FAUCET_B = `0x${'e'.repeat(64)}`;
  claimB.resolve(faucetResult({ velm_tx: FAUCET_B }));
  await dialog.locator(`.fund-tx[data-status="success"] .fund-tx-hash[title="${FAUCET_B}"]`).waitFor();
  assert.equal(await currentStep(dialog), '2');
  assert.deepEqual(errors, []);
});

test('a withdrawal step sent from the chat card ends after the card was made again: every card tells it until dismissed', async (t) => {
  const past = nowSeconds() - 3600;
  const cases = [
    { step: 'initiate', status: 'failed', told: (hash) => `initiate transaction reverted · ${hash}`, next: 'initiate withdrawal' },
    { step: 'complete', status: 'failed', told: (hash) => `complete transaction reverted · ${hash}`, next: 'complete withdrawal' },
    { step: 'complete', status: 'success', told: (hash) => `withdrawal complete · ${hash}`, next: 'initiate withdrawal' },
  ];
  for (const { step, status, told, next } of cases) {
    const what = `${step} ${status}`;
    const { page, side, chain, errors } = await openConsole(t, {
      [A]: { deposited: 3, balance: 1, unlockAt: step === 'complete' ? past : null },
    });
    const hash = side.hashOf(A, step);
    chain.hold(hash);
    const chat = await chatCard(page);
    if (step === 'initiate') await chat.amount().fill('1');
    else await chat.text('timelock elapsed — ready to complete').waitFor();
    await chat.button(`${step} withdrawal`).click();
    await chain.asked(hash);
    await tab(page, 'credit');
    await tab(page, 'withdraw');
    await chat.text(`pending tx · ${cardHash(hash)}`).waitFor();
    if (status === 'success') side.wallets[A].unlockAt = null;
    chain.settle(hash, status);

    const line = told(cardHash(hash));
    await chat.end(line).waitFor();
    if (status === 'failed') await chat.root.getByRole('alert').filter({ hasText: line }).waitFor();
    const settings = await settingsCard(page);
    await settings.end(line).waitFor();
    // Nothing of it is held any more: the next step may be sent.
    if (next === 'initiate withdrawal') await settings.amount().fill('1');
    assert.equal(await settings.button(next).isEnabled(), true, what);
    await button(settings.end(line), 'dismiss').click();
    await settings.root.locator('.wd-end').waitFor({ state: 'detached' });
    await chatCard(page);
    await chat.button(next).waitFor();
    assert.equal(await chat.root.locator('.wd-end').count(), 0, what);
    assert.deepEqual(errors, [], what);
  }
});

test('a deposit that fails after its dialog was abandoned: every later opening tells it until dismissed, and funding goes on', async (t) => {
  const { page, fake, side, chain, errors } = await openConsole(t, { [A]: { deposited: 3, balance: 500, unlockAt: null } });
  const depositA = await abandonDeposit(page, side, chain);
  // Opened again while the deposit is out: it holds this opening too.
  let dialog = await openDialog(page, 'settings');
  await dialog.locator(`.fund-tx[data-status="pending"] .fund-tx-hash[title="${depositA}"]`).waitFor();
  await closeDialog(dialog);

  chain.settle(depositA, 'failed');
  const failure = `deposit transaction failed on-chain (${depositA})`;
  for (const opener of ['chat', 'settings']) {
    dialog = await openDialog(page, opener);
    await dialog.getByRole('alert').getByText(failure, { exact: true }).waitFor();
    await dialog.locator(`.fund-tx[data-status="failed"] .fund-tx-hash[title="${depositA}"]`).waitFor({ state: 'attached' });
    await closeDialog(dialog);
  }
  dialog = await openDialog(page, 'chat');
  await button(dialog.locator('.fund-told'), 'dismiss').click();
  await dialog.getByText(failure).waitFor({ state: 'detached' });
  await closeDialog(dialog);

  dialog = await openDialog(page, 'settings');
  assert.equal(await dialog.getByText(failure).count(), 0);
  assert.equal(await dialog.locator('.fund-tx').count(), 0);
  await deposit(dialog);
  await dialog.locator('[aria-current="step"]', { hasText: '3' }).waitFor();
  assert.deepEqual(
    [fake.callsOf('chain_approve').length, fake.callsOf('chain_deposit').length],
    [2, 2],
  );
  assert.deepEqual(errors, []);
});

test('a landed deposit stays shown while the gateway still answers the credit before it, however late and after a second deposit', async (t) => {
  const { page, fake, errors } = await openConsole(t, { [A]: { deposited: 2, balance: 500, unlockAt: null } }, { clock: true });
  /** The chat credit summary's balance once a read made now has been answered. */
  const summaryAfterRead = async () => {
    const chat = await chatCard(page);
    await chat.root.getByText('loading…').first().waitFor({ state: 'detached' });
    const reads = fake.callsOf('gateway_get_session_status').length;
    await tab(page, 'credit');
    await fake.waitForCall('gateway_get_session_status', reads + 1);
    await summary(page).getByText('loading…').waitFor({ state: 'detached' });
    return summaryBalance(page).textContent();
  };
  await summaryBalance(page).filter({ hasText: showsVelm(2) }).waitFor();
  let dialog = await openDialog(page, 'chat');
  await deposit(dialog);
  await dialog.locator('[aria-current="step"]', { hasText: '3' }).waitFor();
  await closeDialog(dialog);
  await summaryBalance(page).filter({ hasText: showsVelm(102) }).waitFor();
  await page.clock.fastForward(65_000);
  assert.match(await summaryAfterRead(), showsVelm(102));
  const settings = await settingsCard(page);
  await settings.deposited().getByText('102 VELM', { exact: true }).waitFor();
  await page.getByTestId('wallet-balance').filter({ hasText: /^400$/ }).waitFor();

  // The second deposit, from Settings: its opening starts at the cap, and goes back to step 1 for another deposit.
  dialog = await openDialog(page, 'settings');
  assert.equal(await currentStep(dialog), '3');
  await button(dialog, 'Go to step 1').click();
  await deposit(dialog);
  await fake.waitForCall('chain_deposit', 2);
  await settings.deposited().getByText('202 VELM', { exact: true }).waitFor();
  await closeDialog(dialog);
  assert.match(await summaryAfterRead(), showsVelm(202));
  await page.clock.fastForward(65_000);
  assert.match(await summaryAfterRead(), showsVelm(202));
  await showPillar(page, 'Settings');
  await settings.deposited().getByText('202 VELM', { exact: true }).waitFor();
  await page.getByTestId('wallet-balance').filter({ hasText: /^300$/ }).waitFor();
  assert.deepEqual(errors, []);
});

test('an unlock time that never appears: "check again" reads anew, "forget" asks first, then a new initiation goes out', async (t) => {
  const { page, fake, errors } = await openConsole(t, { [A]: { deposited: 3, balance: 1, unlockAt: null } }, { clock: true });
  const chat = await chatCard(page);
  await chat.amount().fill('1');
  await chat.button('initiate withdrawal').click();
  await runUntil(page, chat.root.getByRole('alert').filter({ hasText: UNLOCK_MISSING }), 2000);
  const settings = await settingsCard(page);
  const missing = settings.root.getByText(UNLOCK_MISSING, { exact: true });
  await missing.waitFor();
  assert.equal(await settings.button('initiate withdrawal').count(), 0);

  const reads = fake.callsOf('chain_withdrawable_at').length;
  await settings.button('check again').click();
  await missing.waitFor({ state: 'detached' });
  await fake.waitForCall('chain_withdrawable_at', reads + 1);
  await runUntil(page, missing, 2000);

  // Initiating again restarts the time lock: "forget" asks, and "cancel" keeps the wait.
  await settings.button('forget').click();
  const question = settings.root.getByRole('alertdialog', { name: 'forget this transaction' });
  await question.getByText(FORGET_QUESTION, { exact: true }).waitFor();
  await button(question, 'cancel').click();
  await question.waitFor({ state: 'detached' });
  assert.equal(await missing.count(), 1);
  assert.equal(await settings.button('initiate withdrawal').count(), 0);
  await settings.button('forget').click();
  await button(question, 'forget').click();
  await missing.waitFor({ state: 'detached' });
  await settings.amount().fill('1');
  await settings.button('initiate withdrawal').click();
  await fake.waitForCall('chain_initiate_withdrawal', 2);
  await chatCard(page);
  assert.equal(await chat.root.getByText(UNLOCK_MISSING).count(), 0);
  assert.deepEqual(errors, []);
});

test('two withdrawal cycles in a row from one card, the first initiation refused and sent again', async (t) => {
  const past = nowSeconds() - 3600;
  const { page, fake, side, errors } = await openConsole(t, { [A]: { deposited: 3, balance: 1, unlockAt: null } });
  // The chain: each initiation has its own unlock time, already past; a completion ends it.
  let initiations = 0;
  side.onSent = (kind) => {
    side.wallets[A].unlockAt = kind === 'initiate' ? past + ++initiations : null;
  };
  side.refuse.chain_initiate_withdrawal = commandError('internal_error', 'nonce too low');
  const chat = await chatCard(page);
  await chat.amount().fill('1');
  await chat.button('initiate withdrawal').click();
  await chat.root.getByRole('alert').filter({ hasText: 'nonce too low' }).waitFor();
  for (let cycle = 1; cycle <= 2; cycle++) {
    await chat.amount().fill('1');
    await chat.button('initiate withdrawal').click();
    await chat.text('timelock elapsed — ready to complete').waitFor();
    await chat.button('complete withdrawal').click();
    await chat.text(`withdrawal complete · ${cardHash(side.hashOf(A, 'complete', cycle))}`).waitFor();
    await chat.button('initiate withdrawal').waitFor();
  }
  const settings = await settingsCard(page);
  await settings.button('initiate withdrawal').waitFor();
  assert.equal(await settings.button('complete withdrawal').count(), 0);
  assert.deepEqual(
    [fake.callsOf('chain_initiate_withdrawal').length, fake.callsOf('chain_complete_withdrawal').length],
    [3, 2],
  );
  assert.deepEqual(errors, []);
});

test('spends wait while the key is being replaced; a refused key command leaves nothing held, and the key can be replaced after', async (t) => {
  const { page, fake, side, errors } = await openConsole(t, {
    [A]: { deposited: 3, balance: 1, unlockAt: null },
    [B]: { deposited: 5, balance: 0, unlockAt: null },
  });
  side.refuse.wallet_generate_key = commandError('internal_error', 'keyring locked');
  const settings = await settingsCard(page);
  await settings.amount().fill('1');
  const question = await askToReplace(page);
  await settings.text(WALLET_CHANGING).waitFor();
  assert.equal(await settings.button('initiate withdrawal').isDisabled(), true);
  await button(question, 'replace key').click();
  await settingsPillar(page).getByText('keyring locked').waitFor();
  await settings.text(WALLET_CHANGING).waitFor({ state: 'detached' });
  await settings.button('initiate withdrawal').click();
  assert.deepEqual(await fake.waitForCall('chain_initiate_withdrawal', 1), { amountWeiDecimal: wei(1), confirmMainnet: false });

  await replaceKey(page);
  await settings.deposited().getByText('5 VELM', { exact: true }).waitFor();
  assert.equal(fake.callsOf('wallet_generate_key').length, 2);
  assert.deepEqual(errors, []);
});
