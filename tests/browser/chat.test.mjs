// The chat views in Chromium, on a page that holds them all
// (web/test/browser/chat/): the message list's states and actions, the
// composer's keys, renaming in the sidebar, and the search dialog over the
// page's database in SQLite.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { buildPage, consolePage, launchChromium, pauseClockAt, serveFolder, tabStops } from '../support/console-fixture.mjs';
import { fakeSql } from '../support/fake-sql.mjs';

const T0 = Date.UTC(2025, 0, 1);

let browser, site, dist;

before(async () => {
  dist = mkdtempSync(join(tmpdir(), 'velmora-chat-'));
  site = await serveFolder(await buildPage('web/test/browser/chat', dist));
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await site?.close();
  rmSync(dist, { recursive: true, force: true });
});

async function open(t, options = {}) {
  const c = await consolePage(browser, options);
  t.after(() => c.close());
  if (options.clock) await pauseClockAt(c.page, T0 + 1000);
  await c.page.goto(site.url('/'));
  if (options.clock) await c.page.clock.runFor(100);
  await c.page.waitForFunction(() => window.chat !== undefined);
  return c;
}

const calls = (page, name) =>
  page.evaluate((name) => window.chat.calls.filter((call) => call[0] === name).map((call) => call.slice(1)), name);

/**
 * The input lengths the composer told, once at least `count` have come: it
 * tells each after the frame that shows the text, so the last may be on its way.
 */
async function lengths(page, count) {
  await page.waitForFunction((count) => window.chat.calls.filter((call) => call[0] === 'length').length >= count, count);
  return (await calls(page, 'length')).flat();
}

// What each row of the message list shows.
const rows = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('.chat-row')].map((row) => ({
      caption: row.querySelector('.chat-caption').textContent,
      body: row.querySelector('.chat-user-text')?.textContent ?? row.querySelector('.prose-chat')?.innerHTML ?? null,
      caret: row.querySelector('.vc-caret') !== null,
      empty: row.querySelector('.chat-empty')?.textContent ?? null,
      actions: [...row.querySelectorAll('.chat-actions button')].map((b) => b.getAttribute('aria-label')),
      cost: row.querySelector('.chat-cost')?.textContent ?? null,
      error: row.querySelector('.chat-row-error')?.textContent ?? null,
    })),
  );

const row = (overrides) => ({ caret: false, empty: null, actions: [], cost: null, error: null, ...overrides });
const ALL_ACTIONS = ['Copy message', 'Regenerate response from this message', 'Delete message'];

