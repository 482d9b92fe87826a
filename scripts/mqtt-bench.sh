#!/usr/bin/env bash
# nimla-cli mqtt against a real broker: MODULES simulators (default 8) at the full
# 9600-baud line rate through one bridge for SECONDS (default 600). Prints frames sent,
# states received, frames missing, median and worst latency to a subscriber and the
# bridge's CPU; fails only when a frame is missing or a state garbled.
#   scripts/mqtt-bench.sh [SECONDS] [MODULES]
exec "$(dirname "$0")/native-tool.sh" mqtt_bench "${1:-600}" "${2:-8}"
