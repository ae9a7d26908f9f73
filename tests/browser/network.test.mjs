// The Network pillar in Chromium (web/test/browser/network/), its native side
// scripted and its clock moved by the test: which view each tab chooses, the
// hidden window, the jobs' page size and the job drawer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildPage, consolePage, launchChromium, pauseClockAt, serveFolder, tabStops } from '../support/console-fixture.mjs';
import {
  NODE_WALLET,
  commandError,
  creditInfo,
  disputeView,
  economics,
  jobListItem,
  networkStatus,
  operatorOverview,
  recentJob,
  sessionStatusResponse,
  usageSummary,
} from '../support/console-records.mjs';

const T0 = Date.UTC(2026, 0, 1);
let browser, site, dist;

before(async () => {
  dist = mkdtempSync(join(tmpdir(), 'velmora-network-'));
  [site, browser] = await Promise.all([
    buildPage('web/test/browser/network', dist).then(serveFolder),
    launchChromium(),
  ]);
});

after(async () => {
  await browser?.close();
  await site?.close();
  if (dist) rmSync(dist, { recursive: true, force: true });
});

/** Every source of the pillar answering as a working gateway does. */
const working = (fake) =>
  fake
    .reply('gateway_get_status', networkStatus())
    .reply('gateway_get_network_economics', economics())
    .reply('gateway_get_operator_overview', operatorOverview())
    .reply('gateway_get_session_status', sessionStatusResponse())
    .reply('gateway_get_usage', usageSummary())
    .reply('wallet_session_info', { expUnix: 0, secondsRemaining: 0, wallet: NODE_WALLET, tier: 'free' })
    .reply('gateway_get_my_jobs', [jobListItem()])
    .reply('gateway_get_recent_jobs', [recentJob()])
    .reply('gateway_get_credit_info', creditInfo());

/** The pillar on a page whose timers run only as the test moves the clock. */
async function openNetwork(t, script = working) {
  const c = await consolePage(browser, { clock: { time: T0 } });
  t.after(() => c.close());
  script(c.fake);
  await pauseClockAt(c.page, T0 + 1000);
  await c.page.goto(site.url('/'));
  await c.page.getByText('Network', { exact: true }).waitFor();
  await settle(c.page);
  return c;
}

/** Lets the page's effects run: with the clock paused, they wait for its next frame. */
const settle = (page) => page.clock.runFor(50);
/** Clicks and lets the effects of the click run. */
const click = async (locator) => {
  await locator.click();
  await settle(locator.page());
};
const tab = (page, label) => page.getByRole('tab', { name: label, exact: true });
const shows = (page, text) => page.getByText(text, { exact: true }).first().waitFor();
const absent = async (page, text) => assert.equal(await page.getByText(text, { exact: true }).count(), 0, text);

test('the page names the default gateway and only the selected tab polls', async (t) => {
  const { page, fake, errors } = await openNetwork(t);
  await shows(page, 'gateway.velmora.ai · live protocol figures');
  await fake.waitForCall('gateway_get_network_economics');
  assert.equal(await tab(page, 'Overview').getAttribute('aria-selected'), 'true');
  await click(tab(page, 'Sessions'));
  await shows(page, 'Credit account');
  await page.clock.runFor(60_000);
  // Left at once, the overview asked nothing more; the sessions tab asked at once and every 30 s.
  assert.equal(fake.callsOf('gateway_get_status').length, 1);
  assert.equal(fake.callsOf('gateway_get_session_status').length, 3);
  await click(tab(page, 'Overview'));
  await fake.waitForCall('gateway_get_status', 2);
  assert.deepEqual(errors, []);
});

