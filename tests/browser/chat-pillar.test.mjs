// The chat pillar in Chromium inside the real frame (web/test/browser/chat-pillar/),
// its database answered by fakeSql and its stream pushed by the fake native
// side: the credit preflight on the page's clock, the road of one message down
// to the stored rows, failures and their banners, Stop, regenerate, the wallet
// gate, the credit panel and Ctrl+K.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildPage, consolePage, launchChromium, serveFolder } from '../support/console-fixture.mjs';
import { fakeSql } from '../support/fake-sql.mjs';
import { WALLET, chainInfo, commandError, modelEntry, sessionStatusResponse } from '../support/console-records.mjs';

const T0 = Date.UTC(2026, 2, 1, 12);
const DB = 'sqlite:velmora-desktop.db';
const PRICE = '20000000000000';
const CACHE_MS = 30_000;
const ONE_VELM = '1000000000000000000';
const HEX_KEY = 'ab'.repeat(32);

let browser, site, dist;

before(async () => {
  dist = mkdtempSync(join(tmpdir(), 'velmora-chat-pillar-'));
  site = await serveFolder(await buildPage('web/test/browser/chat-pillar', dist));
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await site?.close();
  if (dist) rmSync(dist, { recursive: true, force: true });
});

const status = (state, hasKey = true) => ({ hasKey, address: WALLET, sessionState: { state } });

/**
 * The pillar with a signed-in wallet, a funded session and the page's database;
 * `reading` is what the preflight's two reads answer (change it, or set `fail`).
 */
async function openPillar(t, { viewport, models = [modelEntry({ id: 'mistral' }), modelEntry(), modelEntry({ id: 'gemma' })], script } = {}) {
  const c = await consolePage(browser, { clock: { time: T0 }, viewport });
  t.after(() => c.close());
  const reading = { seconds: 3600, wei: ONE_VELM, fail: false };
  const sql = fakeSql(c.fake);
  c.fake
    .reply('chain_info', chainInfo())
    .reply('wallet_status', status('active'))
    .reply('wallet_sign_in', { address: WALLET, tier: 'free' })
    .reply('gateway_get_models', models)
    .reply('gateway_get_session_status', sessionStatusResponse())
    .on('wallet_session_info', () => {
      if (reading.fail) throw commandError('unauthorized', 'no stored gateway session');
      return { expUnix: 0, secondsRemaining: reading.seconds, wallet: WALLET, tier: 'free' };
    })
    .on('chain_token_balance', () => ({ wei: reading.wei }));
  script?.(c.fake, sql);
  await c.page.goto(site.url('/'));
  return { ...c, reading, sql, db: () => sql.database(DB) };
}

const composer = (page) => page.getByRole('textbox', { name: 'Message' });

/** The banner above the messages: its level, text and buttons; null when none shows. */
const bannerOf = (page) =>
  page.evaluate(() => {
    const el = document.querySelector('[data-pillar="chat"] .notice-banner, [data-pillar="chat"] .chat-error-strip');
    if (!el) return null;
    return {
      level: el.dataset.level ?? 'error',
      text: el.querySelector('.notice-message, .chat-error-text')?.textContent,
      buttons: [...el.querySelectorAll('button')].map((b) => b.textContent || b.getAttribute('aria-label')),
    };
  });

async function waitForBanner(page, expected) {
  await page.waitForFunction(
    (text) => {
      const el = document.querySelector('[data-pillar="chat"] .notice-banner, [data-pillar="chat"] .chat-error-strip');
      return text === null ? !el : el?.textContent.includes(text);
    },
    expected,
  );
  return bannerOf(page);
}

/** Lets the cache expire and gives the window the focus, which re-reads. */
async function refocus(page) {
  await page.clock.fastForward(CACHE_MS + 1);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
}

/** Answers the next chat stream with `events`, then resolves or rejects with `end`. */
function streamOnce(fake, events, end = { ok: null }, onEnd = async () => {}) {
  fake.on('gateway_chat_stream', async (_args, call) => {
    const channel = call.channel();
    for (const event of events) await channel.send(event);
    await channel.end();
    await onEnd();
    if ('err' in end) throw end.err;
    return end.ok;
  });
}

