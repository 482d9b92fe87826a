#!/usr/bin/env bash
# Builds OpenSSL's two libraries (libssl.a, libcrypto.a) and their headers for one
# Windows architecture, statically, from Debian's source package: what the Windows
# builds' TLS needs, and nothing of OpenSSL's programs.
#   scripts/build-openssl.sh ARCH VERSION FOLDER     ARCH: x86_64 or i686
#   -> FOLDER/install/{include,lib}
# Once per architecture and version: another preset of that architecture finds it
# built. It takes minutes; its logs stay in FOLDER.
set -eu
arch=$1
version=$2
folder=$(realpath -m "$3")
mkdir -p "$folder"
exec 9>"$folder/.lock"
flock 9
stamp="$folder/install/.nimla-ready"
[ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ] && exit 0
case $arch in
    x86_64) target=mingw64 ;;
    i686) target=mingw ;;
    *) echo "build-openssl: no Windows target for $arch" >&2; exit 1 ;;
esac
echo "build-openssl: building OpenSSL $version for $arch (once; a few minutes)" >&2
bash "$(dirname "$0")/debian-source.sh" openssl "$version" "$folder" 9>&-
rm -rf "$folder/build" "$folder/install"
cp -a "$folder/source" "$folder/build"
cd "$folder/build"
# Debian's pic.patch makes the 32-bit x86 assembler use a relocation that the MinGW
# assembler cannot represent; Windows code needs no PIC.
[ "$arch" = i686 ] && patch -R -p1 -s <debian/patches/pic.patch
log() { "$@" >>"$folder/build.log" 2>&1 || { tail -20 "$folder/build.log" >&2; exit 1; }; }
: >"$folder/build.log"
log ./Configure "$target" no-shared no-tests --cross-compile-prefix="$arch-w64-mingw32-" \
    --prefix="$folder/install" --libdir=lib
log make -j"$(nproc)" build_libs
log make install_dev
echo "$version" >"$stamp"
