#!/usr/bin/env bash
# scripts/debian-source.sh as the Windows builds meet it: a source that ships a
# signature beside its tarball (openssl) unpacks, the newest version comes with its
# security update (libmodbus's CVE-2024-10918 fix), and a version the archive does not
# hold fails with one clear line naming those it does.
set -u
cd "$(dirname "$0")/.."
source scripts/checks.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# bookworm's own openssl; its newest security version is listed but was not held.
openssl=3.0.17-1~deb12u2
if bash scripts/debian-source.sh openssl "$openssl" "$work/openssl" 2>"$work/openssl.err"; then
    ok "openssl $openssl unpacks beside its .asc signature"
else
    bad "openssl $openssl: $(cat "$work/openssl.err")"
fi
expect "its tarball's signature was downloaded and left aside" \
    compgen -G "$work/openssl/download/*.orig.tar.gz.asc"
expect "and the source is whole" test -f "$work/openssl/source/Configure"

if bash scripts/debian-source.sh libmodbus 3.1.6-2.1+deb12u1 "$work/modbus" \
    2>"$work/modbus.err"; then
    ok "libmodbus 3.1.6-2.1+deb12u1 comes from bookworm-security"
else
    bad "libmodbus's security version: $(cat "$work/modbus.err")"
fi
expect "with the CVE-2024-10918 fix among its patches" \
    grep -rqi 'CVE-2024-10918' "$work/modbus/source/debian"

bash scripts/debian-source.sh libmodbus 3.1.6-9 "$work/gone" 2>"$work/gone.err"
rc=$?
expect "a version the archive does not hold fails" test "$rc" -ne 0
expect "with one line naming the versions it holds" \
    grep -qx 'debian-source: cannot fetch libmodbus 3.1.6-9 (the archive lists: .*3\.1\.6-2\.1+deb12u1.*; apt: .*); change the version the build pins' \
    "$work/gone.err"
expect "and nothing unpacked" test ! -e "$work/gone/source"

echo "$failures failed"
[ "$failures" -eq 0 ]