const rows = (db, sql, ...values) => db.prepare(sql).all(...values);

/** Resolves once `check()` holds: the page writes its rows without the test knowing when. */
async function until(check) {
  while (!check()) await new Promise((resolve) => setTimeout(resolve, 10));
}

test('the preflight judges each reading, in the order and words of its rules', async (t) => {
  const { page, fake, reading } = await openPillar(t);
  await composer(page).waitFor();
  await page.locator('.chat-model-picker select').waitFor();
  const cases = [
    ['601 s left', { seconds: 601 }, '', null],
    ['600 s left', { seconds: 600 }, '', { level: 'warn', text: 'Gateway session expires in ~10 min.', buttons: ['Renew session'] }],
    ['30 s left', { seconds: 30 }, '', { level: 'warn', text: 'Gateway session expires in ~1 min.', buttons: ['Renew session'] }],
    ['0 s left', { seconds: 0 }, '', { level: 'block', text: 'Gateway session expired — sign in again.', buttons: ['Renew session'] }],
    ['zero balance', { seconds: 3600, wei: '0' }, '', { level: 'block', text: 'No spendable credit.', buttons: ['Top up'] }],
    ['1 wei, empty input', { seconds: 3600, wei: '1' }, '', null],
    [
      'both warnings',
      { seconds: 120, wei: '1' },
      'eight ch',
      {
        level: 'warn',
        text: 'Low balance — this message is estimated at ~0.00004 VELM and you have 0.000000000000000001 VELM spendable. Gateway session expires in ~2 min.',
        buttons: ['Renew session', 'Top up'],
      },
    ],
    ['a failing session read', { seconds: 0, wei: '0', fail: true }, '', null],
  ];
  for (const [name, next, typed, expected] of cases) {
    Object.assign(reading, { fail: false, wei: ONE_VELM }, next);
    if ((await composer(page).inputValue()) !== typed) await composer(page).fill(typed);
    const before = fake.callsOf('wallet_session_info').length;
    await refocus(page);
    await fake.waitForCall('wallet_session_info', before + 1);
    // A failed read leaves the last verdict's snapshot out: nothing shows.
    const banner = await waitForBanner(page, expected ? expected.text : null);
    assert.deepEqual(banner, expected, name);
    assert.equal(await composer(page).isDisabled(), expected?.level === 'block', name);
  }
});