test('each tab with one main source chooses sign-in, not-enabled, error or data in order', async (t) => {
  const noSession = commandError('forbidden', 'forbidden ["auth":"none" (no stored gateway session)]');
  const notEnabled = commandError('not_found', 'Credit Sessions NOT ENABLED on this gateway');
  const expired = commandError('unauthorized', 'session expired');
  // Tab, its main command and period, its reply, its sign-in text, a text only its data show.
  const rows = [
    ['Operator', 'gateway_get_operator_overview', 10_000, operatorOverview(), 'operator data', 'Your node'],
    ['Sessions', 'gateway_get_session_status', 30_000, sessionStatusResponse(), 'credit sessions', 'Active session'],
    ['Usage', 'gateway_get_usage', 30_000, usageSummary(), 'your usage', 'VELM spent'],
    ['Jobs', 'gateway_get_my_jobs', 10_000, [jobListItem({ model: 'qwen2.5' })], "the jobs you've submitted", 'qwen2.5'],
  ];
  const { page, fake, errors } = await openNetwork(t);
  const reopen = async (label) => {
    await click(tab(page, 'Overview'));
    await click(tab(page, label));
  };
  for (const [label, cmd, period, reply, what, dataText] of rows) {
    // Another kind carrying the no-credentials note: sign in first.
    fake.reject(cmd, noSession);
    await reopen(label);
    await shows(page, `sign in to view ${what}`);
    await absent(page, 'gateway unreachable');

    // "not enabled" in any case: only the Sessions tab has a card for it.
    fake.reject(cmd, notEnabled);
    await reopen(label);
    if (label === 'Sessions') {
      await shows(page, "credit sessions aren't enabled on this gateway.");
      await absent(page, 'gateway unreachable');
    } else {
      await shows(page, 'gateway unreachable');
      await shows(page, notEnabled.message);
    }

    // Data, then an unauthorized poll: the data stay under the refresh-failed line.
    fake.reply(cmd, reply);
    await reopen(label);
    await shows(page, dataText);
    fake.reject(cmd, expired);
    const asked = fake.callsOf(cmd).length;
    await page.clock.runFor(period);
    await fake.waitForCall(cmd, asked + 1);
    await shows(page, 'refresh failed · session expired');
    await shows(page, dataText);
    await absent(page, `sign in to view ${what}`);
  }
  assert.deepEqual(errors, []);
});

test('hidden for five minutes nothing is asked; the next tick after showing fetches', async (t) => {
  const c = await openNetwork(t);
  const { page, fake } = c;
  await fake.waitForCall('gateway_get_status');
  await page.clock.runFor(15_000);
  await fake.waitForCall('gateway_get_status', 2);
  const before = fake.calls.length;
  await c.setHidden(true);
  await page.clock.runFor(300_000);
  assert.equal(fake.calls.length, before);
  await c.setHidden(false);
  await page.clock.runFor(1000);
  assert.equal(fake.calls.length, before, 'becoming visible fetches nothing at once');
  await page.clock.runFor(14_000);
  await fake.waitForCall('gateway_get_status', 3);
  assert.equal(fake.callsOf('gateway_get_status').length, 3);
});

test('a page size of 10 asks both lists at once and keeps the rows until the replies', async (t) => {
  const rows = (n, prefix) => Array.from({ length: n }, (_, i) => jobListItem({ jobId: `${prefix}-${i}` }));
  const { page, fake, errors } = await openNetwork(t, (fake) => working(fake).reply('gateway_get_my_jobs', rows(25, 'a')));
  await click(tab(page, 'Jobs'));
  await page.locator('tbody tr').nth(24).waitFor();
  assert.deepEqual(fake.callsOf('gateway_get_my_jobs'), [{ limit: 25 }]);
  assert.deepEqual(fake.callsOf('gateway_get_recent_jobs'), [{ limit: 25 }]);

  const mine = fake.hold('gateway_get_my_jobs');
  const recent = fake.hold('gateway_get_recent_jobs');
  await page.getByLabel('page size').selectOption('10');
  await settle(page);
  const [heldMine, heldRecent] = await Promise.all([mine.next(), recent.next()]);
  assert.deepEqual([heldMine.args, heldRecent.args], [{ limit: 10 }, { limit: 10 }]);
  assert.equal(await page.locator('tbody tr').count(), 25);
  heldMine.resolve(rows(10, 'b'));
  heldRecent.resolve([recentJob()]);
  await page.waitForFunction(() => document.querySelectorAll('tbody tr').length === 10);
  // The credit information is asked once, whatever the page size.
  assert.equal(fake.callsOf('gateway_get_credit_info').length, 1);
  assert.deepEqual(errors, []);
});

test('the network view: the error panel above an empty table, then the rows', async (t) => {
  const { page, fake } = await openNetwork(t, (fake) =>
    working(fake).reject('gateway_get_recent_jobs', commandError('unreachable', 'gateway unreachable: connection refused')),
  );
  await click(tab(page, 'Jobs'));
  await click(page.getByRole('button', { name: 'network recent' }));
  await shows(page, 'gateway unreachable: connection refused');
  await shows(page, 'no recent network jobs');
  await absent(page, 'sign-in required');
  fake.reply('gateway_get_recent_jobs', [recentJob({ jobId: 'abcdefghijkl' })]);
  await click(page.getByRole('button', { name: 'retry' }));
  await shows(page, 'abcdefghij…ghijkl');
  await absent(page, 'no recent network jobs');
});

