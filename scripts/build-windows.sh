#!/usr/bin/env bash
# Builds Veyrant.vst3 for 64-bit Windows hosts in build-windows/ (the windows preset),
# cross-compiled with MinGW-w64 from the same CMakeLists.txt and source file as the Linux bundles,
# installing what is missing first; with it, the tests that run it under Wine (with an X display:
# tests/with-display.sh ctest --preset windows). What ships:
#   build-windows/dist/Veyrant.vst3                     the bundle, its module stripped
#   build-windows/dist/Veyrant-VERSION-windows-x64.zip  the same, to unpack into
#                                                       C:\Program Files\Common Files\VST3
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/lib/common.sh
build=$(preset_dir windows)

scripts/deps.sh --windows
build_preset windows
echo "build-windows.sh: $(ls "$build"/dist/*.zip)"
