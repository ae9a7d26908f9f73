// The chat road the WebKitGTK chat benchmarks share: the end-to-end build's
// window with a wallet made at the chat gate, funded on anvil and signed in,
// against the loopback gateway answering with `answer`.
import { startConsole } from '../tests/e2e/harness.mjs';
import { fundedChain, roadGateway } from '../tests/e2e/peers.mjs';
import { click } from '../tests/e2e/page.mjs';
import { waitFor } from '../tests/support/harness.mjs';

/**
 * Runs `body(app)` in the window of a funded, signed-in chat; the peers and the
 * program end with it (the harness ties them to a test's end; a bench has one).
 */
export async function withFundedChat({ answer, gapMs = 0 }, body) {
  const cleanups = [];
  const t = { after: (fn) => cleanups.push(fn), name: 'bench' };
  try {
    const chain = await fundedChain(t);
    const gateway = await roadGateway(t, { chain, answer, gapMs, credit: () => '1' });
    const app = await startConsole(t, { gateway: gateway.url, env: { VELMORA_RPC_URL: chain.chain.url } });
    await app.ready();
    await click(app, '.chat-gate-primary');
    // The gate reads the status afresh before it makes the key: wait for the key.
    const status = await waitFor(async () => (await app.invoke('wallet_status')).ok?.address && (await app.invoke('wallet_status')).ok,
      { what: 'the wallet key', timeout: 30000 });
    await chain.fund(status.address, 10n ** 21n);
    // A fresh page reads the funded balance at once (the preflight keeps a reading for 30 s).
    await app.eval('location.reload(); return true;');
    await app.ready();
    await waitFor(() => app.eval(`const f = document.querySelector('textarea[aria-label="Message"]'); return !!f && !f.disabled;`),
      { what: 'the composer', timeout: 30000 });
    return await body(app);
  } finally {
    for (const fn of cleanups.reverse()) await fn();
  }
}

/**
 * Page script: waits until nothing streams, types `text` into the composer and
 * leaves the enabled Send button in `send` for the script that follows.
 */
export const typeMessage = (text) => `
  const ready = () => {
    const f = document.querySelector('textarea[aria-label="Message"]');
    return f && !f.disabled && !document.querySelector('button[aria-label="Stop generating"]') ? f : null;
  };
  while (!ready()) await new Promise((r) => setTimeout(r, 20));
  const field = ready();
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(field, ${JSON.stringify(text)});
  field.dispatchEvent(new Event('input', { bubbles: true }));
  await new Promise((r) => requestAnimationFrame(() => r()));
  const send = document.querySelector('button[aria-label="Send"]');
  if (!send || send.disabled) throw new Error('Send is not enabled');`;
