// The console's imports keep to its layering (see import-direction.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { importViolations } from './import-direction.mjs';

test("the console's imports point from the app down to the bridge, never back", () => {
  assert.deepEqual(importViolations(), []);
});

test('the check names each import against the layering, and each unplaced folder', (t) => {
  const src = mkdtempSync(join(tmpdir(), 'velmora-layers-'));
  t.after(() => rmSync(src, { recursive: true, force: true }));
  const files = {
    'main.tsx': "import { App } from './app/App';",
    'app/App.tsx': "import { Chat } from '../features/chat/Chat'; import { h } from 'preact';",
    'features/chat/Chat.tsx':
      "import { store } from '../../history/store'; import { Node } from '../node/Node'; import('../../app/App');",
    'features/node/Node.tsx': "export { fmt } from '../../shared/text';",
    'history/store.ts': "import { invoke } from '../bridge/ipc'; import { Chat } from '../features/chat/Chat';",
    'funding/flow.ts': "import { store } from '../history/store';",
    'bridge/ipc.ts': "import { fmt } from '../shared/text';",
    'shared/text.ts': "import type { X } from '../bridge/ipc'; import '../../outside';",
    'misc/thing.ts': "import { fmt } from '../shared/text';",
  };
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(dirname(join(src, name)), { recursive: true });
    writeFileSync(join(src, name), text);
  }
  assert.deepEqual(importViolations(src).sort(), [
    'features/chat/Chat.tsx: features/chat may not import from app (../../app/App)',
    'features/chat/Chat.tsx: features/chat may not import from features/node (../node/Node)',
    'funding/flow.ts: funding may not import from history (../history/store)',
    'history/store.ts: history may not import from features/chat (../features/chat/Chat)',
    'misc/thing.ts: the folder misc has no place in the layering',
    "shared/text.ts: imports ../../outside, outside the console's sources",
  ]);
});
