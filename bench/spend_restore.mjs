#!/usr/bin/env node
// The console loading with spends stored by an earlier page, in Chromium with
// the two-wallet fake native side: N stored entries with hashes (spread over
// wallets, every kind, the newest the current wallet's), each answering
// "pending". Reports the reload to the chat's message box, and the status
// queries sent in the first 10 s after it, per second, with how many stored
// spends they asked about; with N = 0 as the floor.
//   node bench/spend_restore.mjs [entries] [runs]        WEB_DIST=<dir>: another build
import { join } from 'node:path';
import { ROOT, launchChromium, serveFolder } from '../tests/support/console-fixture.mjs';
import { A, consoleOn } from '../tests/support/two-wallets.mjs';

const ENTRIES = Number(process.argv[2] ?? 2000);
const RUNS = Number(process.argv[3] ?? 3);
const WINDOW_MS = 10_000;
const dist = process.env.WEB_DIST ?? join(ROOT, 'build', 'web-dist');
const kinds = ['approve', 'deposit', 'initiate', 'complete'];

function stored(n) {
  const wallets = Array.from({ length: Math.ceil(n / 50) }, (_, w) => `0x${(w + 1).toString(16).padStart(40, '0')}`);
  wallets[wallets.length - 1] = A;
  const entries = Array.from({ length: n }, (_, i) => ({
    id: i + 1,
    kind: kinds[i % 4],
    address: wallets[Math.floor(i / 50)],
    hash: `0x${(0xc000 + i).toString(16).padStart(64, '0')}`,
    wei: i % 4 === 3 ? null : '1',
    basis: null,
  }));
  return { nextId: n + 1, entries, ends: [] };
}

async function run(browser, site, n) {
  const c = await consoleOn(browser, site, { [A]: { deposited: 3, balance: 500, unlockAt: null } });
  try {
    const record = stored(n);
    for (const { hash } of record.entries) c.chain.settle(hash, 'pending');
    await c.page.evaluate((text) => localStorage.setItem('velmora.spends', text), JSON.stringify(record));
    const before = c.fake.callsOf('chain_tx_status').length;
    const start = performance.now();
    await c.page.reload();
    await c.page.getByRole('textbox', { name: 'Message' }).waitFor();
    const ready = performance.now() - start;
    await new Promise((resolve) => setTimeout(resolve, Math.max(0, WINDOW_MS - ready)));
    const asked = c.fake.callsOf('chain_tx_status').slice(before);
    return { ready, perSecond: asked.length / (WINDOW_MS / 1000), spends: new Set(asked.map((a) => a.txHash)).size };
  } finally {
    await c.close();
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const [site, browser] = await Promise.all([serveFolder(dist), launchChromium()]);
try {
  for (const n of [0, ENTRIES]) {
    const runs = [];
    for (let i = 0; i < RUNS; i += 1) runs.push(await run(browser, site, n));
    console.log(
      `${n} stored entries: reload to message box ${median(runs.map((r) => r.ready)).toFixed(0)} ms (median of ${RUNS}), ` +
        `status queries ${median(runs.map((r) => r.perSecond)).toFixed(1)}/s over the first ${WINDOW_MS / 1000} s ` +
        `(${median(runs.map((r) => r.spends))} spends asked about)`,
    );
  }
} finally {
  await browser.close();
  await site.close();
}