test('the message list shows each state and its actions', async (t) => {
  const { page, errors, clipboardText } = await open(t, { clipboard: true });
  const messages = [
    { id: 'u1', role: 'user', content: '**not bold**\n  kept' },
    { id: 'a1', role: 'assistant', content: '**bold**', model: 'llama3.2', costWeiEstimated: '123000000000000' },
    { id: 'a2', role: 'assistant', content: '' },
    { id: 's1', role: 'system', content: 'note', costWeiEstimated: '' },
  ];
  const user = row({ caption: 'you', body: '**not bold**\n  kept' });
  const scenes = [
    {
      name: 'finished, with a delete handler and a row error',
      state: { messages, streaming: false, withDelete: true, rowErrors: { u1: 'cut off', constructor: 'x' } },
      want: [
        { ...user, error: 'stream error · cut off' },
        row({ caption: 'llama3.2', body: '<p><strong>bold</strong></p>', actions: ALL_ACTIONS, cost: 'est. 0.000123 VELM' }),
        row({ caption: 'velmora', body: null, empty: '…' }),
        row({ caption: 'velmora', body: '<p>note</p>', actions: ALL_ACTIONS }),
      ],
    },
    {
      name: 'without a delete handler',
      state: { messages: messages.slice(1, 2), streaming: false, withDelete: false },
      want: [
        row({
          caption: 'llama3.2',
          body: '<p><strong>bold</strong></p>',
          actions: ALL_ACTIONS.slice(0, 2),
          cost: 'est. 0.000123 VELM',
        }),
      ],
    },
    {
      name: 'streaming into an empty answer',
      state: { messages: [...messages.slice(0, 2), { id: 'a3', role: 'assistant', content: '' }], streaming: true, streamingId: 'a3', withDelete: true },
      want: [
        user,
        row({ caption: 'llama3.2', body: '<p><strong>bold</strong></p>', actions: ['Copy message'], cost: 'est. 0.000123 VELM' }),
        row({ caption: 'velmora', body: null, caret: true }),
      ],
    },
    {
      name: 'streaming text',
      state: { messages: [{ id: 'a3', role: 'assistant', content: 'par' }], streaming: true, streamingId: 'a3', withDelete: true },
      want: [row({ caption: 'velmora', body: '<p>par</p>', caret: true })],
    },
    {
      // The user moved to another conversation while an answer streams elsewhere.
      name: 'a stream in another conversation',
      state: { messages: messages.slice(0, 2), streaming: true, streamingId: 'elsewhere', withDelete: true },
      want: [
        user,
        row({ caption: 'llama3.2', body: '<p><strong>bold</strong></p>', actions: ['Copy message'], cost: 'est. 0.000123 VELM' }),
      ],
    },
    {
      name: 'the streaming flag with a user message last',
      state: { messages: messages.slice(0, 1), streaming: true, streamingId: 'a9', withDelete: true },
      want: [user],
    },
  ];
  for (const { name, state, want } of scenes) {
    await page.evaluate((state) => window.chat.setList(state), state);
    // The streaming row takes its text at the next frame.
    let got;
    for (let tries = 0; tries < 100; tries += 1) {
      got = await rows(page);
      if (isDeepStrictEqual(got, want)) break;
      await page.evaluate(() => new Promise(requestAnimationFrame));
    }
    assert.deepEqual(got, want, name);
  }

  await page.evaluate((messages) => window.chat.setList({ messages, streaming: false, withDelete: true }), messages);
  const answer = page.locator('.chat-row').nth(1);
  assert.equal(await page.locator('.chat-user-text').evaluate((e) => getComputedStyle(e).whiteSpace), 'pre-wrap');
  await answer.getByRole('button', { name: 'Regenerate response from this message' }).click();
  await answer.getByRole('button', { name: 'Delete message' }).click();
  await answer.getByRole('button', { name: 'Copy message' }).click();
  assert.deepEqual(await calls(page, 'regenerate'), [['a1']]);
  assert.deepEqual(await calls(page, 'deleteMessage'), [['a1']]);
  assert.equal(await clipboardText(), '**bold**');
  assert.deepEqual(errors, []);
});

test('the composer sends on Enter, breaks lines on Shift+Enter and grows to 220 px', async (t) => {
  const { page, errors } = await open(t);
  const field = page.getByRole('textbox', { name: 'Message' });
  const send = page.getByRole('button', { name: 'Send' });
  assert.deepEqual(await lengths(page, 1), [0]);

  await field.fill('  hello  ');
  await field.press('Enter');
  assert.equal(await field.inputValue(), '');
  await field.press('a');
  await field.press('Shift+Enter');
  await field.press('b');
  assert.equal(await field.inputValue(), 'a\nb');
  await send.click();
  assert.deepEqual(await calls(page, 'send'), [['hello'], ['a\nb']]);
  assert.deepEqual(await lengths(page, 7), [0, 9, 0, 1, 2, 3, 0]);

  // Blank, disabled or streaming: Enter sends nothing and adds no line.
  await field.fill('   ');
  await field.press('Enter');
  assert.equal(await field.inputValue(), '   ');
  assert.equal(await send.isDisabled(), true);
  await field.fill('later');
  await page.evaluate(() => window.chat.setComposer({ streaming: true, disabled: false }));
  await field.press('Enter');
  assert.equal(await field.inputValue(), 'later');
  await page.getByRole('button', { name: 'Stop generating' }).click();
  assert.deepEqual(await calls(page, 'stop'), [[]]);
  await page.evaluate(() => window.chat.setComposer({ streaming: false, disabled: true }));
  assert.equal(await field.isDisabled(), true);
  assert.equal(await send.isDisabled(), true);
  assert.deepEqual(await calls(page, 'send'), [['hello'], ['a\nb']]);

  await page.evaluate(() => window.chat.setComposer({ streaming: false, disabled: false }));
  await field.fill('one line');
  const oneLine = await field.evaluate((e) => e.offsetHeight);
  await field.fill('line\n'.repeat(40));
  assert.deepEqual(await field.evaluate((e) => [e.offsetHeight, getComputedStyle(e).overflowY]), [220, 'auto']);
  await field.fill('');
  assert.equal(await field.evaluate((e) => e.offsetHeight), oneLine);
  assert.deepEqual(errors, []);
});

