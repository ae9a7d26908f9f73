// One push of 200 local conversations × 20 messages to the loopback chat
// service, through the console's own sync code (bundled by Vite for Node) on
// SQLite behind the fake native side: wall time of `runSync` and requests per
// second, median and spread over N fresh runs. Baseline in the same sitting:
// the same number of sequential JSON POSTs to the same service without the
// sync around them. Usage: node bench/chat_sync_push.mjs [N]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { ROOT, requireWeb } from '../tests/support/console-fixture.mjs';
import { FakeNative } from '../tests/support/fake-native.mjs';
import { fakeSql } from '../tests/support/fake-sql.mjs';
import { startFakeChatService } from '../tests/support/fake-chat-service.mjs';

const N = Number(process.argv[2] ?? 5);
const CONVERSATIONS = 200;
const MESSAGES = 20;
const TOKEN = 'chat-token-1';

const out = mkdtempSync(join(tmpdir(), 'velmora-bench-sync-'));
const { build, loadConfigFromFile } = await import(pathToFileURL(requireWeb.resolve('vite')).href);
const { config } = await loadConfigFromFile({ command: 'build', mode: 'production' }, join(ROOT, 'web', 'vite.config.ts'));
await build({
  configFile: false,
  logLevel: 'warn',
  define: config.define,
  build: {
    outDir: out,
    emptyOutDir: false,
    target: 'node20',
    minify: false,
    lib: {
      entry: { sync: join(ROOT, 'web/src/history/sync.ts'), ipc: join(ROOT, 'web/src/bridge/ipc.ts'), db: join(ROOT, 'web/src/history/db/index.ts') },
      formats: ['es'],
    },
  },
});
globalThis.window = globalThis;
const { ChatSync } = await import(pathToFileURL(join(out, 'sync.mjs')).href);
const { setTransport } = await import(pathToFileURL(join(out, 'ipc.mjs')).href);
const { ChatDatabase, DATABASE } = await import(pathToFileURL(join(out, 'db.mjs')).href);

async function pushOnce() {
  const chat = await startFakeChatService({ token: TOKEN });
  const fake = new FakeNative(() => {});
  const sql = fakeSql(fake);
  fake.reply('account_session_token', { token: TOKEN });
  fake.reply('account_status', { paired: true, userId: 'user-7' });
  setTransport({
    async invoke(cmd, args) {
      const envelope = await fake.invoke(cmd, JSON.parse(JSON.stringify(args ?? {})));
      if ('ok' in envelope) return envelope.ok;
      throw envelope.err;
    },
  });
  const db = new ChatDatabase();
  await db.ensureSchema();
  const handle = sql.database(DATABASE);
  const conversation = handle.prepare("INSERT INTO chat_conversations VALUES (?, 'chat', NULL, 1, ?, 'user-7')");
  const message = handle.prepare("INSERT INTO chat_messages (id, conversation_id, role, content, created_at) VALUES (?, ?, 'user', ?, ?)");
  for (let c = 0; c < CONVERSATIONS; c += 1) {
    conversation.run(`c${c}`, 10_000 + c);
    for (let m = 0; m < MESSAGES; m += 1) message.run(`c${c}-m${m}`, `c${c}`, 'a message of some forty characters long.', m);
  }
  const sync = new ChatSync({ baseUrl: chat.url, database: db });
  const start = performance.now();
  const result = await sync.runSync();
  const ms = performance.now() - start;
  const requests = chat.requests.length;
  sql.close();
  await chat.close();
  if (!result.ok || result.messagesInserted !== CONVERSATIONS * MESSAGES) throw new Error(JSON.stringify(result));
  return { ms, requests };
}

async function baselineOnce(count) {
  const chat = await startFakeChatService({ token: TOKEN });
  chat.addConversation({ id: 'c', title: 'chat', createdAt: 1, updatedAt: 1 });
  const headers = { Authorization: `Bearer ${TOKEN}`, 'Content-Type': 'application/json' };
  const start = performance.now();
  for (let i = 0; i < count; i += 1) {
    const reply = await fetch(`${chat.url}/api/messages`, {
      method: 'POST', headers, body: JSON.stringify({ conversationId: 'c', id: `m${i}`, role: 'user', content: 'x' }),
    });
    await reply.text();
  }
  const ms = performance.now() - start;
  await chat.close();
  return { ms, requests: count };
}

const summary = (label, runs) => {
  const ms = runs.map((r) => r.ms).sort((a, b) => a - b);
  const rate = runs.map((r) => (r.requests * 1000) / r.ms).sort((a, b) => a - b);
  const mid = (list) => list[Math.floor(list.length / 2)];
  console.log(`${label}: ${runs[0].requests} requests; wall ${mid(ms).toFixed(0)} ms median ` +
    `(min ${ms[0].toFixed(0)}, max ${ms.at(-1).toFixed(0)}); ${mid(rate).toFixed(0)} requests/s median ` +
    `(min ${rate[0].toFixed(0)}, max ${rate.at(-1).toFixed(0)})`);
};

try {
  await pushOnce(); // warm-up
  const pushes = [];
  for (let i = 0; i < N; i += 1) pushes.push(await pushOnce());
  const baselines = [];
  for (let i = 0; i < N; i += 1) baselines.push(await baselineOnce(pushes[0].requests));
  summary(`push of ${CONVERSATIONS} conversations × ${MESSAGES} messages`, pushes);
  summary('baseline: sequential POSTs to the same service', baselines);
} finally {
  if (!process.env.KEEP) rmSync(out, { recursive: true, force: true });
}
