#!/usr/bin/env bash
# Checks a release build: a 32-bit Windows executable of the given subsystem (gui for
# the window, console for nimla-cli) that imports only DLLs every Windows has.
#   scripts/check-release.sh build/win32/ui/nimla.exe gui
#   scripts/check-release.sh build/win32/cli/nimla-cli.exe console
set -u
exe=$1
subsystem=${2:-gui}
system_dlls=' kernel32.dll user32.dll gdi32.dll comctl32.dll advapi32.dll msvcrt.dll ws2_32.dll comdlg32.dll shell32.dll crypt32.dll '
format=$(i686-w64-mingw32-objdump -f "$exe" | sed -n 's/.*file format //p')
if [ "$format" != "pei-i386" ]; then
    echo "$exe: not a 32-bit Windows executable ($format)"; exit 1
fi
status=0
case "$subsystem" in
    gui) wanted="Windows GUI" ;;
    console) wanted="Windows CUI" ;;
esac
found=$(i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^Subsystem\s*[0-9a-f]*\s*//p')
if [[ "$found" != *"($wanted)"* ]]; then
    echo "$exe: subsystem $found, not $wanted"; status=1
fi
for dll in $(i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z'); do
    case "$system_dlls" in
        *" $dll "*) echo "$(basename "$exe") imports $dll" ;;
        *) echo "$exe: imports $dll, which is not part of Windows"; status=1 ;;
    esac
done
exit $status
