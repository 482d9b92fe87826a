#!/usr/bin/env bash
# Builds the four Windows packages and checks them: the x64 MSI is installed,
# upgraded and removed under 64-bit Wine in a private prefix, and its programs run;
# the i686 MSI and both ZIPs are checked by their contents. Prints one line a check
# and ends with "packages: ok" or "packages: FAILED".
#   scripts/test-packages.sh     (after the win64 and win32 presets are configured)
set -u
cd "$(dirname "$0")/.."
root=$PWD
# The version as the builds made it.
version=$(sed -n 's/^#define NIMLA_VERSION_TEXT "\(.*\)"/\1/p' build/win64/generated/version.h)
newer=$(awk -F. '{printf "%d.%d.%d.0", $1, $2, $3 + 1}' <<<"$version")
source scripts/checks.sh

echo "== building the packages"
cmake --build --preset win64 --target packages msi_newer -j"$(nproc)" >build/packages-win64.log 2>&1 ||
    { tail -20 build/packages-win64.log; bad "win64 packages build"; }
cmake --build --preset win32 --target packages -j"$(nproc)" >build/packages-win32.log 2>&1 ||
    { tail -20 build/packages-win32.log; bad "win32 packages build"; }
w64=build/win64/packages
w32=build/win32/packages
for f in "$w64/nimla-$version-win64.zip" "$w64/nimla-$version-win64.msi" \
    "$w32/nimla-$version-win32.zip" "$w32/nimla-$version-win32.msi"; do
    expect "made $f" test -s "$f"
done

# The ZIPs: the two programs and the README, of the right architecture.
check_files() {  # folder, objdump format
    local folder=$1 format=$2
    expect "$folder holds exactly nimla.exe, nimla-cli.exe, README.txt" \
        test "$(cd "$folder" && ls | sort | tr '\n' ' ')" = "README.txt nimla-cli.exe nimla.exe "
    for exe in nimla.exe nimla-cli.exe; do
        expect "$folder/$exe is $format" \
            bash -c "x86_64-w64-mingw32-objdump -f '$folder/$exe' | grep -q 'file format $format'"
        expect "$folder/$exe carries version $version" \
            bash -c "strings -el '$folder/$exe' | grep -qx '$version'"
    done
}
work=$(mktemp -d)
for arch in win64 win32; do
    format=pei-x86-64
    [ $arch = win32 ] && format=pei-i386
    dir=build/$arch/packages
    mkdir -p "$work/zip-$arch" && (cd "$work/zip-$arch" &&
        cmake -E tar xf "$root/$dir/nimla-$version-$arch.zip")
    check_files "$work/zip-$arch/nimla-$version-$arch" $format
done
mkdir -p "$work/msi-win32" && msiextract -C "$work/msi-win32" "$w32/nimla-$version-win32.msi" >/dev/null
check_files "$(dirname "$(find "$work/msi-win32" -name nimla.exe | head -1)")" pei-i386
expect "the i686 MSI is for 32-bit Windows" \
    bash -c "msiinfo suminfo '$w32/nimla-$version-win32.msi' | grep -q 'Template: Intel;'"
for exe in nimla.exe nimla-cli.exe; do
    sub=gui
    [ $exe = nimla-cli.exe ] && sub=console
    expect "i686 $exe passes the release checks" \
        scripts/check-release.sh "$work/zip-win32/nimla-$version-win32/$exe" $sub
done

# The x64 MSI under Wine, in a prefix of its own.
export NIMLA_WINEPREFIX="$root/build/package-prefix"
rm -rf "$NIMLA_WINEPREFIX" "$NIMLA_WINEPREFIX.lock"
wine=scripts/wine-run.sh
source scripts/wine.sh
export WINEPREFIX="$NIMLA_WINEPREFIX"
winpath() { echo "Z:$1" | tr / '\\'; }
program="$NIMLA_WINEPREFIX/drive_c/Program Files/Nimla"
uninstall_entries() {  # both registry views: a 32-bit package's entry is in the 32-bit one
    local key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
    { "$wine" reg query "$key" /s /reg:64; "$wine" reg query "$key" /s /reg:32; } 2>/dev/null |
        tr -d '\r' | grep -c 'DisplayName.*REG_SZ.*Nimla$'
}
display_version() {
    "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
        tr -d '\r' | grep -A20 'DisplayName.*Nimla$' | sed -n 's/.*DisplayVersion.*REG_SZ *//p' |
        head -1
}
shortcuts() { find "$NIMLA_WINEPREFIX/drive_c" -iname 'Nimla.lnk' 2>/dev/null | wc -l; }

