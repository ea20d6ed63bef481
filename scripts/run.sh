#!/usr/bin/env bash
# The main job: installs what is missing, builds Veyrant.vst3, Veyrant.lv2 and Veyrant.clap, installs
# them where Linux hosts look (~/.vst3, ~/.lv2 and ~/.clap), prints what a VST 3 host sees, and plays
# a demo MIDI file through the plug-in. It builds the companion with audio buses, "Veyrant Audio Thru.vst3", too,
# which Linux hosts do not need:
#   scripts/run.sh --with-audio-thru    also installs it to ~/.vst3
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/lib/common.sh
build=$(preset_dir release)
components=(plugins)
for arg in "$@"; do
  case "$arg" in
    --with-audio-thru) components+=(audio-thru) ;;
    *) echo "run.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

scripts/deps.sh
scripts/build.sh Veyrant_VST3 Veyrant_LV2 Veyrant_CLAP VeyrantAudioThru_VST3 veyrant-inspect veyrant-render
for component in "${components[@]}"; do
  cmake --install "$build" --component "$component" --prefix "$HOME" |
    sed -n 's/^-- Installing: \(.*\.\(vst3\|lv2\|clap\)\)$/Installed \1/p'
done
if [ ${#components[@]} -eq 1 ]; then
  echo "Built, not installed: $build/VeyrantAudioThru_artefacts/Release/VST3/Veyrant Audio Thru.vst3"
  echo "  (for hosts that open no plug-in without audio; scripts/run.sh --with-audio-thru installs it)"
fi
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
echo "For Windows hosts, scripts/build-windows.sh builds Veyrant.vst3, Veyrant Audio Thru.vst3 and"
echo "Veyrant.clap for 64-bit Windows into build-windows/dist/: an installer, and a zip whose VST3 and"
echo "CLAP folders go into C:\\Program Files\\Common Files."
