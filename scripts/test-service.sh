#!/usr/bin/env bash
# nimla-cli's Windows service under 64-bit Wine, as an administrator meets it: usage
# errors register nothing; the service is installed with a command line that holds no
# password, started (RUNNING, its log growing, the bridge and the module online on a
# real Mosquitto broker), stopped (the module and the bridge offline before STOPPED),
# started again, started by itself when the Wine server (Windows, here) starts, and
# removed (gone from the service manager and the registry). Needs the native and
# win64 builds.
# What Wine cannot show is not tested: every Wine user is an administrator, so the
# refusal without administrator rights is not seen; Wine stores no failure actions
# and never restarts a failed service, so only the call that asks for it is seen
# (its confirmation line); Wine's event log keeps nothing to read back.
set -u
cd "$(dirname "$0")/.."
root=$PWD
source scripts/checks.sh
source scripts/wine.sh
export NIMLA_WINEPREFIX="${NIMLA_WINEPREFIX:-$root/build/wineprefix}"
export WINEPREFIX=$NIMLA_WINEPREFIX
wine=scripts/wine-run.sh
cli=build/win64/cli/nimla-cli.exe
name=nimla-test-$$
work=$(mktemp -d)
port=$((20000 + RANDOM % 20000))
"$wine" cmd /c exit >/dev/null 2>&1  # the prefix and its server

printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$port" >"$work/broker.conf"
mosquitto -c "$work/broker.conf" >"$work/broker.log" 2>&1 &
broker=$!
build/native/lusen-sim --link "$NIMLA_WINEPREFIX/nimla-ports/COM41" --period-ms 300 \
    --parent-pid $$ >"$work/sim.log" 2>&1 &
simulator=$!
sleep 0.5
mosquitto_sub -v -p "$port" -t 'nimla/#' >"$work/sub.log" 2>&1 &
subscriber=$!
cleanup() {
    "$wine" "$cli" service remove --name "$name" >/dev/null 2>&1
    kill "$subscriber" "$simulator" "$broker" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# nimla-cli always says something; a process that Wine failed to start says nothing,
# and is run once more.
run() {
    local rc=0
    for _ in 1 2; do
        "$wine" "$cli" "$@" >"$work/run.out" 2>&1
        rc=$?
        [ -s "$work/run.out" ] && break
    done
    tr -d '\r' <"$work/run.out"
    return $rc
}
state() { "$wine" sc query "$name" 2>/dev/null | tr -d '\r' | awk '/STATE/ {print $4}'; }
registered() { "$wine" reg query "HKLM\\System\\CurrentControlSet\\Services\\$name" >/dev/null 2>&1; }
wait_for() {  # seconds, command...: until the command succeeds
    local seconds=$1; shift
    for _ in $(seq $((seconds * 5))); do "$@" && return 0; sleep 0.2; done
    return 1
}
said() { grep -qx -- "$1" "$work/sub.log"; }
count() { grep -cx -- "$1" "$work/sub.log"; }
log="$NIMLA_WINEPREFIX/drive_c/ProgramData/Nimla/$name.log"

server=(--port 41 mqtt --broker "127.0.0.1:$port" --bridge-id svc --no-discovery)
for bad in "install --name $name" "install --name $name -- mqtt --broker 127.0.0.1:$port" \
    "install --name $name -- --port 41 mqtt --prefix a+b" "install --name $name -- --port 41 log x.csv" \
    "install --name $name -- --port 41 mqtt --user u --password-file Z:$work/nosuch.pw" \
    "install --name $name -- --port 41 mqtt --cafile Z:$work/nosuch.pem" \
    "stop --all --name $name" "install --all --name $name -- --port 41 mqtt"; do
    # shellcheck disable=SC2086
    out=$(run service $bad)
    rc=$?
    expect "usage error ($bad): exit 2" test "$rc" -eq 2
    expect "usage error ($bad): one line saying why" \
        bash -c '[ "$(wc -l <<<"$1")" -eq 1 ] && grep -q "^nimla-cli: " <<<"$1"' _ "$out"
    case $bad in *nosuch*)
        expect "usage error ($bad): the run's own words" grep -q "No such file or directory" <<<"$out" ;;
    esac
    expect "usage error ($bad): nothing registered" bash -c '! "$0" reg query "HKLM\System\CurrentControlSet\Services\$1" >/dev/null 2>&1' "$wine" "$name"
done

echo "the secret of the broker" >"$work/password"
out=$(run service install --name "$name" -- "${server[@]}" --user bench --password-file "Z:$work/password")
expect "install: exit 0" test $? -eq 0
expect "install asks for a restart after a failure" grep -q "started again 5 s after a failure" <<<"$out"
expect "the service is registered" registered
image=$("$wine" reg query "HKLM\\System\\CurrentControlSet\\Services\\$name" /v ImagePath 2>/dev/null | tr -d '\r')
expect "it runs nimla-cli with the command line given" grep -q -- "--service $name --port 41 mqtt --broker 127.0.0.1:$port" <<<"$image"
expect "the password is nowhere in its registry entry" \
    bash -c '! "$0" reg query "HKLM\System\CurrentControlSet\Services\$1" /s 2>/dev/null | grep -qi secret' "$wine" "$name"
