# The Debian packages the builds and tests need; sourced by the README's commands.
# The native build and its tools:
NIMLA_NATIVE_PACKAGES=(
    cmake make g++ clang clang-format libclang-rt-14-dev libgtest-dev binutils libcli11-dev
    nlohmann-json3-dev libmosquitto-dev mosquitto mosquitto-clients openssl
    procps util-linux locales
)
# and with it the Windows builds, their tests under Wine and their packages:
NIMLA_PACKAGES=(
    "${NIMLA_NATIVE_PACKAGES[@]}"
    g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
    binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
    wine64 xvfb xauth wixl msitools
    dpkg-dev help2man lintian debootstrap systemd man-db bash-completion
)