test('the job drawer: a failing job beside its dispute, the cancelled branch, the explorer link', async (t) => {
  const cancelled = jobListItem({ jobId: 'job-cancelled', status: 'cancelled' });
  const { page, fake, errors } = await openNetwork(t, (fake) =>
    working(fake)
      .reply('gateway_get_my_jobs', [cancelled])
      .reject('gateway_get_job', commandError('not_found', 'job not found'))
      .reply('gateway_get_job_dispute', disputeView({ status: 'open', counterEvidenceDeadline: (T0 + 1000) / 1000 + 5400 }))
      .reject('gateway_get_arbitration_case', commandError('not_found', 'no case')),
  );
  await click(tab(page, 'Jobs'));
  const pill = page.locator('tbody .net-pill');
  await pill.waitFor();
  assert.equal(await pill.getAttribute('data-tone'), 'ok');

  await click(page.getByRole('cell', { name: 'cancelled' }));
  const drawer = page.getByRole('dialog', { name: 'job detail' });
  await drawer.getByText('job not found', { exact: true }).waitFor();
  await drawer.getByText('fast-track dispute', { exact: true }).waitFor();
  await drawer.getByText('1h 30m to respond', { exact: true }).waitFor();
  assert.equal(await drawer.getByText('standard arbitration').count(), 0);
  for (const cmd of ['gateway_get_job', 'gateway_get_job_dispute', 'gateway_get_arbitration_case']) {
    assert.equal(fake.callsOf(cmd).length, 1, cmd);
  }
  assert.deepEqual(fake.callsOf('gateway_get_job'), [{ id: 'job-cancelled' }]);
  assert.deepEqual(fake.callsOf('gateway_get_job_dispute'), [{ jobId: 'job-cancelled' }]);
  // The list's polls redraw the drawer but ask nothing of it again.
  await page.clock.runFor(10_000);
  await fake.waitForCall('gateway_get_my_jobs', 2);
  assert.equal(fake.callsOf('gateway_get_job').length, 1);
  await page.keyboard.press('Escape');
  await settle(page);
  await drawer.waitFor({ state: 'detached' });

  // The cancelled job itself: the track's error branch, and a link on the test chain.
  fake.reply('gateway_get_job', { ...cancelled, requester: NODE_WALLET, lockedAmount: null, resultHash: null, deadline: null });
  await click(page.getByRole('cell', { name: 'cancelled' }));
  await drawer.getByTestId('status-track').waitFor();
  const track = await drawer.locator('.net-track-step').evaluateAll((steps) =>
    steps.map((s) => [s.textContent, s.dataset.state]),
  );
  assert.deepEqual(track, [['pending', 'lit-dim'], ['assigned', 'lit-dim'], ['cancelled', 'error']]);
  const link = drawer.getByRole('link', { name: '0x71C7…976F' });
  assert.equal(await link.getAttribute('href'), `https://sepolia.arbiscan.io/address/${NODE_WALLET}`);
  assert.equal(await link.getAttribute('rel'), 'noopener noreferrer');
  // A click inside the panel keeps it; the backdrop closes it.
  await drawer.getByText('job detail', { exact: true }).click();
  assert.equal(await drawer.count(), 1);
  await page.mouse.click(20, 300);
  await settle(page);
  await drawer.waitFor({ state: 'detached' });
  assert.deepEqual(errors, []);
});

test('the job drawer holds the page: Tab stays inside, Escape gives the focus back', async (t) => {
  const { page, errors } = await openNetwork(t);
  await click(tab(page, 'Jobs'));
  const cell = page.locator('tbody td').first();
  await cell.waitFor();
  // The rows take the pointer only; the focus stays where the keyboard left it.
  await tab(page, 'Jobs').focus();
  await cell.dispatchEvent('click');
  await settle(page);
  const drawer = page.getByRole('dialog', { name: 'job detail' });
  await drawer.getByText('job detail', { exact: true }).waitFor();
  assert.equal(await drawer.evaluate((d) => d.matches(':modal')), true);
  assert.equal(await drawer.evaluate((d) => d.contains(document.activeElement)), true);
  for (const back of [false, true]) {
    const { inside, outside } = await tabStops(page, 4, { back });
    assert.deepEqual(outside, []);
    assert.deepEqual([...new Set(inside)].sort(), ['button close']);
  }
  await page.keyboard.press('Escape');
  await settle(page);
  await drawer.waitFor({ state: 'detached' });
  assert.equal(await tab(page, 'Jobs').evaluate((e) => e === document.activeElement), true);
  assert.deepEqual(errors, []);
});
