#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VEYRANT_BUILD_DIR:-$root/build}

"$root/scripts/deps.sh" --tests
echo "test.sh: building into $build"
mkdir -p "$build"
"$root/scripts/build.sh" >"$build/build.log" 2>&1 ||
  { tail -n 60 "$build/build.log" >&2; echo "test.sh: the build failed; the whole log is $build/build.log" >&2; exit 1; }

ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
