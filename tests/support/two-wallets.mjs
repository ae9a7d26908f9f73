// The built console in Chromium with a native side for two wallets, for the
// browser tests of spends and the wallet that sent them.
//
//   withConsole();                                     the site and Chromium, for the file's tests
//   const c = await openConsole(t, { [A]: { deposited: 3, balance: 1, unlockAt: null } }, { clock: true });
//   c.side.current / c.side.wallets / c.side.hashOf(A, 'deposit')
//   c.chain.hold(hash); await c.chain.asked(hash); c.chain.settle(hash, 'success');
//   await replaceKey(c.page);                          "generate new" stores B (or c.side.generated)
//
// The fake native side keeps each wallet's figures and answers for whichever
// key is stored; every spend's hash names the wallet that sent it.
import { before, after } from 'node:test';
import { join } from 'node:path';
import { ROOT, consolePage, launchChromium, serveFolder } from './console-fixture.mjs';
import { fakeSql } from './fake-sql.mjs';
import { waitFor } from './harness.mjs';
import {
  WALLET,
  chainInfo,
  commandError,
  modelEntry,
  sessionStatusResponse,
  spendingCapSessionResponse,
} from './console-records.mjs';

const dist = process.env.VELMORA_WEB_DIST ?? join(ROOT, 'build', 'web-dist');
export const A = WALLET;
export const B = '0x2546BcD3c84621e976D8185a91A922aE77ECEc30';
/** Two more wallets "generate new" may store (`side.generated`). */
export const C = '0x70997970C51812dc3A010C7d01b50e0d17dc79C8';
export const D = '0x3C44CdDdB6a900fa2b585dd299e03d12FA4293BC';
export const WALLET_CHANGING = 'the wallet key is being changed — spends wait until it is stored.';
export const WALLET_UNREADABLE = 'the wallet could not be read — spends wait until it is.';
export const UNLOCK_MISSING = 'initiation confirmed but withdrawable_at did not appear on-chain';
export const STILL_PENDING = 'still pending — check again';
export const REPLY_LOST = 'sent before the page reloaded — its transaction hash was lost, and it may still land.';
export const FORGET_QUESTION =
  'forget this transaction? only if you are sure it will not land — sending again may spend twice.';
export const SPENDS_UNSAVED = 'spends could not be saved here — a reload may lose new ones and bring back forgotten ones.';
/** Where the web view's storage keeps the page's spends. */
export const SPENDS_KEY = 'velmora.spends';
/** What `chain_info` answers on mainnet (the testnet is the default). */
export const MAINNET = chainInfo({ chainId: 42161, chainName: 'Arbitrum One', isMainnet: true });
/** Why a `wallet_status` read fails while the test keeps the keystore busy. */
const KEYSTORE_BUSY = commandError('internal_error', 'keystore busy');

let site, browser;

/** Serves the built console and starts Chromium before the file's tests; stops both after them. */
export function withConsole() {
  before(async () => {
    [site, browser] = await Promise.all([serveFolder(dist), launchChromium()]);
  });
  after(async () => {
    await browser?.close();
    await site?.close();
  });
}

export const wei = (velm) => `${BigInt(Math.round(velm * 1000)) * 10n ** 15n}`;
export const nowSeconds = () => Math.floor(Date.now() / 1000);
// How the views shorten: the withdrawal card's hashes, the dialog's, and addresses.
export const cardHash = (hash) => `${hash.slice(0, 10)}…${hash.slice(-6)}`;
export const dialogHash = (hash) => `${hash.slice(0, 12)}…${hash.slice(-10)}`;
export const short = (address) => `${address.slice(0, 6)}…${address.slice(-4)}`;

const KIND_DIGIT = { approve: '1', deposit: '2', initiate: '3', complete: '4' };
const WALLET_DIGIT = Object.fromEntries([A, B, C, D].map((address, i) => [address.toLowerCase(), 'abcd'[i]]));
/** Why a read fails while the test keeps its peer down (`side.down`). */
const PEER_DOWN = commandError('internal_error', 'upstream unreachable');

/**
 * The native side for two wallets (or up to four), A stored first:
 * `wallets[address]` holds its deposited credit and token balance (VELM), its
 * unlock time (Unix seconds or null) and, under `session`, members of its
 * credit-account reply other than the credit (`headroomWei`, `session`…),
 * read at each call. Each spend's hash names its wallet, its kind and how
 * many of that kind the wallet sent (`hashOf`); "generate new" stores
 * `generated` (B unless the test sets C or D), "import key" stores A
 * (whatever key text), and `onKeyStored(address)` is told of either.
 * `refuse[cmd]` rejects the next call of a spend, key or cap command with
 * that error; `onSent(kind)` is told of each spend sent; `holdNext(cmd)` keeps
 * the next spend's (or cap signature's) reply back. `statusDown(times)` makes
 * the next `times` `wallet_status` reads fail (all of them until `statusUp()`);
 * a figure read named in `down` (`gateway_get_session_status`,
 * `chain_token_balance`, `chain_withdrawable_at`) fails while it is there;
 * `signed` lists the wallet stored at each cap signature.
 */
