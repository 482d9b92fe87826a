#!/usr/bin/env bash
# Every test, from a fresh Debian machine: installs what is missing, checks the
# formatting, then runs the native tests and the receive benchmark, the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, a bounded fuzz run, the
# Windows x86_64 tests under Wine (with a virtual display for the window tests), the
# plot's page and the web page in headless Chromium, the
# i686 release builds of both programs and their checks, the Windows packages (built,
# then the x64 MSI installed, upgraded and removed under Wine), a short stress run,
# and nimla-cli logging, bridging eight modules to MQTT and serving them to 16 Modbus
# clients, at the full line rate for a minute each, and 32 modules to 10 web pages.
# Ends with one line: "N passed, M failed".
set -u
cd "$(dirname "$0")/.."
root=$PWD
source scripts/packages.sh
source scripts/wine.sh
scripts/setup.sh "${NIMLA_PACKAGES[@]}" || { echo "0 passed, 1 failed"; exit 1; }
# npm fetches uPlot for the builds and playwright-core for the page test; it comes
# with Node on many machines, and from Debian's npm where it does not.
command -v npm >/dev/null || scripts/setup.sh npm || { echo "0 passed, 1 failed"; exit 1; }

# The parser's locale test needs a locale whose decimal point is a comma.
locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' || localedef -i de_DE -f UTF-8 de_DE.UTF-8 2>/dev/null

jobs=$(nproc)
passed=0
failed=0
failures=()

count_ctest() {  # name, log: adds ctest's own counts
    local summary
    summary=$(grep -E '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$2" | tail -1)
    if [ -z "$summary" ]; then
        failed=$((failed + 1)); failures+=("$1"); return
    fi
    local bad total
    bad=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$summary")
    total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$summary")
    passed=$((passed + total - bad)); failed=$((failed + bad))
    [ "$bad" -eq 0 ] || failures+=("$1")
}

check() {  # name, command...: one pass or one fail
    local name=$1; shift
    if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); failures+=("$name"); fi
}

build() {  # preset; on failure shows the end of the build's log
    echo "== build $1"
    mkdir -p build
    local log="build/$1-build.log"
    if cmake --preset "$1" >"$log" 2>&1 && cmake --build --preset "$1" -j"$jobs" >>"$log" 2>&1
    then
        return 0
    fi
    tail -40 "$log"
    return 1
}

run_ctest() {  # preset [runner...]
    local preset=$1; shift
    local log="build/$preset-ctest.log"
    echo "== test $preset"
    # Under Wine a test process now and then fails to start at all: it prints nothing
    # and fails. Such a test runs once more; one that fails twice fails.
    local again=()
    [ "$preset" = win64 ] && again=(--repeat until-pass:2)
    "$@" ctest --preset "$preset" -j"$jobs" --timeout 300 "${again[@]}" >"$log" 2>&1
    grep -E '\*\*\*|tests passed' "$log"
    grep -q ' 0 tests failed' "$log" || tail -150 "$log"
    count_ctest "$preset" "$log"
}

formatted() {
    git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
}
check "clang-format" formatted
check "include floors" bash scripts/check-floors.sh

if build native; then run_ctest native; else check "native build" false; fi
export NIMLA_SIM="$root/build/native/lusen-sim"
# The receive path against a bare line loop: a table to read; it fails only when the
# receive path allocates.
check "receive benchmark" build/native/tests/receive_bench 16

if build native-sanitize; then
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest native-sanitize
else
    check "sanitizer build" false
fi

fuzz() {  # fuzzer corpus: a bounded run over a copy of its corpus
    local work
    work=$(mktemp -d)
    cp "tests/fuzz/$2"/* "$work/"
    "build/fuzz/tests/fuzz/$1" -max_total_time="${NIMLA_FUZZ_SECONDS:-60}" \
        -timeout=10 -print_final_stats=1 "$work" >"build/$1.log" 2>&1
    local rc=$?
    grep -E 'stat::number_of_executed_units|ERROR' "build/$1.log"
    rm -rf "$work"
    return $rc
}
if build fuzz; then
    check "fuzz run of the receive path" fuzz receive_fuzzer corpus
    check "fuzz run of the log reader" fuzz log_fuzzer log_corpus
    check "fuzz run of the Modbus framing" fuzz modbus_frame_fuzzer modbus_corpus
    check "fuzz run of the web page's requests" fuzz web_request_fuzzer web_corpus
else
    check "fuzz build" false
fi

export NIMLA_WINEPREFIX="$root/build/wineprefix"
if build win64; then
    run_ctest win64 xvfb-run -a -s "-screen 0 1024x768x24"
    WINEPREFIX="$NIMLA_WINEPREFIX" "$NIMLA_WINESERVER" -k 2>/dev/null
    # The bridge as a Windows service: installed, started, stopped, started with the
    # Wine server, removed.
    check "Windows service" bash scripts/test-service.sh
    WINEPREFIX="$NIMLA_WINEPREFIX" "$NIMLA_WINESERVER" -k 2>/dev/null
else
    check "win64 build" false
fi

build win32 || check "win32 build" false

# nimla-cli plot's page in headless Chromium, and the Windows program's page the same.
check "plot page in Chromium" bash scripts/test-plot.sh
# nimla-cli web's page in headless Chromium: cards, switches, the stream, the login.
check "web page in Chromium" bash scripts/test-web.sh
check "web page in Chromium, nimla-cli.exe under Wine" bash scripts/test-web.sh --wine

# The ZIPs and MSIs of both architectures, the i686 programs in them through the
# release checks; the x64 MSI installed and removed under Wine.
check "Windows packages" bash scripts/test-packages.sh

# The fetch of Debian's source packages that the Windows builds take their libraries from.
check "Debian source packages" bash scripts/test-debian-source.sh

# The Debian package: contents, lintian, installed into a throwaway root, removed, purged.
check "Debian package" bash scripts/test-deb.sh

check "stress run" bash scripts/stress.sh "${NIMLA_STRESS_SECONDS:-60}"
check "nimla-cli at the full line rate" bash scripts/cli-bench.sh "${NIMLA_CLI_BENCH_SECONDS:-60}"
check "nimla-cli mqtt at the full line rate" \
    bash scripts/mqtt-bench.sh "${NIMLA_MQTT_BENCH_SECONDS:-60}" 8
check "nimla-cli modbus with 16 clients" \
    bash scripts/modbus-bench.sh "${NIMLA_MODBUS_BENCH_SECONDS:-60}" 8
check "nimla-cli web with 10 pages" bash scripts/web-bench.sh "${NIMLA_WEB_BENCH_SECONDS:-30}" 32 10

for f in "${failures[@]}"; do echo "failed: $f"; done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
