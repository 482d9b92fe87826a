#!/usr/bin/env bash
# Runs one Windows program under 64-bit Wine; ctest uses it as the cross-compiling
# emulator. The first call makes the prefix (COM41 to COM49 mapped to links that the
# module simulator makes) and starts one persistent wineserver, detached from the
# caller's pipes: otherwise ctest would wait on Wine's daemons after every test.
set -u
export WINEPREFIX="${NIMLA_WINEPREFIX:-$HOME/.cache/nimla/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export WINEARCH=win64
export NIMLA_TEST_PORTS="$WINEPREFIX/nimla-ports"
source "$(dirname "$0")/wine.sh"
wine=$NIMLA_WINE
server=$NIMLA_WINESERVER

mkdir -p "$(dirname "$WINEPREFIX")"
{
    flock 9
    if [ ! -f "$WINEPREFIX/.nimla-ready" ]; then
        rm -rf "$WINEPREFIX"
        "$wine" wineboot -i </dev/null >/dev/null 2>&1 9>&-
        mkdir -p "$NIMLA_TEST_PORTS"
        for n in 41 42 43 44 45 46 47 48 49; do
            wine_map_com "$n" "$NIMLA_TEST_PORTS/COM$n" no-restart 9>&-
        done
        wine_restart_server 9>&-
        touch "$WINEPREFIX/.nimla-ready"
    fi
    # Start a server unless one is running; it stays 10 minutes after its last client.
    # A new one gets Wine's services started here, on /dev/null, not on our caller's
    # pipes, which they would otherwise hold open for as long as the server lives.
    if "$server" -p600 </dev/null >/dev/null 2>&1 9>&-; then
        "$wine" cmd /c exit </dev/null >/dev/null 2>&1 9>&-
    fi
} 9>"$WINEPREFIX.lock"

# A test that shows a full disk limits the size of the files the program writes, in
# 512-byte blocks; such writes then fail (File too large) instead of ending it. The
# server, started above without the limit, keeps writing the registry.
if [ -n "${NIMLA_FILE_SIZE_LIMIT:-}" ]; then
    trap '' XFSZ
    ulimit -f "$NIMLA_FILE_SIZE_LIMIT"
fi
# ctest reads each test program's list when it starts, and one failed start there ends
# the whole run: now and then Wine fails to start a program at all (it prints nothing
# and exits 1). A list has no effects, so it is asked for again.
case " $* " in
    *" --gtest_list_tests "*)
        for _ in 1 2 3; do
            if list=$("$wine" "$@") && [ -n "$list" ]; then
                printf '%s\n' "$list"
                exit 0
            fi
        done
        exit 1
        ;;
esac
exec "$wine" "$@"
