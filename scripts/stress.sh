#!/usr/bin/env bash
# The stress run: the module simulator streaming at the full 9600-baud line rate, the
# controller polling it once a second, for SECONDS (default 600). Prints frames shown
# and lost, garbled frames and the lag behind the module's clock, tick by tick.
#   scripts/stress.sh [SECONDS]
exec "$(dirname "$0")/native-tool.sh" stress_run "${1:-600}"
