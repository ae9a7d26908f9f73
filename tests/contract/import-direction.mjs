// The console's folders form layers, and imports point one way only:
//
//   app → features → (history, funding, wallet) → (bridge, shared, theme)
//
// A module may import from its own folder (a feature from its own feature
// folder) or from a lower layer; the base layer's folders may use each other.
// A folder the table does not name is an error, so a new one gets a place in
// the layering when it is made, not when it first imports the wrong way.
import { createRequire } from 'node:module';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { WEB_DIR } from './bridge-calls.mjs';

const require = createRequire(import.meta.url);
const ts = require(join(WEB_DIR, 'node_modules', 'typescript'));

export const LAYERS = {
  app: 0,
  features: 1,
  history: 2,
  funding: 2,
  wallet: 2,
  bridge: 3,
  shared: 3,
  theme: 3,
};
const BASE = Math.max(...Object.values(LAYERS));

/** The folder a source file belongs to: `features/<name>` for a feature, else the top folder. */
export function groupOf(srcDir, file) {
  const parts = relative(srcDir, file).split(sep);
  // main.tsx starts the app; a one-part name that is a folder is that folder's index
  if (parts.length === 1) return isFolder(file) ? parts[0] : 'app';
  if (parts[0] === 'features' && parts.length > 2) return `features/${parts[1]}`;
  return parts[0];
}

function isFolder(path) {
  try {
    return statSync(path).isDirectory();
  } catch {
    return false;
  }
}

const layerOf = (group) => LAYERS[group.split('/')[0]];

function sourceFiles(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.(ts|tsx)$/.test(name) && !name.endsWith('.d.ts') ? [path] : [];
  });
}

/** Every import that breaks the layering, and every file in a folder the layering does not name. */
export function importViolations(srcDir = join(WEB_DIR, 'src')) {
  const problems = [];
  for (const file of sourceFiles(srcDir)) {
    const from = groupOf(srcDir, file);
    const where = relative(srcDir, file);
    if (layerOf(from) === undefined) {
      problems.push(`${where}: the folder ${from} has no place in the layering`);
      continue;
    }
    const { importedFiles } = ts.preProcessFile(readFileSync(file, 'utf8'), true, true);
    for (const { fileName } of importedFiles) {
      if (!fileName.startsWith('.')) continue; // packages
      const target = resolve(dirname(file), fileName);
      if (!target.startsWith(srcDir + sep)) {
        problems.push(`${where}: imports ${fileName}, outside the console's sources`);
        continue;
      }
      const to = groupOf(srcDir, target);
      if (to === from) continue;
      const a = layerOf(from);
      const b = layerOf(to);
      if (b === undefined || b < a || (b === a && a !== BASE)) {
        problems.push(`${where}: ${from} may not import from ${to} (${fileName})`);
      }
    }
  }
  return problems;
}
