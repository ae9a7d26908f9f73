// What a landed withdrawal step or deposit settles for good, in the built
// console in Chromium: a completion ends the unlock time it was sent against
// whichever wallet is stored when it lands and across a reload; a new
// initiation never takes that time for its own; a wall clock that steps back
// lets no hold go early and stalls no query, one that runs forward still lets
// holds go at ten minutes; a landed figure is shown marked or not at all
// until a read answers it; and what no read has told, or no date can hold, is
// not shown as a figure. Judged by what the fake native side receives and
// what every view shows: the chat card, the Settings card, the Settings
// wallet tile and the credit summary.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  A,
  B,
  STILL_PENDING,
  button,
  cardHash,
  chatCard,
  closeDialog,
  deposit,
  nowSeconds,
  openConsole,
  openDialog,
  readFigures,
  reload,
  replaceKey,
  runUntil,
  settingsCard,
  settingsPillar,
  short,
  showPillar,
  storeSpends,
  storedSpends,
  summary,
  summaryText,
  tab,
  takesClick,
  tile,
  wei,
  withConsole,
} from '../support/two-wallets.mjs';

withConsole();

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY_SECONDS = 24 * 3600;
const READY = 'timelock elapsed — ready to complete';
const TILE_READY = 'pending withdrawal ready to complete';
const WAITING = 'waiting for the gateway';

/**
 * Keeps, from now until the test's page closes and across its reloads, what
 * any money view showed that a test may rule out: a lock "ready to complete",
 * an enabled "complete withdrawal", the tile's "ready to complete", and each
 * figure shown without its "waiting for …" mark. `seen()` lists them.
 */
async function watchViews(page) {
  const install = ([ready, tileReady]) => {
    const KEY = '__viewsSeen';
    const seen = new Set(JSON.parse(sessionStorage.getItem(KEY) ?? '[]'));
    const note = (label) => {
      if (seen.has(label)) return;
      seen.add(label);
      sessionStorage.setItem(KEY, JSON.stringify([...seen]));
    };
    const text = (el) => el?.textContent.trim() ?? '';
    const look = () => {
      for (const card of document.querySelectorAll('.wd-card')) {
        if (text(card.querySelector('.wd-locked')).includes(ready)) note('ready to complete');
        for (const b of card.querySelectorAll('button')) {
          if (text(b) === 'complete withdrawal' && !b.disabled) note('complete withdrawal enabled');
        }
        for (const [label, mark] of [['deposited credit balance', 'waiting for the gateway'], ['wallet token balance', 'waiting for the node']]) {
          const box = card.querySelector(`[aria-label="${label}"]`);
          const figure = text(box?.querySelector('.font-data'));
          if (figure && !text(box).includes(mark)) note(`${label}: ${figure} unmarked`);
        }
      }
      for (const row of document.querySelectorAll('[aria-label="credit summary"] .chat-credit-row')) {
        const dd = row.querySelector('dd');
        if (text(row.querySelector('dt')) === 'balance' && !text(dd).includes('waiting for the gateway')) {
          note(`summary balance: ${text(dd.querySelector('span'))} unmarked`);
        }
      }
      const tile = document.querySelector('[data-testid="wallet-balance"]');
      if (tile && !text(tile.closest('.wallet-tile')).includes('waiting for the node')) note(`tile: ${text(tile)} unmarked`);
      if (text(document.querySelector('.wallet-unlock')) === tileReady) note('tile: ready to complete');
    };
    const start = () => {
      new MutationObserver(look).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
      look();
    };
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
    else start();
  };
  await page.evaluate(() => sessionStorage.removeItem('__viewsSeen'));
  await page.addInitScript(install, [READY, TILE_READY]);
  await page.evaluate(install, [READY, TILE_READY]);
  return () => page.evaluate(() => JSON.parse(sessionStorage.getItem('__viewsSeen') ?? '[]'));
}

/** Asserts that none of `labels` was ever seen. */
async function neverShown(seen, labels, what) {
  assert.deepEqual((await seen()).filter((label) => labels.includes(label)), [], `${what}: shown`);
}

/** Both withdrawal cards, after a read of their own, neither say the lock is over nor offer "complete withdrawal". */
async function noCompletionOffered(page, what, told = null) {
  for (const show of [readFigures, settingsCard]) {
    const view = await show(page);
    if (told) await view.end(told).waitFor();
    assert.equal(await view.text(READY).count(), 0, `${what}: "${READY}" shown`);
    assert.equal(await takesClick(view.button('complete withdrawal')), false, `${what}: "complete withdrawal" offered`);
  }
  assert.equal(await settingsPillar(page).getByText(TILE_READY).count(), 0, `${what}: the tile says "${TILE_READY}"`);
}

