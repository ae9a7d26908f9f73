// The funding road in the real window, on anvil as the testnet chain: a
// wallet holding minted test tokens skips the faucet, approves and deposits,
// signs a spending cap; then a withdrawal is initiated, its short timelock
// waited out on the wall clock (the console compares the unlock time with its
// own clock, so moving the chain's time would not open it) and completed.
import assert from 'node:assert/strict';
import { waitFor } from '../support/harness.mjs';
import { e2eTest, startConsole } from './harness.mjs';
import { fundedChain, roadGateway } from './peers.mjs';
import { click, clickButton, textOf } from './page.mjs';

const MINTED = 10n ** 21n;
const VELM = 10n ** 18n;
const LOCK_SECONDS = 3;

e2eTest('funding: skip the faucet, approve and deposit, cap; withdraw after the timelock', async (t) => {
  const chain = await fundedChain(t, { lockSeconds: LOCK_SECONDS });
  // The session status reports what the credit account holds.
  let deposited = 0n;
  const gateway = await roadGateway(t, { chain, credit: () => deposited.toString() });
  const app = await startConsole(t, { gateway: gateway.url, env: { VELMORA_RPC_URL: chain.chain.url } });
  await app.ready();
  await click(app, '.chat-gate-primary');
  await waitFor(() => app.eval("return !!document.querySelector('textarea[aria-label=\"Message\"]');"),
    { what: 'the signed-in chat pillar', timeout: 30000 });
  const { address } = (await app.invoke('wallet_status')).ok;
  await chain.fund(address, MINTED);

  // Step 1: the balance is positive, so the faucet can be skipped.
  await clickButton(app, 'Fund credit & spending cap');
  await clickButton(app, 'skip', { within: 'dialog[open]' });
  // Step 2: the default amount, approved and deposited.
  await clickButton(app, 'approve + deposit', { within: 'dialog[open]' });
  await waitFor(async () => (await chain.account.credit(address)) === 100n * VELM,
    { what: 'the deposit on chain', timeout: 60000 });
  // The cap's step opens once the dialog has seen both transactions through.
  await waitFor(async () => !(await textOf(app, 'dialog[open] .fund-tag')).includes('locked'),
    { what: 'the spending-cap step', timeout: 60000 });
  deposited = 100n * VELM;
  assert.equal(await chain.token.balanceOf(address), MINTED - 100n * VELM);
  // Step 3: the cap, signed and opened at the gateway.
  await clickButton(app, 'sign spending cap', { within: 'dialog[open]' });
  await clickButton(app, 'finish', { within: 'dialog[open]' });
  assert.equal(gateway.caps.length, 1);
  assert.equal(gateway.caps[0].maxSpendWei, (500n * VELM).toString());
  assert.equal(gateway.caps[0].requester.toLowerCase(), address.toLowerCase());
  assert.match(gateway.caps[0].signature, /^0x[0-9a-f]{130}$/i);

  // The withdrawal: the whole deposit, locked for a few seconds of real time.
  await clickButton(app, 'withdraw', { within: '.chat-credit-tabs' });
  await clickButton(app, 'max', { within: '.wd-form' });
  await clickButton(app, 'initiate withdrawal');
  await waitFor(async () => (await textOf(app, '.wd-locked')).includes('withdrawal locked'),
    { what: 'the locked withdrawal', timeout: 30000 });
  await clickButton(app, 'complete withdrawal', { timeout: 30000 + LOCK_SECONDS * 1000 });
  const clickedAt = Date.now() / 1000;
  await waitFor(async () => (await chain.account.credit(address)) === 0n,
    { what: 'the withdrawal to complete on chain', timeout: 30000 }).catch(async (error) => {
    // The chain's times beside the click's, should the chain have refused the completion.
    const block = await chain.chain.provider.getBlock('latest');
    error.message += ` (clicked at ${clickedAt}; unlock time on chain ${await chain.account.withdrawableAt(address)}; `
      + `latest block ${block.number} at ${block.timestamp})`;
    throw error;
  });
  assert.equal(await chain.token.balanceOf(address), MINTED);
});
