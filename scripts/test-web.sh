#!/usr/bin/env bash
# nimla-cli web as its users meet it: two module simulators, the program serving them,
# pages in Debian's headless Chromium that look, switch, log in and out
# (tests/page/web_test.mjs). Needs the native build; with --wine, nimla-cli.exe of the
# win64 build under Wine serves the page instead.
#   scripts/test-web.sh [--wine] [SCREENSHOT.png]
set -u
cd "$(dirname "$0")/.."
root=$PWD
source scripts/page-test.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
options=(--sim "$root/build/native/lusen-sim" --work "$work")
if [ "${1:-}" = --wine ]; then
    shift
    export NIMLA_WINEPREFIX="${NIMLA_WINEPREFIX:-$root/build/wineprefix}"
    scripts/wine-run.sh cmd /c exit >/dev/null 2>&1  # the prefix, its COM links and server
    options+=(--cli "$root/build/win64/cli/nimla-cli.exe" --wine "$root/scripts/wine-run.sh"
              --ports-dir "$NIMLA_WINEPREFIX/nimla-ports" --com-base 46)
else
    options+=(--cli "$root/build/native/cli/nimla-cli")
fi
[ $# -gt 0 ] && options+=(--screenshot "$(realpath -m "$1")")
page_script=web_test.mjs page_test "${options[@]}"