test('the sidebar selects, renames one row at a time and deletes without asking', async (t) => {
  const { page, errors } = await open(t);
  const sidebar = page.locator('aside');
  await sidebar.getByText('no conversations yet', { exact: true }).waitFor();
  await sidebar.getByText('sync pill', { exact: true }).waitFor();
  await page.evaluate(() =>
    window.chat.setConversations([
      { id: 'c1', title: 'First chat' },
      { id: 'c2', title: 'Second' },
    ]),
  );
  const rowOf = (title) => sidebar.locator('.chat-conv-row', { hasText: title });
  const title = page.getByRole('textbox', { name: 'Title' });
  await rowOf('Second').getByRole('button', { name: 'Second' }).click();
  await sidebar.getByRole('button', { name: 'New chat' }).click();
  assert.equal(await sidebar.getByRole('button', { name: 'Search conversations' }).getAttribute('title'), 'Search conversations (Ctrl+K)');
  assert.equal(await rowOf('First chat').getAttribute('aria-current'), 'true');
  assert.equal(await rowOf('First chat').getByRole('button', { name: 'Rename' }).isVisible(), false);

  // Enter without a change still renames; the field had the focus at once.
  await rowOf('First chat').hover();
  await rowOf('First chat').getByRole('button', { name: 'Rename' }).click();
  assert.equal(await title.evaluate((e) => [e === document.activeElement, e.value].join()), 'true,First chat');
  await page.keyboard.press('Enter');
  assert.equal(await title.count(), 0);

  // Blanks give "New chat"; the field keeps open when it loses the focus.
  await rowOf('Second').hover();
  await rowOf('Second').getByRole('button', { name: 'Rename' }).click();
  await title.fill('   ');
  await page.locator('main').click({ position: { x: 5, y: 300 } });
  assert.equal(await title.count(), 1);
  await sidebar.getByRole('button', { name: 'Save title' }).click();

  // Escape, and a second Rename that takes the edit over.
  await rowOf('First chat').hover();
  await rowOf('First chat').getByRole('button', { name: 'Rename' }).click();
  await title.fill('  Renamed  ');
  await rowOf('Second').hover();
  await rowOf('Second').getByRole('button', { name: 'Rename' }).click();
  assert.equal(await title.count(), 1);
  assert.equal(await title.inputValue(), 'Second');
  await title.press('Escape');
  await rowOf('First chat').hover();
  await rowOf('First chat').getByRole('button', { name: 'Rename' }).click();
  await title.fill('  Renamed  ');
  await title.press('Enter');

  await rowOf('Second').hover();
  await rowOf('Second').getByRole('button', { name: 'Delete' }).click();
  assert.deepEqual(await calls(page, 'select'), [['c2']]);
  assert.deepEqual(await calls(page, 'new'), [[]]);
  assert.deepEqual(await calls(page, 'rename'), [
    ['c1', 'First chat'],
    ['c2', 'New chat'],
    ['c1', 'Renamed'],
  ]);
  assert.deepEqual(await calls(page, 'delete'), [['c2']]);
  assert.deepEqual(errors, []);
});

