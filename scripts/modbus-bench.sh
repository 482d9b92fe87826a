#!/usr/bin/env bash
# nimla-cli modbus on loopback with MODULES simulators (default 8) at the full 9600-baud
# line rate: the latency of one client reading the 40 input registers 10,000 times,
# then 16 clients polling every 100 ms for SECONDS (default 600): requests, failures,
# the gateway's CPU and memory; then one RTU client at 19200 baud on a pseudo-terminal
# pair (socat). Fails only when a request fails.
#   scripts/modbus-bench.sh [SECONDS] [MODULES]
cd "$(dirname "$0")/.."
source scripts/packages.sh
scripts/setup.sh socat
exec scripts/native-tool.sh modbus_bench "${1:-600}" "${2:-8}"
