#!/usr/bin/env bash
# Builds Veyrant.vst3 for 64-bit Windows hosts in build-windows/ (or $VEYRANT_WINDOWS_BUILD_DIR),
# cross-compiled with MinGW-w64 from the same CMakeLists.txt and source file as the Linux bundles,
# installing what is missing first; with it, the tests that run it under Wine. What ships:
#   build-windows/dist/Veyrant.vst3                     the bundle, its module stripped
#   build-windows/dist/Veyrant-VERSION-windows-x64.zip  the same, to unpack into
#                                                       C:\Program Files\Common Files\VST3
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VEYRANT_WINDOWS_BUILD_DIR:-$root/build-windows}
jobs=${VEYRANT_JOBS:-$(nproc)}

"$root/scripts/deps.sh" --windows
mkdir -p "$build"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release >"$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; exit 1; }
fi
cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1 ||
  { tail -n 60 "$build/build.log" >&2; echo "build-windows.sh: the build failed; the whole log is $build/build.log" >&2; exit 1; }
echo "build-windows.sh: $(ls "$build"/dist/*.zip)"
