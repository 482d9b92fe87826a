#!/usr/bin/env bash
# The window's memory and start time under 64-bit Wine on Xvfb, beside a dialog of the
# same template that does nothing (tools/bare_dialog.cpp): what the program adds to a
# bare window. Each is started RUNS times (5 unless given); prints a table of medians:
# the time from the start to the window shown, and the resident memory of its
# process two seconds later, idle and not connected. Needs the win64 build.
#   bash scripts/window-bench.sh [RUNS]
set -eu
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-5}
cmake --build --preset win64 --target nimla bare_dialog window_click >/dev/null
export NIMLA_WINEPREFIX="${NIMLA_WINEPREFIX:-$root/build/wineprefix}"
wine=scripts/wine-run.sh
"$wine" cmd /c exit >/dev/null 2>&1  # the prefix and its server, once

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
export DISPLAY=$display
sleep 1

now_ms() { date +%s%3N; }
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# One start: "START_MS RSS_KB".
measure() {  # program.exe
    "$wine" build/win64/window_click.exe Nimla place >/dev/null &
    local watcher=$!
    sleep 1
    local started
    started=$(now_ms)
    "$wine" "$1" >/dev/null 2>&1 &
    local program=$!
    wait "$watcher"
    local shown
    shown=$(now_ms)
    sleep 2
    # The Wine loader runs the program in its own process: $! is the program.
    local rss
    rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$program/status")
    "$wine" build/win64/window_click.exe Nimla close >/dev/null
    wait "$program" || true
    echo "$((shown - started)) $rss"
}

declare -A start memory
for program in bare_dialog ui/nimla; do
    results=$(for _ in $(seq "$runs"); do measure "build/win64/$program.exe"; done)
    start[$program]=$(cut -d' ' -f1 <<<"$results" | median)
    memory[$program]=$(cut -d' ' -f2 <<<"$results" | median)
done
printf '| window (median of %s starts) | start to shown | resident memory |\n' "$runs"
printf '|---|---|---|\n'
for program in bare_dialog ui/nimla; do
    printf '| %s | %s ms | %s MB |\n' "$(basename "$program").exe" "${start[$program]}" \
        "$(awk -v k="${memory[$program]}" 'BEGIN {printf "%.1f", k / 1024}')"
done
awk -v a="${memory[ui/nimla]}" -v b="${memory[bare_dialog]}" \
    'BEGIN {printf "nimla.exe uses %.2f times the memory of the bare dialog\n", a / b}'
