#!/usr/bin/env bash
# Runs one of the native build's test tools, building it first so that it runs on the
# sources as they stand (installing the compilers it needs).
#   scripts/native-tool.sh NAME [ARGUMENTS...]     NAME: stress_run, cli_bench, ...
set -eu
cd "$(dirname "$0")/.."
name=$1
shift
source scripts/packages.sh
scripts/setup.sh "${NIMLA_NATIVE_PACKAGES[@]}"
cmake --preset native >/dev/null && cmake --build --preset native --target "$name" -j"$(nproc)" >/dev/null
exec "build/native/tests/$name" "$@"
