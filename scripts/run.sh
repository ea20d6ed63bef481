#!/usr/bin/env bash
# The main job: installs what is missing, builds Veyrant.vst3 and Veyrant.lv2, installs them where
# Linux hosts look (~/.vst3 and ~/.lv2), prints what a VST 3 host sees, and plays a demo MIDI file
# through the plug-in.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/lib/common.sh
build=$(preset_dir release)

scripts/deps.sh
scripts/build.sh Veyrant_VST3 Veyrant_LV2 veyrant-inspect veyrant-render
cmake --install "$build" --component plugins --prefix "$HOME" |
  sed -n 's/^-- Installing: \(.*\.\(vst3\|lv2\)\)$/Installed \1/p'
echo

# Both tools take the bundle this build made.
"$build/tools/veyrant-inspect"
echo

demo="$build/demo"
mkdir -p "$demo"
"$build/tools/render/veyrant-render" --make-demo "$demo/demo.mid"
"$build/tools/render/veyrant-render" "$demo/demo.mid" "$demo/demo-out.mid" --change 3:1=-5 \
  --piano-roll "$demo/piano-roll.png"
echo
echo "For Windows hosts, scripts/build-windows.sh builds Veyrant.vst3 for 64-bit Windows into"
echo "build-windows/dist/, zipped to unpack into C:\\Program Files\\Common Files\\VST3."