function nativeSide(fake, wallets, { mainnet = false } = {}) {
  const side = { current: A, generated: B, wallets, sent: {}, refuse: {}, gates: {}, signed: [], statusFailures: 0, down: new Set() };
  const mine = () => side.wallets[side.current];
  side.hashOf = (address, kind, n = 1) =>
    `0x${WALLET_DIGIT[address.toLowerCase()]}${KIND_DIGIT[kind]}${String(n).padStart(62, '0')}`;
  const figure = (cmd, answer) =>
    fake.on(cmd, () => {
      if (side.down.has(cmd)) throw PEER_DOWN;
      return answer();
    });
  side.statusDown = (times = Infinity) => void (side.statusFailures = times);
  side.statusUp = () => void (side.statusFailures = 0);
  const refuseOnce = (cmd) => {
    const refusal = side.refuse[cmd];
    delete side.refuse[cmd];
    if (refusal) throw refusal;
  };
  /**
   * Holds the next call of `cmd` until the returned function is called: with
   * nothing it answers as it would have, with an error it rejects.
   */
  side.holdNext = (cmd) => {
    let release;
    side.gates[cmd] = new Promise((resolve) => (release = resolve));
    return release;
  };
  const passGate = async (cmd) => {
    const gate = side.gates[cmd];
    delete side.gates[cmd];
    const refusal = await gate;
    if (refusal) throw refusal;
  };
  const spend = (cmd, kind) =>
    fake.on(cmd, async () => {
      refuseOnce(cmd);
      const key = `${side.current} ${kind}`;
      side.sent[key] = (side.sent[key] ?? 0) + 1;
      side.onSent?.(kind);
      const txHash = side.hashOf(side.current, kind, side.sent[key]);
      await passGate(cmd);
      return { txHash };
    });
  const store = (cmd, stored) =>
    fake.on(cmd, () => {
      refuseOnce(cmd);
      const address = stored();
      side.current = address;
      side.onKeyStored?.(address);
      return { address };
    });
  fakeSql(fake);
  fake
    .reply('chain_info', mainnet ? MAINNET : chainInfo())
    .reply('gateway_get_models', [modelEntry()])
    .on('wallet_status', () => {
      if (side.statusFailures > 0) {
        side.statusFailures -= 1;
        throw KEYSTORE_BUSY;
      }
      return { hasKey: true, address: side.current, sessionState: { state: 'active' } };
    })
    .on('wallet_session_info', () => ({ expUnix: 0, secondsRemaining: 3600, wallet: side.current, tier: 'free' }))
    .on('wallet_sign_spending_cap', async ({ maxSpendWei }) => {
      refuseOnce('wallet_sign_spending_cap');
      const signer = side.current;
      side.signed.push(signer);
      await passGate('wallet_sign_spending_cap');
      return spendingCapSessionResponse({ requester: signer, ...(maxSpendWei ? { maxSpendWei } : {}) });
    });
  figure('gateway_get_session_status', () =>
    sessionStatusResponse({ requester: side.current, ...mine().session, credit: { balanceWei: wei(mine().deposited) } }));
  figure('chain_token_balance', () => ({ wei: wei(mine().balance) }));
  figure('chain_withdrawable_at', () => ({ unixSeconds: mine().unlockAt }));
  store('wallet_generate_key', () => side.generated);
  store('wallet_import_key', () => A);
  spend('chain_approve', 'approve');
  spend('chain_deposit', 'deposit');
  spend('chain_initiate_withdrawal', 'initiate');
  spend('chain_complete_withdrawal', 'complete');
  return side;
}

/**
 * What `chain_tx_status` answers: "success" for any hash, unless the test
 * holds it; a held hash's queries wait until `settle` gives its status, which
 * later queries answer too, or until `fail` rejects them (the hash then
 * answers as an unheld one).
 */
function receipts(fake) {
  const settled = new Map();
  const held = new Map();
  fake.on('chain_tx_status', ({ txHash }) => {
    if (settled.has(txHash)) return { status: settled.get(txHash) };
    if (!held.has(txHash)) return { status: 'success' };
    return new Promise((resolve, reject) => held.get(txHash).push({ resolve, reject }));
  });
  return {
    hold: (hash) => void held.set(hash, []),
    /** Resolves once the page has asked about `hash` (`times` times). */
    asked: (hash, times = 1) =>
      waitFor(() => fake.callsOf('chain_tx_status').filter((args) => args.txHash === hash).length >= times, {
        what: `a query of ${hash}`,
      }),
    settle(hash, status) {
      settled.set(hash, status);
      for (const { resolve } of held.get(hash) ?? []) resolve({ status });
      held.delete(hash);
    },
    /** The queries of `hash` waiting now fail, as an unreachable node's do. */
    fail(hash) {
      for (const { reject } of held.get(hash) ?? []) reject(commandError('internal_error', 'rpc unreachable'));
      held.delete(hash);
    },
  };
}

