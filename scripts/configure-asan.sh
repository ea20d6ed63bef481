#!/usr/bin/env bash
# Configures the clang build under AddressSanitizer and UndefinedBehaviorSanitizer (fuzz/) in the
# given directory, once: the fuzz targets and the sanitized test suite share it, and so share one
# instrumented build of the framework. Like the ThreadSanitizer build it is optimised at -O1, as the
# sanitizers advise, with line tables only: reports still name file and line, and the framework
# compiles in far less time than with full debug information.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/lib/generator.sh"
build="$1"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    mkdir -p "$build"
    CC=clang-14 CXX=clang++-14 cmake -S "$root/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
        >"$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; exit 1; }
fi
