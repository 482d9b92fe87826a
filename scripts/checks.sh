# One line a check for the package tests; sourced. `failures` counts what failed.
#   expect "what is checked" command...
failures=0
ok() { echo "ok: $*"; }
bad() { echo "FAILED: $*"; failures=$((failures + 1)); }
expect() {  # description, command...
    local what=$1; shift
    if "$@" >/dev/null 2>&1; then ok "$what"; else bad "$what"; fi
}
