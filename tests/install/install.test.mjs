// `cmake --install` of the build into a fresh prefix: the program, its launcher
// entry and the emblem in every icon size a desktop asks for.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { accessSync, constants, mkdtempSync, openSync, readSync, closeSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const BUILD_DIR = process.env.VELMORA_BUILD_DIR;
const IDENTIFIER = process.env.VELMORA_IDENTIFIER;

// Width, height, bit depth and colour type from a PNG's signature and IHDR chunk.
function pngHeader(file) {
  const fd = openSync(file, 'r');
  const head = Buffer.alloc(26);
  try {
    readSync(fd, head, 0, 26, 0);
  } finally {
    closeSync(fd);
  }
  assert.deepEqual([...head.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], `${file} is a PNG`);
  assert.equal(head.toString('latin1', 12, 16), 'IHDR');
  return { width: head.readUInt32BE(16), height: head.readUInt32BE(20), depth: head[24], colourType: head[25] };
}

test('installing puts the program, the launcher entry and the icon set in place', (t) => {
  assert.ok(BUILD_DIR && IDENTIFIER, 'VELMORA_BUILD_DIR and VELMORA_IDENTIFIER are set');
  const prefix = mkdtempSync(join(tmpdir(), 'velmora-install-'));
  t.after(() => rmSync(prefix, { recursive: true, force: true }));

  const install = spawnSync('cmake', ['--install', BUILD_DIR, '--prefix', prefix], { encoding: 'utf8' });
  assert.equal(install.status, 0, install.stderr);

  accessSync(join(prefix, 'bin', 'velmora-desktop'), constants.X_OK);

  const entry = join(prefix, 'share', 'applications', `${IDENTIFIER}.desktop`);
  const text = readFileSync(entry, 'utf8');
  for (const line of ['Name=Velmora Desktop', 'Exec=velmora-desktop', `Icon=${IDENTIFIER}`,
    'Categories=Network;Utility;', 'StartupWMClass=velmora-desktop']) {
    assert.ok(text.split('\n').includes(line), `${entry} has ${line}`);
  }
  const validate = spawnSync('desktop-file-validate', [entry], { encoding: 'utf8' });
  assert.equal(validate.error, undefined, 'desktop-file-validate runs');
  assert.equal(validate.status, 0, validate.stdout + validate.stderr);
  assert.doesNotMatch(validate.stdout, /error:/);

  for (const size of [16, 24, 32, 48, 64, 128, 256]) {
    const icon = join(prefix, 'share', 'icons', 'hicolor', `${size}x${size}`, 'apps', `${IDENTIFIER}.png`);
    assert.deepEqual(pngHeader(icon), { width: size, height: size, depth: 8, colourType: 6 }, icon);
  }
});
