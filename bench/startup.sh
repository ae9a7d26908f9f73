#!/usr/bin/env bash
# Start to first paint: process start until the marker file is written (the
# console calls smoke_ready when it first mounts), median of N runs, against a
# bare WebKitGTK program that loads a one-line page from a custom scheme.
set -euo pipefail
B=${VELMORA_BUILD_DIR:?}
RUNS=${RUNS:-10}
T=${BENCH_TMP:?}

measure() {  # measure <marker variable> <program>
  local var=$1 bin=$2 times=() i start marker pid
  for i in $(seq "$RUNS"); do
    marker="$T/marker-$i"
    rm -f "$marker"
    start=$(date +%s%3N)
    env "$var=$marker" "$bin" >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 600); do [ -s "$marker" ] && break; sleep 0.01; done
    times+=($(( $(cat "$marker") - start )))
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
    sleep 0.3
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%d", m}'
  echo " (runs: $(printf '%s ' "${times[@]}"))" >&2
}

app=$(measure VELMORA_SMOKE_MARKER "$B/velmora-desktop")
bare=$(measure BARE_MARKER "$B/bench/bare-webkit")
echo "start to marker, median of $RUNS: velmora-desktop ${app} ms, bare WebKitGTK ${bare} ms, ratio $(awk "BEGIN{printf \"%.2f\", $app/$bare}")"