test('the first conversation\'s messages unread at start: the history stays, nothing is sent until "retry" reads them', async (t) => {
  let failing = true;
  const { page, fake, db } = await openPillar(t, {
    script: (f, sql) => {
      const handle = sql.database(DB);
      handle.exec(
        "CREATE TABLE chat_conversations (id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT 'New chat', " +
          "model TEXT, created_at INTEGER, updated_at INTEGER, user_id TEXT NOT NULL DEFAULT 'local')",
      );
      handle.exec(
        'CREATE TABLE chat_messages (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL, role TEXT NOT NULL, ' +
          'content TEXT NOT NULL, model TEXT, created_at INTEGER, cost_wei_estimated TEXT)',
      );
      handle.prepare("INSERT INTO chat_conversations VALUES ('a', 'Trip planning', NULL, 1, 20, 'local'), ('b', 'Older one', NULL, 1, 10, 'local')").run();
      handle.prepare("INSERT INTO chat_messages VALUES ('a1', 'a', 'user', 'Where to in May?', NULL, 1, NULL), ('a2', 'a', 'assistant', 'Lisbon.', 'llama3.2', 2, NULL)").run();
      f.on('plugin:sql|select', (args) => {
        if (failing && /FROM chat_messages/.test(args.query)) throw 'database is locked';
        return sql.select(args);
      });
    },
  });
  await page.getByText('messages could not be loaded').waitFor();
  const titles = () => page.locator('.chat-conv-title').allTextContents();
  assert.deepEqual(await titles(), ['Trip planning', 'Older one']);
  assert.equal(await page.locator('.chat-conv-row[aria-current="true"]').textContent(), 'Trip planning');
  assert.equal(await page.getByText('no conversations yet').count(), 0);
  assert.equal(await page.locator('.chat-suggestion').count(), 0);
  assert.equal(await composer(page).isDisabled(), true);
  assert.equal(fake.callsOf('gateway_chat_stream').length, 0);

  failing = false;
  await page.getByRole('button', { name: 'retry' }).click();
  await page.getByText('Lisbon.').waitFor();
  await page.waitForFunction(() => !document.querySelector('textarea[aria-label="Message"]')?.disabled);
  assert.equal(await page.getByText('messages could not be loaded').count(), 0);
  streamOnce(fake, [{ event: 'delta', content: 'Porto.' }]);
  await composer(page).fill('And in June?');
  await composer(page).press('Enter');
  await page.getByText('Porto.').waitFor();
  const body = JSON.parse(fake.callsOf('gateway_chat_stream')[0].bodyJson);
  assert.deepEqual(body.messages, [
    { role: 'user', content: 'Where to in May?' },
    { role: 'assistant', content: 'Lisbon.' },
    { role: 'user', content: 'And in June?' },
  ]);
  assert.deepEqual(await titles(), ['Trip planning', 'Older one']);
  assert.deepEqual(rows(db(), "SELECT conversation_id AS id FROM chat_messages WHERE content = 'And in June?'"), [{ id: 'a' }]);
  assert.equal(fake.callsOf('gateway_chat_stream').length, 1);
});

test('typing across 500-character blocks re-checks through the cache', async (t) => {
  // No model list: the selected model has no price, so a tiny balance never warns.
  const { page, fake, reading } = await openPillar(t, { models: [] });
  reading.wei = '1';
  await composer(page).waitFor();
  await fake.waitForCall('wallet_session_info');
  await page.waitForFunction(() => document.querySelector('.chat-composer-field') && !document.querySelector('.notice-banner'));
  const reads = () => fake.callsOf('wallet_session_info').length;
  const first = reads();
  await composer(page).fill('x'.repeat(499));
  await composer(page).fill('x'.repeat(1001));
  await composer(page).fill('x'.repeat(20));
  assert.equal(reads(), first, 'within 30 s the cache answers every crossing');
  await page.clock.fastForward(CACHE_MS + 1);
  await composer(page).fill('x'.repeat(600));
  await fake.waitForCall('wallet_session_info', first + 1);
  await composer(page).fill('x'.repeat(700));
  assert.equal(reads(), first + 1, 'no crossing, no reading');
  assert.equal(await bannerOf(page), null);
});

