#!/usr/bin/env bash
# Configures and builds into build/ (or $VEYRANT_BUILD_DIR); extra arguments name the targets.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib/generator.sh"
build=${VEYRANT_BUILD_DIR:-$root/build}
jobs=${VEYRANT_JOBS:-$(nproc)}

mkdir -p "$build"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log" >&2; exit 1; }
fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build" -j "$jobs" "${targets[@]}"
