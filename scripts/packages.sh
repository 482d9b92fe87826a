# The Debian packages the builds and tests need; sourced by the README's commands.
# The native build, its tools and its Debian package:
NIMLA_NATIVE_PACKAGES=(
    cmake make g++ clang clang-format libclang-rt-14-dev libgtest-dev binutils libcli11-dev
    nlohmann-json3-dev libmosquitto-dev libmodbus-dev mosquitto mosquitto-clients openssl
    libssl-dev procps util-linux locales dpkg-dev help2man
)
# The Windows builds (dpkg-dev unpacks Debian's source of libmosquitto for them), their
# tests under Wine and their packages (whose README.txt a native build beside them
# writes: they need the native packages too):
NIMLA_WINDOWS_PACKAGES=(
    g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
    binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
    wine64 xvfb xauth wixl msitools dpkg-dev
)
# What only the test command uses: the Debian package's checks, the browser that opens
# the plot's page, and the Modbus clients (pymodbus does not import without
# serial-asyncio, which it only recommends), and socat for the RTU line's pseudo-terminals.
NIMLA_TEST_PACKAGES=(lintian debootstrap systemd man-db bash-completion chromium mbpoll python3-prometheus-client
                     python3-pymodbus python3-serial-asyncio socat)
NIMLA_PACKAGES=("${NIMLA_NATIVE_PACKAGES[@]}" "${NIMLA_WINDOWS_PACKAGES[@]}"
                "${NIMLA_TEST_PACKAGES[@]}")
