// Spends and the wallet that sent them, in the built console in Chromium: the
// key replaced while a spend of the old wallet is still out, how a spend ended
// reaching every view (the chat credit panel's two tabs, the Settings wallet
// card and its withdrawal card, both openers of the funding dialog), figures a
// landing established against a gateway that lags, and nothing held past its
// end. The fake native side keeps each wallet's figures and answers for
// whichever key is stored.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { ROOT, consolePage, launchChromium, serveFolder } from '../support/console-fixture.mjs';
import { fakeSql } from '../support/fake-sql.mjs';
import { waitFor } from '../support/harness.mjs';
import { WALLET, chainInfo, commandError, faucetResult, modelEntry, sessionStatusResponse } from '../support/console-records.mjs';

const dist = process.env.VELMORA_WEB_DIST ?? join(ROOT, 'build', 'web-dist');
const A = WALLET;
const B = '0x2546BcD3c84621e976D8185a91A922aE77ECEc30';
const FAUCET_TX = `0x${'f'.repeat(64)}`;
const WALLET_CHANGING = 'the wallet key is being changed — spends wait until it is stored.';
const UNLOCK_MISSING = 'initiation confirmed but withdrawable_at did not appear on-chain';
const FORGET_QUESTION = 'forget this transaction? only if you are sure it will not land — sending again may spend twice.';
let site, browser;

before(async () => {
  [site, browser] = await Promise.all([serveFolder(dist), launchChromium()]);
});

after(async () => {
  await browser?.close();
  await site?.close();
});

const wei = (velm) => `${BigInt(Math.round(velm * 1000)) * 10n ** 15n}`;
const nowSeconds = () => Math.floor(Date.now() / 1000);
// How the views shorten: the withdrawal card's hashes, the dialog's, and addresses.
const cardHash = (hash) => `${hash.slice(0, 10)}…${hash.slice(-6)}`;
const dialogHash = (hash) => `${hash.slice(0, 12)}…${hash.slice(-10)}`;
const short = (address) => `${address.slice(0, 6)}…${address.slice(-4)}`;

const KIND_DIGIT = { approve: '1', deposit: '2', initiate: '3', complete: '4' };

/**
 * The native side for two wallets, A stored first: `wallets[address]` holds
 * its deposited credit and token balance (VELM) and its unlock time (Unix
 * seconds or null), read at each call. Each spend's hash names its wallet,
 * its kind and how many of that kind the wallet sent (`hashOf`);
 * "generate new" stores B. `refuse[cmd]` rejects the next call of a spend or
 * key command with that error; `onSent(kind)` is told of each spend sent;
 * `holdNext(cmd)` keeps the next spend's reply back.
 */
function nativeSide(fake, wallets) {
  const side = { current: A, wallets, sent: {}, refuse: {}, gates: {} };
  const mine = () => side.wallets[side.current];
  side.hashOf = (address, kind, n = 1) => `0x${address === A ? 'a' : 'b'}${KIND_DIGIT[kind]}${String(n).padStart(62, '0')}`;
  const refuseOnce = (cmd) => {
    const refusal = side.refuse[cmd];
    delete side.refuse[cmd];
    if (refusal) throw refusal;
  };
  /**
   * Holds the next call of `cmd` until the returned function is called: with
   * nothing it answers the hash of the wallet that sent it, with an error it
   * rejects.
   */
  side.holdNext = (cmd) => {
    let release;
    side.gates[cmd] = new Promise((resolve) => (release = resolve));
    return release;
  };
  const spend = (cmd, kind) =>
    fake.on(cmd, async () => {
      refuseOnce(cmd);
      const key = `${side.current} ${kind}`;
      side.sent[key] = (side.sent[key] ?? 0) + 1;
      side.onSent?.(kind);
      const txHash = side.hashOf(side.current, kind, side.sent[key]);
      const gate = side.gates[cmd];
      delete side.gates[cmd];
      const refusal = await gate;
      if (refusal) throw refusal;
      return { txHash };
    });
  fakeSql(fake);
  fake
    .reply('chain_info', chainInfo())
    .reply('gateway_get_models', [modelEntry()])
    .on('wallet_status', () => ({ hasKey: true, address: side.current, sessionState: { state: 'active' } }))
    .on('wallet_session_info', () => ({ expUnix: 0, secondsRemaining: 3600, wallet: side.current, tier: 'free' }))
    .on('gateway_get_session_status', () =>
      sessionStatusResponse({ requester: side.current, credit: { balanceWei: wei(mine().deposited) } }))
    .on('chain_token_balance', () => ({ wei: wei(mine().balance) }))
    .on('chain_withdrawable_at', () => ({ unixSeconds: mine().unlockAt }))
    .on('wallet_generate_key', () => {
      refuseOnce('wallet_generate_key');
      side.current = B;
      return { address: B };
    });
  spend('chain_approve', 'approve');
  spend('chain_deposit', 'deposit');
  spend('chain_initiate_withdrawal', 'initiate');
  spend('chain_complete_withdrawal', 'complete');
  return side;
}

/**
 * What `chain_tx_status` answers: "success" for any hash, unless the test
 * holds it; a held hash's queries wait until `settle` gives its status, which
 * later queries answer too.
 */
function receipts(fake) {
  const settled = new Map();
  const held = new Map();
  fake.on('chain_tx_status', ({ txHash }) => {
    if (settled.has(txHash)) return { status: settled.get(txHash) };
    if (!held.has(txHash)) return { status: 'success' };
    return new Promise((resolve) => held.get(txHash).push(resolve));
  });
  return {
    hold: (hash) => void held.set(hash, []),
    /** Resolves once the page has asked about `hash`. */
    asked: (hash) =>
      waitFor(() => fake.callsOf('chain_tx_status').some((args) => args.txHash === hash), { what: `a query of ${hash}` }),
    settle(hash, status) {
      settled.set(hash, status);
      for (const resolve of held.get(hash) ?? []) resolve({ status });
      held.delete(hash);
    },
  };
}

