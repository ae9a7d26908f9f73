// What a landing established, kept across a reload, in the built console in
// Chromium: a landed step is never offered again, a landed figure outlives
// the page and is let go on the same terms, a read is never overruled by a
// figure computed from an older one, and the stored spends are untrusted
// input (ids, sizes, kinds, a storage that refuses, a wallet not yet read).
// Judged by what the fake native side receives and what every view shows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  A,
  B,
  REPLY_LOST,
  SPENDS_UNSAVED,
  STILL_PENDING,
  UNLOCK_MISSING,
  WALLET_UNREADABLE,
  abandonDialog,
  button,
  cardHash,
  chatCard,
  closeDialog,
  currentStep,
  deposit,
  depositAndStepOut,
  offered,
  openConsole,
  openDialog,
  readFigures,
  reload,
  runUntil,
  settingsCard,
  short,
  showPillar,
  storeSpends as store,
  storedSpends as stored,
  summaryText,
  takesClick,
  tile,
  tileMark,
  wei,
  withConsole,
} from '../support/two-wallets.mjs';

withConsole();

const MINUTE = 60_000;
const nowSeconds = () => Math.floor(Date.now() / 1000);

/**
 * Keeps, from now until the page goes, every VELM figure any money view
 * shows; `seen()` lists them.
 */
