#!/usr/bin/env bash
# Runs the Windows installer that scripts/build-windows.sh made through its pages under Wine, on a
# private X display, into a Wine prefix of its own, and keeps its license, components and finished
# pages side by side as docs/installer.png. Installs what is missing first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/lib/common.sh
scripts/deps.sh --windows --pictures
setup=$(ls "$(preset_dir windows)"/dist/Veyrant-*-windows-x64-setup.exe 2>/dev/null | head -1)
[ -n "$setup" ] || { echo "installer-picture.sh: no installer: run scripts/build-windows.sh" >&2; exit 1; }

work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; [ -z "${xvfb:-}" ] || kill "$xvfb"; rm -rf "$work"' EXIT
cmake/windows/wine-prefix.sh "$WINEPREFIX"

export DISPLAY=:97
Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp &
xvfb=$!
sleep 1

/usr/lib/wine/wine64 "$setup" &
window=$(timeout 60 xdotool search --sync --name 'Veyrant .* Setup' | head -1)

# Shows the page, keeps a picture of it, then presses the button that Enter presses.
page() {
  sleep 2
  xwd -silent -id "$window" >"$work/$1.xwd"
  [ "${2:-}" = last ] || xdotool key --window "$window" Return 2>/dev/null
}
page 1-license
page 2-components
sleep 5
page 3-finished last
python3 scripts/lib/pictures.py docs/installer.png "$work"/1-license.xwd "$work"/2-components.xwd "$work"/3-finished.xwd
echo "installer-picture.sh: wrote docs/installer.png"
