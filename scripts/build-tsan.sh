#!/usr/bin/env bash
# Configures (once) and builds the ThreadSanitizer build in the given directory: gcc at -O1 with
# line tables only, like the other sanitizer build, and only the thread test, the one test that
# runs under it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/lib/generator.sh"
build="$1"
jobs="${VEYRANT_JOBS:-2}"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    mkdir -p "$build"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEYRANT_SANITIZE=thread \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
        >"$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; exit 1; }
fi
cmake --build "$build" -j "$jobs" --target veyrant_thread_tests