async function watchVelm(page) {
  await page.evaluate(() => {
    const seen = (window.__velmSeen = new Set());
    const look = () => {
      for (const e of document.querySelectorAll('.wd-balance .font-data, .chat-credit-row dd > span, .fund-value .font-data')) {
        if (/VELM$/.test(e.textContent.trim())) seen.add(e.textContent.trim());
      }
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
    look();
  });
  return { seen: () => page.evaluate(() => [...window.__velmSeen]) };
}

test('a step that landed is never offered again after a reload while the node still answers the unlock time from before it', async (t) => {
  for (const step of ['initiate', 'complete']) {
    const cmd = `chain_${step}_withdrawal`;
    const past = nowSeconds() - 3600;
    const { page, fake, side, errors } = await openConsole(
      t,
      { [A]: { deposited: 3, balance: 500, unlockAt: step === 'complete' ? past : null } },
      { clock: true },
    );
    const hash = side.hashOf(A, step);
    const told = `${step === 'initiate' ? 'initiation confirmed' : 'withdrawal complete'} · ${cardHash(hash)}`;
    let chat = await chatCard(page);
    if (step === 'initiate') await chat.amount().fill('1');
    await chat.button(`${step} withdrawal`).click();
    await chat.end(told).waitFor();

    for (let round = 0; round < 2; round++) {
      await reload(page);
      for (const show of [settingsCard, chatCard]) {
        const view = await show(page);
        await view.end(told).waitFor();
        // Neither the step that landed nor the other is offered on the node's lagging answer.
        assert.equal(await takesClick(view.button('complete withdrawal')), false, `${step} ${round}`);
        if (step === 'initiate') assert.equal(await takesClick(view.button('initiate withdrawal')), false, `${step} ${round}`);
      }
      if (step === 'initiate') {
        // As live: the reads after the landing end without the time, with "check again" and "forget".
        chat = await chatCard(page);
        await runUntil(page, chat.text(UNLOCK_MISSING), 2000, 12);
        await chat.button('check again').waitFor();
        assert.equal(await takesClick(chat.button('initiate withdrawal')), false, step);
      } else {
        // A new withdrawal may begin; the completed one's lock is over.
        chat = await chatCard(page);
        await chat.amount().waitFor();
        assert.equal(await chat.text('withdrawal locked').count(), 0, step);
      }
    }
    assert.equal(fake.callsOf(cmd).length, 1, step);

    if (step === 'initiate') {
      // The node catches up: the lock shows, and stays through a reload while the node lags again.
      side.wallets[A].unlockAt = nowSeconds() + 3600;
      await chat.button('check again').click();
      await chat.text('withdrawal locked').waitFor();
      side.wallets[A].unlockAt = null;
      await reload(page);
      await (await settingsCard(page)).text('withdrawal locked').waitFor();
      assert.equal(await takesClick((await chatCard(page)).button('initiate withdrawal')), false);
    }
    assert.deepEqual(errors, [], step);
  }
});

test('a landed figure is kept across a reload, marked, and sizes the withdrawal while the gateway and the node lag', async (t) => {
  const { page, fake, errors } = await openConsole(t, { [A]: { deposited: 2, balance: 1000, unlockAt: null } });
  const dialog = await openDialog(page, 'chat');
  await deposit(dialog);
  await dialog.locator('[aria-current="step"]', { hasText: '3' }).waitFor();
  await closeDialog(dialog);
  assert.equal(await summaryText(page), '102 VELM · waiting for the gateway');

  await reload(page);
  assert.equal(await summaryText(page), '102 VELM · waiting for the gateway');
  await showPillar(page, 'Settings');
  await tileMark(page).waitFor();
  assert.equal(await tile(page).textContent(), '900');
  const again = await openDialog(page, 'settings');
  assert.equal(await currentStep(again), '3');
  await closeDialog(again);
  const chat = await readFigures(page);
  await chat.deposited().getByText('waiting for the gateway', { exact: true }).waitFor();
  assert.equal(await chat.deposited().getByText('102 VELM', { exact: true }).count(), 1);
  await chat.button('max').click();
  assert.equal(await chat.amount().inputValue(), '102');
  await chat.button('initiate withdrawal').click();
  assert.deepEqual(await fake.waitForCall('chain_initiate_withdrawal'), { amountWeiDecimal: wei(102), confirmMainnet: false });
  assert.deepEqual(errors, []);
});

test('the hold after a landing is bounded by when it landed, across a reload, and a clock set back lets nothing go', async (t) => {
  const cases = [
    ['nine minutes after it', 9 * MINUTE, true],
    ['eleven minutes after it', 11 * MINUTE, false],
    // The hold runs on a clock that does not step back with the wall clock.
    ['a minute before it', -MINUTE, true],
  ];
  for (const [when, offset, held] of cases) {
    const { page, errors } = await openConsole(t, { [A]: { deposited: 2, balance: 1000, unlockAt: null } }, { clock: true });
    const landedAt = await page.evaluate(() => Date.now());
    const dialog = await openDialog(page, 'chat');
    await deposit(dialog);
    await dialog.locator('[aria-current="step"]', { hasText: '3' }).waitFor();
    await closeDialog(dialog);
    await reload(page);
    await page.clock.setSystemTime(landedAt + offset);
    assert.equal(await summaryText(page), held ? '102 VELM · waiting for the gateway' : '2 VELM', when);
    const chat = await readFigures(page);
    await chat.deposited().getByText(held ? '102 VELM' : '2 VELM', { exact: true }).waitFor();
    assert.equal(await chat.root.getByText(/^waiting for the/).count(), held ? 2 : 0, when);
    assert.deepEqual(errors, [], when);
  }
});

test('a read is never overruled by a figure computed from an older one: the card, the summary, the tile and "max"', async (t) => {
  const cases = [
    // The gateway counts the deposit and 1 VELM of chat before the receipt.
    { what: 'a read before the receipt', start: { deposited: 50, balance: 500 }, after: { deposited: 149, balance: 400 }, never: '150 VELM' },
    // A completion of 100 lands while the deposit is out; the deposit then counts: the credit reads as before.
    { what: 'a completion under the deposit', start: { deposited: 150, balance: 500, unlockAt: nowSeconds() - 60 }, after: { deposited: 150, balance: 500, unlockAt: null }, never: '250 VELM' },
    // The deposit lands; the page reloads; 42 VELM are used before the gateway answers.
    { what: 'a reload after the landing', start: { deposited: 2, balance: 500 }, after: { deposited: 60, balance: 400 }, never: '102 VELM', reloads: true },
    // The deposit's round runs out; an hour of chat after the gateway counted it; then "check again".
    { what: '"check again" after an hour of usage', start: { deposited: 50, balance: 500 }, after: { deposited: 130, balance: 400 }, never: '150 VELM', stalls: true },
  ];
  for (const { what, start, after, never, reloads, stalls } of cases) {
    const { page, fake, side, chain, errors } = await openConsole(t, { [A]: { unlockAt: null, ...start } }, { clock: stalls });
    let watch = await watchVelm(page);
    const depositA = side.hashOf(A, 'deposit');
    if (!reloads) chain.hold(depositA);
    const dialog = await openDialog(page, 'chat');
    await deposit(dialog);
    if (reloads) {
      await dialog.locator('[aria-current="step"]', { hasText: '3' }).waitFor();
      await closeDialog(dialog);
      Object.assign(side.wallets[A], after);
      await reload(page);
      watch = await watchVelm(page);
    } else if (stalls) {
      await chain.asked(depositA);
      chain.settle(depositA, 'pending');
      await runUntil(page, dialog.getByRole('alert').getByText(STILL_PENDING, { exact: true }), 4000, 40);
      await closeDialog(dialog);
      await page.clock.fastForward(60 * MINUTE);
      Object.assign(side.wallets[A], after);
      await readFigures(page);
      chain.settle(depositA, 'success');
      const opened = await openDialog(page, 'settings');
      await button(opened, 'check again').click();
      await opened.locator(`.fund-tx[data-status="success"] .fund-tx-hash[title="${depositA}"]`).waitFor();
      await closeDialog(opened);
    } else {
      await chain.asked(depositA);
      await abandonDialog(page, dialog);
      if (start.unlockAt) {
        const chat = await chatCard(page);
        await chat.button('complete withdrawal').click();
        await chat.end(`withdrawal complete · ${cardHash(side.hashOf(A, 'complete'))}`).waitFor();
      }
      Object.assign(side.wallets[A], after);
      await readFigures(page);
      chain.settle(depositA, 'success');
      const opened = await openDialog(page, 'settings');
      await opened.locator(`.fund-tx[data-status="success"] .fund-tx-hash[title="${depositA}"]`).waitFor();
      await closeDialog(opened);
    }
    const velm = `${after.deposited} VELM`;
    const chat = await readFigures(page);
    await chat.deposited().getByText(velm, { exact: true }).waitFor();
    assert.equal(await chat.root.getByText(/^waiting for the/).count(), 0, what);
    assert.equal(await summaryText(page), velm, what);
    await showPillar(page, 'Settings');
    await tile(page).filter({ hasText: new RegExp(`^${after.balance}$`) }).waitFor();
    assert.equal(await tileMark(page).count(), 0, what);
    await chatCard(page);
    await chat.button('max').click();
    assert.equal(await chat.amount().inputValue(), String(after.deposited), what);
    await chat.button('initiate withdrawal').click();
    assert.deepEqual(await fake.waitForCall('chain_initiate_withdrawal'), { amountWeiDecimal: wei(after.deposited), confirmMainnet: false }, what);
    assert.equal((await watch.seen()).includes(never), false, `${what}: ${never} shown`);
    assert.deepEqual(errors, [], what);
  }
});

test('stored ids are the page\'s own: spends sent after a stored nextId of zero, or near 2^53, are followed after the next reload', async (t) => {
  for (const nextId of [0, 2 ** 53 - 1]) {
    const { page, fake, side, chain, errors } = await openConsole(t, { [A]: { deposited: 3, balance: 500, unlockAt: null } });
    await store(page, { nextId, entries: [], ends: [] });
    await reload(page);
    const { depositA, stepA: initiateA } = await depositAndStepOut(page, side, chain);

    await reload(page);
    await chain.asked(depositA, 2);
    await chain.asked(initiateA, 2);
    const again = await openDialog(page, 'settings');
    await button(again, 'skip').click();
    assert.equal(await button(again, 'approve + deposit').isDisabled(), true, String(nextId));
    await closeDialog(again);
    const settings = await settingsCard(page);
    await settings.text(`pending tx · ${cardHash(initiateA)}`).waitFor();
    assert.equal(await takesClick(settings.button('initiate withdrawal')), false, String(nextId));
    assert.deepEqual([fake.callsOf('chain_deposit').length, fake.callsOf('chain_initiate_withdrawal').length], [1, 1]);
    assert.deepEqual(errors, [], String(nextId));
  }
});

test('2,000 stored spends: every wallet\'s newest still out is kept and asked about one at a time, the chat comes up, and nothing else is stored again', async (t) => {
  const { page, fake, chain, errors } = await openConsole(t, { [A]: { deposited: 3, balance: 500, unlockAt: null } }, { clock: true });
  const wallets = Array.from({ length: 39 }, (_, w) => `0x${(w + 1).toString(16).padStart(40, '0')}`).concat(A);
  const kinds = ['approve', 'deposit', 'initiate', 'complete'];
  const hashOf = (i) => `0x${(0xc000 + i).toString(16).padStart(64, '0')}`;
  const entries = Array.from({ length: 2000 }, (_, i) => ({
    id: i + 1,
    kind: kinds[i % 4],
    address: wallets[Math.floor(i / 50)],
    hash: hashOf(i),
    wei: i % 4 === 3 ? null : '1',
    basis: null,
  }));
  for (const { hash } of entries) chain.settle(hash, 'pending');
  await store(page, { nextId: 1, entries, ends: [] });
  const before = fake.callsOf('chain_tx_status').length;
  await reload(page);
  const kept = (await stored(page)).entries;
  // Every wallet's newest deposit, initiation and completion; no approve.
  assert.equal(kept.length, 40 * 3);
  for (const e of kept) {
    const same = entries.filter((o) => o.address === e.address && o.kind === e.kind);
    assert.equal(e.hash, same[same.length - 1].hash);
  }
  await chain.asked(kept[0].hash);
  // One query at a time, however many were restored: 300 ms apart on the page's clock, which also runs on its own
  // while a busy machine keeps the test from moving it.
  const [from, already] = [await page.evaluate(() => Date.now()), fake.callsOf('chain_tx_status').length];
  await page.clock.runFor(10_000);
  const to = await page.evaluate(() => Date.now());
  const asked = fake.callsOf('chain_tx_status').slice(before).map((args) => args.txHash);
  const queries = fake.callsOf('chain_tx_status').length - already;
  assert.ok(queries <= Math.ceil((to - from) / 300) + 1, `${queries} queries in ${to - from} ms`);
  assert.ok(asked.every((hash) => kept.some((e) => e.hash === hash)), 'only kept spends are asked about');
  assert.deepEqual(errors, []);
});

test('a storage that refuses every write: every money view says so once, and nothing still out is dropped (a spend forgotten meanwhile comes back, to be forgotten again)', async (t) => {
  const { page, fake, side, chain, errors } = await openConsole(t, { [A]: { deposited: 3, balance: 500, unlockAt: null } });
  const { depositA, stepA: initiateA } = await depositAndStepOut(page, side, chain);
  let dialog;
  assert.equal((await stored(page)).entries.length, 2);
  // The deposit's status query fails: its round ends without a receipt.
  chain.fail(depositA);
  await page.evaluate(() => {
    Storage.prototype.setItem = () => {
      throw new DOMException('the quota has been exceeded', 'QuotaExceededError');
    };
  });
  dialog = await openDialog(page, 'settings');
  await dialog.getByRole('alert').getByText(STILL_PENDING, { exact: true }).waitFor();
  await button(dialog, 'forget this transaction').click();
  await button(dialog.getByRole('alertdialog', { name: 'forget this transaction' }), 'forget').click();
  await dialog.getByText(SPENDS_UNSAVED, { exact: true }).waitFor();
  await closeDialog(dialog);
  for (const show of [chatCard, settingsCard]) {
    assert.equal(await (await show(page)).text(SPENDS_UNSAVED).count(), 1);
  }
  // The stored record holds the initiation still out: it stays as it was, the forgotten deposit with it.
  assert.deepEqual((await stored(page)).entries.map((e) => e.hash), [depositA, initiateA]);

  // After a reload the storage takes writes again: the initiation is followed, the deposit forgotten once more
  // once its round ends without a receipt.
  chain.hold(depositA);
  const asked = fake.callsOf('chain_tx_status').filter((args) => args.txHash === depositA).length;
  await reload(page);
  await chain.asked(depositA, asked + 1);
  chain.fail(depositA);
  dialog = await openDialog(page, 'settings');
  await dialog.getByRole('alert').getByText(STILL_PENDING, { exact: true }).waitFor();
  assert.equal(await dialog.getByText(SPENDS_UNSAVED).count(), 0);
  await button(dialog, 'forget this transaction').click();
  await button(dialog.getByRole('alertdialog', { name: 'forget this transaction' }), 'forget').click();
  await button(dialog, 'skip').click();
  assert.equal(await offered(button(dialog, 'approve + deposit')), true);
  await closeDialog(dialog);
  await (await chatCard(page)).text(`pending tx · ${cardHash(initiateA)}`).waitFor();
  assert.deepEqual((await stored(page)).entries.map((e) => e.hash), [initiateA]);
  assert.equal(fake.callsOf('chain_deposit').length, 1);
  assert.deepEqual(errors, []);
});

test('restored spends are the page\'s while the wallet cannot be read: waiting for it with "read again", never another wallet\'s, nothing to forget', async (t) => {
  const { page, fake, side, chain, errors } = await openConsole(t, {
    [A]: { deposited: 3, balance: 500, unlockAt: null },
    [B]: { deposited: 5, balance: 7, unlockAt: null },
  });
  const { depositA, stepA: initiateA } = await depositAndStepOut(page, side, chain);
  let chat;

  side.statusDown();
  const queried = fake.callsOf('chain_tx_status').length;
  await reload(page, { ready: false });
  const settings = await settingsCard(page);
  await settings.text(WALLET_UNREADABLE).waitFor();
  await settings.text(`pending tx · ${cardHash(initiateA)}`).waitFor();
  await settings.button('read again').waitFor();
  for (const text of [`wallet ${short(A)}`, STILL_PENDING, REPLY_LOST]) {
    assert.equal(await settings.root.getByText(text).count(), 0, text);
  }
  for (const name of ['forget this transaction', 'check again', 'initiate withdrawal']) {
    assert.equal(await takesClick(settings.button(name)), false, name);
  }
  let opened = await openDialog(page, 'settings', { probed: false });
  await opened.getByText(WALLET_UNREADABLE, { exact: true }).waitFor();
  await opened.locator(`.fund-tx[data-status="pending"] .fund-tx-hash[title="${depositA}"]`).waitFor();
  assert.equal(await button(opened, 'forget this transaction').count(), 0);
  await closeDialog(opened);
  assert.equal(fake.callsOf('chain_tx_status').length, queried);

  // Read at last: A's own, asked about again.
  side.statusUp();
  await settings.button('read again').click();
  await settings.text(WALLET_UNREADABLE).waitFor({ state: 'detached' });
  await chain.asked(depositA, 2);
  await chain.asked(initiateA, 2);
  await settings.text(`pending tx · ${cardHash(initiateA)}`).waitFor();
  assert.equal(await settings.root.getByText(`wallet ${short(A)}`).count(), 0);
  chain.settle(initiateA, 'success');
  chain.settle(depositA, 'success');
  await settings.end(`initiation confirmed · ${cardHash(initiateA)}`).waitFor();
  opened = await openDialog(page, 'chat');
  assert.equal(await currentStep(opened), '3');
  await closeDialog(opened);
  chat = await chatCard(page);
  await chat.end(`initiation confirmed · ${cardHash(initiateA)}`).waitFor();
  assert.deepEqual([fake.callsOf('chain_deposit').length, fake.callsOf('chain_initiate_withdrawal').length], [1, 1]);
  assert.deepEqual(errors, []);
});

test('an approve whose reply a reload lost is not kept: nothing waits on it, and "approve + deposit" is offered', async (t) => {
  const { page, fake, side, errors } = await openConsole(t, { [A]: { deposited: 3, balance: 500, unlockAt: null } });
  side.holdNext('chain_approve');
  await deposit(await openDialog(page, 'chat'));
  await fake.waitForCall('chain_approve');
  assert.equal(await stored(page), null);
  await reload(page);
  const dialog = await openDialog(page, 'settings');
  await button(dialog, 'skip').click();
  await button(dialog, 'approve + deposit').click();
  await dialog.locator('[aria-current="step"]', { hasText: '3' }).waitFor();
  assert.equal(fake.callsOf('chain_approve').length, 2);
  assert.equal(fake.callsOf('chain_deposit').length, 1);
  assert.deepEqual(errors, []);
});