const STILL_READY = ['ready to complete', 'complete withdrawal enabled', 'tile: ready to complete'];

test('a completion ends the unlock time it was sent against, whichever wallet is stored when it lands, across a reload', async (t) => {
  const cases = [
    { what: 'landed while B was stored', elsewhere: true },
    { what: 'landed while B was stored, the page reloaded before A came back', elsewhere: true, reloads: 'after' },
    { what: 'B stored and the page reloaded before the receipt', elsewhere: true, reloads: 'before' },
    { what: 'the page reloaded before the receipt, the node read before it', first: 'node' },
    { what: 'the page reloaded before the receipt, the receipt before any read of the node', first: 'receipt' },
  ];
  for (const { what, elsewhere, reloads, first } of cases) {
    await t.test(what, async (t) => {
      // A's initiation landed a day ago, from this install or another; the node shows its time, elapsed.
      const unlockAt = nowSeconds() - DAY_SECONDS;
      const { page, fake, side, chain, errors } = await openConsole(t, {
        [A]: { deposited: 3, balance: 1, unlockAt },
        [B]: { deposited: 5, balance: 0, unlockAt: null },
      });
      const completeA = side.hashOf(A, 'complete');
      const told = `withdrawal complete · ${cardHash(completeA)}`;
      chain.hold(completeA);
      const chat = await chatCard(page);
      await chat.text(READY).waitFor();
      await chat.button('complete withdrawal').click();
      await chain.asked(completeA);
      let seen;
      if (elsewhere) {
        await replaceKey(page);
        if (reloads === 'before') {
          await reload(page);
          await chain.asked(completeA, 2);
        }
        chain.settle(completeA, 'success');
        await (await settingsCard(page)).end(`wallet ${short(A)} · ${told}`).waitFor();
        if (reloads === 'after') await reload(page);
        seen = await watchViews(page);
        // A's node still answers the time the completion ended.
        await replaceKey(page, { kind: 'import' });
      } else {
        if (first === 'receipt') side.down.add('chain_withdrawable_at');
        await reload(page);
        // Before the receipt the restored completion shows beside the lock it is completing.
        if (first === 'node') await (await chatCard(page)).text(READY).waitFor();
        await chain.asked(completeA, 2);
        chain.settle(completeA, 'success');
        await (await chatCard(page)).end(told).waitFor();
        seen = await watchViews(page);
        side.down.delete('chain_withdrawable_at');
      }
      await noCompletionOffered(page, what, told);
      await neverShown(seen, STILL_READY, what);
      assert.equal(fake.callsOf('chain_complete_withdrawal').length, 1, what);
      assert.deepEqual(errors, [], what);
    });
  }
});

test('a new initiation never takes the unlock time a completion ended for its own, while the node lags behind both', async (t) => {
  const ended = nowSeconds() - DAY_SECONDS;
  const { page, fake, side, errors } = await openConsole(t, { [A]: { deposited: 10, balance: 1, unlockAt: ended } });
  let chat = await chatCard(page);
  await chat.text(READY).waitFor();
  await chat.button('complete withdrawal').click();
  await chat.end(`withdrawal complete · ${cardHash(side.hashOf(A, 'complete'))}`).waitFor();
  // The gateway still answers the credit of 10 and the node the time the completion ended.
  await chat.amount().fill('1');
  const seen = await watchViews(page);
  const reads = fake.callsOf('chain_withdrawable_at').length;
  await chat.button('initiate withdrawal').click();
  const initiateA = side.hashOf(A, 'initiate');
  await chat.end(`initiation confirmed · ${cardHash(initiateA)}`).waitFor();
  // The node has answered the old time since the landing, and answers it again to each card's read.
  await fake.waitForCall('chain_withdrawable_at', reads + 1);
  await noCompletionOffered(page, 'the node on the ended time');
  const stored = (await storedSpends(page)).ends.find((end) => end.kind === 'initiate');
  assert.notEqual(stored?.landing?.unlockAt, ended, 'the ended time stored as the new initiation\'s');

  // The node catches up with the new lock: it shows, counting down.
  side.wallets[A].unlockAt = nowSeconds() + 3 * 3600;
  chat = await chatCard(page);
  const countdown = chat.root.getByTestId('withdraw-countdown');
  await countdown.or(chat.button('check again')).first().waitFor();
  if (!(await countdown.isVisible())) await chat.button('check again').click();
  await countdown.waitFor();
  await neverShown(seen, STILL_READY, 'the new lock');
  assert.equal(fake.callsOf('chain_complete_withdrawal').length, 1);
  assert.equal(fake.callsOf('chain_initiate_withdrawal').length, 1);
  assert.deepEqual(errors, []);
});

