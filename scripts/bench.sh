#!/usr/bin/env bash
# Builds the benchmark program in build-bench/ (the bench preset), installing its packages first
# when missing, and runs it: ns per event of the engine and of what it is measured against, and the
# ratios.
#   scripts/bench.sh                              the whole run, about a minute once built
#   scripts/bench.sh --benchmark_filter=engine    any Google Benchmark flag is passed on
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/lib/common.sh
build=$(preset_dir bench)

scripts/deps.sh --bench
build_preset bench

# Every repetition goes to the log; the summary at its end is what is printed.
log="$build/bench-results.txt"
echo "bench.sh: running the benchmarks (each repetition is logged to ${log#"$root"/})"
quietly "$log" "$build/bench/veyrant_bench" --benchmark_color=false "$@"
sed -n '/^machine:/,$p' "$log"
