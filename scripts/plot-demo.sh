#!/usr/bin/env bash
# Makes the README's picture of the plot from a real ten-minute log of the module
# simulator: relay 1 switched on and the PWM set to 60 % at 3 minutes (the log stopped
# for it and taken up again with --append), and the adapter pulled for 20 s at 5
# minutes (the simulator gone and back; log --reconnect waits for it). Writes
# docs/plot.png and leaves the log and its page in build/plot-demo.
set -eu
cd "$(dirname "$0")/.."
root=$PWD
source scripts/packages.sh
scripts/setup.sh "${NIMLA_NATIVE_PACKAGES[@]}" chromium
command -v npm >/dev/null || scripts/setup.sh npm
source scripts/page-test.sh
cmake --preset native >/dev/null && cmake --build --preset native -j"$(nproc)" --target nimla-cli lusen-sim >/dev/null
cli=build/native/cli/nimla-cli
sim=build/native/lusen-sim
work=build/plot-demo
rm -rf "$work" && mkdir -p "$work"
link=$PWD/$work/COM7
log=$work/nimla-COM7-demo.csv
"$sim" --link "$link" >"$work/simulator.log" 2>&1 &
simulator=$!
trap 'kill $simulator 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -L "$link" ] && break; sleep 0.05; done

echo "== 0:00 logging"
"$cli" --port "$link" log "$log" --seconds 180
echo "== 3:00 relay 1 on, PWM 60 %"
"$cli" --port "$link" relay 1 on
"$cli" --port "$link" pwm 60
"$cli" --port "$link" log "$log" --append --reconnect --seconds 420 &
logger=$!
sleep 120
echo "== 5:00 the adapter is pulled"
kill "$simulator"
wait "$simulator" 2>/dev/null || true
sleep 20
echo "== 5:20 and put back"
"$sim" --link "$link" >>"$work/simulator.log" 2>&1 &
simulator=$!
wait "$logger"
"$cli" plot "$log"
page_test "$work/nimla-COM7-demo.html" --width 1100 --screenshot docs/plot.png
echo "== docs/plot.png"
