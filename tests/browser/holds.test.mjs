// What the page holds against a read, and what it keeps of its spends, in the
// built console in Chromium: a landing's hold (a landed figure, an unlock time
// found or ended, the wait for one) lasts ten minutes at most and lets go when
// the step it stood for has ended; a spend still out is never dropped to keep
// the store small, whatever spelling names its wallet, whatever write the
// storage refuses; a stored landing is believed only when it agrees with its
// end. Judged by what the fake native side receives and what every view shows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from '../support/harness.mjs';
import {
  A,
  B,
  C,
  D,
  REPLY_LOST,
  SPENDS_KEY,
  SPENDS_UNSAVED,
  STILL_PENDING,
  UNLOCK_MISSING,
  abandonDeposit,
  button,
  cardHash,
  chatCard,
  closeDialog,
  deposit,
  depositAndStepOut,
  nowSeconds,
  openConsole,
  openDialog,
  readFigures,
  reload,
  replaceKey,
  settingsCard,
  settingsPillar,
  short,
  storeSpends,
  summaryBalance,
  summaryText,
  takesClick,
  wei,
  withConsole,
} from '../support/two-wallets.mjs';

withConsole();

const MINUTE = 60_000;
const READY = 'timelock elapsed — ready to complete';
const TILE_READY = 'pending withdrawal ready to complete';
const WAITING = 'waiting for the gateway';

/** "forget this transaction" in `scope`, and "forget" in the question it asks. */
async function forgetSpend(scope) {
  await button(scope, 'forget this transaction').click();
  await button(scope.getByRole('alertdialog', { name: 'forget this transaction' }), 'forget').click();
}

/**
 * A's initiation of 1 VELM from the chat card lands, and the node shows its
 * unlock time, already past: every view offers "complete withdrawal". With
 * `found` false the node never shows one.
 */
async function initiationLands(page, side, { found = true } = {}) {
  const past = nowSeconds() - 3600;
  side.onSent = (kind) => {
    if (kind === 'initiate' && found) side.wallets[A].unlockAt = past;
  };
  const chat = await chatCard(page);
  await chat.amount().fill('1');
  await chat.button('initiate withdrawal').click();
  await chat.end(`initiation confirmed · ${cardHash(side.hashOf(A, 'initiate'))}`).waitFor();
  if (found) await chat.text(READY).waitFor();
  side.onSent = null;
  return chat;
}

/**
 * Records, from now until the page goes, whether a withdrawal card ever
 * showed the end line `text` beside the lock; resolves with the function
 * that tells.
 */