test('a message goes out, streams back and is stored; a model pick and a regenerate follow', async (t) => {
  const { page, fake, db } = await openPillar(t);
  await composer(page).waitFor();
  await fake.waitForCall('gateway_get_models');
  assert.deepEqual(await page.locator('.chat-model-picker option').evaluateAll((o) => o.map((e) => e.value)), ['gemma', 'llama3.2', 'mistral']);
  assert.equal(await page.locator('.chat-model-picker select').inputValue(), 'llama3.2');

  const deltas = ['Hello', ', ', 'wor', 'ld — ', 'done.'];
  const answer = deltas.join('');
  let answeredAt = Infinity;
  const events = [{ event: 'first_frame', jobId: 'j1' }, ...deltas.map((content) => ({ event: 'delta', content })), { event: 'done' }];
  streamOnce(fake, events, { ok: null }, async () => {
    await page.clock.fastForward(5_000);
    answeredAt = await page.evaluate(() => Date.now());
  });
  await composer(page).fill('   hello\n\n   world   ');
  await composer(page).press('Enter');
  await page.locator('[data-role="assistant"]').getByText(answer).waitFor();
  await page.waitForFunction(() => !document.querySelector('.chat-stop'));

  const body = JSON.parse(fake.callsOf('gateway_chat_stream')[0].bodyJson);
  assert.deepEqual(body, { model: 'llama3.2', messages: [{ role: 'user', content: 'hello\n\n   world' }], stream: true });
  const expectCost = (BigInt(PRICE) * BigInt(Math.ceil(answer.length / 4))).toString();
  const stored = async () => {
    // The last writes of the answer are not awaited by the view: wait for the cost.
    await page.waitForFunction(() => document.querySelector('[data-role="assistant"]')?.textContent.includes('est.'));
    return rows(db(), 'SELECT role, content, model, cost_wei_estimated AS cost FROM chat_messages ORDER BY created_at, rowid');
  };
  assert.deepEqual(await stored(), [
    { role: 'user', content: 'hello\n\n   world', model: null, cost: null },
    { role: 'assistant', content: answer, model: 'llama3.2', cost: expectCost },
  ]);
  const [conversation] = rows(db(), 'SELECT id, title, model, updated_at FROM chat_conversations');
  assert.equal(conversation.title, 'hello world');
  assert.equal(conversation.model, 'llama3.2');
  assert.ok(conversation.updated_at >= answeredAt, 'touched when the answer ended, not before');

  await page.locator('.chat-model-picker select').selectOption('mistral');
  await until(() => rows(db(), 'SELECT model FROM chat_conversations')[0].model === 'mistral');

  streamOnce(fake, [{ event: 'delta', content: 'Again.' }]);
  await page.getByRole('button', { name: 'Regenerate response from this message' }).click();
  await page.locator('[data-role="assistant"]').getByText('Again.').waitFor();
  const regenerated = JSON.parse(fake.callsOf('gateway_chat_stream')[1].bodyJson);
  assert.deepEqual(regenerated, { model: 'mistral', messages: [{ role: 'user', content: 'hello\n\n   world' }], stream: true });
  const after = await stored();
  assert.deepEqual(after.map((r) => [r.role, r.content, r.model]), [
    ['user', 'hello\n\n   world', null],
    ['assistant', 'Again.', 'mistral'],
  ]);
});

test('a refused stream shows its recovery; an error event shows under the answer', async (t) => {
  const { page, fake, db } = await openPillar(t);
  await composer(page).waitFor();
  await fake.waitForCall('gateway_get_models');
  const quota = { tier: 'free', remainingJobs: 0, remainingTokens: 1200 };
  const cases = [
    ['quota', [], commandError('quota_exceeded', 'daily quota used up', { quota }), { level: 'block', buttons: ['Top up', 'Dismiss'] }],
    ['401', [], { kind: 'gateway', message: 'refused', status: 401 }, { level: 'block', buttons: ['Renew session', 'Dismiss'] }],
    ['402', [], { kind: 'gateway', message: 'refused', status: 402 }, { level: 'block', buttons: ['Top up', 'Dismiss'] }],
    [
      'error event then rejection',
      [{ event: 'delta', content: 'half' }, { event: 'error', message: 'node went away' }],
      commandError('internal_error', 'stream broke', { quota }),
      { level: 'error', buttons: ['Dismiss error'], quotaLine: 'tier free · 0 jobs left · 1200 tokens left', rowError: 'stream error · node went away' },
    ],
  ];
  for (const [name, events, rejection, expected] of cases) {
    streamOnce(fake, events, { err: rejection });
    await composer(page).fill(`ask ${name}`);
    await composer(page).press('Enter');
    const banner = await waitForBanner(page, rejection.message);
    assert.deepEqual({ level: banner.level, buttons: banner.buttons }, { level: expected.level, buttons: expected.buttons }, name);
    await page.waitForFunction(() => !document.querySelector('.chat-stop'));
    if (expected.quotaLine) assert.equal(await page.locator('.chat-error-quota').textContent(), expected.quotaLine);
    const errors = await page.locator('.chat-row-error').allTextContents();
    assert.deepEqual(errors, expected.rowError ? [expected.rowError] : [], name);
  }
  // A refused request leaves an empty answer with no cost.
  const answers = rows(db(), "SELECT content, cost_wei_estimated AS cost FROM chat_messages WHERE role = 'assistant' ORDER BY created_at, rowid");
  assert.deepEqual(answers.slice(0, 3), [
    { content: '', cost: null },
    { content: '', cost: null },
    { content: '', cost: null },
  ]);

  // The 401 banner's Renew signs in, reads the gate again and clears the banner.
  streamOnce(fake, [], { err: { kind: 'gateway', message: 'refused again', status: 401 } });
  await composer(page).fill('once more');
  await composer(page).press('Enter');
  await waitForBanner(page, 'refused again');
  const statusReads = fake.callsOf('wallet_status').length;
  await page.getByRole('button', { name: 'Renew session' }).click();
  await waitForBanner(page, null);
  assert.equal(fake.callsOf('wallet_sign_in').length, 1);
  assert.equal(fake.callsOf('wallet_status').length, statusReads + 1);

  // A stream with neither text nor error.
  streamOnce(fake, [{ event: 'done' }]);
  await composer(page).fill('say nothing');
  await composer(page).press('Enter');
  await page.locator('.chat-row-error').getByText('stream error · empty response from network').waitFor();
});

