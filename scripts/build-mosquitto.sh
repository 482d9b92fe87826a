#!/usr/bin/env bash
# Builds libmosquitto as a static library for one Windows architecture from Debian's
# source package, with TLS on the OpenSSL that build-openssl.sh made and winpthreads
# for its network thread: what the Windows builds' bridge needs, and nothing of
# Mosquitto's programs.
#   scripts/build-mosquitto.sh TOOLCHAIN VERSION OPENSSL FOLDER
#   -> FOLDER/install/{include,lib/libmosquitto_static.a}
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
echo "build-mosquitto: building libmosquitto $version (once)" >&2
bash "$(dirname "$0")/debian-source.sh" mosquitto "$version" "$folder" 9>&-
rm -rf "$folder/build" "$folder/install"
log() { "$@" >>"$folder/build.log" 2>&1 || { tail -20 "$folder/build.log" >&2; exit 1; }; }
: >"$folder/build.log"
log cmake -S "$folder/source" -B "$folder/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DWITH_TLS=ON -DOPENSSL_INCLUDE_DIR="$openssl/include" \
    -DLIB_EAY="$openssl/lib/libcrypto.a" -DSSL_EAY="$openssl/lib/libssl.a" \
    -DWITH_TLS_PSK=OFF -DWITH_THREADING=ON -DWITH_CJSON=OFF -DWITH_BROKER=OFF \
    -DWITH_APPS=OFF -DWITH_CLIENTS=OFF -DWITH_PLUGINS=OFF -DDOCUMENTATION=OFF \
    -DWITH_STATIC_LIBRARIES=ON -DWITH_SHARED_LIBRARIES=OFF -DWITH_LIB_CPP=OFF
log cmake --build "$folder/build" --target libmosquitto_static -j"$(nproc)"
mkdir -p "$folder/install/lib"
cp "$folder/build/lib/libmosquitto_static.a" "$folder/install/lib/"
cp -r "$folder/source/include" "$folder/install/include"
echo "$version" >"$stamp"