/**
 * The console with wallet A stored and signed in; `wallets` as for
 * `nativeSide`. `clock` installs the page's clock (running) so a test can move
 * it on.
 */
async function openConsole(t, wallets, { clock = false } = {}) {
  const c = await consolePage(browser, { clock: clock ? {} : undefined });
  t.after(() => c.close());
  const side = nativeSide(c.fake, wallets);
  const chain = receipts(c.fake);
  await c.page.goto(site.url('/'));
  await c.page.getByRole('textbox', { name: 'Message' }).waitFor();
  return { ...c, side, chain };
}

const button = (scope, name) => scope.getByRole('button', { name, exact: true });
const showPillar = (page, label) =>
  page.getByRole('navigation', { name: 'Velmora pillars' }).getByRole('button', { name: new RegExp(`^${label}`) }).click();
const tab = (page, name) => page.locator('.chat-credit-tab', { hasText: name }).click();
const settingsPillar = (page) => page.locator('[data-pillar="settings"]');
const summary = (page) => page.getByRole('region', { name: 'credit summary' });
/** The credit summary's balance row (a figure the gateway has yet to show may carry a note after it). */
const summaryBalance = (page) =>
  summary(page).locator('.chat-credit-row').filter({ has: page.getByText('balance', { exact: true }) }).locator('dd');
const showsVelm = (velm) => new RegExp(`^${velm} VELM\\b`);

/** A withdrawal card (the chat panel's or Settings'), found inside it. */
function card(page, pillar) {
  const root = page.locator(`[data-pillar="${pillar}"] .wd-card`);
  return {
    root,
    button: (name) => button(root, name),
    amount: () => root.getByPlaceholder('0.0'),
    text: (text) => root.getByText(text, { exact: true }),
    deposited: () => root.getByLabel('deposited credit balance'),
    /** The line telling how a step ended, with its "dismiss". */
    end: (text) => root.locator('.wd-end').filter({ has: root.page().getByText(text, { exact: true }) }),
  };
}

/** Shows the chat panel's withdrawal card (made anew when its tab is chosen). */
async function chatCard(page) {
  await showPillar(page, 'Chat');
  await tab(page, 'withdraw');
  return card(page, 'chat');
}

async function settingsCard(page) {
  await showPillar(page, 'Settings');
  return card(page, 'settings');
}

const OPENERS = { chat: 'Fund credit & spending cap', settings: 'fund credit & spending cap' };

/** Opens the funding dialog from the chat credit panel or from Settings. */
async function openDialog(page, opener) {
  await showPillar(page, opener === 'chat' ? 'Chat' : 'Settings');
  if (opener === 'chat') await tab(page, 'credit');
  await button(page, OPENERS[opener]).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByText('velm balance', { exact: true }).waitFor();
  return dialog;
}

async function closeDialog(dialog) {
  await button(dialog, 'Close').click();
  await dialog.waitFor({ state: 'detached' });
}

/** Leaves a dialog with a spend or claim out: it asks, and "abandon" closes it. */
async function abandonDialog(page, dialog) {
  await page.keyboard.press('Escape');
  await dialog.getByText('transaction in flight', { exact: true }).waitFor();
  await button(dialog, 'abandon').click();
  await dialog.waitFor({ state: 'detached' });
}

const currentStep = (dialog) => dialog.locator('[aria-current="step"]').textContent();
const cardState = (dialog, title) => dialog.getByRole('region', { name: title }).getAttribute('data-state');

/** Skips the faucet and sends approve + deposit of the dialog's 100 VELM. */
async function deposit(dialog) {
  await button(dialog, 'skip').click();
  await button(dialog, 'approve + deposit').click();
}

/**
 * A's approve + deposit sent from the chat credit panel's dialog, which is
 * abandoned while the deposit's receipt is held; returns the deposit's hash.
 */
async function abandonDeposit(page, side, chain) {
  const hash = side.hashOf(A, 'deposit');
  chain.hold(hash);
  const dialog = await openDialog(page, 'chat');
  await deposit(dialog);
  await chain.asked(hash);
  await abandonDialog(page, dialog);
  return hash;
}

/** Settings → "key management" → "generate new": the question naming the stored key. */
async function askToReplace(page) {
  await showPillar(page, 'Settings');
  const keys = settingsPillar(page).locator('details.wallet-keys');
  if (!(await keys.evaluate((details) => details.open))) await keys.locator('summary').click();
  await button(keys, 'generate new').click();
  const question = page.getByRole('alertdialog', { name: 'replace the stored wallet key' });
  await question.waitFor();
  return question;
}

/**
 * Settings → "key management" → "generate new" → "replace key": the native
 * side stores B; returns once the page's wallet is B and settled.
 */
async function replaceKey(page) {
  await button(await askToReplace(page), 'replace key').click();
  const settings = settingsPillar(page);
  await settings.getByText('new wallet generated.', { exact: true }).waitFor();
  await settings.locator(`.wallet-address[title="${B}"]`).waitFor();
  await settings.getByText(WALLET_CHANGING, { exact: true }).waitFor({ state: 'detached' });
}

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

/** Whether a control takes a click: not disabled, and not inside a part of the page made inert. */
const offered = (control) => control.evaluate((el) => !el.disabled && !el.closest('[inert]'));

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

/** Moves the page's clock on in steps of `ms` until `locator` shows. */
async function runUntil(page, locator, ms, steps = 10) {
  for (let i = 0; i < steps && !(await locator.isVisible()); i++) await page.clock.runFor(ms);
  await locator.waitFor();
}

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