test('Stop keeps the partial answer and its cost; later deltas change nothing', async (t) => {
  const { page, fake, db } = await openPillar(t);
  await composer(page).waitFor();
  await fake.waitForCall('gateway_get_models');
  const held = fake.hold('gateway_chat_stream');
  await composer(page).fill('tell me a long story');
  await composer(page).press('Enter');
  const call = await held.next();
  const channel = call.channel();
  await channel.send({ event: 'delta', content: 'Once upon ' });
  await page.locator('[data-role="assistant"]').getByText('Once upon').waitFor();
  await page.getByRole('button', { name: 'Stop generating' }).click();
  await channel.send({ event: 'delta', content: 'a late time' });
  await channel.send({ event: 'error', message: 'too late' });
  await channel.end();
  call.resolve(null);
  await page.waitForFunction(() => document.querySelector('[data-role="assistant"]')?.textContent.includes('est.'));
  const [answer] = rows(db(), "SELECT content, cost_wei_estimated AS cost FROM chat_messages WHERE role = 'assistant'");
  assert.deepEqual(answer, { content: 'Once upon ', cost: (BigInt(PRICE) * 3n).toString() });
  assert.equal(await page.locator('.chat-row-error').count(), 0);
  assert.ok(!(await page.locator('[data-role="assistant"]').textContent()).includes('late'));
});

