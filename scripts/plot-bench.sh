#!/usr/bin/env bash
# How fast nimla-cli plot makes the page of a day-long log, and how fast Chromium
# draws it: prints a table (the median of RUNS runs, default 5). Figures only; it
# fails only when a step fails.
#   scripts/plot-bench.sh [ROWS] [RUNS]
set -eu
cd "$(dirname "$0")/.."
root=$PWD
rows=${1:-86400}
runs=${2:-5}
source scripts/packages.sh
scripts/setup.sh "${NIMLA_NATIVE_PACKAGES[@]}" chromium
source scripts/page-test.sh
cmake --preset native >/dev/null
cmake --build --preset native --target nimla-cli plot_log -j"$(nproc)" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/native/tests/plot_log "$work/day.csv" "$rows"

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
plot_ms=()
draw_ms=()
for _ in $(seq "$runs"); do
    begin=$(date +%s%N)
    build/native/cli/nimla-cli plot "$work/day.csv" -o "$work/day.html" --force >/dev/null
    plot_ms+=($((($(date +%s%N) - begin) / 1000000)))
    read_back=$(page_test "$work/day.html")
    draw_ms+=("$(sed -E 's/.*"drawnMs":([0-9.]+).*/\1/' <<<"$read_back" | cut -d. -f1)")
done
points=$(sed -E 's/.*"points":([0-9]+).*/\1/' <<<"$read_back")
printf '| %-46s | %12s |\n' "a log of $rows rows ($(du -k "$work/day.csv" | cut -f1) KiB)" "median of $runs"
printf '|%s|%s|\n' "$(printf -- '-%.0s' $(seq 48))" "$(printf -- '-%.0s' $(seq 14))"
printf '| %-46s | %9s ms |\n' "nimla-cli plot: read, page, write" "$(printf '%s\n' "${plot_ms[@]}" | median)"
printf '| %-46s | %9s ms |\n' "Chromium: page load to the charts drawn" "$(printf '%s\n' "${draw_ms[@]}" | median)"
printf '| %-46s | %9s KiB |\n' "the page" "$(du -k "$work/day.html" | cut -f1)"
printf '| %-46s | %12s |\n' "points a chart" "$points"
