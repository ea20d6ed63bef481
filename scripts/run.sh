#!/usr/bin/env bash
# The main job: installs what is missing, builds Veyrant.vst3, installs it where Linux VST 3 hosts
# look (~/.vst3), prints what a host sees in it, and plays a demo MIDI file through it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VEYRANT_BUILD_DIR:-$root/build}

"$root/scripts/deps.sh"
mkdir -p "$build"
"$root/scripts/build.sh" Veyrant_VST3 veyrant-inspect veyrant-render >"$build/build.log" 2>&1 ||
  { tail -n 60 "$build/build.log" >&2; echo "run.sh: the build failed; the whole log is $build/build.log" >&2; exit 1; }

bundle="$build/Veyrant_artefacts/Release/VST3/Veyrant.vst3"
installed="$HOME/.vst3/Veyrant.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$installed"
cp -r "$bundle" "$installed"
echo "Installed $installed"
echo
"$build/tools/veyrant-inspect" "$installed"
echo

demo="$build/demo"
mkdir -p "$demo"
"$build/tools/render/veyrant-render" --make-demo "$demo/demo.mid"
"$build/tools/render/veyrant-render" "$demo/demo.mid" "$demo/demo-out.mid" --plugin "$installed" \
  --change 3:1=-5 --piano-roll "$demo/piano-roll.png"