test('the model picker lists the models, or the selected id alone', async (t) => {
  const { page, errors } = await open(t);
  const picker = page.getByRole('combobox', { name: 'model' });
  await page.evaluate(() => window.chat.setModels({ models: [], selected: 'llama3.2' }));
  await picker.locator('option', { hasText: 'llama3.2' }).waitFor({ state: 'attached' });
  const models = [
    { id: 'llama3.2', medianPricePerTokenWei: '2000000000', medianTokensPerSecond: 41.5, nodes: 1 },
    { id: 'qwen', medianPricePerTokenWei: '0', medianTokensPerSecond: 0, nodes: 0 },
  ];
  await page.evaluate((models) => window.chat.setModels({ models, selected: 'qwen' }), models);
  await picker.locator('option', { hasText: 'qwen' }).waitFor({ state: 'attached' });
  assert.deepEqual(await picker.locator('option').allTextContents(), [
    'llama3.2 · 0.000000002 VELM/tok · 41.5 tok/s · 1 node',
    'qwen · 0 VELM/tok · 0 tok/s · 0 nodes',
  ]);
  assert.equal(await picker.inputValue(), 'qwen');
  await picker.selectOption('llama3.2');
  assert.deepEqual(await calls(page, 'model'), [['llama3.2']]);
  assert.deepEqual(errors, []);
});

