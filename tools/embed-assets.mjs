#!/usr/bin/env node
// Compresses the console's build output into a C++ source file: one Brotli
// stream per file, keyed by its path in the build output, plus the script's
// SHA-256 hash entry. Fails unless the build is exactly the five expected files.
import { readdirSync, readFileSync, statSync, writeFileSync, mkdirSync } from 'node:fs';
import { join, relative, dirname } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';
import { createHash } from 'node:crypto';

const [distDir, outFile] = process.argv.slice(2);
if (!distDir || !outFile) {
  console.error('usage: embed-assets.mjs <dist dir> <output .cpp>');
  process.exit(2);
}

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? walk(full) : [full];
  });
}

const files = walk(distDir)
  .map((full) => ({ full, key: '/' + relative(distDir, full).split('\\').join('/') }))
  .sort((a, b) => a.key.localeCompare(b.key));

const count = (re) => files.filter((f) => re.test(f.key)).length;
const shape = [
  [/^\/index\.html$/, 1],
  [/^\/assets\/index-[\w-]+\.js$/, 1],
  [/^\/assets\/index-[\w-]+\.css$/, 1],
  [/^\/assets\/martian-mono-regular-[\w-]+\.woff2$/, 1],
  [/^\/assets\/martian-mono-bold-[\w-]+\.woff2$/, 1],
];
const bad = shape.some(([re, n]) => count(re) !== n) || files.length !== shape.length;
if (bad) {
  console.error('console build must be exactly five files, got:\n  ' + files.map((f) => f.key).join('\n  '));
  process.exit(1);
}

let scriptHash = '';
const entries = files.map((f, i) => {
  const raw = readFileSync(f.full);
  if (f.key.endsWith('.js')) {
    scriptHash = `'sha256-${createHash('sha256').update(raw).digest('base64')}'`;
  }
  const packed = brotliCompressSync(raw, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_SIZE_HINT]: raw.length,
    },
  });
  return { key: f.key, packed, rawSize: raw.length, name: `kAsset${i}` };
});

const hexBytes = (buf) => {
  const lines = [];
  for (let i = 0; i < buf.length; i += 24) {
    lines.push('  ' + Array.from(buf.subarray(i, i + 24), (b) => `0x${b.toString(16).padStart(2, '0')}`).join(',') + ',');
  }
  return lines.join('\n');
};

const out = [
  '// Generated from the console build output. Do not edit.',
  '#include "app/embedded_assets.hpp"',
  '',
  'namespace velmora::app {',
  'namespace {',
  ...entries.map((e) => `const unsigned char ${e.name}[] = {\n${hexBytes(e.packed)}\n};`),
  '',
  'const EmbeddedAsset kTable[] = {',
  ...entries.map((e) => `  {"${e.key}", ${e.name}, sizeof(${e.name}), ${e.rawSize}},`),
  '};',
  '}  // namespace',
  '',
  'std::span<const EmbeddedAsset> embedded_assets() { return kTable; }',
  `std::string_view embedded_script_hash() { return "${scriptHash}"; }`,
  '',
  '}  // namespace velmora::app',
  '',
].join('\n');

mkdirSync(dirname(outFile), { recursive: true });
writeFileSync(outFile, out);