test('the view follows a long answer as it streams, stays where the user scrolled to, and lands on the last row', async (t) => {
  const { page, fake } = await openPillar(t, { viewport: { width: 1280, height: 700 } });
  await composer(page).waitFor();
  await fake.waitForCall('gateway_get_models');
  const area = page.locator('[data-pillar="chat"] .chat-area');
  const jump = page.getByRole('button', { name: 'jump to latest ↓' });
  // Two frames: the one that shows the text, and the one after its layout.
  const frames = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const view = () =>
    area.evaluate((el) => ({
      gap: el.scrollHeight - el.scrollTop - el.clientHeight,
      top: el.scrollTop,
      overflows: el.scrollHeight > el.clientHeight * 2,
      // The last row ends inside the area's box.
      lastShown: [...el.querySelectorAll('.chat-row')].at(-1).getBoundingClientRect().bottom <= el.getBoundingClientRect().bottom + 1,
    }));

  // The view reaches the last row by itself: asked until it does, as a busy machine may
  // lay out a batch a frame later, while a view that let go of the bottom never gets there.
  const atBottom = async (what) => {
    const reached = await area
      .evaluate((el) => new Promise((resolve) => {
        const deadline = performance.now() + 10_000;
        const look = () => {
          const last = [...el.querySelectorAll('.chat-row')].at(-1);
          const done = el.scrollHeight - el.scrollTop - el.clientHeight < 2 &&
            last.getBoundingClientRect().bottom <= el.getBoundingClientRect().bottom + 1;
          if (done || performance.now() > deadline) resolve(done);
          else requestAnimationFrame(look);
        };
        look();
      }));
    assert.ok(reached, `${what}: ${JSON.stringify(await view())}`);
  };

  let sent = 0;
  async function answer(question) {
    const held = fake.hold('gateway_chat_stream');
    await composer(page).fill(question);
    await composer(page).press('Enter');
    const call = await held.next();
    const channel = call.channel();
    const push = async (count) => {
      for (let n = 0; n < count; n += 1) {
        sent += 1;
        await channel.send({ event: 'delta', content: `Paragraph ${sent} of the answer, long enough to take a line of the column.\n\n` });
      }
      await page.locator('.chat-row-live').getByText(`Paragraph ${sent} of`).waitFor();
      await frames();
    };
    const end = async () => {
      await channel.end();
      call.resolve(null);
      await page.waitForFunction(() => !document.querySelector('.chat-row-live'));
      await frames();
    };
    return { push, end };
  }

  const first = await answer('a long answer');
  for (let batch = 0; batch < 4; batch += 1) {
    await first.push(10);
    await atBottom(`at the bottom after batch ${batch}`);
    assert.equal(await jump.count(), 0);
  }
  assert.ok((await view()).overflows);

  // The user scrolls up: the answer grows below without moving the view.
  await area.hover();
  await page.mouse.wheel(0, -400);
  await jump.waitFor();
  await page.waitForFunction(
    () => new Promise((resolve) => {
      const el = document.querySelector('[data-pillar="chat"] .chat-area');
      const top = el.scrollTop;
      requestAnimationFrame(() => requestAnimationFrame(() => resolve(el.scrollTop === top)));
    }),
  );
  const scrolledTo = (await view()).top;
  await first.push(10);
  await first.push(10);
  const away = await view();
  assert.equal(away.top, scrolledTo);
  assert.ok(away.gap > 400);
  assert.equal(await jump.count(), 1);

  // "jump to latest ↓" goes back down, and the view follows again.
  await jump.click();
  await frames();
  await first.push(10);
  await atBottom('following again after the jump');
  await first.end();
  await atBottom('the finished row with its actions');

  // Above a second answer the first one is a finished row off screen; the bottom is still the last row's.
  const second = await answer('and another');
  await second.push(15);
  await atBottom('the second answer streaming');
  await second.end();
  await atBottom('the second answer finished');
  assert.equal(await jump.count(), 0);
  assert.equal(await page.locator('.chat-row').count(), 4);
});

test('the import road: a refused key text, then a sign-in that fails leaves the gate locked', async (t) => {
  const { page, fake } = await openPillar(t, {
    script: (f) => {
      let imported = false;
      f.on('wallet_status', () => status(imported ? 'none' : 'none', imported))
        .on('wallet_import_key', () => {
          imported = true;
          return { address: WALLET };
        })
        .reject('wallet_sign_in', commandError('network', 'gateway unreachable — check your connection'));
    },
  });
  await page.getByText('create or import a wallet').waitFor();
  await page.getByRole('button', { name: 'import existing key' }).click();
  const field = page.getByPlaceholder('0x…');
  // The field takes the focus once the form is shown (an effect, after a frame).
  await page.waitForFunction(() => document.activeElement?.placeholder === '0x…', null, { timeout: 10000 });
  for (const text of [`0X${HEX_KEY}`, HEX_KEY.slice(1)]) {
    await field.fill(text);
    await page.getByRole('button', { name: 'import & sign in' }).click();
    await page.getByText('enter a 64-hex-character private key').waitFor();
  }
  assert.equal(fake.callsOf('wallet_import_key').length, 0);
  await field.fill(`  0x${HEX_KEY} `);
  await page.getByRole('button', { name: 'import & sign in' }).click();
  await page.getByText('gateway session expired').waitFor();
  assert.deepEqual(fake.callsOf('wallet_import_key'), [{ hex: `0x${HEX_KEY}` }]);
  await page.getByText('gateway unreachable — check your connection').waitFor();
  assert.equal(await page.getByText('wallet 0x8ba1…BA72 detected — sign in to the gateway to continue.').count(), 1);
  assert.equal(await page.getByRole('button', { name: 'create new wallet' }).count(), 0);
});

