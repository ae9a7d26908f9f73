// The console's program commands, as its bridge calls them, through the
// headless runner: each must be known by that name and take the arguments the
// bridge gives it. A call may still fail for a peer (nothing listens where it
// goes), a missing wallet or a refused state; it may not fail for its name or
// its arguments, so a key spelt differently on one side fails here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { RUNNER, closedPortUrl, privateEnv, privateSession, runCommands } from '../support/harness.mjs';
import { bridgeCalls, contractFault, isFacility } from './bridge-calls.mjs';

async function programCalls() {
  return bridgeCalls({ deadUrl: await closedPortUrl() }).filter((c) => !isFacility(c.command));
}

/** A HOME and a session bus (with its own keyring) of the test's own. */
async function runnerEnv(t) {
  const { env } = privateEnv(t);
  return { ...env, ...(await privateSession(t)).env };
}

/** Runs the calls in one runner; returns [call, answer] pairs (answer undefined when none came). */
async function answers(env, calls) {
  const lines = calls.map((call, i) => ({ id: i + 1, cmd: call.command, args: call.args }));
  const { code, events, err } = await runCommands(RUNNER, env, lines);
  assert.equal(code, 0, err);
  const byId = new Map(events.filter((e) => !('channel' in e)).map((e) => [e.id, e]));
  return calls.map((call, i) => [call, byId.get(i + 1)]);
}

function faultsOf(results) {
  const faults = [];
  for (const [call, answer] of results) {
    const label = `${call.wrapper} (${call.where}): ${call.command} ${JSON.stringify(call.args)}`;
    if (!answer) faults.push(`${label}: no answer`);
    else if ('err' in answer && contractFault(call.command, answer.err)) {
      faults.push(`${label}: ${contractFault(call.command, answer.err)}`);
    }
  }
  return faults;
}

// Twice in the same HOME: first as a fresh install meets them, then once the
// first pass has left a wallet key and saved node settings behind, so that
// commands which stop early without a key also read their arguments.
test('every program command of the bridge is known and takes the bridge\'s arguments', async (t) => {
  const calls = await programCalls();
  assert.ok(calls.length > 0);
  const env = await runnerEnv(t);
  for (const pass of ['fresh', 'with a wallet']) {
    assert.deepEqual(faultsOf(await answers(env, calls)), [], pass);
  }
});

// The check above is only worth something if a renamed command or key meets
// the rejections it looks for.
test('a renamed command or argument key meets the rejection the check looks for', async (t) => {
  const calls = await programCalls();
  const renamedCommands = calls.map((c) => ({ ...c, command: `${c.command}_renamed` }));
  const renamedKeys = calls.filter((c) => c.keys.length > 0).map((c) => ({
    ...c,
    args: Object.fromEntries(Object.entries(c.args).map(([key, value]) => [`${key}Renamed`, value])),
  }));
  const results = await answers(await runnerEnv(t), [...renamedCommands, ...renamedKeys]);

  for (const [call, answer] of results.slice(0, renamedCommands.length)) {
    assert.equal(contractFault(call.command, answer?.err ?? ''),
      `the command is unknown: Command ${call.command} not found`);
  }
  // Optional arguments are not missed; every required one is, by its own name.
  const refused = results.slice(renamedCommands.length)
    .map(([call, answer]) => [call, contractFault(call.command, answer?.err ?? '')])
    .filter(([, fault]) => fault);
  assert.ok(refused.length > 0);
  for (const [call, fault] of refused) {
    assert.match(fault, new RegExp(`^an argument was refused: .*invalid args \`(${call.keys.join('|')})\` for command \`${call.command}\``));
  }
});
