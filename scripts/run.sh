#!/usr/bin/env bash
# The main job: installs what is missing, builds Veyrant.vst3 and Veyrant.lv2, installs them where
# Linux hosts look (~/.vst3 and ~/.lv2), prints what a VST 3 host sees, and plays a demo MIDI file
# through the plug-in.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VEYRANT_BUILD_DIR:-$root/build}

"$root/scripts/deps.sh"
mkdir -p "$build"
"$root/scripts/build.sh" Veyrant_VST3 Veyrant_LV2 veyrant-inspect veyrant-render >"$build/build.log" 2>&1 ||
  { tail -n 60 "$build/build.log" >&2; echo "run.sh: the build failed; the whole log is $build/build.log" >&2; exit 1; }

install_bundle() {
  mkdir -p "$(dirname "$2")"
  rm -rf "$2"
  cp -r "$1" "$2"
  echo "Installed $2"
}
installed="$HOME/.vst3/Veyrant.vst3"
install_bundle "$build/Veyrant_artefacts/Release/VST3/Veyrant.vst3" "$installed"
install_bundle "$build/Veyrant_artefacts/Release/LV2/Veyrant.lv2" "$HOME/.lv2/Veyrant.lv2"
echo "  (VST 3 hosts find the first, LV2 hosts the second, as urn:tolvane:veyrant)"
echo
"$build/tools/veyrant-inspect" "$installed"
echo

demo="$build/demo"
mkdir -p "$demo"
"$build/tools/render/veyrant-render" --make-demo "$demo/demo.mid"
"$build/tools/render/veyrant-render" "$demo/demo.mid" "$demo/demo-out.mid" --plugin "$installed" \
  --change 3:1=-5 --piano-roll "$demo/piano-roll.png"
echo
echo "For Windows hosts, scripts/build-windows.sh builds Veyrant.vst3 for 64-bit Windows into"
echo "build-windows/dist/, zipped to unpack into C:\\Program Files\\Common Files\\VST3."
