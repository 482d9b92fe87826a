#!/usr/bin/env bash
# nimla-cli web as its users meet it: two module simulators, the program serving them,
# pages in Debian's headless Chromium that look, switch, log in and out
# (tests/page/web_test.mjs). Needs the native build.
#   scripts/test-web.sh [SCREENSHOT.png]
set -u
cd "$(dirname "$0")/.."
root=$PWD
source scripts/page-test.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
options=(--cli "$root/build/native/cli/nimla-cli" --sim "$root/build/native/lusen-sim" --work "$work")
[ $# -gt 0 ] && options+=(--screenshot "$(realpath -m "$1")")
page_script=web_test.mjs page_test "${options[@]}"
