#!/usr/bin/env bash
# nimla-cli's log against the simulator at the full 9600-baud line rate for SECONDS
# (default 600): prints frames sent, rows written, lost, median and worst latency and
# CPU; fails only when a frame was lost or a row garbled.
#   scripts/cli-bench.sh [SECONDS]
set -eu
cd "$(dirname "$0")/.."
if [ ! -x build/native/tests/cli_bench ]; then
    source scripts/packages.sh
    scripts/setup.sh cmake make g++ libgtest-dev
    cmake --preset native >/dev/null && cmake --build --preset native -j"$(nproc)" >/dev/null
fi
exec build/native/tests/cli_bench "${1:-600}"
