# What the scripts that open plot pages in Chromium share; sourced, not run.
# page_test PAGE [OPTIONS]: tests/page/page_test.mjs with its pinned playwright-core,
# installed once into build/page-test by npm ci from the lock file.
page_test() {
    local dir="$root/build/page-test"
    if ! cmp -s "$root/tests/page/package-lock.json" "$dir/package-lock.json" ||
        [ ! -d "$dir/node_modules/playwright-core" ]; then
        mkdir -p "$dir"
        cp "$root/tests/page/package.json" "$root/tests/page/package-lock.json" "$dir/"
        (cd "$dir" && npm ci --no-audit --no-fund --silent) || return 1
    fi
    cp "$root/tests/page/page_test.mjs" "$dir/"
    node "$dir/page_test.mjs" "$@"
}
