#!/usr/bin/env bash
# What the module host costs beside a bare loop that only reads the same streams, in the
# same run (these machines are too noisy for absolute figures). MODULES simulators at
# the full 9600-baud line rate (default 1, 8 and 32), each program for SECONDS (default
# 60) on fresh simulators: the bare epoll loop (tools/bare_read_loop.c), a bare poll
# loop, the bare epoll loop with a send of a state's size to a TCP socket at each
# frame (what a bridge cannot do without), nimla-cli mqtt to a Mosquitto broker on a loopback port, nimla-cli modbus with
# no client; with --wine also nimla-cli.exe mqtt and modbus under 64-bit Wine (its CPU
# with the wineserver's). Then the native programs again under strace: system calls a
# frame, and the failing ones among them.
#   scripts/host-bench.sh [--wine] [SECONDS] [MODULES...]
#   NIMLA_BENCH_PROGRAMS="epoll wine-mqtt wine-modbus" scripts/host-bench.sh --wine 60 8
set -eu
cd "$(dirname "$0")/.."
wine=no
if [ "${1:-}" = --wine ]; then
    wine=yes
    shift
fi
seconds=${1:-60}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] || set -- 1 8 32
source scripts/packages.sh
scripts/setup.sh "${NIMLA_NATIVE_PACKAGES[@]}" strace mosquitto
cmake --preset native >/dev/null
cmake --build --preset native --target nimla-cli lusen-sim bare_read_loop -j"$(nproc)" >/dev/null
sim=build/native/lusen-sim
cli=build/native/cli/nimla-cli
bare=build/native/tests/bare_read_loop
if [ $wine = yes ]; then
    cmake --preset win64 >/dev/null
    cmake --build --preset win64 --target nimla-cli -j"$(nproc)" >/dev/null
    exe=build/win64/cli/nimla-cli.exe
    # A prefix of its own: the tests' prefix keeps its ports as they expect them.
    export NIMLA_WINEPREFIX="${NIMLA_BENCH_WINEPREFIX:-$HOME/.cache/nimla/bench-wineprefix}"
    export WINEPREFIX=$NIMLA_WINEPREFIX
    scripts/wine-run.sh cmd /c exit
    source scripts/wine.sh
fi

work=$(mktemp -d)
broker_port=18997
printf 'listener %s 127.0.0.1\nallow_anonymous true\n' $broker_port >"$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" >/dev/null 2>&1 &
broker=$!
trap 'kill $broker $sink 2>/dev/null; pkill -f "lusen-sim --link $work" 2>/dev/null; rm -rf "$work"' EXIT
# Where the bare loop with a send per frame sends: read and dropped.
sink_port=18996
python3 -c "
import socket, threading
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', $sink_port)); s.listen(8)
def drain(c):
    while c.recv(65536): pass
while True:
    c, _ = s.accept(); threading.Thread(target=drain, args=(c,), daemon=True).start()
" &
sink=$!
sleep 0.5

# Under Wine COM 51 and on reach the links the simulators make.
if [ $wine = yes ]; then
    max=0
    for count in "$@"; do [ "$count" -gt $max ] && max=$count; done
    for ((i = 0; i < max; i++)); do
        wine_map_com $((51 + i)) "$work/COM$i" no-restart
    done
    wine_restart_server
    scripts/wine-run.sh cmd /c exit
fi

start_sims() {  # count
    rm -f "$work"/stats*
    for ((i = 0; i < $1; i++)); do
        "$sim" --link "$work/COM$i" --full-rate --serial "B$i" --button-period 0 \
            --stats "$work/stats$i" --pid-file "$work/sim$i.pid" >/dev/null 2>&1 &
    done
    for ((i = 0; i < $1; i++)); do
        for _ in $(seq 500); do [ -s "$work/sim$i.pid" ] && break; sleep 0.01; done
    done
}

stop_sims() {  # count; prints the frames they sent
    for ((i = 0; i < $1; i++)); do kill "$(cat "$work/sim$i.pid")"; done
    for ((i = 0; i < $1; i++)); do
        for _ in $(seq 500); do [ -e "$work/sim$i.pid" ] || break; sleep 0.01; done
    done
    cat "$work"/stats* | awk '/^frames/ { n += $2 } END { print n + 0 }'
}

