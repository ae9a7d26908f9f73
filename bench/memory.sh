#!/usr/bin/env bash
# Idle memory of the whole process tree (UI process and WebKit processes),
# RSS and PSS, some seconds after start. PROGRAM names another program to
# measure (bench/bare-webkit, say); by default the build's velmora-desktop.
set -euo pipefail
B=${VELMORA_BUILD_DIR:?}
WAIT=${WAIT:-5}
"${PROGRAM:-$B/velmora-desktop}" >/dev/null 2>&1 &
pid=$!
sleep "$WAIT"
tree() { echo "$1"; for c in $(pgrep -P "$1"); do tree "$c"; done; }
total_rss=0; total_pss=0
for p in $(tree "$pid"); do
  [ -r "/proc/$p/smaps_rollup" ] || continue
  name=$(cat "/proc/$p/comm")
  rss=$(awk '/^Rss:/ {print $2}' "/proc/$p/smaps_rollup")
  pss=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup")
  awk -v n="$name" -v r="$rss" -v p="$pss" 'BEGIN { printf "  %-22s RSS %7.1f MB  PSS %7.1f MB\n", n, r/1024, p/1024 }'
  total_rss=$((total_rss + rss)); total_pss=$((total_pss + pss))
done
awk -v w="$WAIT" -v r="$total_rss" -v p="$total_pss" \
  'BEGIN { printf "idle memory after %ss, whole tree: RSS %.1f MB, PSS %.1f MB\n", w, r/1024, p/1024 }'
kill "$pid"; wait "$pid" 2>/dev/null || true
