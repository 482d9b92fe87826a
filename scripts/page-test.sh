# What the scripts that open plot pages in Chromium share; sourced, not run.
# page_test PAGE [OPTIONS]: tests/page/page_test.mjs (or the script page_script names)
# with its pinned playwright-core, installed once into build/page-test by npm ci from
# the lock file.
page_test() {
    local dir="$root/build/page-test"
    if ! cmp -s "$root/tests/page/package-lock.json" "$dir/package-lock.json" ||
        [ ! -d "$dir/node_modules/playwright-core" ]; then
        mkdir -p "$dir"
        cp "$root/tests/page/package.json" "$root/tests/page/package-lock.json" "$dir/"
        (cd "$dir" && npm ci --no-audit --no-fund --silent) || return 1
    fi
    local script=${page_script:-page_test.mjs}
    cp "$root/tests/page/$script" "$dir/"
    node "$dir/$script" "$@"
}
