#!/usr/bin/env bash
# Runs Nimla on the module simulator, from a fresh Debian machine: installs what is
# missing, builds the simulator and the Windows program, starts the simulator on a
# pseudo-terminal, maps COM7 to it in a private Wine prefix, remembers 7 as the port,
# and opens the window. With a display ($DISPLAY) the window is yours until you close
# it. Without one it runs under Xvfb, connects, and saves a screenshot of the live
# window to build/screenshot.png, then records the readings to a CSV file in build/
# and saves build/screenshot-recording.png.
set -eu
cd "$(dirname "$0")/.."
root=$PWD
port=7
source scripts/packages.sh
scripts/setup.sh "${NIMLA_NATIVE_PACKAGES[@]}" "${NIMLA_WINDOWS_PACKAGES[@]}" imagemagick fonts-wine

echo "== building the simulator and the program"
cmake --preset native >/dev/null && cmake --build --preset native --target lusen-sim >/dev/null
cmake --preset win64 >/dev/null &&
    cmake --build --preset win64 --target nimla window_click -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null

export NIMLA_WINEPREFIX="$root/build/run-prefix"
export WINEPREFIX="$NIMLA_WINEPREFIX" WINEDEBUG=-all
wine=scripts/wine-run.sh
source scripts/wine.sh
link="$NIMLA_WINEPREFIX/nimla-ports/COM$port"
echo "== preparing the Wine prefix $NIMLA_WINEPREFIX (the first time takes a while)"
"$wine" cmd /c exit >/dev/null 2>&1  # makes the prefix the first time
wine_com_mapped "$port" || wine_map_com "$port" "$link"
wine_remember_port "$port"
# Its recordings go where the build's files go, not into the user's home (the
# prefix's Documents folder is a link to it).
wine_remember_record_folder build
# Wine's own "MS Sans Serif" has the metrics the dialog templates were laid out for;
# without it Wine falls back to a wider font and clips the labels. This Wine does not
# look for its fonts where Debian's fonts-wine puts them: hand them to the prefix.
fonts="$NIMLA_WINEPREFIX/drive_c/windows/Fonts"
if [ ! -f "$fonts/ms_sans_serif.ttf" ]; then
    cp /usr/share/wine/fonts/*.ttf /usr/share/wine/fonts/*.fon "$fonts/"
    wine_restart_server
fi

build/native/lusen-sim --link "$link" >build/run-simulator.log 2>&1 &
simulator=$!
xvfb=""
cleanup() {
    kill "$simulator" 2>/dev/null || true
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do [ -L "$link" ] && break; sleep 0.05; done
echo "== the module simulator is on $(readlink "$link"), reachable as COM$port"

if [ -n "${DISPLAY:-}" ]; then
    # A window manager draws the frame here (the headless run below turns Wine's own on).
    "$wine" reg delete 'HKCU\Software\Wine\X11 Driver' /v Decorated /f >/dev/null 2>&1 || true
    echo "== opening the window on $DISPLAY; press Connect to reach the simulator"
    "$wine" build/win64/ui/nimla.exe
    exit 0
fi

echo "== no display: running under Xvfb"
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
sleep 1
# Without a window manager, let Wine draw the window's own frame and caption.
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
"$wine" build/win64/ui/nimla.exe 2>build/run-window.log &
program=$!
place=$("$wine" build/win64/window_click.exe Nimla 1004 "COM$port :: Connected" | tr -d '\r')
read -r x y w h <<<"$place"
import -window root -crop "${w}x${h}+${x}+${y}" +repage build/screenshot.png
echo "== connected on COM$port; screenshot of the live window: build/screenshot.png"
place=$("$wine" build/win64/window_click.exe "COM$port :: Connected" record | tr -d '\r')
read -r x y w h caption <<<"$place"
import -window root -crop "${w}x${h}+${x}+${y}" +repage build/screenshot-recording.png
echo "== $caption (in build/); screenshot: build/screenshot-recording.png"
"$wine" build/win64/window_click.exe "$caption" close >/dev/null || true
wait "$program" || true
