#!/usr/bin/env bash
# Builds the benchmark program in build-bench/ (installing its packages first when missing) and
# runs it: ns per event of the engine and of what it is measured against, and the ratios.
#   scripts/bench.sh                      the whole run, about a minute once built
#   scripts/bench.sh --benchmark_filter=engine    any Google Benchmark flag is passed on
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib/generator.sh"
build="$root/build-bench"

"$root/scripts/deps.sh" --bench

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEYRANT_BENCHMARKS=ON -DVEYRANT_TESTS=OFF >/dev/null
build_log="$build/bench-build.txt"
cmake --build "$build" --target veyrant_bench -j"${VEYRANT_JOBS:-$(nproc)}" >"$build_log" 2>&1 ||
  { cat "$build_log" >&2; exit 1; }

# Every repetition goes to the log; the summary at its end is what is printed.
log="$build/bench-results.txt"
echo "bench.sh: running the benchmarks (each repetition is logged to ${log#$root/})"
"$build/bench/veyrant_bench" --benchmark_color=false "$@" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
sed -n '/^machine:/,$p' "$log"
