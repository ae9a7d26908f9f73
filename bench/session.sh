#!/usr/bin/env bash
# Runs a benchmark script inside a private headless desktop session, like the tests.
# Usage: bench/session.sh bench/startup.sh [args]
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
export HOME="$T/home" XDG_CONFIG_HOME="$T/config" XDG_DATA_HOME="$T/data" XDG_CACHE_HOME="$T/cache" \
       XDG_RUNTIME_DIR="$T/run" BENCH_TMP="$T" VELMORA_BUILD_DIR="${VELMORA_BUILD_DIR:-$ROOT/build}"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp -noreset" dbus-run-session -- "$@" 2> >(grep -v -e dbus-daemon -e SpiRegistry >&2)
