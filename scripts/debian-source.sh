#!/usr/bin/env bash
# Fetches the source package of a Debian package as bookworm has it, through a private
# apt configuration (the machine's own is left alone), checks the upstream tarball
# against the .dsc's SHA-256, and unpacks it with Debian's patches applied.
#   scripts/debian-source.sh PACKAGE FOLDER     -> FOLDER/source (once; kept after)
set -eu
package=$1
folder=$2
[ -f "$folder/source/.nimla-ready" ] && exit 0
mkdir -p "$folder/apt/lists/partial" "$folder/download"
cat >"$folder/apt/src.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
options=(-o Dir::Etc::sourcelist=/dev/null -o "Dir::Etc::sourceparts=$folder/apt"
         -o "Dir::State::Lists=$folder/apt/lists" -o Debug::NoLocking=1
         -o APT::Sandbox::User=root)
apt-get "${options[@]}" update -qq >/dev/null
(cd "$folder/download" && rm -f ./* && apt-get "${options[@]}" source --download-only -qq "$package" >/dev/null)
dsc=$(ls "$folder"/download/*.dsc)
# The upstream tarball as the .dsc (which apt checked against the signed index) says.
orig=$(ls "$folder"/download/*.orig.tar.*)
wanted=$(awk '/^Checksums-Sha256:/{on=1; next} on && /^ /{print} on && !/^ /{on=0}' "$dsc" |
    awk -v f="$(basename "$orig")" '$3 == f {print $1}')
actual=$(sha256sum "$orig" | cut -d' ' -f1)
if [ -z "$wanted" ] || [ "$wanted" != "$actual" ]; then
    echo "debian-source: $(basename "$orig") does not match $(basename "$dsc")" >&2
    exit 1
fi
rm -rf "$folder/source"
dpkg-source --no-check -x "$dsc" "$folder/source" >/dev/null
touch "$folder/source/.nimla-ready"