# README.txt, the one document a Windows user gets: all of nimla-cli's --help as the
# packaged program prints it, in lines that Notepad ends, the same in both packages.
readme64="$work/zip-win64/nimla-$version-win64/README.txt"
"$wine" "$work/zip-win64/nimla-$version-win64/nimla-cli.exe" --help | tr -d '\r' >"$work/help.txt"
expect "nimla-cli.exe --help printed its usage" grep -q '^Usage: nimla-cli' "$work/help.txt"
tr -d '\r' <"$readme64" >"$work/readme.txt"
missing=$(grep -vxFf "$work/readme.txt" "$work/help.txt" | head -3)
expect "README.txt holds every line of --help${missing:+ (not: $missing)}" test -z "$missing"
expect "README.txt names the CSV's columns" grep -q '^host_time,module_time,' "$work/readme.txt"
expect "README.txt has CR LF line ends only" \
    test "$(grep -c $'\r$' "$readme64")" -eq "$(wc -l <"$readme64")"
expect "the win32 and win64 README.txt are one text" \
    cmp -s "$readme64" "$work/zip-win32/nimla-$version-win32/README.txt"

"$wine" reg add 'HKCU\Software\Nimla' /v port /t REG_DWORD /d 7 /f >/dev/null 2>&1
expect "msiexec /i installs silently" \
    "$wine" msiexec /i "$(winpath "$root/$w64/nimla-$version-win64.msi")" /qn
for f in nimla.exe nimla-cli.exe README.txt; do
    expect "installed Program Files\\Nimla\\$f" test -f "$program/$f"
done
expect "one Start-menu shortcut Nimla" test "$(shortcuts)" -eq 1
expect "one uninstall entry" test "$(uninstall_entries)" -eq 1
expect "the uninstall entry shows version $version" test "$(display_version)" = "$version"
expect "the installed nimla-cli.exe answers --version" \
    bash -c "'$wine' '$program/nimla-cli.exe' --version | tr -d '\r' | grep -qx 'nimla-cli $version'"
# The installed window opens: window_click waits for it, then closes it. Wine's
# desktop process is started anew on the virtual display first: one started without a
# display, by the installs above, lets no window open.
opened() {
    wine_restart_server
    xvfb-run -a -s "-screen 0 1024x768x24" bash -c "
        '$wine' '$program/nimla.exe' & p=\$!
        '$wine' build/win64/window_click.exe Nimla close; r=\$?
        wait \$p; exit \$r"
}
expect "the installed nimla.exe opens its window" opened

expect "a newer MSI ($newer) installs over it" \
    "$wine" msiexec /i "$(winpath "$root/$w64/nimla-$newer-win64.msi")" /qn
expect "still one uninstall entry" test "$(uninstall_entries)" -eq 1
expect "the uninstall entry shows version $newer" test "$(display_version)" = "$newer"
expect "still one shortcut" test "$(shortcuts)" -eq 1

expect "msiexec /x removes it silently" \
    "$wine" msiexec /x "$(winpath "$root/$w64/nimla-$newer-win64.msi")" /qn
expect "no Program Files\\Nimla left" test ! -e "$program"
expect "no shortcut left" test "$(shortcuts)" -eq 0
expect "no uninstall entry left" test "$(uninstall_entries)" -eq 0
expect "the remembered port is still there" \
    bash -c "'$wine' reg query 'HKCU\\Software\\Nimla' /v port | tr -d '\r' | grep -q '0x7'"

