#!/usr/bin/env bash
# nimla-cli's log against the simulator at the full 9600-baud line rate for SECONDS
# (default 600): prints frames sent, rows written, lost, median and worst latency and
# CPU; fails only when a frame was lost or a row garbled.
#   scripts/cli-bench.sh [SECONDS]
exec "$(dirname "$0")/native-tool.sh" cli_bench "${1:-600}"