ports() {  # count, prefix: the program's --port options
    for ((i = 0; i < $1; i++)); do
        if [ "$2" = com ]; then printf -- '--port %d ' $((51 + i)); else printf -- '--port %s ' "$work/COM$i"; fi
    done
}

devices() {  # count
    for ((i = 0; i < $1; i++)); do printf '%s ' "$work/COM$i"; done
}

command_for() {  # name, count
    case $1 in
        epoll | poll) echo "$bare $1 $seconds $(devices "$2")" ;;
        epoll-send) echo "$bare epoll --send $sink_port $seconds $(devices "$2")" ;;
        mqtt) echo "$cli $(ports "$2" path) mqtt --broker 127.0.0.1:$broker_port --no-discovery --seconds $seconds" ;;
        modbus) echo "$cli $(ports "$2" path) modbus --listen 127.0.0.1:18998 --seconds $seconds" ;;
        wine-mqtt) echo "scripts/wine-run.sh $exe $(ports "$2" com) mqtt --broker 127.0.0.1:$broker_port --no-discovery --seconds $seconds" ;;
        wine-modbus) echo "scripts/wine-run.sh $exe $(ports "$2" com) modbus --listen 127.0.0.1:18998 --seconds $seconds" ;;
    esac
}

server_ticks() {  # the CPU of the bench prefix's wineserver, in clock ticks
    local pid
    for pid in $(pgrep -f wineserver64); do
        if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then
            awk '{ print $14 + $15 }' "/proc/$pid/stat"
            return
        fi
    done
    echo 0
}

# The CPU of a run, in seconds, with the frames sent meanwhile: "cpu frames".
measure() {  # name, count
    local command ticks_before ticks_after cpu frames
    command=$(command_for "$1" "$2")
    start_sims "$2"
    ticks_before=$(server_ticks)
    # bash's own time: the CPU of the program and of what it waited for, to the ms.
    { TIMEFORMAT='%3U %3S'; time $command >/dev/null 2>"$work/stderr" || true; } 2>"$work/time"
    ticks_after=$(server_ticks)
    frames=$(stop_sims "$2")
    cpu=$(awk '{ print $1 + $2 }' "$work/time" | tail -1)
    case $1 in
        wine-*) cpu=$(awk -v c="$cpu" -v t=$((ticks_after - ticks_before)) -v hz="$(getconf CLK_TCK)" \
            'BEGIN { print c + t / hz }') ;;
    esac
    echo "$cpu $frames"
}

# System calls a frame, and failing ones a frame, from strace's summary: "calls errors".
syscalls() {  # name, count
    local command frames
    command=$(command_for "$1" "$2")
    start_sims "$2"
    strace -f -c -o "$work/strace" $command >/dev/null 2>&1 || true
    frames=$(stop_sims "$2")
    awk -v f="$frames" '$NF == "total" { calls = $4; errors = NF == 6 ? $5 : 0 }
        END { if (f > 0) printf "%.2f %.2f", calls / f, errors / f; else printf "- -" }' \
        "$work/strace"
}

# NIMLA_BENCH_PROGRAMS picks some ("epoll wine-mqtt"); the first is the reference.
programs=(epoll poll epoll-send mqtt modbus)
[ $wine = yes ] && programs+=(wine-mqtt wine-modbus)
[ -n "${NIMLA_BENCH_PROGRAMS:-}" ] && read -r -a programs <<<"$NIMLA_BENCH_PROGRAMS"
echo "Each program $seconds s on fresh simulators at the full line rate; CPU as a share of one core."
echo
echo "| modules | program | frames | CPU | to the bare epoll loop | system calls a frame | failing a frame |"
echo "|---|---|---|---|---|---|---|"
for count in "$@"; do
    reference=
    for name in "${programs[@]}"; do
        read -r cpu frames <<<"$(measure "$name" "$count")"
        [ -z "$reference" ] && reference=$cpu
        calls="- -"
        case $name in wine-*) ;; *) calls=$(syscalls "$name" "$count") ;; esac
        read -r per failing <<<"$calls"
        awk -v n="$count" -v p="$name" -v f="$frames" -v c="$cpu" -v r="$reference" -v s="$seconds" \
            -v k="$per" -v e="$failing" 'BEGIN {
                printf "| %d | %s | %d | %.2f %% | %.2f | %s | %s |\n", n, p, f, 100 * c / s,
                    (r > 0 ? c / r : 0), k, e }'
    done
done
