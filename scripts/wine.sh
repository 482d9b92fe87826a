# What the scripts need of 64-bit Wine; sourced, not run. WINEPREFIX must be set.
#   source scripts/wine.sh
#   wine_map_com 7 /path/to/link     # COM7 reaches the device the link points to
#   wine_remember_port 7             # the window starts with port 7
#   wine_remember_record_folder DIR  # its Save As dialog opens on that Unix folder
# /usr/bin/wine is the 32-bit loader, which cannot run here: these are the 64-bit ones.
NIMLA_WINE=/usr/lib/wine/wine64
NIMLA_WINESERVER=/usr/lib/wine/wineserver64

# Stops the prefix's server and waits until it has gone; the next Wine program starts
# a new one, which reads the registry's port mapping again.
wine_restart_server() {
    "$NIMLA_WINESERVER" -k 2>/dev/null || true
    "$NIMLA_WINESERVER" -w 2>/dev/null || true
}

# COM n to a Unix device or a link to one (a link may be re-pointed later; the mapping
# stays). Takes effect when the server starts again: restarts it unless told not to.
wine_map_com() {  # number, path [no-restart]
    "$NIMLA_WINE" reg add 'HKLM\Software\Wine\Ports' /v "COM$1" /t REG_SZ /d "$2" /f \
        </dev/null >/dev/null 2>&1
    [ "${3:-}" = no-restart ] || wine_restart_server
}

# Whether COM n is mapped already.
wine_com_mapped() {  # number
    "$NIMLA_WINE" reg query 'HKLM\Software\Wine\Ports' /v "COM$1" </dev/null >/dev/null 2>&1
}

# The port the window remembers, as it stores it.
wine_remember_port() {  # number
    "$NIMLA_WINE" reg add 'HKCU\Software\Nimla' /v port /t REG_DWORD /d "$1" /f \
        </dev/null >/dev/null 2>&1
}

# The folder the window's Save As dialog opens on, as it stores it; a Unix folder is
# drive Z: to Wine.
wine_remember_record_folder() {  # unix folder
    local folder
    folder="Z:$(realpath "$1" | tr / '\\')"
    "$NIMLA_WINE" reg add 'HKCU\Software\Nimla' /v "record folder" /t REG_SZ /d "$folder" /f \
        </dev/null >/dev/null 2>&1
}
