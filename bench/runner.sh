#!/usr/bin/env bash
# Commands through velmora-run on a warm cache: N gateway_get_models lines
# against a loopback gateway, and N smoke_ready lines for the runner's own
# cost (reading, dispatching and writing lines). Prints lines per second.
set -euo pipefail
B=${VELMORA_BUILD_DIR:?}
N=${N:-20000}
T=$(mktemp -d)
trap 'kill "$server" 2>/dev/null; rm -rf "$T"' EXIT
cat > "$T/gateway.mjs" <<'JS'
import { createServer } from 'node:http';
const data = Array.from({ length: 40 }, (_, i) => ({ id: `model-${i}`, object: 'model', ownedBy: 'velmora', nodes: 3,
  minPricePerTokenWei: '1000', medianPricePerTokenWei: '2000', maxTokensPerSecond: 88.5, medianTokensPerSecond: 61.0,
  p50FirstTokenMs: 300 }));
const body = JSON.stringify({ object: 'list', data });
const server = createServer((req, res) => { res.writeHead(200, { 'content-type': 'application/json' }); res.end(body); });
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
JS
node "$T/gateway.mjs" > "$T/port" &
server=$!
for _ in $(seq 100); do [ -s "$T/port" ] && break; sleep 0.05; done
url="http://127.0.0.1:$(head -1 "$T/port")"
for cmd in smoke_ready gateway_get_models; do
  node -e "for (let i = 0; i < $N; i++) console.log(JSON.stringify({ id: i, cmd: '$cmd' }))" > "$T/lines"
  start=$(date +%s.%N)
  "$B/tests/velmora-run-probe" --gateway "$url" < "$T/lines" > "$T/out"
  end=$(date +%s.%N)
  ok=$(grep -c '"ok"' "$T/out" || true)
  echo "$cmd: $N lines in $(echo "$end - $start" | bc) s, $(echo "$N / ($end - $start)" | bc) lines/s ($ok answered ok)"
done