for (const width of [1000, 1280]) {
  test(`the credit panel at ${width} px`, async (t) => {
    const { page, fake } = await openPillar(t, { viewport: { width, height: 800 } });
    await composer(page).waitFor();
    const summary = page.getByRole('region', { name: 'credit summary' });
    if (width < 1280) {
      assert.equal(await summary.isVisible(), false);
      await page.getByRole('button', { name: 'credit', exact: true }).click();
    } else {
      assert.equal(await page.locator('.chat-credit-button').isVisible(), false);
    }
    await summary.getByText('pending debits').waitFor();
    const values = await summary.locator('dd').allTextContents();
    assert.deepEqual(values, ['3 VELM', '2.98 VELM', '1 · 0.02 VELM', '4 / 5 VELM']);
    // The withdrawal card is made afresh each time its tab is chosen.
    const tab = (name) => page.locator('.chat-credit-tab', { hasText: name }).click();
    await tab('withdraw');
    await fake.waitForCall('chain_info', 1);
    const infoReads = fake.callsOf('chain_info').length;
    await tab('credit');
    await fake.waitForCall('gateway_get_session_status', 2);
    await tab('withdraw');
    await fake.waitForCall('chain_info', infoReads + 1);
    if (width < 1280) {
      await page.getByRole('button', { name: 'Close credit panel' }).click();
      assert.equal(await page.locator('.chat-credit-panel').isVisible(), false);
    }
  });
}

test('Ctrl+K opens and closes the search only while the chat is shown', async (t) => {
  const { page } = await openPillar(t);
  await composer(page).waitFor();
  const search = page.getByRole('dialog', { name: 'Search conversations' });
  await page.keyboard.press('Control+k');
  await search.waitFor();
  await page.keyboard.press('Control+K');
  await search.waitFor({ state: 'detached' });
  await page.locator('body').click({ position: { x: 5, y: 5 } });
  await page.keyboard.press('2');
  await page.waitForFunction(() => document.querySelector('[data-pillar="chat"]').inert);
  await page.keyboard.press('Control+k');
  await page.keyboard.press('1');
  await page.waitForFunction(() => !document.querySelector('[data-pillar="chat"]').inert);
  assert.equal(await search.count(), 0);
});

test('the credit overlay at 1000 px holds nothing; Escape closes it with the focus on "credit"', async (t) => {
  const { page } = await openPillar(t, { viewport: { width: 1000, height: 800 } });
  await composer(page).waitFor();
  const credit = page.locator('.chat-credit-button');
  const panel = page.locator('.chat-credit-panel');
  await credit.click();
  await panel.getByRole('region', { name: 'credit summary' }).waitFor();
  assert.equal(await page.evaluate(() => document.querySelector('dialog:modal')), null);
  // Not modal: the chat beside it still takes the focus, and Escape there leaves the focus in place.
  await composer(page).focus();
  await page.keyboard.press('Escape');
  assert.equal(await panel.isVisible(), false);
  assert.equal(await composer(page).evaluate((e) => e === document.activeElement), true);

  await credit.click();
  await page.locator('.chat-credit-tab', { hasText: 'withdraw' }).click();
  await page.keyboard.press('Escape');
  assert.equal(await panel.isVisible(), false);
  assert.equal(await credit.evaluate((e) => e === document.activeElement), true);
  // Escape in the search dialog over the open panel closes only the dialog.
  await credit.click();
  await page.keyboard.press('Control+k');
  const search = page.getByRole('dialog', { name: 'Search conversations' });
  await search.waitFor();
  await page.keyboard.press('Escape');
  await search.waitFor({ state: 'detached' });
  assert.equal(await panel.isVisible(), true);
});