test('the search dialog lists title matches of the database search, newest search only', async (t) => {
  const c = await open(t, { clock: { time: T0 } });
  const { page, fake, errors } = c;
  const sql = fakeSql(fake);
  t.after(() => sql.close());
  // Searches are the selects with LIKE; one of them can be held back.
  let gate = null;
  fake.on('plugin:sql|select', async (args) => {
    if (gate && args.query.includes('LIKE')) {
      const held = gate;
      gate = null;
      await held;
    }
    return sql.select(args);
  });
  const searches = () => fake.callsOf('plugin:sql|select').filter((a) => a.query.includes('LIKE')).map((a) => a.values[0]);

  const seeded = [
    ['rust', 'Rust lifetimes', 'the borrow checker', T0 + 50],
    ['pasta', 'Cooking pasta', 'studying for the cpa exam', T0 + 40],
    ['apples', 'Cheap apples', 'nothing here', T0 + 30],
    ['weekend', 'Weekend plans', 'cpa again', T0 + 20],
    ['blank', '', 'an untitled cpa chat', 0],
    ...Array.from({ length: 12 }, (_, n) => [`note${n}`, `note ${n}`, '', T0 + 10 - n]),
  ];
  await page.evaluate(async (seeded) => {
    for (const [id, title, content] of seeded) {
      await window.chat.db.createConversation(null, id);
      await window.chat.db.renameConversation(id, title);
      await window.chat.db.insertMessage({ conversationId: id, id: `m-${id}`, role: 'user', content, createdAt: 1 });
    }
  }, seeded);
  const db = sql.database('sqlite:velmora-desktop.db');
  for (const [id, , , updated] of seeded) db.prepare('UPDATE chat_conversations SET updated_at = ? WHERE id = ?').run(updated, id);

  const dialog = page.getByRole('dialog', { name: 'Search conversations' });
  const field = dialog.getByPlaceholder('search conversations…');
  const shown = () => dialog.locator('.chat-search-title').allTextContents();
  const highlighted = () => dialog.locator('[aria-selected="true"] .chat-search-title').textContent();
  const settle = () => page.clock.runFor(20);

  await page.getByRole('button', { name: 'Search conversations' }).click();
  await settle();
  await dialog.getByText('type to search your conversation history', { exact: true }).waitFor();
  assert.equal(await field.evaluate((e) => e === document.activeElement), true);

  // Debounced: one search 120 ms after the last keystroke.
  for (const text of ['c', 'cp', 'cpa']) await field.fill(text);
  await page.clock.runFor(119);
  assert.deepEqual(searches(), []);
  await dialog.getByText('…', { exact: true }).waitFor();
  await page.clock.runFor(1);
  await settle();
  // "Cooking pasta" holds c, p, a in order and has a message with "cpa";
  // "Weekend plans" has the message but not the letters, "Cheap apples" the
  // letters but no such message.
  await dialog.locator('.chat-search-row').first().waitFor();
  assert.deepEqual(await shown(), ['Cooking pasta']);
  assert.deepEqual(searches(), ['%cpa%']);
  const dates = () =>
    dialog.locator('.chat-search-row').evaluateAll((rows) => rows.map((r) => r.querySelector('.chat-search-date')?.textContent ?? null));
  assert.deepEqual(await dates(), [await page.evaluate((t) => new Date(t).toLocaleDateString(), T0 + 40)]);
  // A conversation without a title reads "Untitled", and with no time, no date.
  await field.fill('untitled');
  await page.clock.runFor(120);
  await settle();
  await dialog.getByText('Untitled', { exact: true }).waitFor();
  assert.deepEqual(await dates(), [null]);

  // A slow search overtaken by a newer query is dropped when it answers.
  let release;
  gate = new Promise((resolve) => (release = resolve));
  await field.fill('pasta');
  await page.clock.runFor(120);
  await fake.waitForCall('plugin:sql|select', fake.callsOf('plugin:sql|select').length);
  await field.fill('rust');
  await page.clock.runFor(120);
  await settle();
  await dialog.getByText('Rust lifetimes', { exact: true }).waitFor();
  release();
  await page.clock.runFor(200);
  await page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
  assert.deepEqual(searches().slice(-2), ['%pasta%', '%rust%']);
  assert.deepEqual(await shown(), ['Rust lifetimes']);
  assert.equal(await dialog.getByText('…', { exact: true }).count(), 0);

  // Arrows stop at both ends and scroll the highlight into view; Enter opens it.
  await field.fill('note');
  await page.clock.runFor(120);
  await settle();
  await dialog.getByText('note 11', { exact: true }).waitFor();
  await field.press('ArrowUp');
  assert.equal(await highlighted(), 'note 0');
  for (let n = 0; n < 14; n += 1) await field.press('ArrowDown');
  await settle();
  assert.equal(await highlighted(), 'note 11');
  assert.ok((await dialog.locator('.chat-search-results').evaluate((e) => e.scrollTop)) > 0);
  // The list shrinking under the highlight pulls it back to the last row.
  await field.fill('note 1');
  await settle();
  assert.deepEqual(await shown(), ['note 1', 'note 10', 'note 11']);
  assert.equal(await highlighted(), 'note 11');
  await field.press('Enter');
  assert.deepEqual(await calls(page, 'choose'), [['note11']]);
  assert.equal(await dialog.count(), 0);

  // Reset at the next opening; Enter with no rows does nothing; Escape closes.
  await page.getByRole('button', { name: 'Search conversations' }).click();
  await settle();
  assert.equal(await field.inputValue(), '');
  await field.fill('zzz');
  await page.clock.runFor(120);
  await settle();
  await dialog.getByText('no matches', { exact: true }).waitFor();
  await field.press('Enter');
  await field.press('Escape');
  assert.equal(await dialog.count(), 0);
  assert.deepEqual(await calls(page, 'choose'), [['note11']]);
  assert.deepEqual(errors, []);
});

test('the search dialog holds the page: Tab stays inside, Escape gives the focus back to its button', async (t) => {
  const { page, errors } = await open(t);
  const opener = page.getByRole('button', { name: 'Search conversations' });
  const dialog = page.getByRole('dialog', { name: 'Search conversations' });
  const field = dialog.getByPlaceholder('search conversations…');
  await opener.focus();
  await page.keyboard.press('Enter');
  await dialog.waitFor();
  assert.equal(await dialog.evaluate((d) => d.matches(':modal')), true);
  assert.equal(await field.evaluate((e) => e === document.activeElement), true);
  for (const back of [false, true]) {
    const { inside, outside } = await tabStops(page, 6, { back });
    assert.deepEqual(outside, []);
    assert.deepEqual([...new Set(inside)].sort(), ['button Close search', 'input search conversations…']);
  }

  // Escape from the close button, then from the field: each closes, and the focus is back each time.
  await dialog.getByRole('button', { name: 'Close search' }).focus();
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await opener.evaluate((e) => e === document.activeElement), true);
  await page.keyboard.press('Enter');
  await field.fill('rust');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await opener.evaluate((e) => e === document.activeElement), true);
  assert.deepEqual(errors, []);
});
