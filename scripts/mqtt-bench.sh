#!/usr/bin/env bash
# nimla-cli mqtt against a real broker: MODULES simulators (default 8, then 32) at the
# full 9600-baud line rate through one bridge for SECONDS (default 600) each. Prints
# frames sent, states received, frames missing, latency to a subscriber (median, 99th
# percentile, worst) and the bridge's CPU, a row for each count; fails only when a
# frame is missing or a state garbled.
#   scripts/mqtt-bench.sh [SECONDS] [MODULES...]
seconds=${1:-600}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] || set -- 8 32
exec "$(dirname "$0")/native-tool.sh" mqtt_bench "$seconds" "$@"
