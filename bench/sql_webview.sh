#!/usr/bin/env bash
# 10,000 appends of 4 characters to one message from the real web view, with
# the console's statements: sent without waiting (as a streamed answer goes,
# then one wait for them all) and one at a time; total and appends per second,
# median of RUNS rounds, each on a message of its own.
# Run inside bench/session.sh (a private data folder).
set -euo pipefail
B=${VELMORA_BUILD_DIR:?}
N=${N:-10000}
RUNS=${RUNS:-5}
T=${BENCH_TMP:?}
cat > "$T/sql.js" <<JS
const h = window.webkit.messageHandlers.velmora;
const inv = async (cmd, args) => {
  const reply = JSON.parse(await h.postMessage(JSON.stringify({ cmd, args })));
  if ('err' in reply) throw new Error(cmd + ': ' + reply.err);
  return reply.ok;
};
const db = await inv('plugin:sql|load', { db: 'sqlite:velmora-desktop.db' });
const execute = (query, values) => inv('plugin:sql|execute', { db, query, values });
await execute("CREATE TABLE IF NOT EXISTS chat_conversations (id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT 'New chat', model TEXT, created_at INTEGER, updated_at INTEGER, user_id TEXT NOT NULL DEFAULT 'local')", []);
await execute("CREATE TABLE IF NOT EXISTS chat_messages (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL REFERENCES chat_conversations(id) ON DELETE CASCADE, role TEXT NOT NULL CHECK(role IN ('system','user','assistant')), content TEXT NOT NULL, model TEXT, created_at INTEGER, cost_wei_estimated TEXT)", []);
const append = 'UPDATE chat_messages SET content = content || \$2 WHERE id = \$1';
const round = async (id, streamed) => {
  await execute('INSERT INTO chat_conversations (id, title, model, created_at, updated_at, user_id) VALUES (\$1, \$2, \$3, \$4, \$5, \$6)', ['c-' + id, 'New chat', null, 1, 1, 'local']);
  await execute('INSERT INTO chat_messages (id, conversation_id, role, content, model, created_at, cost_wei_estimated) VALUES (\$1, \$2, \$3, \$4, \$5, \$6, \$7)', [id, 'c-' + id, 'assistant', '', null, 2, null]);
  const start = performance.now();
  if (streamed) {
    const sent = [];
    for (let i = 0; i < $N; i++) sent.push(execute(append, [id, 'abcd']));
    await Promise.all(sent);
  } else {
    for (let i = 0; i < $N; i++) await execute(append, [id, 'abcd']);
  }
  const ms = performance.now() - start;
  const [row] = await inv('plugin:sql|select', { db, query: 'SELECT length(content) AS n FROM chat_messages WHERE id = \$1', values: [id] });
  if (row.n !== 4 * $N) throw new Error('content length ' + row.n);
  return ms;
};
const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const result = {};
for (const streamed of [true, false]) {
  const times = [];
  for (let r = 0; r < $RUNS; r++) times.push(await round((streamed ? 's' : 'w') + r, streamed));
  result[streamed ? 'streamed' : 'oneAtATime'] = { median: median(times), all: times };
}
return result;
JS
out=$("$B/tests/velmora-gui-probe" --eval "$T/sql.js" 2>/dev/null | grep -E "^PROBE_(RESULT|ERROR)")
echo "$out" | sed 's/^PROBE_RESULT //' | N=$N RUNS=$RUNS node -e '
let s = ""; process.stdin.on("data", d => s += d).on("end", () => {
  if (s.startsWith("PROBE_ERROR")) { console.error(s); process.exit(1); }
  const r = JSON.parse(s), n = Number(process.env.N);
  for (const [name, { median, all }] of Object.entries(r)) {
    console.log(`web view, ${n} appends of 4 characters (${name === "streamed" ? "sent without waiting" : "one at a time"}), median of ${process.env.RUNS}: ${median.toFixed(0)} ms, ${Math.round(n / (median / 1000))} appends/s (runs: ${all.map(Math.round).join(" ")} ms)`);
  }
});'
