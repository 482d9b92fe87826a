#!/usr/bin/env bash
# Builds libwebsockets as a static library from Debian's source package, with its
# sockets handed to the program's own wait (LWS_WITH_EXTERNAL_POLL, which Debian's
# binary package lacks) and TLS on the given OpenSSL: what the web page needs, and
# nothing of libwebsockets' programs or plugins.
#   scripts/build-websockets.sh TOOLCHAIN VERSION OPENSSL FOLDER
#     TOOLCHAIN: a CMake toolchain file, or "native" for this machine's compiler
#     OPENSSL: the folder build-openssl.sh installed into, or "system" (libssl-dev)
#   -> FOLDER/install/{include,lib/libwebsockets*.a}
# Once per folder (the build names it by version, this script and the compiler); its
# log stays in FOLDER.
set -eu
toolchain=$1
version=$2
openssl=$3
folder=$(realpath -m "$4")
mkdir -p "$folder"
exec 9>"$folder/.lock"
flock 9
stamp="$folder/install/.nimla-ready"
[ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ] && exit 0
echo "build-websockets: building libwebsockets $version (once; a minute or two)" >&2
bash "$(dirname "$0")/debian-source.sh" libwebsockets "$version" "$folder" 9>&-
rm -rf "$folder/build" "$folder/install"
options=()
[ "$toolchain" = native ] || options+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
if [ "$openssl" != system ]; then
    options+=(-DLWS_OPENSSL_INCLUDE_DIRS="$openssl/include"
              "-DLWS_OPENSSL_LIBRARIES=$openssl/lib/libssl.a;$openssl/lib/libcrypto.a")
fi
log() { "$@" >>"$folder/build.log" 2>&1 || { tail -20 "$folder/build.log" >&2; exit 1; }; }
: >"$folder/build.log"
# OpenSSL 3 deprecates the EC_KEY calls of its TLS server code, which builds with
# -Werror (Debian's own build lowers the same warning). libcap is left out: the
# program drops no capabilities through it, and a machine without libcap-dev builds
# the same library.
log cmake -S "$folder/source" -B "$folder/build" "${options[@]}" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$folder/install" \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_C_FLAGS=-Wno-error=deprecated-declarations \
    -DLWS_WITH_SSL=ON -DLWS_WITH_SHARED=OFF -DLWS_WITH_STATIC=ON -DLWS_WITHOUT_TESTAPPS=ON \
    -DLWS_WITH_MINIMAL_EXAMPLES=OFF -DLWS_WITH_PLUGINS=OFF -DLWS_WITH_EXTERNAL_POLL=ON \
    -DLWS_WITH_HTTP2=ON -DLWS_HAVE_LIBCAP=0 -DLWS_WITH_LIBUV=OFF \
    -DLWS_WITH_LIBEV=OFF -DLWS_WITH_GLIB=OFF -DLWS_WITH_ZLIB=OFF
log cmake --build "$folder/build" -j"$(nproc)"
log cmake --install "$folder/build"
echo "$version" >"$stamp"
