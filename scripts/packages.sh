# The Debian packages the builds and tests need; sourced by the README's commands.
NIMLA_PACKAGES=(
    cmake make g++ clang clang-format libclang-rt-14-dev libgtest-dev binutils
    g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
    binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
    wine64 xvfb xauth procps util-linux locales wixl msitools libcli11-dev
)
