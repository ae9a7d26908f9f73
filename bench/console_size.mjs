#!/usr/bin/env node
// The console's script and stylesheet as the program embeds them: decoded
// size and Brotli size (quality 11, as tools/embed-assets.mjs packs them),
// for a build output folder and, when given, a second one to compare with.
//   node bench/console_size.mjs [build/web-dist] [baseline web-dist]
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const [dist = 'build/web-dist', baseline] = process.argv.slice(2);

function sizes(folder) {
  const assets = join(folder, 'assets');
  const out = {};
  for (const name of readdirSync(assets)) {
    const kind = name.endsWith('.js') ? 'script' : name.endsWith('.css') ? 'stylesheet' : null;
    if (!kind) continue;
    const raw = readFileSync(join(assets, name));
    const packed = brotliCompressSync(raw, {
      params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: raw.length },
    });
    out[kind] = { decoded: raw.length, brotli: packed.length };
  }
  return out;
}

const now = sizes(dist);
const before = baseline ? sizes(baseline) : null;
for (const kind of ['script', 'stylesheet']) {
  const { decoded, brotli } = now[kind];
  let line = `${kind}: ${decoded} bytes decoded, ${brotli} bytes Brotli`;
  if (before?.[kind]) line += ` (baseline ${before[kind].decoded} / ${before[kind].brotli})`;
  console.log(line);
}