/** The credit summary after a read of its own, whether or not the read failed. */
async function showSummary(page) {
  await showPillar(page, 'Chat');
  await tab(page, 'withdraw');
  await tab(page, 'credit');
  await summary(page).getByText('loading…').waitFor({ state: 'detached' });
}

/** Sets the page's wall clock back by `ms` without any time passing (performance.now() runs on). */
async function stepBack(page, ms) {
  const now = await page.evaluate(() => Date.now());
  await page.clock.setSystemTime(now - ms);
}

/** A's approve + deposit of 100 VELM from the chat credit panel's dialog, landed; the dialog closed. */
async function depositLands(page) {
  const dialog = await openDialog(page, 'chat');
  await deposit(dialog);
  await dialog.locator('[aria-current="step"]', { hasText: '3' }).waitFor();
  await closeDialog(dialog);
}

test('a wall clock set back lets nothing go early and stalls nothing; one that runs forward still lets holds go at ten minutes', async (t) => {
  const cases = [
    {
      what: 'set back a minute after an initiation landed whose time the node does not show yet',
      wallets: { [A]: { deposited: 3, balance: 1, unlockAt: null } },
      async act({ page, fake, side }) {
        const chat = await chatCard(page);
        await chat.amount().fill('1');
        await chat.button('initiate withdrawal').click();
        await chat.end(`initiation confirmed · ${cardHash(side.hashOf(A, 'initiate'))}`).waitFor();
        await stepBack(page, MINUTE);
        for (const show of [readFigures, settingsCard]) {
          const view = await show(page);
          assert.equal(await takesClick(view.button('initiate withdrawal')), false, `${this.what}: "initiate withdrawal" offered`);
        }
        assert.equal(fake.callsOf('chain_initiate_withdrawal').length, 1, this.what);
      },
    },
    {
      what: 'set back a minute after a completion landed while the node still answers the time before',
      wallets: { [A]: { deposited: 3, balance: 1, unlockAt: nowSeconds() - HOUR / 1000 } },
      async act({ page, fake, side }) {
        const chat = await chatCard(page);
        await chat.text(READY).waitFor();
        await chat.button('complete withdrawal').click();
        await chat.end(`withdrawal complete · ${cardHash(side.hashOf(A, 'complete'))}`).waitFor();
        await stepBack(page, MINUTE);
        await noCompletionOffered(page, this.what);
        assert.equal(fake.callsOf('chain_complete_withdrawal').length, 1, this.what);
      },
    },
    {
      what: 'set back a minute after a deposit landed while the gateway still answers the credit before',
      wallets: { [A]: { deposited: 2, balance: 1000, unlockAt: null } },
      async act({ page }) {
        await depositLands(page);
        await stepBack(page, MINUTE);
        assert.equal(await summaryText(page), `102 VELM · ${WAITING}`, this.what);
        const chat = await readFigures(page);
        await chat.deposited().getByText('102 VELM', { exact: true }).waitFor();
        assert.equal(await chat.deposited().getByText(WAITING, { exact: true }).count(), 1, this.what);
      },
    },
    {
      what: 'set back an hour while a restored deposit still pending is asked about',
      wallets: { [A]: { deposited: 3, balance: 500, unlockAt: null } },
      async act({ page, fake, side, chain }) {
        const hash = side.hashOf(A, 'deposit');
        chain.settle(hash, 'pending');
        await storeSpends(page, { entries: [{ id: 1, kind: 'deposit', address: A, hash, wei: wei(100), basis: null }], ends: [] });
        await reload(page);
        await chain.asked(hash);
        const dialog = await openDialog(page, 'settings');
        await stepBack(page, HOUR);
        const queries = () => fake.callsOf('chain_tx_status').filter((args) => args.txHash === hash).length;
        const asked = queries();
        // A minute and a half of the page's time, in steps the native side's replies can keep up with.
        for (let step = 0; step < 45 && queries() === asked; step++) {
          await page.clock.runFor(2000);
          await new Promise((resolve) => setImmediate(resolve));
        }
        assert.ok(queries() > asked, `${this.what}: no query in a minute and a half of the page's time`);
        // The round ends as it would have: "check again" and "forget".
        await runUntil(page, dialog.getByRole('alert').getByText(STILL_PENDING, { exact: true }), 5000, 60);
        await button(dialog, 'check again').waitFor();
        await button(dialog, 'forget this transaction').waitFor();
      },
    },
    {
      what: 'run eleven minutes on after a deposit landed while the gateway still answers the credit before',
      wallets: { [A]: { deposited: 2, balance: 1000, unlockAt: null } },
      async act({ page }) {
        await depositLands(page);
        assert.equal(await summaryText(page), `102 VELM · ${WAITING}`, this.what);
        await page.clock.fastForward(11 * MINUTE);
        assert.equal(await summaryText(page), '2 VELM', this.what);
        const chat = await readFigures(page);
        await chat.deposited().getByText('2 VELM', { exact: true }).waitFor();
        assert.equal(await chat.root.getByText(/^waiting for the/).count(), 0, this.what);
      },
    },
  ];
  for (const c of cases) {
    await t.test(c.what, async (t) => {
      const opened = await openConsole(t, c.wallets, { clock: true });
      await c.act(opened);
      assert.deepEqual(opened.errors, [], c.what);
    });
  }
});