/**
 * The console with wallet A stored and signed in; `wallets` as for
 * `nativeSide`. `clock` installs the page's clock (running) so a test can move
 * it on; `mainnet` makes the chain Arbitrum One; `statusDown` makes every
 * `wallet_status` read fail from the start (until `side.statusUp()`), so the
 * chat shows no composer and the page is ready once its pillars are.
 */
export async function openConsole(t, wallets, options = {}) {
  const c = await consoleOn(browser, site, wallets, options);
  t.after(() => c.close());
  return c;
}

/** `openConsole` on a browser and a served console of the caller's (benches); the caller closes it. */
export async function consoleOn(browser, site, wallets, { clock = false, mainnet = false, statusDown = false } = {}) {
  const c = await consolePage(browser, { clock: clock ? {} : undefined });
  const side = nativeSide(c.fake, wallets, { mainnet });
  const chain = receipts(c.fake);
  if (statusDown) side.statusDown();
  await c.page.goto(site.url('/'));
  await (statusDown ? pillars(c.page) : c.page.getByRole('textbox', { name: 'Message' })).waitFor();
  return { ...c, side, chain };
}

export const button = (scope, name) => scope.getByRole('button', { name, exact: true });
const pillars = (page) => page.getByRole('navigation', { name: 'Velmora pillars' });
export const showPillar = (page, label) => pillars(page).getByRole('button', { name: new RegExp(`^${label}`) }).click();
export const tab = (page, name) => page.locator('.chat-credit-tab', { hasText: name }).click();
export const settingsPillar = (page) => page.locator('[data-pillar="settings"]');
export const summary = (page) => page.getByRole('region', { name: 'credit summary' });
/** The credit summary's row `label` (a balance the gateway has yet to show may carry a note after it). */
export const summaryRow = (page, label) =>
  summary(page).locator('.chat-credit-row').filter({ has: page.getByText(label, { exact: true }) }).locator('dd');
export const summaryBalance = (page) => summaryRow(page, 'balance');
export const showsVelm = (velm) => new RegExp(`^${velm} VELM\\b`);
/** The Settings wallet card's VELM balance tile. */
export const tile = (page) => page.getByTestId('wallet-balance');
/** The note beside the Settings balance tile while the node lags behind a landing. */
export const tileMark = (page) => settingsPillar(page).locator('.wallet-tile').getByText('waiting for the node', { exact: true });

/** The spends the page stored, as it stored them (null for none). */
export const storedSpends = (page) => page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? 'null'), SPENDS_KEY);
/** Writes the stored spends as an earlier page (or anything else) might have. */
export const storeSpends = (page, value) =>
  page.evaluate(([key, text]) => localStorage.setItem(key, text), [SPENDS_KEY, JSON.stringify(value)]);

/** What the credit summary shows as the balance, once a read of its own has answered. */
export async function summaryText(page) {
  await showPillar(page, 'Chat');
  await tab(page, 'withdraw');
  await tab(page, 'credit');
  await summary(page).getByText('loading…').waitFor({ state: 'detached' });
  return summaryBalance(page).textContent();
}

