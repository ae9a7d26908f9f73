// The node pillar in Chromium, on a page of its own (web/test/browser/node/)
// with a fake native side: the setup wizard and its key dialog, the launch
// with its channel, the live, ready and crashed views, Stop, and the card.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildPage, consolePage, launchChromium, pauseClockAt, serveFolder, tabStops } from '../support/console-fixture.mjs';
import { WALLET, chainInfo, commandError, networkStatus, nodeModel, velmoraNode } from '../support/console-records.mjs';
import { wizardNative } from '../support/node-native.mjs';

const screenshots = process.env.VELMORA_SCREENSHOTS ?? join(tmpdir(), 'velmora-screenshots');
const KEY = 'ab'.repeat(32);
let site, dir, browser;

before(async () => {
  mkdirSync(screenshots, { recursive: true });
  dir = mkdtempSync(join(tmpdir(), 'velmora-node-'));
  [site, browser] = await Promise.all([buildPage('web/test/browser/node', dir).then(serveFolder), launchChromium()]);
});

after(async () => {
  await browser?.close();
  await site?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const working = wizardNative;

async function openPage(t, script = working, options = {}) {
  const c = await consolePage(browser, options);
  t.after(() => c.close());
  script(c.fake);
  await c.page.goto(site.url('/'));
  return c;
}

const step = (page, i) => page.locator(`[data-step="${i}"]`);

/** Each step card's state, badge, and whether it takes the pointer, with its opacity. */
const steps = (page) =>
  page.locator('[data-step]').evaluateAll((cards) =>
    cards.map((card) => {
      const style = getComputedStyle(card);
      return [card.dataset.state, card.querySelector('.node-step-badge').textContent, style.pointerEvents, style.opacity];
    }),
  );

test('the wizard opens off auto-faucet on 42161, prunes saved models and unlocks launch', async (t) => {
  const { page, fake, errors } = await openPage(t, (fake) =>
    working(fake)
      .reply('chain_info', chainInfo({ chainId: 42161, chainName: 'Arbitrum One', isMainnet: true }))
      .reply('node_config_get', { ollamaUrl: 'http://127.0.0.1:11434', models: ['qwen2.5', 'mixtral'], stakeVelmDecimal: '250' })
      .reply('node_start', { started: true }),
  );
  await page.getByText('✓ reachable · v0.5.7').waitFor();
  await page.getByText('select at least one · 1 selected').waitFor();
  assert.equal(await page.getByRole('switch', { name: /auto-faucet/ }).getAttribute('aria-checked'), 'false');
  assert.equal(await page.getByRole('button', { name: 'qwen2.5' }).getAttribute('aria-pressed'), 'true');
  assert.equal(await page.getByRole('button', { name: 'llama3.2' }).getAttribute('aria-pressed'), 'false');
  await step(page, 1).getByText('Live network — the stake, electricity and model prices you configure below are REAL value on Arbitrum One (mainnet).').waitFor();
  assert.equal(await page.locator('.node-wizard-chain').textContent(), 'zero-terminal · Arbitrum One (mainnet)');
  const all = await steps(page);
  assert.deepEqual(all.map(([state, badge]) => `${state} ${badge}`), [
    'done ✓', 'done ✓', 'done ✓', 'done ✓', 'done ✓', 'done ✓', 'done ✓', 'active 7',
  ]);
  assert.equal(await page.getByText(/to unlock launch/).count(), 0);
  await page.screenshot({ path: join(screenshots, 'node-wizard.png'), fullPage: true });

  await page.getByRole('button', { name: 'save & start node' }).click();
  await fake.waitForCall('node_start');
  const expected = {
    ollamaUrl: 'http://127.0.0.1:11434',
    models: ['qwen2.5'],
    stakeVelmDecimal: '250',
    autoFaucet: false,
    gatewayWsUrl: 'wss://gateway.velmora.ai/node',
  };
  assert.deepEqual(fake.callsOf('node_config_save'), [{ config: expected }]);
  const [start] = fake.callsOf('node_start');
  assert.deepEqual(start.config, expected);
  assert.match(start.channel, /^__CHANNEL__:\d+$/);
  await page.getByText('node boot log').waitFor();
  assert.deepEqual(errors, []);
});

test('an unreachable Ollama holds the wizard at step 0, later steps locked to the pointer', async (t) => {
  const { page, fake } = await openPage(t, (fake) => working(fake).reply('ollama_preflight', { ok: false }));
  await step(page, 0).getByText(/^Ollama is unreachable at http:\/\/127\.0\.0\.1:11434\. Start Ollama/).waitFor();
  assert.equal(await page.getByRole('alert').textContent(), 'Ollama did not answer');
  const all = await steps(page);
  assert.deepEqual(all[0], ['active', '0', 'auto', '1']);
  for (const card of all.slice(1)) assert.deepEqual(card.slice(0, 3), ['locked', card[1], 'none']);
  assert.deepEqual([...new Set(all.slice(1).map((card) => card[3]))], ['0.5']);
  assert.equal(await step(page, 1).locator('.node-step-tag').textContent(), 'locked');
  assert.equal(await page.getByText('complete step 0 to unlock launch').count(), 1);
  assert.equal(await page.getByRole('button', { name: 'save & start node' }).isDisabled(), true);
  assert.deepEqual(fake.callsOf('ollama_models'), []);
});

test('a wallet that cannot be read offers a retry and no key buttons', async (t) => {
  const { page, fake } = await openPage(t, (fake) =>
    working(fake).reject('wallet_status', commandError('internal_error', 'credential store locked')),
  );
  await step(page, 3).getByText('could not read the wallet: credential store locked').waitFor();
  assert.equal(await page.getByRole('button', { name: 'create key' }).count(), 0);
  assert.equal(await page.getByRole('button', { name: 'import key' }).count(), 0);
  fake.reply('wallet_status', { hasKey: false, sessionState: { state: 'none' } });
  // Step 3 is locked behind step 0 until Ollama answers; here it has answered.
  await step(page, 3).getByRole('button', { name: 'retry' }).click();
  await step(page, 3).getByText('no wallet key found').waitFor();
  assert.equal(await page.getByRole('button', { name: 'create key' }).count(), 1);
});

test('a refused save shows its text and launches nothing', async (t) => {
  const { page, fake } = await openPage(t, (fake) =>
    working(fake).reject('node_config_save', 'failed to write node config: Read-only file system'),
  );
  await page.getByRole('button', { name: 'llama3.2' }).click();
  await page.getByRole('button', { name: 'save & start node' }).click();
  await step(page, 7).getByText('failed to write node config: Read-only file system').waitFor();
  assert.equal(fake.callsOf('node_config_save').length, 1);
  assert.deepEqual(fake.callsOf('node_start'), []);
  assert.equal(await page.getByRole('button', { name: 'save & start node' }).isEnabled(), true);
});

test('the key dialog refuses 63 digits and an upper-case 0X without a call, then imports', async (t) => {
  let stored = false;
  const { page, fake } = await openPage(t, (fake) =>
    working(fake)
      .on('wallet_status', () =>
        stored ? { hasKey: true, address: WALLET, sessionState: { state: 'none' } } : { hasKey: false, sessionState: { state: 'none' } },
      )
      .on('wallet_import_key', () => {
        stored = true;
        return { address: WALLET };
      }),
  );
  // A click inside the box keeps the dialog; one on the backdrop closes it.
  await page.getByRole('button', { name: 'create key' }).click();
  const create = page.getByRole('dialog', { name: 'create operator key' });
  await create.getByText(/one window, one key/).click();
  await page.mouse.click(5, 5);
  await create.waitFor({ state: 'detached' });

  await page.getByRole('button', { name: 'import key' }).click();
  const dialog = page.getByRole('dialog', { name: 'import operator key' });
  const field = dialog.getByLabel('Private key hex');
  assert.equal(await field.getAttribute('type'), 'password');
  for (const key of [KEY.slice(1), `0X${KEY}`]) {
    await field.fill(key);
    await dialog.getByRole('button', { name: 'import key' }).click();
    await dialog.getByText('Enter a 32-byte hex private key (64 hex characters, optional 0x prefix).').waitFor();
  }
  assert.deepEqual(fake.callsOf('wallet_import_key'), []);

  await field.fill(`0x${KEY}`);
  await dialog.getByRole('button', { name: 'import key' }).click();
  await dialog.waitFor({ state: 'detached' });
  await step(page, 3).getByText('0x8ba1f109…d64DBA72').waitFor();
  assert.deepEqual(fake.callsOf('wallet_import_key'), [{ hex: `0x${KEY}` }]);
  assert.deepEqual(fake.callsOf('wallet_generate_key'), []);
});

/**
 * The create-key dialog asking to replace a key stored elsewhere while its
 * offer was on screen; `wallet.stored` is what every later `wallet_status` says.
 */
async function askedToReplace(t) {
  const wallet = { stored: false };
  const { page, fake } = await openPage(t, (fake) =>
    working(fake)
      .on('wallet_status', () =>
        wallet.stored
          ? { hasKey: true, address: WALLET, sessionState: { state: 'none' } }
          : { hasKey: false, sessionState: { state: 'none' } },
      )
      .reply('wallet_generate_key', { address: WALLET }),
  );
  await page.getByRole('button', { name: 'create key' }).click();
  const dialog = page.getByRole('dialog', { name: 'create operator key' });
  wallet.stored = true;
  await dialog.getByRole('button', { name: 'generate key' }).click();
  const question = dialog.getByRole('alertdialog', { name: 'replace the stored wallet key' });
  await question.getByText(`current wallet: ${WALLET}`).waitFor();
  return { page, fake, wallet, dialog, question };
}

test('a key stored since the wizard looked is named before the dialog replaces it; cancel keeps it', async (t) => {
  const { page, fake, dialog, question } = await askedToReplace(t);
  await question.getByRole('button', { name: 'cancel' }).click();
  await dialog.waitFor({ state: 'detached' });
  await step(page, 3).getByText('0x8ba1f109…d64DBA72').waitFor();
  assert.deepEqual(fake.callsOf('wallet_generate_key'), []);
});

test('a key question withdrawn because no key is left keeps the dialog, with the focus inside it', async (t) => {
  const { page, fake, wallet, dialog, question } = await askedToReplace(t);
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'cancel');
  // The key is gone again before the user answers: nothing is left to lose, so nothing is asked.
  wallet.stored = false;
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await question.waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => document.activeElement?.matches('.node-dialog[data-focus-home]')), true);
  assert.deepEqual(fake.callsOf('wallet_generate_key'), []);
  await dialog.getByRole('button', { name: 'generate key' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal(fake.callsOf('wallet_generate_key').length, 1);
});

// The pillar, on the page's clock: paused before loading, its timers run only
// as a test moves the clock.
const T0 = Date.UTC(2025, 0, 1, 12);
const NODE = '0x71C7656EC7ab88b098defB751B7401B5f6d8976F';

/** A supervisor whose state the test sets; every `node_status` reads it. */
function supervisor(fake, initial) {
  const state = { reply: initial };
  fake.on('node_status', () => state.reply);
  return state;
}

async function openPillar(t, script) {
  const c = await consolePage(browser, { clock: { time: T0 }, clipboard: true });
  t.after(() => c.close());
  script(c.fake);
  await pauseClockAt(c.page, T0 + 1000);
  await c.page.goto(site.url('/'));
  return c;
}

/**
 * The next call of `cmd` after this moment; ask before the action that makes
 * it. A call that never comes fails the test instead of hanging it.
 */
function nextCall(fake, cmd) {
  const call = fake.waitForCall(cmd, fake.callsOf(cmd).length + 1);
  const never = new Promise((_, reject) => setTimeout(() => reject(new Error(`no ${cmd} call`)), 10_000).unref());
  return Promise.race([call, never]);
}

/** The calls made since `from`, by name. */
const callsSince = (fake, from) => fake.calls.slice(from).map((c) => c.cmd);

/** Delivers messages to a channel inside the page, as the shell does, from index `first` on. */
const pushAll = (page, wire, messages, first = 0) =>
  page.evaluate(
    ([id, messages, first]) => messages.forEach((message, i) => window.__velmoraIpc.push(id, { index: first + i, message })),
    [Number(wire.split(':')[1]), messages, first],
  );

const filterLabels = (page) => page.locator('.node-log-filter').allTextContents();
const rows = (page) => page.getByTestId('log-rows').locator('.node-log-row');

test('a launch fills the boot log from its channel and a ready milestone shows the dashboard', async (t) => {
  let status;
  const { page, fake, errors, clipboardText } = await openPillar(t, (fake) => {
    wizardNative(fake).reply('gateway_get_nodes', []).reply('gateway_get_status', networkStatus());
    status = supervisor(fake, { state: 'idle' });
  });
  const start = fake.hold('node_start');
  await page.getByRole('button', { name: 'llama3.2' }).click();
  await page.getByRole('button', { name: 'save & start node' }).click();
  const held = await start.next();
  await page.getByText('waiting for daemon output…').waitFor();
  assert.equal(await page.locator('.node-boot-phase').textContent(), 'starting / handshaking');

  status.reply = { state: 'handshaking', startedAt: T0 - 60_000, address: NODE };
  await pushAll(page, held.args.channel, [
    'spawned daemon pid 4242',
    { kind: 'log', line: '[error] faucet busy, retrying' },
    { kind: 'milestone', name: 'Bench' },
    { kind: 'log', level: 'warn', line: 'low vram' },
    { kind: 'milestone' },
    { kind: 'milestone', name: 'progress' },
  ]);
  await page.getByText('latest milestone · progress').waitFor();
  assert.deepEqual(await filterLabels(page), ['all 5', 'info 2', 'warn 1', 'error 0', 'debug 0']);
  assert.deepEqual(await rows(page).allTextContents(), [
    'spawned daemon pid 4242', '[error] faucet busy, retrying', '◆ bench', 'low vram', '◆ progress',
  ]);
  // Under a level, milestones stay; the copy takes every row.
  await page.getByRole('button', { name: 'warn 1' }).click();
  assert.deepEqual(await rows(page).allTextContents(), ['◆ bench', 'low vram', '◆ progress']);
  await page.getByRole('button', { name: 'Copy all log lines' }).click();
  assert.equal(
    await clipboardText(),
    '[info] spawned daemon pid 4242\n[info] [error] faucet busy, retrying\n[info] bench\n[warn] low vram\n[info] progress',
  );

  // While the launch is in flight the live poll reads the state, not the tail.
  const before = fake.calls.length;
  const polled = nextCall(fake, 'node_status');
  await page.clock.runFor(3000);
  await polled;
  assert.deepEqual(callsSince(fake, before), ['node_status']);

  await pushAll(page, held.args.channel, [{ kind: 'milestone', name: 'ready' }], 6);
  await page.getByRole('button', { name: 'stop' }).waitFor();
  assert.equal(await page.getByTestId('node-address').textContent(), '0x71C7656E…f6d8976F');
  assert.equal(await page.getByTestId('node-address').getAttribute('title'), NODE);
  assert.equal(await page.getByTestId('node-uptime').textContent(), 'up 1m 04s');
  await page.clock.runFor(62_000);
  assert.equal(await page.getByTestId('node-uptime').textContent(), 'up 2m 06s');
  await page.getByText('node not visible yet — still registering or zero jobs').waitFor();

  // The channel stays attached: an exit leaves the ready view for the crash report.
  status.reply = { state: 'crashed', lastError: 'daemon exited with code 3' };
  await pushAll(page, held.args.channel, [{ kind: 'exited', exitCode: 3 }], 7);
  await page.getByText('node process crashed · exit code 3').waitFor();
  await page.getByText('daemon exited with code 3').waitFor();
  await page.screenshot({ path: join(screenshots, 'node-crashed.png') });
  status.reply = { state: 'idle' };
  await page.getByRole('button', { name: 'relaunch setup' }).click();
  await page.getByText('node setup wizard').waitFor();
  assert.deepEqual(errors, []);
});

test('a refused start shows the crash report with its text and no exit code', async (t) => {
  const { page } = await openPillar(t, (fake) =>
    wizardNative(fake).reject('node_start', 'Node.js 22.13 or newer is required (found 20.19.0)'),
  );
  await page.getByRole('button', { name: 'llama3.2' }).click();
  await page.getByRole('button', { name: 'save & start node' }).click();
  await page.getByText('Node.js 22.13 or newer is required (found 20.19.0)').waitFor();
  assert.equal(await page.locator('.node-crash-title').textContent(), 'node process crashed');
});

test('1,500 channel messages leave the newest 1,201 rows, counted by level', async (t) => {
  const { page, fake } = await openPillar(t, (fake) => wizardNative(fake));
  const start = fake.hold('node_start');
  await page.getByRole('button', { name: 'llama3.2' }).click();
  await page.getByRole('button', { name: 'save & start node' }).click();
  const held = await start.next();
  const levels = ['info', 'warn', 'error', 'debug'];
  const messages = Array.from({ length: 1500 }, (_, i) =>
    i % 100 === 99 ? { kind: 'milestone', name: `bench ${i}` } : { kind: 'log', level: levels[i % 4], line: `line ${i}` },
  );
  await pushAll(page, held.args.channel, messages);
  await page.getByText('latest milestone · bench 1499').waitFor();
  const kept = messages.slice(-1201);
  const count = (level) => kept.filter((m) => m.kind === 'log' && m.level === level).length;
  assert.deepEqual(await filterLabels(page), [
    'all 1201', `info ${count('info')}`, `warn ${count('warn')}`, `error ${count('error')}`, `debug ${count('debug')}`,
  ]);
  assert.equal(await rows(page).count(), 1201);
  assert.equal(await rows(page).first().textContent(), '◆ bench 299');
  // The list follows its newest row.
  const gap = await page.getByTestId('log-rows').evaluate((e) => e.scrollHeight - e.scrollTop - e.clientHeight);
  assert.ok(gap < 64, `${gap} px from the bottom`);
});

test('a node started elsewhere opens live and fills from tails until it is ready', async (t) => {
  let status, tail;
  const { page, fake } = await openPillar(t, (fake) => {
    status = supervisor(fake, { state: 'starting', startedAt: T0 - 5000 });
    tail = ['[info] boot', '[warn] low vram', 'spawned'];
    fake.on('node_logs_tail', () => tail).reply('gateway_get_nodes', []).reply('gateway_get_status', networkStatus());
  });
  await page.getByText('waiting for daemon output…').waitFor();
  await page.clock.runFor(3000);
  await page.getByText('[info] boot').waitFor();
  assert.deepEqual(await filterLabels(page), ['all 3', 'info 2', 'warn 1', 'error 0', 'debug 0']);
  assert.deepEqual(fake.callsOf('node_logs_tail'), [{ n: 400 }]);

  // Same count, other lines: the list still moves on.
  tail = ['[warn] low vram', 'spawned', '[error] faucet refused'];
  await page.clock.runFor(3000);
  await page.getByText('faucet refused', { exact: true }).waitFor();
  assert.deepEqual(await filterLabels(page), ['all 3', 'info 1', 'warn 1', 'error 1', 'debug 0']);

  status.reply = { state: 'Running', address: NODE, readyAt: T0 - 2000 };
  await page.clock.runFor(3000);
  await page.getByRole('button', { name: 'stop' }).waitFor();
});

test('hidden live and ready views invoke nothing until the page is visible again', async (t) => {
  let status;
  const { page, fake, setHidden } = await openPillar(t, (fake) => {
    status = supervisor(fake, { state: 'handshaking' });
    fake.reply('node_logs_tail', ['x']).reply('gateway_get_nodes', []).reply('gateway_get_status', networkStatus());
  });
  await page.getByText('waiting for daemon output…').waitFor();
  await setHidden(true);
  let before = fake.calls.length;
  await page.clock.runFor(30_000);
  assert.deepEqual(callsSince(fake, before), []);
  const tailed = nextCall(fake, 'node_logs_tail');
  await setHidden(false);
  await page.clock.runFor(3000);
  await tailed;

  status.reply = { state: 'ready', address: NODE };
  await page.clock.runFor(3000);
  await page.getByRole('button', { name: 'stop' }).waitFor();
  await fake.waitForCall('gateway_get_status');
  const drawer = nextCall(fake, 'node_logs_tail');
  await page.getByRole('button', { name: /logs drawer/ }).click();
  await drawer;
  await setHidden(true);
  before = fake.calls.length;
  await page.clock.runFor(30_000);
  assert.deepEqual(callsSince(fake, before), []);
  // Turning visible: the card fetches at once; the polls at their next tick.
  const card = nextCall(fake, 'gateway_get_status');
  await setHidden(false);
  await card;
  const polled = nextCall(fake, 'node_status');
  await page.clock.runFor(5000);
  await polled;
});

test('stop falls back to force, reads the state five times 800 ms apart, then opens the wizard', async (t) => {
  let status;
  const { page, fake } = await openPillar(t, (fake) => {
    wizardNative(fake).reply('gateway_get_nodes', []).reply('gateway_get_status', networkStatus());
    status = supervisor(fake, { state: 'ready', address: NODE });
    fake.on('node_stop', ({ force }) => {
      if (force === null) throw 'graceful stop timed out';
      return { stopped: true };
    });
  });
  await page.getByRole('button', { name: 'stop' }).waitFor();
  status.reply = { state: 'stopping', address: NODE };
  const readings = fake.callsOf('node_status').length;
  await page.getByRole('button', { name: 'stop' }).click();
  await page.getByRole('button', { name: 'stopping…' }).waitFor();
  for (let k = 1; k <= 5; k += 1) {
    await fake.waitForCall('node_status', readings + k);
    await page.clock.runFor(k === 5 ? 799 : 800);
  }
  assert.deepEqual(fake.callsOf('node_stop'), [{ force: null }, { force: true }]);
  assert.equal(fake.callsOf('node_status').length, readings + 5);
  assert.equal(await page.getByRole('button', { name: 'stopping…' }).isDisabled(), true);
  // The fifth reading's wait is made too.
  await page.clock.runFor(1);
  await page.getByText('node setup wizard').waitFor();
  assert.equal(fake.callsOf('node_status').length, readings + 5);
});

test('a stop refused twice shows its error and leaves the ready view', async (t) => {
  const { page, fake } = await openPillar(t, (fake) => {
    supervisor(fake, { state: 'ready', address: NODE });
    fake
      .reject('node_stop', 'failed to signal the daemon: Operation not permitted')
      .reply('gateway_get_nodes', [])
      .reply('gateway_get_status', networkStatus());
  });
  await page.getByRole('button', { name: 'stop' }).click();
  await page.getByText('failed to signal the daemon: Operation not permitted').waitFor();
  assert.deepEqual(fake.callsOf('node_stop'), [{ force: null }, { force: true }]);
  assert.equal(await page.getByRole('button', { name: 'stop' }).isEnabled(), true);
});

/** Records in the page whether the crash report is ever drawn, from now on. */
const watchCrashes = (page) =>
  page.evaluate(() => {
    window.__crashSeen = false;
    const look = () => {
      if (document.querySelector('.node-crash')) window.__crashSeen = true;
    };
    new MutationObserver(look).observe(document.body, { childList: true, subtree: true });
    look();
  });
const crashSeen = (page) => page.evaluate(() => window.__crashSeen);

/**
 * One round trip through the page's bridge: the replies to calls the page made
 * before it, and what the page does with them, have been handled after it.
 */
const roundTrip = (page) =>
  page.evaluate(() => window.__velmoraFakeNative(JSON.stringify({ cmd: 'round_trip' }))).then(() => page.evaluate(() => 0));

/** Launches from the wizard and holds `node_start`; returns the held call. */
async function launchHeld(page, fake, start) {
  await page.getByRole('button', { name: 'llama3.2' }).click();
  await page.getByRole('button', { name: 'save & start node' }).click();
  return start.next();
}

test('Stop never shows the crash report: not for its own exit, nor for a start it cut short', async (t) => {
  let status;
  const { page, fake, errors } = await openPillar(t, (fake) => {
    wizardNative(fake).reply('gateway_get_nodes', []).reply('gateway_get_status', networkStatus());
    status = supervisor(fake, { state: 'idle' });
  });
  const start = fake.hold('node_start');
  const stopCalls = fake.hold('node_stop');
  await watchCrashes(page);

  // From the ready view: the exit comes while the stop's reply is held, as the
  // supervisor sends it before its stop returns.
  let held = await launchHeld(page, fake, start);
  status.reply = { state: 'ready', address: NODE };
  await pushAll(page, held.args.channel, [{ kind: 'milestone', name: 'ready' }]);
  await page.getByRole('button', { name: 'stop' }).click();
  const stopped = await stopCalls.next();
  status.reply = { state: 'stopping', address: NODE };
  await pushAll(page, held.args.channel, [{ kind: 'exited', exitCode: 143 }], 1);
  await roundTrip(page);
  assert.equal(await crashSeen(page), false);
  assert.equal(await page.getByRole('button', { name: 'stopping…' }).isDisabled(), true);
  status.reply = { state: 'idle' };
  stopped.resolve(true);
  await page.getByText('node setup wizard').waitFor();
  await roundTrip(page);
  assert.equal(await crashSeen(page), false);

  // From the live view: the abort ends a start still in flight, which the
  // supervisor then refuses.
  held = await launchHeld(page, fake, start);
  status.reply = { state: 'starting' };
  await page.getByRole('button', { name: 'abort' }).click();
  const aborted = await stopCalls.next();
  await pushAll(page, held.args.channel, ['spawned daemon pid 4242', { kind: 'exited', exitCode: null }]);
  held.reject('node launch aborted - the sidecar was stopped or replaced while starting');
  await roundTrip(page);
  assert.equal(await crashSeen(page), false);
  assert.equal(await page.getByRole('button', { name: 'abort' }).isDisabled(), true);
  status.reply = { state: 'idle' };
  aborted.resolve(true);
  await page.getByText('node setup wizard').waitFor();
  await roundTrip(page);
  assert.equal(await crashSeen(page), false);
  assert.deepEqual(fake.callsOf('node_stop'), [{ force: null }, { force: null }]);
  assert.deepEqual(errors, []);
});

test('an exit after Stop gave up waiting is still its own; one after a refused Stop is a crash', async (t) => {
  let status, refuse = false;
  const { page, fake } = await openPillar(t, (fake) => {
    wizardNative(fake).reply('gateway_get_nodes', []).reply('gateway_get_status', networkStatus());
    status = supervisor(fake, { state: 'idle' });
    fake.on('node_stop', () => {
      if (refuse) throw 'failed to signal the daemon: Operation not permitted';
      return true;
    });
  });
  const start = fake.hold('node_start');
  await watchCrashes(page);

  // Five readings that never see idle: the wizard, and the exit that follows is the stop's.
  let held = await launchHeld(page, fake, start);
  status.reply = { state: 'ready', address: NODE };
  await pushAll(page, held.args.channel, [{ kind: 'milestone', name: 'ready' }]);
  await page.getByRole('button', { name: 'stop' }).waitFor();
  status.reply = { state: 'stopping', address: NODE };
  const readings = fake.callsOf('node_status').length;
  await page.getByRole('button', { name: 'stop' }).click();
  for (let k = 1; k <= 5; k += 1) {
    await fake.waitForCall('node_status', readings + k);
    await page.clock.runFor(800);
  }
  await page.getByText('node setup wizard').waitFor();
  await pushAll(page, held.args.channel, [{ kind: 'exited', exitCode: 143 }], 1);
  await roundTrip(page);
  assert.equal(await crashSeen(page), false);

  // A stop refused twice stopped nothing: the exit that then comes is a crash.
  held = await launchHeld(page, fake, start);
  status.reply = { state: 'ready', address: NODE };
  await pushAll(page, held.args.channel, [{ kind: 'milestone', name: 'ready' }]);
  refuse = true;
  await page.getByRole('button', { name: 'stop' }).click();
  await page.getByText('failed to signal the daemon: Operation not permitted').waitFor();
  status.reply = { state: 'crashed', lastError: 'daemon exited with code 1' };
  await pushAll(page, held.args.channel, [{ kind: 'exited', exitCode: 1 }], 1);
  await page.getByText('node process crashed · exit code 1').waitFor();
  await page.getByText('daemon exited with code 1').waitFor();
});

test('the card keeps its last good reading when the gateway fails, and waits while hidden', async (t) => {
  const node = velmoraNode({
    wallet: NODE.toLowerCase(),
    nodeId: 'node_7f3a9c2e41b8xy',
    reputation: 0.8765,
    dimensions: { accuracy: 1.3, uptime: 0.5, latency: 'fast', longevity: 0.25, stake: 0 },
    flags: 1,
    claimableRewardsWei: '1234500000000000000',
    jobsServed: 42,
    hasFitReport: true,
    models: [nodeModel({ model: 'llama3.2', pricePerTokenWei: '20000000000000', tokensPerSecond: 41.96 })],
  });
  let gatewayUp = true;
  const { page, fake, setHidden } = await openPillar(t, (fake) => {
    supervisor(fake, { state: 'ready', address: NODE });
    fake.on('gateway_get_nodes', () => {
      if (!gatewayUp) throw commandError('unreachable', 'gateway unreachable: connection refused');
      return [node];
    });
    fake.on('gateway_get_status', () => networkStatus({ status: 'degraded', openIncidents: 2 }));
  });
  const card = page.locator('.node-my-card');
  await card.getByText('node_7f3a9…41b8xy').waitFor();
  const text = (selector) => card.locator(selector).allTextContents();
  assert.deepEqual(await text('.node-bar'), ['accuracy100%', 'uptime50%', 'latency0%', 'longevity25%', 'stake0%']);
  assert.deepEqual(await text('.node-pill'), ['1 flag open', 'fit report ✓']);
  assert.deepEqual(await text('.node-models td'), ['llama3.2', '0.00002 VELM', '42']);
  await card.getByText('87.7%').waitFor();
  await card.getByText('1234500000000000000 wei').waitFor();
  const strip = await page.getByTestId('network-strip').textContent();
  assert.equal(strip, 'DEGRADEDnodes12rpcokjobs 24h348incidents2');
  await page.screenshot({ path: join(screenshots, 'node-ready.png'), fullPage: true });

  gatewayUp = false;
  const goodAt = T0 + 1000;
  await setHidden(true);
  const before = fake.callsOf('gateway_get_nodes').length;
  await page.clock.runFor(45_000);
  assert.equal(fake.callsOf('gateway_get_nodes').length, before);
  await setHidden(false);
  await card.getByText('gateway unreachable', { exact: true }).waitFor();
  assert.equal(fake.callsOf('gateway_get_nodes').length, before + 1);
  await card.getByText('gateway unreachable: connection refused').waitFor();
  const time = await page.evaluate((at) => new Date(at).toLocaleTimeString(), goodAt);
  assert.deepEqual(await text('.node-last-good p'), [`last good · ${time}`, '1.2345 VELM claimable', '42 jobs served']);
  assert.equal(await page.getByTestId('network-strip').textContent(), strip);

  gatewayUp = true;
  await card.getByRole('button', { name: 'retry' }).click();
  await card.getByText('served models').waitFor();
});

test('the key dialog holds the page: Tab stays inside, Escape drops the key and gives the focus back', async (t) => {
  const { page, fake } = await openPage(t, (fake) =>
    working(fake).reply('wallet_status', { hasKey: false, sessionState: { state: 'none' } }),
  );
  const opener = page.getByRole('button', { name: 'import key' });
  await opener.focus();
  await page.keyboard.press('Enter');
  const dialog = page.getByRole('dialog', { name: 'import operator key' });
  const field = dialog.getByLabel('Private key hex');
  await dialog.waitFor();
  assert.equal(await dialog.evaluate((d) => d.matches(':modal')), true);
  assert.equal(await field.evaluate((e) => e === document.activeElement), true);
  await page.keyboard.type(KEY);
  for (const back of [false, true]) {
    const { inside, outside } = await tabStops(page, 6, { back });
    assert.deepEqual(outside, []);
    assert.deepEqual([...new Set(inside)].sort(), ['button Close', 'button cancel', 'button import key', 'input Private key hex']);
  }

  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await opener.evaluate((e) => e === document.activeElement), true);
  await page.keyboard.press('Enter');
  assert.equal(await field.inputValue(), '');
  await dialog.getByRole('button', { name: 'cancel' }).focus();
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await opener.evaluate((e) => e === document.activeElement), true);
  assert.deepEqual(fake.callsOf('wallet_import_key'), []);
});
