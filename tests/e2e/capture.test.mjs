// Quick capture on the real program under a window manager: alt+space shows
// the window with its composer focused, a typed prompt goes to the gateway
// with the wallet's session, the answer streams into the window, and Escape
// hides it.
import assert from 'node:assert/strict';
import { waitFor } from '../support/harness.mjs';
import { ownDisplay, windowManager, xdotool } from '../support/desktop.mjs';
import { e2eTest, startConsole } from './harness.mjs';
import { startGateway } from './gateway.mjs';

const KEY = '0x59c6995e998f97a5a0044966f0945389dc9e86dae88c7a8412f4603b6b78690d';
const PROMPT = 'What does a node earn?';
const ANSWER = ['Nodes', ' earn', ' VELM', ' per', ' settled', ' job.'];

const captureWindow = (env) => xdotool(env, 'search', '--onlyvisible', '--name', '^Velmora Quick Capture$');

e2eTest('alt+space, a typed prompt, a streamed answer with the wallet\'s session, and Escape hides the window', async (t) => {
  const gateway = await startGateway(t, { answer: ANSWER, holdAfter: 1 });
  // A display of the test's own: no other program holds alt+space there.
  const app = await startConsole(t, { gateway: gateway.url, env: { DISPLAY: await ownDisplay(t) } });
  await windowManager(t, app.env);
  await app.ready();
  const signedIn = [await app.invoke('wallet_import_key', { hex: KEY }), await app.invoke('wallet_sign_in')];
  assert.ok(signedIn.every((reply) => 'ok' in reply), JSON.stringify(signedIn));
  // The console installed the hotkey as it started; installing it again tells it is in place.
  assert.deepEqual(await app.invoke('capture_install_global_hotkey'), { ok: { ok: true } });

  xdotool(app.env, 'key', 'alt+space');
  // The first window of a web view may take long on a busy machine.
  const shown = await waitFor(() => captureWindow(app.env), { what: 'the capture window', timeout: 60000 });
  const inCapture = (body) => app.eval(body, { window: 'quickcapture' });
  await waitFor(async () => (await inCapture(
    'return [document.visibilityState, document.hasFocus(), document.activeElement?.getAttribute("aria-label")].join();',
  ).catch(() => null)) === 'visible,true,Quick capture prompt', { what: 'the composer to have the focus' });
  assert.equal(xdotool(app.env, 'getactivewindow'), shown);

  xdotool(app.env, 'type', '--delay', '20', PROMPT);
  xdotool(app.env, 'key', 'Return');
  // The first piece is painted while the stream is still open.
  const partial = await waitFor(() => inCapture(`return {
      answer: document.querySelector('.capture-answer')?.textContent,
      composer: document.querySelector('textarea').disabled,
    };`).then((s) => s.answer && s), { what: 'the first piece of the answer' });
  assert.deepEqual(partial, { answer: `${ANSWER[0]}▍`, composer: true });
  gateway.release();

  const seen = await waitFor(() => inCapture(`return {
      prompt: document.querySelector('.capture-prompt')?.textContent,
      answer: document.querySelector('.capture-answer')?.textContent,
      status: document.querySelector('.capture-status')?.textContent ?? null,
      done: !!document.querySelector('.capture-copy'),
    };`).then((s) => (s.done || s.status !== null) && s), { what: 'the streamed answer' });
  assert.deepEqual(seen, { prompt: PROMPT, answer: ANSWER.join(''), status: null, done: true });

  const chats = gateway.requests.filter((r) => r.path === '/v1/chat/completions');
  assert.equal(chats.length, 1);
  assert.match(chats[0].headers.cookie, /^velm_session=[^;]+\.e2e0$/);
  assert.deepEqual(JSON.parse(chats[0].body), { messages: [{ role: 'user', content: PROMPT }], model: 'llama3.2', stream: true });

  xdotool(app.env, 'key', 'Escape');
  await waitFor(() => captureWindow(app.env) === '', { what: 'Escape to hide the capture window' });
});