/** A withdrawal card (the chat panel's or Settings'), found inside it. */
export function card(page, pillar) {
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
export async function chatCard(page) {
  await showPillar(page, 'Chat');
  await tab(page, 'withdraw');
  return card(page, 'chat');
}

export async function settingsCard(page) {
  await showPillar(page, 'Settings');
  return card(page, 'settings');
}

const OPENERS = { chat: 'Fund credit & spending cap', settings: 'fund credit & spending cap' };

/**
 * Opens the funding dialog from the chat credit panel or from Settings; with
 * `probed` false, returns as soon as it is open, whatever its body shows.
 */
export async function openDialog(page, opener, { probed = true } = {}) {
  await showPillar(page, opener === 'chat' ? 'Chat' : 'Settings');
  if (opener === 'chat') await tab(page, 'credit');
  await button(page, OPENERS[opener]).click();
  const dialog = page.getByRole('dialog');
  await (probed ? dialog.getByText('velm balance', { exact: true }) : dialog).waitFor();
  return dialog;
}

export async function closeDialog(dialog) {
  await button(dialog, 'Close').click();
  await dialog.waitFor({ state: 'detached' });
}

/** Leaves a dialog with a spend or claim out: it asks, and "abandon" closes it. */
export async function abandonDialog(page, dialog) {
  await page.keyboard.press('Escape');
  await dialog.getByText('transaction in flight', { exact: true }).waitFor();
  await button(dialog, 'abandon').click();
  await dialog.waitFor({ state: 'detached' });
}

export const currentStep = (dialog) => dialog.locator('[aria-current="step"]').textContent();
export const cardState = (dialog, title) => dialog.getByRole('region', { name: title }).getAttribute('data-state');

/** Whether a control takes a click: not disabled, and not inside an inert region of the page. */
export const offered = (control) => control.evaluate((el) => !el.disabled && !el.closest('[inert]'));

/** Skips the faucet and sends approve + deposit of the dialog's 100 VELM. */
export async function deposit(dialog) {
  await button(dialog, 'skip').click();
  await button(dialog, 'approve + deposit').click();
}

/**
 * A's approve + deposit sent from the chat credit panel's dialog, which is
 * abandoned while the deposit's receipt is held; returns the deposit's hash.
 */
export async function abandonDeposit(page, side, chain) {
  const hash = side.hashOf(A, 'deposit');
  chain.hold(hash);
  const dialog = await openDialog(page, 'chat');
  await deposit(dialog);
  await chain.asked(hash);
  await abandonDialog(page, dialog);
  return hash;
}

/**
 * A's deposit, sent from an abandoned dialog, and A's withdrawal `step` sent
 * from the chat card, both with their receipts held; resolves with their
 * hashes and the chat card.
 */
export async function depositAndStepOut(page, side, chain, step = 'initiate') {
  const depositA = await abandonDeposit(page, side, chain);
  const stepA = side.hashOf(A, step);
  chain.hold(stepA);
  const chat = await chatCard(page);
  if (step === 'initiate') await chat.amount().fill('1');
  await chat.button(`${step} withdrawal`).click();
  await chain.asked(stepA);
  return { depositA, stepA, chat };
}

/** Whether a control is there and takes a click. */
export const takesClick = async (control) => (await control.count()) > 0 && offered(control);

/** Settings → "key management" → "generate new" (or "import key"): the question naming the stored key. */
export async function askToReplace(page, { kind = 'generate' } = {}) {
  await showPillar(page, 'Settings');
  const keys = settingsPillar(page).locator('details.wallet-keys');
  if (!(await keys.evaluate((details) => details.open))) await keys.locator('summary').click();
  if (kind === 'import') await keys.getByPlaceholder('0x… or 64 hex chars').fill('11'.repeat(32));
  await button(keys, kind === 'import' ? 'import key' : 'generate new').click();
  const question = page.getByRole('alertdialog', { name: 'replace the stored wallet key' });
  await question.waitFor();
  return question;
}

/**
 * Settings → "key management" → "generate new" → "replace key": the native
 * side stores B (with `kind` "import": A; `stored` names another address the
 * side was told to generate); returns once the page's wallet is that one and
 * settled. With `settles` false (the status reads after it fail), once the
 * card says the wallet could not be read.
 */
export async function replaceKey(page, { kind = 'generate', settles = true, stored = kind === 'import' ? A : B } = {}) {
  await button(await askToReplace(page, { kind }), 'replace key').click();
  const settings = settingsPillar(page);
  await settings.getByText(kind === 'import' ? 'key imported.' : 'new wallet generated.', { exact: true }).waitFor();
  if (!settles) {
    await card(page, 'settings').text(WALLET_UNREADABLE).waitFor();
    return;
  }
  await settings.locator(`.wallet-address[title="${stored}"]`).waitFor();
  await settings.getByText(WALLET_CHANGING, { exact: true }).waitFor({ state: 'detached' });
}

/**
 * Reloads the console; the native side and the web view's storage stay as
 * they were. Resolves once the chat takes a message, or (`ready` false, the
 * wallet unreadable) once the pillars show.
 */
export async function reload(page, { ready = true } = {}) {
  await page.reload();
  await (ready ? page.getByRole('textbox', { name: 'Message' }) : pillars(page)).waitFor();
}

/**
 * Makes the page read the current wallet's figures, and resolves once they
 * are applied: the chat withdrawal card, made anew as its tab is chosen
 * again, reads them all and shows them when its reads have answered.
 */
export async function readFigures(page) {
  await showPillar(page, 'Chat');
  await tab(page, 'credit');
  const chat = await chatCard(page);
  await chat.root.getByText('loading…').first().waitFor({ state: 'detached' });
  return chat;
}

/** Moves the page's clock on in steps of `ms` until `locator` shows. */
export async function runUntil(page, locator, ms, steps = 10) {
  for (let i = 0; i < steps && !(await locator.isVisible()); i++) await page.clock.runFor(ms);
  await locator.waitFor();
}
