#!/usr/bin/env bash
# IPC round trip in the real web view: N sequential invokes of a cheap sync
# command (smoke_ready with no marker set), p50/p99 and invokes per second.
# RECORD=1 invokes the async probe_echo with a five-member record instead, so
# the reply takes the pool and the ordered-JSON path both ways. CHANNEL=1
# invokes probe_sync_channel with one message instead and waits for both the
# message and the reply, so a lone channel delivery is on the timed road.
# The web view's clock ticks in whole milliseconds, so the invokes are timed in
# batches of 10 sequential calls and each batch's mean is one sample.
set -euo pipefail
B=${VELMORA_BUILD_DIR:?}
N=${N:-10000}
T=${BENCH_TMP:?}
unset VELMORA_SMOKE_MARKER
cat > "$T/ipc.js" <<JS
const h = window.webkit.messageHandlers.velmora;
let msg = $( [ "${RECORD:-0}" = 1 ] && echo "JSON.stringify({ cmd: 'probe_echo', args: { value: { chainId: 421614, creditAccount: '0x00000000000000000000000000000000000000c1', token: '0x00000000000000000000000000000000000000c2', settler: '0x00000000000000000000000000000000000000c3', standardArbitration: null } } })" || echo "JSON.stringify({ cmd: 'smoke_ready', args: {} })" );
let call = () => h.postMessage(msg);
if ($( [ "${CHANNEL:-0}" = 1 ] && echo true || echo false )) {
  msg = JSON.stringify({ cmd: 'probe_sync_channel', args: { channel: '__CHANNEL__:9', count: 1 } });
  let arrived = () => {};
  const push = (id, d) => { if (id === 9 && 'message' in d) arrived(); };
  window.__velmoraIpc = { push, pushBatch(list) { for (const [id, d] of list) push(id, d); } };
  call = () => Promise.all([new Promise((r) => { arrived = r; }), h.postMessage(msg)]);
}
for (let i = 0; i < 200; i++) await call();
const batches = Math.floor($N / 10);
const times = new Float64Array(batches);
const t0 = performance.now();
for (let b = 0; b < batches; b++) {
  const s = performance.now();
  for (let i = 0; i < 10; i++) await call();
  times[b] = (performance.now() - s) / 10;
}
const total = performance.now() - t0;
times.sort();
return { n: batches * 10, p50: times[Math.floor(batches * 0.5)], p99: times[Math.floor(batches * 0.99)], perSecond: (batches * 10) / (total / 1000) };
JS
out=$("$B/tests/velmora-gui-probe" --eval "$T/ipc.js" 2>/dev/null | grep -E "^PROBE_(RESULT|ERROR)")
echo "$out" | sed 's/^PROBE_RESULT //' | node -e '
let s = ""; process.stdin.on("data", d => s += d).on("end", () => {
  const r = JSON.parse(s);
  console.log(`ipc round trip${process.env.RECORD === "1" ? " (record echo)" : process.env.CHANNEL === "1" ? " (one channel message, then the reply)" : ""}, ${r.n} sequential invokes (means of batches of 10): p50 ${r.p50.toFixed(3)} ms, p99 ${r.p99.toFixed(3)} ms, ${Math.round(r.perSecond)} invokes/s`);
});'