async function watchBesideLock(page, text) {
  await page.evaluate((text) => {
    window.__besideLock = false;
    const look = () => {
      for (const card of document.querySelectorAll('.wd-card')) {
        const told = [...card.querySelectorAll('.wd-end p')].some((line) => line.textContent.trim() === text);
        if (told && card.querySelector('.wd-locked')) window.__besideLock = true;
      }
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
    look();
  }, text);
  return () => page.evaluate(() => window.__besideLock);
}

/**
 * After a read of its own, both withdrawal cards offer a new withdrawal (the
 * amount form, no lock, no wait) and the Settings tile tells of none.
 */
async function offersInitiation(page, what) {
  for (const show of [readFigures, settingsCard]) {
    const view = await show(page);
    for (const text of ['withdrawal locked', UNLOCK_MISSING]) {
      assert.equal(await view.root.getByText(text, { exact: true }).count(), 0, `${what}: "${text}" shown`);
    }
    assert.equal(await takesClick(view.button('initiate withdrawal')), true, `${what}: "initiate withdrawal" offered`);
  }
  assert.equal(await settingsPillar(page).getByText(TILE_READY).count(), 0, `${what}: the tile says "${TILE_READY}"`);
}

test('a hold after an initiation lasts ten minutes after its landing at most: then the node\'s answer of no unlock time stands', async (t) => {
  // The withdrawal was completed from another install with the same key; or its time never showed.
  const cases = [
    { what: 'a found time, read live', found: true, reloads: null },
    { what: 'a found time restored by a reload, read live', found: true, reloads: 'within' },
    { what: 'the wait for a time, restored after ten minutes', found: false, reloads: 'after' },
  ];
  for (const { what, found, reloads } of cases) {
    await t.test(what, async (t) => {
      const { page, fake, side, errors } = await openConsole(t, { [A]: { deposited: 3, balance: 1, unlockAt: null } }, { clock: true });
      const chat = await initiationLands(page, side, { found });
      side.wallets[A].unlockAt = null;
      if (reloads === 'within') {
        await button(chat.root.locator('.wd-end'), 'dismiss').click();
        await reload(page);
        await readFigures(page);
      }
      await page.clock.fastForward(11 * MINUTE);
      if (reloads === 'after') await reload(page);
      await offersInitiation(page, what);
      assert.equal(fake.callsOf('chain_complete_withdrawal').length, 0, what);
      assert.deepEqual(errors, [], what);
    });
  }
});

test('a completion that ended lets go of the unlock time found before it: forgotten after it stalled, reverted, or landed under another wallet', async (t) => {
  const cases = [
    { what: 'stalled and forgotten', ends: 'forgotten', told: null },
    { what: 'reverted', ends: 'failed', told: (hash) => `complete transaction reverted · ${cardHash(hash)}` },
    { what: 'landed while B was stored', ends: 'elsewhere', told: (hash) => `withdrawal complete · ${cardHash(hash)}` },
  ];
  for (const { what, ends, told } of cases) {
    await t.test(what, async (t) => {
      const { page, fake, side, chain, errors } = await openConsole(
        t,
        { [A]: { deposited: 3, balance: 1, unlockAt: null }, [B]: { deposited: 5, balance: 0, unlockAt: null } },
        { clock: true },
      );
      const chat = await initiationLands(page, side);
      const completeA = side.hashOf(A, 'complete');
      chain.hold(completeA);
      await chat.button('complete withdrawal').click();
      await chain.asked(completeA);
      // Whatever its receipt says, the node answers no unlock time from now on.
      side.wallets[A].unlockAt = null;
      let besideLock = null;
      if (ends === 'forgotten') {
        // Its round ends without a receipt; it had landed all the same.
        chain.fail(completeA);
        await chat.root.getByText(STILL_PENDING, { exact: true }).waitFor();
        await forgetSpend(chat.root);
        await chat.root.getByText(STILL_PENDING).waitFor({ state: 'detached' });
      } else if (ends === 'failed') {
        chain.settle(completeA, 'failed');
        await chat.end(told(completeA)).waitFor();
      } else {
        await replaceKey(page);
        chain.settle(completeA, 'success');
        await (await settingsCard(page)).end(`wallet ${short(A)} · ${told(completeA)}`).waitFor();
        besideLock = await watchBesideLock(page, told(completeA));
        await replaceKey(page, { kind: 'import' });
      }
      await offersInitiation(page, what);
      if (told) assert.equal(await (await readFigures(page)).end(told(completeA)).count(), 1, what);
      if (besideLock) assert.equal(await besideLock(), false, `${what}: the completion told beside the lock`);
      assert.equal(fake.callsOf('chain_complete_withdrawal').length, 1, what);
      assert.deepEqual(errors, [], what);
    });
  }
});

/**
 * The funding dialog holds A's deposit as the page's own: its pending line
 * (or, where `lost` allows, the word that its hash was lost), no line of it
 * under a wallet address, and nothing that would send another deposit.
 */
async function holdsDeposit(page, hash, what, { lost = false } = {}) {
  const dialog = await openDialog(page, 'settings');
  const line = dialog.locator(`.fund-tx[data-status="pending"] .fund-tx-hash[title="${hash}"]`);
  const held = lost ? line.or(dialog.getByRole('alert').getByText(REPLY_LOST, { exact: true })) : line;
  assert.equal(await held.count(), 1, `${what}: A's deposit shown as pending`);
  assert.equal(await dialog.locator('.fund-other').filter({ hasText: new RegExp(`^deposit of wallet ${short(A)}`, 'i') }).count(), 0, what);
  if (await takesClick(button(dialog, 'skip'))) await button(dialog, 'skip').click();
  assert.equal(await takesClick(button(dialog, 'approve + deposit')), false, `${what}: "approve + deposit" offered`);
  await closeDialog(dialog);
}

/** Both withdrawal cards hold A's initiation as the page's own: its phase line, no line of it under a wallet address. */
async function holdsInitiation(page, hash, what) {
  for (const show of [settingsCard, chatCard]) {
    const view = await show(page);
    assert.equal(await view.text(`pending tx · ${cardHash(hash)}`).count(), 1, `${what}: A's initiation shown as pending`);
    assert.equal(await view.root.getByText(new RegExp(`^wallet ${short(A)}`, 'i')).count(), 0, what);
    assert.equal(await takesClick(view.button('initiate withdrawal')), false, `${what}: "initiate withdrawal" offered`);
  }
}

test('a deposit still out outlives three other wallets\' newer deposits: after a reload it is held, and no wallet sends twice', async (t) => {
  const wallets = Object.fromEntries([A, B, C, D].map((w) => [w, { deposited: 3, balance: 500, unlockAt: null }]));
  const { page, fake, side, chain, errors } = await openConsole(t, wallets);
  const depositA = await abandonDeposit(page, side, chain);
  for (const other of [B, C, D]) {
    side.generated = other;
    await replaceKey(page, { stored: other });
    const dialog = await openDialog(page, 'chat');
    await deposit(dialog);
    await dialog.locator('[aria-current="step"]', { hasText: '3' }).waitFor();
    await closeDialog(dialog);
  }
  await replaceKey(page, { kind: 'import' });
  await reload(page);
  await holdsDeposit(page, depositA, 'after three other wallets');
  assert.equal(fake.callsOf('chain_deposit').length, 4);
  assert.deepEqual([A, B, C, D].map((w) => side.sent[`${w} deposit`]), [1, 1, 1, 1]);
  assert.deepEqual(errors, []);
});

test('stored spends of the current wallet are its own: the oldest beside three newer wallets\', and its address in lower case', async (t) => {
  const { page, fake, side, chain, errors } = await openConsole(t, { [A]: { deposited: 3, balance: 500, unlockAt: null } });
  const entry = (id, address, kind, n) => ({ id, kind, address, hash: side.hashOf(address, kind, n), wei: wei(1), basis: null });
  const end = (id, address, kind, n) => ({
    id, address, flow: kind === 'deposit' ? 'fund' : 'withdraw', kind, status: 'success',
    hash: side.hashOf(address, kind, n), wei: wei(1), foreign: true, landing: null, dismissed: false,
  });
  const lower = A.toLowerCase();
  const cases = [
    // First: A's spends are all the page follows, so nothing it writes comes between the next store and its reload.
    { what: 'its address in lower case', n: 1, spends: (n) => ({ entries: [entry(1, lower, 'deposit', n), entry(2, lower, 'initiate', n)], ends: [] }) },
    {
      what: 'the oldest beside three newer wallets',
      n: 2,
      spends: (n) => ({
        entries: [entry(1, A, 'deposit', n), entry(2, A, 'initiate', n), entry(3, B, 'deposit', n), entry(6, C, 'initiate', n), entry(8, D, 'deposit', n)],
        ends: [end(4, B, 'initiate', n), end(5, C, 'deposit', n), end(7, D, 'initiate', n)],
      }),
    },
  ];
  for (const { what, n, spends } of cases) {
    await t.test(what, async () => {
      const [depositA, initiateA] = [side.hashOf(A, 'deposit', n), side.hashOf(A, 'initiate', n)];
      chain.hold(depositA);
      chain.hold(initiateA);
      await storeSpends(page, spends(n));
      await reload(page);
      await holdsInitiation(page, initiateA, what);
      await holdsDeposit(page, depositA, what);
      assert.deepEqual([fake.callsOf('chain_deposit').length, fake.callsOf('chain_initiate_withdrawal').length], [0, 0], what);
      assert.deepEqual(errors, [], what);
    });
  }
});

/**
 * Makes the web view's storage refuse writes of the spends, in this page and
 * in every load after it, as `refuse(rules)` says: `set` and `remove` are how
 * many to refuse, or "always"; `holding` limits `set` to a write whose text
 * holds it. Each refusal is a full quota's.
 */
async function refusingStorage(page) {
  const install = (key) => {
    const { getItem, setItem, removeItem } = Storage.prototype;
    const refuses = (op, text = '') => {
      const rules = JSON.parse(getItem.call(sessionStorage, 'refusals') ?? '{}');
      if (!rules[op] || (op === 'set' && rules.holding && !text.includes(rules.holding))) return false;
      if (rules[op] !== 'always') setItem.call(sessionStorage, 'refusals', JSON.stringify({ ...rules, [op]: rules[op] - 1 }));
      return true;
    };
    const quota = () => new DOMException('the quota has been exceeded', 'QuotaExceededError');
    Storage.prototype.setItem = function (name, value) {
      if (this === localStorage && name === key && refuses('set', String(value))) throw quota();
      return setItem.call(this, name, value);
    };
    Storage.prototype.removeItem = function (name) {
      if (this === localStorage && name === key && refuses('remove')) throw quota();
      return removeItem.call(this, name);
    };
  };
  await page.addInitScript(install, SPENDS_KEY);
  await page.evaluate(install, SPENDS_KEY);
  const left = () => page.evaluate(() => JSON.parse(sessionStorage.getItem('refusals') ?? '{}'));
  return {
    refuse: (rules) => page.evaluate((text) => sessionStorage.setItem('refusals', text), JSON.stringify(rules)),
    /** Resolves once the refusals counted out have all been made. */
    spent: () => waitFor(async () => !Object.values(await left()).some((n) => typeof n === 'number' && n > 0), { what: 'a refused write' }),
  };
}

test('a write the storage refuses loses nothing still out, and brings back nothing forgotten', async (t) => {
  const cases = [
    {
      what: 'the write at load refused',
      async act({ page, side, chain, storage }) {
        const depositA = await abandonDeposit(page, side, chain);
        await storage.refuse({ set: 1 });
        await reload(page);
        await storage.spent();
        await reload(page);
        await holdsDeposit(page, depositA, this.what);
      },
    },
    {
      what: 'the write of the deposit\'s hash refused',
      async act({ page, side, chain, storage }) {
        const depositA = side.hashOf(A, 'deposit');
        await storage.refuse({ set: 1, holding: depositA });
        await abandonDeposit(page, side, chain);
        await storage.spent();
        await reload(page);
        // Its hash may be lost with the refused write; the deposit may not.
        await holdsDeposit(page, depositA, this.what, { lost: true });
      },
    },
    {
      what: 'a forgotten deposit\'s write refused, and no removal taken',
      async act({ page, side, chain, storage }) {
        const { depositA, stepA: initiateA } = await depositAndStepOut(page, side, chain);
        chain.fail(depositA);
        chain.settle(depositA, 'pending');
        await storage.refuse({ set: 1, remove: 'always' });
        const dialog = await openDialog(page, 'settings');
        await dialog.getByRole('alert').getByText(STILL_PENDING, { exact: true }).waitFor();
        await forgetSpend(dialog);
        await dialog.locator(`.fund-tx-hash[title="${depositA}"]`).waitFor({ state: 'detached' });
        await closeDialog(dialog);
        await storage.spent();
        await reload(page);
        const again = await openDialog(page, 'settings');
        assert.equal(await again.locator(`.fund-tx-hash[title="${depositA}"]`).count(), 0, `${this.what}: the forgotten deposit came back`);
        assert.equal(await again.getByRole('alert').getByText(STILL_PENDING).count(), 0, this.what);
        await button(again, 'skip').click();
        assert.equal(await takesClick(button(again, 'approve + deposit')), true, this.what);
        await closeDialog(again);
        await holdsInitiation(page, initiateA, this.what);

        // While every write is refused the views say so; the first that is taken lifts it.
        await storage.refuse({ set: 'always', remove: 'always' });
        chain.settle(initiateA, 'success');
        const settings = await settingsCard(page);
        const told = settings.end(`initiation confirmed · ${cardHash(initiateA)}`);
        await told.waitFor();
        await settings.text(SPENDS_UNSAVED).waitFor();
        await storage.refuse({});
        await button(told, 'dismiss').click();
        await settings.text(SPENDS_UNSAVED).waitFor({ state: 'detached' });
      },
    },
  ];
  for (const c of cases) {
    await t.test(c.what, async (t) => {
      const opened = await openConsole(t, { [A]: { deposited: 3, balance: 500, unlockAt: null } });
      const storage = await refusingStorage(opened.page);
      await c.act({ ...opened, storage });
      assert.equal(opened.fake.callsOf('chain_deposit').length, 1, c.what);
      assert.deepEqual(opened.errors, [], c.what);
    });
  }
});

test('a stored landing that disagrees with its end is dropped: the gateway\'s credit shows, unmarked, and sizes "max"; no unlock time out of range', async (t) => {
  const { page, side, errors } = await openConsole(t, { [A]: { deposited: 2, balance: 500, unlockAt: null } });
  const at = await page.evaluate(() => Date.now());
  const depositEnd = (made) => ({
    id: 1, address: A, flow: 'fund', kind: 'deposit', status: 'success', hash: side.hashOf(A, 'deposit'), wei: wei(100),
    foreign: false, dismissed: false, landing: { at, deposited: { before: [wei(2)], made }, wallet: null, ended: [] },
  });
  const cases = [
    { what: 'a landed credit of 78 nines', end: depositEnd('9'.repeat(78)) },
    { what: '5000 VELM landed on a credit of 2 by a deposit of 100', end: depositEnd(wei(5000)) },
    {
      what: 'an unlock time of 1e300',
      end: {
        id: 1, address: A, flow: 'withdraw', kind: 'initiate', status: 'success', hash: side.hashOf(A, 'initiate'), wei: wei(1),
        foreign: false, dismissed: false, landing: { at, deposited: null, wallet: null, ended: [], unlockAt: 1e300 },
      },
    },
  ];
  for (const { what, end } of cases) {
    await t.test(what, async () => {
      await storeSpends(page, { entries: [], ends: [end] });
      await reload(page);
      assert.equal(await summaryText(page), '2 VELM', what);
      const chat = await readFigures(page);
      await chat.deposited().getByText('2 VELM', { exact: true }).waitFor();
      assert.equal(await chat.root.getByText(WAITING).count(), 0, what);
      assert.equal(await chat.root.getByText(/e\+/).count(), 0, `${what}: a number out of range shown`);
      assert.equal(await chat.text('withdrawal locked').count(), 0, what);
      await chat.button('max').click();
      assert.equal(await chat.amount().inputValue(), '2', what);
      assert.deepEqual(errors, [], what);
    });
  }
});

test('a deposit that lands after a load while the gateway cannot be read is marked as waiting for the gateway until a read counts it', async (t) => {
  const GATEWAY = 'gateway_get_session_status';
  // The gateway cannot be read from the load on; or it answers the credit from before once, then cannot be read.
  for (const down of ['from the load on', 'after one read']) {
    await t.test(down, async (t) => {
      const { page, side, chain, errors } = await openConsole(t, { [A]: { deposited: 2, balance: 500, unlockAt: null } });
      const depositA = await abandonDeposit(page, side, chain);
      if (down === 'from the load on') side.down.add(GATEWAY);
      await reload(page);
      if (down === 'after one read') {
        assert.equal(await summaryText(page), '2 VELM');
        side.down.add(GATEWAY);
      }
      chain.settle(depositA, 'success');
      if (down === 'after one read') {
        // The summary shows the reply it has, with the landed credit.
        const marked = `102 VELM · ${WAITING}`;
        await summaryBalance(page).filter({ hasText: marked }).waitFor().catch(() => {});
        assert.equal(await summaryBalance(page).textContent(), marked, down);
      }
      const chat = await chatCard(page);
      await chat.root.getByText('loading…').first().waitFor({ state: 'detached' });
      await chat.deposited().getByText('102 VELM', { exact: true }).waitFor();
      assert.equal(await chat.deposited().getByText(WAITING, { exact: true }).count(), 1, `${down}: the card's "${WAITING}"`);

      // The gateway answers again, still with the credit from before: the landed figure stays, marked.
      side.down.delete(GATEWAY);
      assert.equal(await summaryText(page), `102 VELM · ${WAITING}`, down);
      // Then with the deposit counted: the mark goes.
      Object.assign(side.wallets[A], { deposited: 102, balance: 400 });
      await readFigures(page);
      await chat.deposited().getByText('102 VELM', { exact: true }).waitFor();
      assert.equal(await chat.root.getByText(WAITING).count(), 0, down);
      assert.equal(await summaryText(page), '102 VELM', down);
      assert.deepEqual(errors, [], down);
    });
  }
});
