#!/usr/bin/env bash
# Runs one of the native build's test tools, building the native preset first when it
# is not there yet (installing the compilers it needs).
#   scripts/native-tool.sh NAME [ARGUMENTS...]     NAME: stress_run, cli_bench, ...
set -eu
cd "$(dirname "$0")/.."
tool=build/native/tests/$1
shift
if [ ! -x "$tool" ]; then
    scripts/setup.sh cmake make g++ libgtest-dev
    cmake --preset native >/dev/null && cmake --build --preset native -j"$(nproc)" >/dev/null
fi
exec "$tool" "$@"
