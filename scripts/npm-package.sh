#!/usr/bin/env bash
# Fetches one version of an npm package with `npm pack`, checks the tarball against
# the pinned integrity (its SHA-512, as package-lock.json writes it), and unpacks it.
#   scripts/npm-package.sh NAME VERSION INTEGRITY FOLDER   -> FOLDER/package (once)
set -eu
name=$1
version=$2
integrity=$3
folder=$4
mkdir -p "$folder"
exec 9>"$folder/.lock"
flock 9
[ -f "$folder/package/.nimla-ready" ] && exit 0
if ! command -v npm >/dev/null; then
    echo "npm-package: npm is missing: apt-get install npm" >&2
    exit 1
fi
rm -rf "$folder/package" "$folder"/*.tgz
tarball=$(cd "$folder" && npm pack --silent "$name@$version" | tail -1)
actual="sha512-$(openssl dgst -sha512 -binary "$folder/$tarball" | base64 -w0)"
if [ "$actual" != "$integrity" ]; then
    echo "npm-package: $tarball is $actual, not the pinned $integrity" >&2
    exit 1
fi
tar -xzf "$folder/$tarball" -C "$folder"
touch "$folder/package/.nimla-ready"
