// scripts/check-node (and scripts/setup, which runs it first) against fake
// `node` and `npm` programs that print given versions. PATH holds nothing
// else, so a missing tool is really missing and set-up can reach no installer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const BASH = '/bin/bash';

function fakeTools(t, tools) {
  const dir = mkdtempSync(join(tmpdir(), 'velmora-node-check-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  for (const [name, version] of Object.entries(tools)) {
    const file = join(dir, name);
    writeFileSync(file, `#!${BASH}\necho '${version}'\n`);
    chmodSync(file, 0o755);
  }
  return dir;
}

function run(script, pathDir) {
  return spawnSync(BASH, [join(ROOT, 'scripts', script)], {
    env: { PATH: pathDir, LANG: 'C' },
    encoding: 'utf8',
  });
}

const needNode = (found) => `setup: Node.js 20.19 or newer is needed to build the console (found ${found})\n`;
const needNpm = (found) => `setup: npm 11 or newer is needed to install the console's packages (found ${found})\n`;

test('check-node accepts only Node.js 20.19+ and npm 11+, in one line', async (t) => {
  const cases = [
    { name: 'no node', tools: { npm: '11.6.2' }, refusal: needNode('none on PATH') },
    { name: 'Debian 12 node', tools: { node: 'v18.19.0', npm: '9.2.0' }, refusal: needNode('v18.19.0') },
    { name: 'just below', tools: { node: 'v20.18.9', npm: '11.6.2' }, refusal: needNode('v20.18.9') },
    { name: 'exactly the minimum', tools: { node: 'v20.19.0', npm: '11.0.0' }, refusal: null },
    { name: 'a later major with a lower minor', tools: { node: 'v21.0.0', npm: '11.6.2' }, refusal: null },
    { name: 'a later minor with more digits', tools: { node: 'v20.100.0', npm: '11.6.2' }, refusal: null },
    { name: 'node 22', tools: { node: 'v22.1.0', npm: '11.6.2' }, refusal: null },
    { name: 'a pre-release of a good version', tools: { node: 'v22.1.0-nightly2024', npm: '11.0.0-pre.1' }, refusal: null },
    { name: 'node that prints nothing', tools: { node: '', npm: '11.6.2' },
      refusal: needNode("no version from 'node --version'") },
    { name: 'no npm', tools: { node: 'v20.20.2' }, refusal: needNpm('none on PATH') },
    { name: 'npm 10', tools: { node: 'v20.20.2', npm: '10.8.2' }, refusal: needNpm('10.8.2') },
    { name: 'npm 11', tools: { node: 'v20.20.2', npm: '11.19.1' }, refusal: null },
  ];
  for (const c of cases) {
    await t.test(c.name, (t) => {
      const result = run('check-node', fakeTools(t, c.tools));
      assert.equal(result.stdout, '');
      assert.equal(result.stderr, c.refusal ?? '');
      assert.equal(result.status, c.refusal ? 1 : 0);
    });
  }
});

test('setup refuses an old Node.js before it installs or builds anything', (t) => {
  // Only bash and dirname besides the fakes: apt-get, dpkg-query, npm's real
  // packages and cmake stay out of reach.
  const dir = fakeTools(t, { node: 'v18.19.0', npm: '9.2.0' });
  for (const tool of ['/bin/bash', '/usr/bin/dirname']) symlinkSync(tool, join(dir, tool.split('/').pop()));
  const result = run('setup', dir);
  assert.equal(result.stderr, needNode('v18.19.0'));
  assert.equal(result.stdout, '');
  assert.equal(result.status, 1);
});
