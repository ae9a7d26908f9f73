// The shell facility commands the console's bridge calls, from the console's
// own page in the real window: each must be granted to it (but the SQL
// facility's close, which the console must not be able to call), known by
// that name, and take the bridge's arguments. The restart comes last, as it
// ends the program; a stand-in for the installed program shows it ran.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { PROBE, closedPortUrl, privateEnv, privateSession, start, withTimeout } from '../support/harness.mjs';
import { installedProgram, scriptPackage, tempDir } from '../support/update_host.mjs';
import { WEB_DIR, bridgeCalls, contractFault, isFacility } from './bridge-calls.mjs';

const RESTART = 'plugin:process|restart';
/** The facility command the console is not granted: its own page is refused it. */
const REFUSED = 'plugin:sql|close';
const refusal = (command) => `Command ${command} not allowed by ACL`;
/**
 * Wrappers the bridge keeps but the console never calls; the shell serves
 * none of them, so they answer that the command is not found. Each may stay
 * so only while nothing outside the bridge uses its wrapper.
 */
const NEVER_CALLED = new Set(['plugin:updater|download', 'plugin:updater|install', 'plugin:resources|close']);

/**
 * The console's sources outside the bridge that use the wrapper `identifier`:
 * those that import it from the bridge's commands by name, or reach it through
 * a namespace import of them. A function of the same name elsewhere is not it.
 */
function usesOutsideBridge(identifier) {
  const root = join(WEB_DIR, 'src');
  const named = /import\s*\{([^}]*)\}\s*from\s*['"][^'"]*bridge\/commands['"]/g;
  const namespace = /import\s*\*\s*as\s+(\w+)\s+from\s*['"][^'"]*bridge\/commands['"]/g;
  const uses = (text) =>
    [...text.matchAll(named)].some((m) => m[1].split(',').some((n) => n.trim().split(/\s+as\s+/)[0] === identifier)) ||
    [...text.matchAll(namespace)].some((m) => new RegExp(`\\b${m[1]}\\.${identifier}\\b`).test(text));
  return readdirSync(root, { recursive: true })
    .filter((f) => /\.tsx?$/.test(f) && !f.startsWith('bridge/'))
    .filter((f) => uses(readFileSync(join(root, f), 'utf8')));
}

test('the facility commands of the bridge reach the shell as the console calls them', async (t) => {
  const calls = bridgeCalls({ deadUrl: await closedPortUrl() }).filter((c) => isFacility(c.command));
  const restart = calls.find((c) => c.command === RESTART);
  const before = calls.filter((c) => c !== restart);
  assert.ok(restart, `the bridge calls ${RESTART}`);
  assert.ok(before.some((c) => c.command === REFUSED), `the bridge calls ${REFUSED}`);

  const { env: folders } = privateEnv(t);
  const env = { ...folders, ...(await privateSession(t)).env };
  const program = installedProgram(tempDir(t, 'velmora-program-'), scriptPackage('restarted'));
  const script = join(env.HOME, 'facilities.js');
  // Answers are reported before the restart, which ends the page.
  writeFileSync(script, `
    const send = async (cmd, args) =>
      JSON.parse(await window.webkit.messageHandlers.velmora.postMessage(JSON.stringify({ cmd, args })));
    const answers = [];
    for (const call of ${JSON.stringify(before.map(({ command, args }) => ({ command, args })))}) {
      answers.push(await send(call.command, call.args));
    }
    await send('probe_say', { text: JSON.stringify({ page: location.href, answers }) });
    return send(${JSON.stringify(RESTART)}, ${JSON.stringify(restart.args)});`);
  const app = start(PROBE, ['--eval', script, '--update-program', program], env);
  t.after(() => app.exited || app.child.kill('SIGKILL'));
  const exit = await withTimeout(app.exit, 60000, `the probe (${app.stderr.slice(-2000)})`);

  const lines = app.stdout.split('\n');
  const said = lines.find((l) => l.startsWith('PROBE_SAY '));
  assert.ok(said, `the page reported its answers:\n${app.stdout}\n${app.stderr.slice(-3000)}`);
  const { page, answers } = JSON.parse(said.slice('PROBE_SAY '.length));
  assert.match(page, /^app:\/\/[^/]*\/index\.html/);

  const faults = [];
  before.forEach((call, i) => {
    const answer = answers[i];
    const label = `${call.wrapper} (${call.where}): ${call.command} ${JSON.stringify(call.args)}`;
    if (call.command === REFUSED) {
      if (JSON.stringify(answer) !== JSON.stringify({ err: refusal(REFUSED) })) {
        faults.push(`${label}: expected the ACL's refusal, got ${JSON.stringify(answer)}`);
      }
      return;
    }
    const rejection = answer && 'err' in answer ? JSON.stringify(answer.err) : '';
    if (NEVER_CALLED.has(call.command)) {
      const users = call.wrapper.includes('.') ? [] : usesOutsideBridge(call.wrapper);
      if (users.length) faults.push(`${label}: the shell does not serve it, yet ${users.join(', ')} call it`);
      if (rejection !== JSON.stringify(`Command ${call.command} not found`) && contractFault(call.command, answer.err)) {
        faults.push(`${label}: ${contractFault(call.command, answer.err)}`);
      }
      return;
    }
    const fault = rejection.includes(refusal(call.command))
      ? `not granted to the console: ${rejection}`
      : rejection && contractFault(call.command, answer.err);
    if (fault) faults.push(`${label}: ${fault}`);
  });
  assert.deepEqual(faults, []);

  // The restart was granted and known: the program ended and started the
  // installed program in its place (a refusal would have come back as the result).
  assert.equal(lines.find((l) => l.startsWith('PROBE_RESULT ') && l.includes('"err"')), undefined);
  assert.deepEqual(exit, { code: 0, signal: null });
  assert.ok(lines.some((l) => l.startsWith('{') && JSON.parse(l).marker === 'restarted'),
    `the installed program ran after the restart:\n${app.stdout}`);
});
