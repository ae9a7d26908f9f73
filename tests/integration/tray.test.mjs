// The tray's command in the headless runner, which builds no tray: it
// answers as the window does, from a history nothing ever fills.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { RUNNER, privateEnv, runCommands } from '../support/harness.mjs';

test('velmora-run answers tray_recent_alerts with an empty list, arguments or not', async (t) => {
  const { env } = privateEnv(t);
  const { code, raw } = await runCommands(RUNNER, env, [
    { id: 1, cmd: 'tray_recent_alerts' },
    { id: 2, cmd: 'tray_recent_alerts', args: { ignored: true } },
  ]);
  assert.equal(code, 0);
  assert.deepEqual(raw.sort(), ['{"id":1,"ok":{"alerts":[]}}', '{"id":2,"ok":{"alerts":[]}}']);
});