start=$("$wine" reg query "HKLM\\System\\CurrentControlSet\\Services\\$name" /v Start 2>/dev/null | tr -d '\r')
expect "it starts with Windows (start type automatic)" grep -q '0x2' <<<"$start"
expect "installing it twice is refused" bash -c '! "$0" "$1" service install --name "$2" -- --port 41 mqtt >/dev/null 2>&1' "$wine" "$cli" "$name"

expect "start: exit 0" run service start --name "$name"
expect "sc query says RUNNING" test "$(state)" = RUNNING
expect "the broker sees the bridge online" wait_for 20 said "nimla/bridge/svc/status online"
expect "and the module's state" wait_for 20 grep -q '^nimla/sim00001/state {' "$work/sub.log"
expect "its log says it connected" wait_for 10 grep -q "connected to the broker at 127.0.0.1:$port" "$log"
size=$(wc -c <"$log")
expect "status prints RUNNING and the command line" \
    bash -c 'out=$("$0" "$1" service status --name "$2" | tr -d "\r"); grep -q "RUNNING" <<<"$out" && grep -q -- "--port 41 mqtt" <<<"$out"' "$wine" "$cli" "$name"

expect "status --all names it among the services of this nimla-cli" \
    bash -c '"$0" "$1" service status --all | tr -d "\r" | grep -qx "$2: RUNNING"' "$wine" "$cli" "$name"

expect "stop: exit 0" run service stop --name "$name"
# The stop waited for STOPPED, which comes after the broker acknowledged the goodbye.
expect "then sc query says STOPPED" test "$(state)" = STOPPED
expect "the module went offline first" wait_for 5 said "nimla/sim00001/availability offline"
expect "and the bridge" wait_for 5 said "nimla/bridge/svc/status offline"
expect "its log grew" test "$(wc -c <"$log")" -gt "$size"
expect "its log says it was asked to stop" grep -q "asked to stop" "$log"

expect "started again" run service start --name "$name"
expect "online again" wait_for 20 test "$(count "nimla/bridge/svc/status online")" -ge 2

# Windows starts: here a new Wine server, whose first program starts the service
# manager and with it every automatic service. The old server takes the service with
# it without a stop: the broker publishes the bridge's last will.
wine_restart_server
expect "the last will when the server went" wait_for 20 test "$(count "nimla/bridge/svc/status offline")" -ge 2
"$wine" cmd /c exit >/dev/null 2>&1
expect "the service starts with the new server" wait_for 30 test "$(state)" = RUNNING
expect "and the bridge is online again" wait_for 30 test "$(count "nimla/bridge/svc/status online")" -ge 3

out=$(run service remove --name "$name")
expect "remove: exit 0" test $? -eq 0
expect "remove stopped it first" wait_for 5 test "$(count "nimla/bridge/svc/status offline")" -ge 3
expect "it is gone from the service manager" bash -c '! "$0" sc query "$1" >/dev/null 2>&1' "$wine" "$name"
expect "and from the registry" bash -c '! "$0" reg query "HKLM\System\CurrentControlSet\Services\$1" >/dev/null 2>&1' "$wine" "$name"
expect "status of a service that is not there: exit 1" bash -c '"$0" "$1" service status --name "$2" >/dev/null 2>&1; [ $? -eq 1 ]' "$wine" "$cli" "$name"

# The web page as a service: its users file checked at install as a run reads it, then
# the page served by the service manager's process.
web=$((port + 1))
out=$(run service install --name "$name" -- --port 41 web --listen "127.0.0.1:$web" --users "Z:$work/nosuch.users")
expect "web with a users file that is not there: exit 2" test $? -eq 2
expect "and nothing registered" bash -c '! "$0" reg query "HKLM\System\CurrentControlSet\Services\$1" >/dev/null 2>&1' "$wine" "$name"
expect "install the page: exit 0" run service install --name "$name" -- --port 41 web --listen "127.0.0.1:$web"
display=$("$wine" reg query "HKLM\\System\\CurrentControlSet\\Services\\$name" /v DisplayName 2>/dev/null | tr -d '\r')
expect "it is called a web page" grep -q "Nimla web page" <<<"$display"
expect "start the page: exit 0" run service start --name "$name"
expect "the service serves the page, the module online on it" \
    wait_for 30 bash -c 'curl -s "http://127.0.0.1:$0/api/modules" | grep -q "\"availability\":\"online\""' "$web"
expect "remove the page: exit 0" run service remove --name "$name"
expect "and the page is gone" wait_for 10 bash -c '! curl -s -o /dev/null "http://127.0.0.1:$0/"' "$web"

echo "$failures failed"
[ "$failures" -eq 0 ]
