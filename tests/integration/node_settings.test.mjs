// The node settings file through the headless runner: where it lives, its
// exact bytes, what reading it gives back and how both commands fail.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { RUNNER, privateEnv, runCommands } from '../support/harness.mjs';

const IDENTIFIER = process.env.VELMORA_IDENTIFIER;

/** A private data folder, the settings file's place in it, and a runner of commands. */
function settings(t) {
  const { env } = privateEnv(t);
  const folder = join(env.XDG_DATA_HOME, IDENTIFIER, 'velmora-desktop');
  const run = async (...calls) => {
    const { events } = await runCommands(RUNNER, env, calls.map(([cmd, args = {}], i) => ({ id: i + 1, cmd, args })));
    return calls.map((_, i) => events.find((e) => e.id === i + 1));
  };
  return { folder, file: join(folder, 'node-config.json'), run };
}

test('saving writes sorted, two-space indented JSON without a final line break; reading gives it back sorted', async (t) => {
  const s = settings(t);
  const config = {
    ollamaUrl: 'http://127.0.0.1:11434',
    models: ['llama3:8b', 'qwen2'],
    autoFaucet: true,
    modelPrices: { qwen2: '20', 'llama3:8b': '10' },
    stakeVelmDecimal: '1000',
    benchTimeoutMs: null,
    extra: { z: [], a: {} },
  };
  const [before, saved, read] = await s.run(['node_config_get'], ['node_config_save', { config }], ['node_config_get']);
  assert.deepEqual(before, { id: 1, ok: null });
  assert.deepEqual(saved, { id: 2, ok: null });
  const bytes = readFileSync(s.file, 'utf8');
  assert.equal(bytes, [
    '{',
    '  "autoFaucet": true,',
    '  "benchTimeoutMs": null,',
    '  "extra": {',
    '    "a": {},',
    '    "z": []',
    '  },',
    '  "modelPrices": {',
    '    "llama3:8b": "10",',
    '    "qwen2": "20"',
    '  },',
    '  "models": [',
    '    "llama3:8b",',
    '    "qwen2"',
    '  ],',
    '  "ollamaUrl": "http://127.0.0.1:11434",',
    '  "stakeVelmDecimal": "1000"',
    '}',
  ].join('\n'));
  // The reply's members arrive sorted, as the file has them.
  assert.equal(JSON.stringify(read.ok), JSON.stringify(JSON.parse(bytes)));

  // Saving what was read writes the same bytes again; the folder holds the file alone.
  await s.run(['node_config_save', { config: read.ok }]);
  assert.equal(readFileSync(s.file, 'utf8'), bytes);
  assert.deepEqual(readdirSync(s.folder), ['node-config.json']);
});

test('any JSON value is stored and given back unchecked', async (t) => {
  const s = settings(t);
  for (const [config, text] of [[null, 'null'], [[1, { b: 2, a: 'x' }], '[\n  1,\n  {\n    "a": "x",\n    "b": 2\n  }\n]'], ['s', '"s"'], [false, 'false'], [{}, '{}']]) {
    const [saved, read] = await s.run(['node_config_save', { config }], ['node_config_get']);
    assert.deepEqual(saved.ok, null);
    assert.equal(readFileSync(s.file, 'utf8'), text);
    assert.equal(JSON.stringify(read.ok), JSON.stringify(JSON.parse(text)));
  }
});

test('a stored file that is not JSON text is corrupt; one written by hand is read in any member order', async (t) => {
  const s = settings(t);
  mkdirSync(s.folder, { recursive: true });
  for (const content of ['', '\uFEFF{"ollamaUrl":"x"}', '{"ollamaUrl":', 'ollamaUrl=x']) {
    writeFileSync(s.file, content);
    const [read] = await s.run(['node_config_get']);
    assert.equal(typeof read.err, 'string', JSON.stringify(read));
    assert.ok(read.err.startsWith('stored node config is corrupt: '), read.err);
  }
  writeFileSync(s.file, '\n{"models":["m"],\n "autoFaucet":false, "daemonBundlePath":"/opt/velmora"}\n');
  const [read] = await s.run(['node_config_get']);
  assert.equal(JSON.stringify(read.ok), '{"autoFaucet":false,"daemonBundlePath":"/opt/velmora","models":["m"]}');
});

test('failures are plain message strings naming the step', async (t) => {
  const s = settings(t);
  // A file where the program's folder should be.
  mkdirSync(join(s.folder, '..'), { recursive: true });
  writeFileSync(s.folder, 'not a folder');
  const [save, get] = await s.run(['node_config_save', { config: {} }], ['node_config_get']);
  assert.match(save.err, /^cannot create config dir: /);
  assert.match(get.err, /^failed to read node config: /);

  const other = settings(t);
  mkdirSync(other.file, { recursive: true });  // a folder in the file's place
  const [write, read, missing] = await other.run(['node_config_save', { config: {} }], ['node_config_get'], ['node_config_save']);
  assert.equal(write.err, 'failed to write node config: Is a directory');
  assert.equal(read.err, 'failed to read node config: Is a directory');
  assert.equal(missing.err, 'invalid args `config` for command `node_config_save`: command node_config_save missing required key config');
  assert.deepEqual(readdirSync(other.folder), ['node-config.json']);
});

test('the data folder and the program folder are made for their owner alone; copies from before are narrowed at start', async (t) => {
  const mode = (path) => statSync(path).mode & 0o777;
  const fresh = settings(t);
  const data = dirname(fresh.folder);
  const [saved] = await fresh.run(['node_config_save', { config: { models: [] } }]);
  assert.deepEqual(saved, { id: 1, ok: null });
  assert.equal(mode(data), 0o700);
  assert.equal(mode(fresh.folder), 0o700);

  // As an earlier version left them under the usual umask.
  const old = settings(t);
  const oldData = dirname(old.folder);
  const home = join(old.folder, 'node-daemon');
  mkdirSync(home, { recursive: true, mode: 0o755 });
  const files = ['velmora-desktop.db', 'velmora-desktop.db-wal', 'velmora-desktop.db-shm'].map((name) => join(oldData, name));
  for (const file of files) writeFileSync(file, '', { mode: 0o644 });
  for (const folder of [oldData, old.folder, home]) chmodSync(folder, 0o755);
  for (const file of files) chmodSync(file, 0o644);
  const [read] = await old.run(['node_config_get']);
  assert.deepEqual(read, { id: 1, ok: null });
  for (const folder of [oldData, old.folder, home]) assert.equal(mode(folder), 0o700, folder);
  for (const file of files) assert.equal(mode(file), 0o600, file);
});
