#!/usr/bin/env bash
# Fetches one version of a Debian source package as bookworm has it, with its
# security and stable updates, through a private apt configuration (the machine's own
# is left alone), checks the upstream tarball against the .dsc's SHA-256, and unpacks
# it with Debian's patches applied.
#   scripts/debian-source.sh PACKAGE VERSION FOLDER     -> FOLDER/source (once; kept after)
# The version is pinned by the build that asks for it, so that every machine builds
# the same code; a version the archive no longer holds fails here, with the versions
# it does hold.
set -eu
package=$1
version=$2
folder=$(realpath -m "$3")
ready="$folder/source/.nimla-ready"
[ -f "$ready" ] && [ "$(cat "$ready")" = "$version" ] && exit 0
mkdir -p "$folder/apt/lists/partial" "$folder/download"
# deb822 stanzas, separated by a blank line; security updates come from their own
# archive.
cat >"$folder/apt/src.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
options=(-o Dir::Etc::sourcelist=/dev/null -o "Dir::Etc::sourceparts=$folder/apt"
         -o "Dir::State::Lists=$folder/apt/lists" -o Debug::NoLocking=1
         -o APT::Sandbox::User=root)
apt-get "${options[@]}" update -qq >/dev/null
if ! (cd "$folder/download" && rm -f ./* &&
      apt-get "${options[@]}" source --download-only -qq "$package=$version" \
          >/dev/null 2>"$folder/apt/error"); then
    listed=$(apt-cache "${options[@]}" showsrc "$package" 2>/dev/null |
        awk '/^Version:/ {print $2}' | sort -u | paste -sd' ' -)
    # A version may be listed and yet gone from the archive (a 404): apt's reason says so.
    reason=$(grep -m1 '^E: ' "$folder/apt/error" | cut -c4- | cut -c1-200)
    echo "debian-source: cannot fetch $package $version (the archive lists: ${listed:-none};" \
        "apt: ${reason:-no reason given}); change the version the build pins" >&2
    exit 1
fi
dsc=$(ls "$folder"/download/*.dsc)
# The upstream tarball as the .dsc (which apt checked against the signed index) says;
# a signature beside it (.asc) is not a tarball.
orig=$(ls "$folder"/download/*.orig.tar.* | grep -v '\.asc$')
wanted=$(awk '/^Checksums-Sha256:/{on=1; next} on && /^ /{print} on && !/^ /{on=0}' "$dsc" |
    awk -v f="$(basename "$orig")" '$3 == f {print $1}')
actual=$(sha256sum "$orig" | cut -d' ' -f1)
if [ -z "$wanted" ] || [ "$wanted" != "$actual" ]; then
    echo "debian-source: $(basename "$orig") does not match $(basename "$dsc")" >&2
    exit 1
fi
rm -rf "$folder/source"
dpkg-source --no-check -x "$dsc" "$folder/source" >/dev/null
echo "$version" >"$ready"
