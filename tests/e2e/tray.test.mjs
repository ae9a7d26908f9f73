// The main window hidden and shown again from the tray menu, with the console
// running: while the window is away its page is hidden, and the network
// pillar's polls stop reaching the gateway, though the page's timers keep
// running; once the window is back they reach it again.
import assert from 'node:assert/strict';
import { waitFor } from '../support/harness.mjs';
import { trayHost } from '../support/desktop.mjs';
import { e2eTest, startConsole } from './harness.mjs';
import { startGateway } from './gateway.mjs';

const KEY = '0x59c6995e998f97a5a0044966f0945389dc9e86dae88c7a8412f4603b6b78690d';
const OVERVIEW = 'GET /v1/operator/overview';
/** The operator tab's poll period, and a little more. */
const POLL_PERIOD_S = 10;

e2eTest('hiding the window from the tray stops the console\'s polls; showing it starts them again', async (t) => {
  const gateway = await startGateway(t, { routes: { [OVERVIEW]: {} } });
  const app = await startConsole(t, { gateway: gateway.url });
  await app.ready();
  // The operator overview is read with the wallet's session only.
  assert.ok('ok' in await app.invoke('wallet_import_key', { hex: KEY }));
  assert.ok('ok' in await app.invoke('wallet_sign_in'));
  const tray = await trayHost(t, app.env);

  await app.eval(`
    [...document.querySelectorAll('.nav-pillar')].find((b) => b.textContent.includes('Network')).click();
    await new Promise((r) => setTimeout(r, 0));
    [...document.querySelectorAll('[role=tab]')].find((b) => b.textContent === 'Operator').click();
    return true;`);
  await waitFor(() => gateway.count(OVERVIEW) >= 1, { what: 'the operator tab\'s first read' });
  const hidden = () => app.eval('return document.hidden;');
  assert.equal(await hidden(), false);

  tray.click('Show/Hide Window');
  await waitFor(hidden, { what: 'the page to be hidden' });
  // A clock in the page proves its timers run for more than a poll period
  // while no poll reaches the gateway.
  const before = gateway.count(OVERVIEW);
  await app.eval('window.__e2eTicks = 0; window.__e2eClock = setInterval(() => window.__e2eTicks++, 1000); return true;');
  await waitFor(() => app.eval('return window.__e2eTicks;').then((n) => n > POLL_PERIOD_S + 1),
    { timeout: 60000, step: 500, what: 'the page\'s clock to run while hidden' });
  assert.equal(await hidden(), true);
  assert.equal(gateway.count(OVERVIEW), before, 'no poll while hidden');

  tray.click('Show/Hide Window');
  await waitFor(async () => !(await hidden()), { what: 'the page to be visible again' });
  await waitFor(() => gateway.count(OVERVIEW) > before, { timeout: (POLL_PERIOD_S + 10) * 1000, what: 'a poll after showing' });
  await app.eval('clearInterval(window.__e2eClock); return true;');
});

const STATUS = 'GET /v1/status';
const status = (value) => ({ status: value, nodes: 3, rpcOk: true, jobs24h: 5, lastSettlementAgeSeconds: null,
  uptimeSeconds: 60, openIncidents: 0 });

e2eTest('the tray\'s gateway poller raises an alert when the network status changes between its cycles', async (t) => {
  // The first cycle only learns the status; a later one, once the client's
  // cache has lapsed, sees it changed.
  const gateway = await startGateway(t, { routes: { [STATUS]: (n) => status(n === 0 ? 'ok' : 'degraded') } });
  const app = await startConsole(t, { gateway: gateway.url });
  await app.ready();
  const alerts = async () => (await app.invoke('tray_recent_alerts')).ok.alerts;
  const raised = await waitFor(async () => (await alerts()).find((a) => a.rule === 'network-status'),
    { timeout: 60000, step: 500, what: 'the network status alert' });
  assert.ok(gateway.count(STATUS) >= 2, 'read in two cycles');
  assert.equal(raised.title, 'Network degraded');
  assert.deepEqual((await alerts()).filter((a) => a.rule === 'network-status').length, 1, 'raised once');
});
