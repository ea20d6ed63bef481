#!/usr/bin/env bash
# Builds Veyrant for 64-bit Windows hosts in build-windows/ (the windows preset), cross-compiled
# with MinGW-w64 from the same CMakeLists.txt and source file as the Linux release, installing what
# is missing first; with it, the tests that run it under Wine (with an X display:
# tests/with-display.sh ctest --preset windows). What ships, in build-windows/dist/, dated by the
# commit, the same bytes wherever and whenever it is built:
#   Veyrant.vst3, Veyrant Audio Thru.vst3, Veyrant.clap  the bundles and the CLAP module, stripped
#   Veyrant-VERSION-windows-x64.zip                      the same in the VST3\ and CLAP\ folders of
#                                                        C:\Program Files\Common Files
#   Veyrant-VERSION-windows-x64-setup.exe                the installer that puts them there
#   SHA256SUMS                                           the zip's and the installer's
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/lib/common.sh
build=$(preset_dir windows)

scripts/deps.sh --windows
build_preset windows
echo "build-windows.sh: $(ls "$build"/dist/*.zip)"
