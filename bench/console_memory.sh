#!/usr/bin/env bash
# Idle memory of the whole process tree with the full console, as a user first
# meets it: fresh HOME and XDG folders, a desktop session of its own (bus,
# unlocked keyring, notifications; tests/support/private-session), and no
# gateway past this machine (https goes to a loopback port that refuses), so
# every pillar shows its empty or failed state. Measured by memory.sh after
# each wait in WAITS (seconds; default "5 30": 5 s is where the skeleton's
# figure was taken, 30 s is after the first poll periods). The bare WebKitGTK
# program (bench/bare-webkit, a one-line page) is measured after each wait as
# the floor, and BASELINE_BIN (another build of the program) beside it when
# set; each block ends with the differences to the floor, the web process's
# own share beside the whole tree's.
#   VELMORA_BUILD_DIR=build xvfb-run -a bench/console_memory.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${VELMORA_BUILD_DIR:?}"
dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-memory.XXXXXX")
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/home" "$dir/data" "$dir/config" "$dir/cache"
measure() {
  env HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" \
    NO_AT_BRIDGE=1 https_proxy=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9 \
    no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost WAIT="$1" PROGRAM="$2" \
    "$here/../tests/support/private-session" "$here/memory.sh"
}
# The tree's PSS and the web process's PSS (MB) from memory.sh's report.
pss_of() { awk '/whole tree/ {gsub(/,/, ""); for (i = 1; i <= NF; i++) if ($i == "PSS") t = $(i + 1)}
                /WebKitWebProces/ {for (i = 1; i <= NF; i++) if ($i == "PSS") w = $(i + 1)}
                END {print t, w}' <<<"$1"; }
for wait in ${WAITS:-5 30}; do
  console=$(measure "$wait" "$VELMORA_BUILD_DIR/velmora-desktop"); echo "velmora-desktop:"; echo "$console"
  if [ -n "${BASELINE_BIN:-}" ]; then
    base=$(measure "$wait" "$BASELINE_BIN"); echo "baseline ($BASELINE_BIN):"; echo "$base"
  fi
  bare=$(measure "$wait" "$VELMORA_BUILD_DIR/bench/bare-webkit"); echo "floor, bare WebKitGTK:"; echo "$bare"
  read -r ct cw <<<"$(pss_of "$console")"
  read -r bt bw <<<"$(pss_of "$bare")"
  awk -v w="$wait" -v ct="$ct" -v cw="$cw" -v bt="$bt" -v bw="$bw" 'BEGIN {
    printf "after %ss: tree PSS %.1f MB against %.1f MB (%+.1f MB); web process %.1f MB against %.1f MB (%+.1f MB)\n",
      w, ct, bt, ct - bt, cw, bw, cw - bw }'
done
