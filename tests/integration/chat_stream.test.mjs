// gateway_chat_stream through the headless runner: events into the channel
// the runner makes, then the reply; other commands answer meanwhile.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { privateEnv, runCommands } from '../support/harness.mjs';

const RUN_PROBE = process.env.VELMORA_RUN_PROBE;

/** A loopback gateway streaming `frames`, one every `gap` ms; /v1/status answers at once. */
async function streamingGateway(t, frames, gap = 0) {
  const bodies = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', async () => {
      if (req.url === '/v1/status') {
        res.writeHead(200, { 'content-type': 'application/json' });
        return res.end(JSON.stringify({ status: 'ok' }));
      }
      bodies.push(body);
      res.writeHead(200, { 'content-type': 'text/event-stream', 'x-velmora-job-id': 'job-7' });
      for (const frame of frames) {
        res.write(frame);
        if (gap) await new Promise((r) => setTimeout(r, gap));
      }
      res.end();
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => server.close());
  return { url: `http://127.0.0.1:${server.address().port}`, bodies };
}

const delta = (text) => `data: ${JSON.stringify({ choices: [{ delta: { content: text } }] })}\n\n`;

test('a chat streams its events into the channel, then replies null', async (t) => {
  const { env } = privateEnv(t);
  const gw = await streamingGateway(t, [delta('Hel'), delta('lo'), 'data: [DONE]\n\n']);
  const { events } = await runCommands(RUN_PROBE, env, [
    { id: 'c', cmd: 'gateway_chat_stream', args: { bodyJson: '{"model":"m","messages":[]}', authKind: 'none' } },
  ], ['--gateway', gw.url]);
  assert.deepEqual(gw.bodies, ['{"messages":[],"model":"m","stream":true}']);
  assert.deepEqual(events.at(-1), { id: 'c', ok: null }, 'the reply comes after every event');
  assert.ok(events.slice(0, -1).every((e) => e.id === 'c' && 'channel' in e), JSON.stringify(events));
  assert.deepEqual(events.slice(0, -1).map((e) => e.channel), [
    { event: 'first_frame', jobId: 'job-7', quotaTier: null, quotaRemainingJobs: null, quotaRemainingTokens: null },
    { event: 'delta', content: 'Hel' },
    { event: 'delta', content: 'lo' },
    { event: 'done', finishReason: null },
  ]);
});

test('other commands answer while a long chat stream runs', async (t) => {
  const { env } = privateEnv(t);
  const gw = await streamingGateway(t, [delta('a'), delta('b'), delta('c'), 'data: [DONE]\n\n'], 700);
  const { events } = await runCommands(RUN_PROBE, env, [
    { id: 'chat', cmd: 'gateway_chat_stream', args: { bodyJson: '{"model":"m"}', authKind: 'none' } },
    { id: 'status', cmd: 'gateway_get_status' },
  ], ['--gateway', gw.url]);
  const status = events.findIndex((e) => e.id === 'status');
  const reply = events.findIndex((e) => e.id === 'chat' && 'ok' in e);
  assert.ok(status >= 0 && status < reply, 'the status answered before the stream ended');
  // The loopback answer is not a full status record: what matters is that it answered.
  assert.equal(events[status].err.kind, 'unexpected_shape');
});

test('a bad body or auth kind is refused before anything is sent', async (t) => {
  const { env } = privateEnv(t);
  const gw = await streamingGateway(t, ['data: [DONE]\n\n']);
  const { events } = await runCommands(RUN_PROBE, env, [
    { id: 1, cmd: 'gateway_chat_stream', args: { bodyJson: '[1]', authKind: 'none' } },
    { id: 2, cmd: 'gateway_chat_stream', args: { bodyJson: 'nope', authKind: 'Cookie' } },
  ], ['--gateway', gw.url]);
  assert.equal(gw.bodies.length, 0);
  const byId = Object.fromEntries(events.filter((e) => 'err' in e).map((e) => [e.id, e.err]));
  assert.equal(byId[1].kind, 'invalid_request');
  assert.deepEqual(byId[2], { kind: 'invalid_request', message: "unknown auth kind 'Cookie' (expected none|cookie|bearer)", status: 400 });
});
