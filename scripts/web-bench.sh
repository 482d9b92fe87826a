#!/usr/bin/env bash
# nimla-cli web at the full line rate: MODULES simulators (default 32) through one
# program for SECONDS (default 60), without pages and then with PAGES streams open
# (default 10): its CPU against the run without pages, and the delay from a frame's
# close to the page (tests/bench/web_bench.mjs). Run on an idle machine.
#   scripts/web-bench.sh [SECONDS] [MODULES] [PAGES]
set -eu
cd "$(dirname "$0")/.."
root=$PWD
source scripts/packages.sh
scripts/setup.sh "${NIMLA_NATIVE_PACKAGES[@]}"
cmake --preset native >/dev/null
cmake --build --preset native --target nimla-cli lusen-sim -j"$(nproc)" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
NIMLA_CLOCK_TICKS=$(getconf CLK_TCK) node --experimental-websocket --no-warnings \
    tests/bench/web_bench.mjs --cli "$root/build/native/cli/nimla-cli" \
    --sim "$root/build/native/lusen-sim" --work "$work" --seconds "${1:-60}" \
    --modules "${2:-32}" --pages "${3:-10}"
