#!/usr/bin/env bash
# nimla-cli plot's page as a viewer meets it: logs of the module simulator (one with
# a gap, as after a stopped log taken up with --append; one named to inject markup)
# made into pages by the native program and opened in Debian's headless Chromium
# (tests/page/page_test.mjs); and the Windows program under Wine, which must write the
# same page for the same log. Needs the native and win64 builds.
set -u
cd "$(dirname "$0")/.."
root=$PWD
source scripts/checks.sh
source scripts/page-test.sh
cli=build/native/cli/nimla-cli
work=$(mktemp -d)
link=$work/COM
build/native/lusen-sim --link "$link" --period-ms 50 >"$work/simulator.log" 2>&1 &
simulator=$!
trap 'kill $simulator 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -L "$link" ] && break; sleep 0.05; done

# 40 rows, a pause of 4 s (a gap: more than 3 s and than 5 steps of 50 ms), 40 more.
"$cli" --port "$link" log "$work/run.csv" --frames 40 2>/dev/null
sleep 4
"$cli" --port "$link" log "$work/run.csv" --append --frames 40 2>/dev/null
expect "the log holds 80 rows" test "$(wc -l <"$work/run.csv")" -eq 81
expect "nimla-cli plot writes the page" "$cli" plot "$work/run.csv"
if page_test "$work/run.html" --points 81 --title run.csv >"$work/page.json"; then
    ok "the page draws 80 rows and one gap in Chromium, with no error and no request"
else
    bad "the page in Chromium"
fi

# The four panels on one full-HD screen without scrolling; on a small laptop screen
# the page scrolls, and nothing overlaps.
if page_test "$work/run.html" --points 81 --width 1920 --height 1080 --fits >/dev/null; then
    ok "the four panels fit a 1920 x 1080 window"
else
    bad "the page at 1920 x 1080"
fi
if page_test "$work/run.html" --points 81 --width 1366 --height 768 >/dev/null; then
    ok "at 1366 x 768 the page scrolls and nothing overlaps"
else
    bad "the page at 1366 x 768"
fi

name='x<img src=y onerror=alert(1)>.csv'
cp "$work/run.csv" "$work/$name"
expect "a log named with markup makes a page" "$cli" plot "$work/$name"
if page_test "$work/${name%.csv}.html" --points 81 --title "$name" >/dev/null; then
    ok "that page shows the name as text and runs nothing of it"
else
    bad "a log named with markup"
fi

cp "$work/run.csv" "$work/windows.csv"
"$cli" plot "$work/windows.csv" -o "$work/native.html" >/dev/null
NIMLA_WINEPREFIX="${NIMLA_WINEPREFIX:-$root/build/wineprefix}" scripts/wine-run.sh \
    build/win64/cli/nimla-cli.exe plot "Z:$work/windows.csv" -o "Z:$work/windows.html" \
    >/dev/null 2>&1
expect "nimla-cli.exe plot under Wine writes the same page" cmp "$work/native.html" "$work/windows.html"

echo "$failures failed"
[ "$failures" -eq 0 ]
