#!/usr/bin/env bash
# The stress run: the module simulator streaming at the full 9600-baud line rate, the
# controller polling it once a second, for SECONDS (default 600). Prints frames shown
# and lost, garbled frames and the lag behind the module's clock, tick by tick.
#   scripts/stress.sh [SECONDS]
set -eu
cd "$(dirname "$0")/.."
if [ ! -x build/native/tests/stress_run ]; then
    source scripts/packages.sh
    scripts/setup.sh cmake make g++ libgtest-dev
    cmake --preset native >/dev/null && cmake --build --preset native -j"$(nproc)" >/dev/null
fi
exec build/native/tests/stress_run "${1:-600}"