# Services of the installed nimla-cli, under the documented name and a name of one's
# own: an upgrade stops them and starts them again, the removal removes them.
installed_cli="$program/nimla-cli.exe"
services=(nimla-modbus site-gateway)
gateway_port=$((20000 + RANDOM % 20000))
service_state() { "$wine" sc query "$1" 2>/dev/null | tr -d '\r' | awk '/STATE/ {print $4}'; }
service_starts() {  # how often its log says it started
    tr -d '\r' <"$NIMLA_WINEPREFIX/drive_c/ProgramData/Nimla/$1.log" 2>/dev/null | grep -c 'started:'
}
recorded() {
    "$wine" reg query 'HKLM\Software\Nimla' /v Services /reg:64 2>/dev/null | tr -d '\r' |
        grep -q "$1"
}
wait_state() {  # name, state: within 30 s
    for _ in $(seq 150); do [ "$(service_state "$1")" = "$2" ] && return 0; sleep 0.2; done
    return 1
}
expect "the x64 MSI installs again, for the services" \
    "$wine" msiexec /i "$(winpath "$root/$w64/nimla-$version-win64.msi")" /qn
for i in 0 1; do
    name=${services[$i]}
    expect "the installed nimla-cli installs the service $name" \
        "$wine" "$installed_cli" service install --name "$name" -- --port $((47 + i)) modbus \
        --listen "127.0.0.1:$((gateway_port + i))"
    expect "$name is noted for the installer" recorded "$name"
    expect "$name starts" "$wine" "$installed_cli" service start --name "$name"
    expect "$name is RUNNING" wait_state "$name" RUNNING
done
# An upgrade in its two steps, as Windows makes it: the old package is removed with
# UPGRADINGPRODUCTCODE set (RemoveExistingProducts sets it; Wine's does not, so Wine's
# own upgrade would take the services for a removal), then the new one installs.
expect "the old package's removal at an upgrade" \
    "$wine" msiexec /x "$(winpath "$root/$w64/nimla-$version-win64.msi")" /qn \
    'UPGRADINGPRODUCTCODE={6E6F7768-0000-4000-8000-000000000001}'
for name in "${services[@]}"; do
    expect "it stopped $name" test "$(service_state "$name")" = STOPPED
    expect "and left it installed and noted" recorded "$name"
done
expect "the newer MSI installs" \
    "$wine" msiexec /i "$(winpath "$root/$w64/nimla-$newer-win64.msi")" /qn
for name in "${services[@]}"; do
    expect "it started $name again" wait_state "$name" RUNNING
    expect "$name started twice in all" test "$(service_starts "$name")" -eq 2
done

expect "msiexec /x removes it with its services" \
    "$wine" msiexec /x "$(winpath "$root/$w64/nimla-$newer-win64.msi")" /qn
for name in "${services[@]}"; do
    expect "the removal removed the service $name" bash -c '! "$0" sc query "$1" >/dev/null 2>&1' \
        "$wine" "$name"
done
expect "and their note" \
    bash -c '! "$0" reg query "HKLM\Software\Nimla" /v Services /reg:64 >/dev/null 2>&1' "$wine"
expect "no Program Files\\Nimla left, nimla-cli.exe neither" test ! -e "$program"

# Either architecture replaces the other: one Nimla on the PC at every step.
program32="$NIMLA_WINEPREFIX/drive_c/Program Files (x86)/Nimla"
expect "the x64 MSI installs again" \
    "$wine" msiexec /i "$(winpath "$root/$w64/nimla-$version-win64.msi")" /qn
expect "one uninstall entry with the x64 MSI" test "$(uninstall_entries)" -eq 1
expect "the i686 MSI of the same version installs over it" \
    "$wine" msiexec /i "$(winpath "$root/$w32/nimla-$version-win32.msi")" /qn
expect "still one uninstall entry, the i686 one" test "$(uninstall_entries)" -eq 1
expect "still one shortcut" test "$(shortcuts)" -eq 1
expect "the x64 programs were removed" test ! -e "$program"
expect "the i686 programs are in Program Files (x86)\\Nimla" test -f "$program32/nimla-cli.exe"
expect "msiexec /x of the i686 MSI removes it" \
    "$wine" msiexec /x "$(winpath "$root/$w32/nimla-$version-win32.msi")" /qn
expect "nothing left: no entry" test "$(uninstall_entries)" -eq 0
expect "nothing left: no shortcut" test "$(shortcuts)" -eq 0
expect "nothing left: no programs" test ! -e "$program32" -a ! -e "$program"

"$NIMLA_WINESERVER" -k 2>/dev/null
rm -rf "$work"
if [ $failures -eq 0 ]; then echo "packages: ok"; else echo "packages: FAILED ($failures)"; fi
[ $failures -eq 0 ]
