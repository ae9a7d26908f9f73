#!/usr/bin/env bash
# Start to first paint: process start until the marker file is written (the
# console calls smoke_ready when it first mounts), median of N runs, against a
# bare WebKitGTK program that loads a one-line page from a custom scheme.
# BASELINE_BIN names another build of the program (an earlier console, say)
# measured in the same sitting; the programs take turns run by run, so a
# machine that slows down mid-way weighs on each alike.
set -euo pipefail
B=${VELMORA_BUILD_DIR:?}
RUNS=${RUNS:-10}
T=${BENCH_TMP:?}

once() {  # once <marker variable> <program>: prints the ms from start to marker
  local var=$1 bin=$2 marker="$T/marker" start pid
  rm -f "$marker"
  start=$(date +%s%3N)
  env "$var=$marker" "$bin" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 600); do [ -s "$marker" ] && break; sleep 0.01; done
  echo $(( $(cat "$marker") - start ))
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  sleep 0.3
}

median() {
  printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%d", m}'
}

app=() base=() bare=()
for _ in $(seq "$RUNS"); do
  app+=($(once VELMORA_SMOKE_MARKER "$B/velmora-desktop"))
  [ -n "${BASELINE_BIN:-}" ] && base+=($(once VELMORA_SMOKE_MARKER "$BASELINE_BIN"))
  bare+=($(once BARE_MARKER "$B/bench/bare-webkit"))
done
echo "velmora-desktop runs: ${app[*]}" >&2
[ -n "${BASELINE_BIN:-}" ] && echo "baseline runs: ${base[*]}" >&2
echo "bare WebKitGTK runs: ${bare[*]}" >&2

a=$(median "${app[@]}") w=$(median "${bare[@]}")
line="start to marker, median of $RUNS: velmora-desktop ${a} ms"
if [ -n "${BASELINE_BIN:-}" ]; then
  s=$(median "${base[@]}")
  line+=", baseline ${s} ms"
fi
line+=", bare WebKitGTK ${w} ms, ratio $(awk "BEGIN{printf \"%.2f\", $a/$w}")"
echo "$line"
