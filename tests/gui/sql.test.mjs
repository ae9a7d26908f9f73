// The SQL facility as the console's page uses it in the real window: its file
// in the data folder, statements in the order the page sent them, refusals,
// and rows that outlive the program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { privateEnv, probe } from '../support/harness.mjs';

// The console's own chat tables live in the same file; the test keeps to a table of its own.
const inv = `const inv = (cmd, args = {}) =>
  window.webkit.messageHandlers.velmora.postMessage(JSON.stringify({ cmd, args })).then(JSON.parse);
`;

test('the page loads its database, creates, appends and selects, and the row survives a restart', async (t) => {
  const { env, dir } = privateEnv(t);
  const first = await probe(t, env, inv + `
    const loaded = await inv('plugin:sql|load', { db: 'sqlite:velmora-desktop.db' });
    const db = loaded.ok;
    const sql = (kind, query, values = []) => inv('plugin:sql|' + kind, { db, query, values });
    const created = await sql('execute', 'CREATE TABLE IF NOT EXISTS facility_rows (id TEXT PRIMARY KEY, content TEXT NOT NULL, created_at INTEGER)');
    const inserted = await sql('execute', 'INSERT INTO facility_rows (id, content, created_at) VALUES ($1, $2, $3)', ['m1', '', 9007199254740991]);
    // An answer streams in as appends nobody awaits; the statements behind them see them all.
    const appends = [];
    for (let i = 0; i < 500; i++) {
      appends.push(sql('execute', 'UPDATE facility_rows SET content = content || $2 WHERE id = $1', ['m1', i + ',']));
    }
    const streamed = await sql('select', 'SELECT content FROM facility_rows WHERE id = $1', ['m1']);
    for (let i = 0; i < 500; i++) sql('execute', 'UPDATE facility_rows SET content = content || $2 WHERE id = $1', ['m1', 'x']);
    sql('execute', 'UPDATE facility_rows SET content = $1 WHERE id = $2', ['the final answer', 'm1']);
    const row = await sql('select', 'SELECT id, content, created_at FROM facility_rows WHERE id = $1', ['m1']);
    return {
      loaded, created, inserted, row,
      streamed: streamed.ok[0].content === Array.from({ length: 500 }, (_, i) => i + ',').join(''),
      appended: (await Promise.all(appends)).every((a) => a.ok && a.ok[0] === 1),
      journal: await sql('select', 'PRAGMA journal_mode'),
      missing: await sql('execute', 'UPDATE facility_rows SET content = $2 WHERE id = $1', ['m1']),
      array: await sql('select', 'SELECT $1', [[1]]),
      broken: await sql('select', 'SELEC 1'),
      attach: await sql('execute', "ATTACH DATABASE 'other.db' AS other"),
      outside: await inv('plugin:sql|load', { db: 'sqlite:../outside.db' }),
      unloaded: await inv('plugin:sql|select', { db: 'sqlite:other.db', query: 'SELECT 1', values: [] }),
    };`);

  assert.deepEqual(first.loaded, { ok: 'sqlite:velmora-desktop.db' });
  assert.deepEqual(first.created, { ok: [0, 0] });
  assert.deepEqual(first.inserted, { ok: [1, 1] });
  assert.equal(first.streamed, true);
  assert.equal(first.appended, true);
  assert.deepEqual(first.row, { ok: [{ id: 'm1', content: 'the final answer', created_at: 9007199254740991 }] });
  assert.deepEqual(first.journal, { ok: [{ journal_mode: 'wal' }] });
  assert.deepEqual(first.missing, { err: 'no value for $2: 1 value was given' });
  assert.deepEqual(first.array, {
    err: 'the value for $1 is an array: only text, numbers, booleans and null can be bound',
  });
  assert.deepEqual(first.broken, { err: 'near "SELEC": syntax error' });
  assert.deepEqual(first.attach, { err: 'too many attached databases - max 0' });
  assert.deepEqual(first.outside, {
    err: 'cannot load database sqlite:../outside.db: the name must be sqlite: followed by a plain file name',
  });
  assert.deepEqual(first.unloaded, { err: 'database sqlite:other.db is not loaded' });

  const folder = join(env.XDG_DATA_HOME, process.env.VELMORA_IDENTIFIER);
  assert.ok(existsSync(join(folder, 'velmora-desktop.db')));
  assert.deepEqual(readdirSync(dir).filter((name) => name.includes('.db')), []);
  // The folder and the database are for their owner alone; -wal and -shm follow the database.
  const mode = (path) => statSync(path).mode & 0o777;
  const files = ['velmora-desktop.db', 'velmora-desktop.db-wal', 'velmora-desktop.db-shm'].map((name) => join(folder, name));
  assert.equal(mode(folder), 0o700);
  for (const file of files.filter((f) => existsSync(f))) assert.equal(mode(file), 0o600, file);

  // As an earlier version left them under the usual umask: the next start narrows them.
  chmodSync(folder, 0o755);
  for (const file of files.filter((f) => existsSync(f))) chmodSync(file, 0o644);

  const second = await probe(t, env, inv + `
    const db = (await inv('plugin:sql|load', { db: 'sqlite:velmora-desktop.db' })).ok;
    return inv('plugin:sql|select', { db, query: 'SELECT id, content FROM facility_rows', values: [] });`);
  assert.deepEqual(second, { ok: [{ id: 'm1', content: 'the final answer' }] });
  assert.equal(mode(folder), 0o700);
  for (const file of files.filter((f) => existsSync(f))) assert.equal(mode(file), 0o600, file);
});