test('a landed figure stays marked until a read answers it: past ten minutes of failing reads, and after a reload', async (t) => {
  const { page, side, chain, errors } = await openConsole(t, { [A]: { deposited: 2, balance: 1000, unlockAt: null } }, { clock: true });
  const seen = await watchViews(page);
  const depositA = side.hashOf(A, 'deposit');
  chain.hold(depositA);
  const dialog = await openDialog(page, 'chat');
  await deposit(dialog);
  await chain.asked(depositA);
  // From the landing on, neither the gateway nor the node answers.
  side.down.add('gateway_get_session_status');
  side.down.add('chain_token_balance');
  chain.settle(depositA, 'success');
  await dialog.locator('[aria-current="step"]', { hasText: '3' }).waitFor();
  await closeDialog(dialog);
  let chat = await readFigures(page);
  await chat.deposited().getByText(WAITING, { exact: true }).waitFor();

  await page.clock.fastForward(11 * MINUTE);
  chat = await readFigures(page);
  await showPillar(page, 'Settings');
  await tile(page).waitFor();
  await showSummary(page);
  await reload(page);
  chat = await readFigures(page);
  // After a reload it is marked, or (nothing read it) unavailable.
  const deposited = chat.deposited();
  await deposited.getByText('unavailable', { exact: true }).or(deposited.getByText(WAITING, { exact: true })).waitFor();
  await neverShown(
    seen,
    ['deposited credit balance: 102 VELM unmarked', 'wallet token balance: 900 VELM unmarked', 'summary balance: 102 VELM unmarked', 'tile: 900 unmarked'],
    'the landed figures',
  );
  assert.deepEqual(errors, []);
});

test('what no read has told and no date can hold is not shown as a figure: an unknown wallet balance, an unlock time past any date', async (t) => {
  const cases = [
    {
      what: 'the token balance failing from the load on',
      async act({ page, side }) {
        side.down.add('chain_token_balance');
        await reload(page);
        const chat = await readFigures(page);
        await chat.root.getByLabel('wallet token balance').getByText('unavailable', { exact: true }).waitFor();
        await showPillar(page, 'Settings');
        assert.notEqual((await tile(page).textContent()).trim(), '0', `${this.what}: the tile shows 0`);
      },
    },
    {
      what: 'a stored initiation\'s unlock time of 2^53 - 1 seconds',
      async act({ page, side }) {
        const at = await page.evaluate(() => Date.now());
        const huge = Number.MAX_SAFE_INTEGER;
        await storeSpends(page, {
          entries: [],
          ends: [{
            id: 1, address: A, flow: 'withdraw', kind: 'initiate', status: 'success', hash: side.hashOf(A, 'initiate'), wei: wei(1),
            foreign: false, dismissed: false, landing: { at, deposited: null, wallet: null, ended: [], unlockAt: huge },
          }],
        });
        await reload(page);
        await readFigures(page);
        await settingsCard(page);
        assert.equal(await page.getByText(String(huge)).count(), 0, `${this.what}: the number shown`);
        for (const countdown of await page.getByTestId('withdraw-countdown').all()) {
          // Locks run hours or days: a countdown of a century or more is no date.
          const hours = Number((await countdown.textContent()).split(':')[0]);
          assert.ok(hours < 24 * 365 * 100, `${this.what}: a countdown of ${hours} hours`);
        }
      },
    },
  ];
  for (const c of cases) {
    await t.test(c.what, async (t) => {
      const opened = await openConsole(t, { [A]: { deposited: 3, balance: 500, unlockAt: null } });
      await c.act(opened);
      assert.deepEqual(opened.errors, [], c.what);
    });
  }
});
