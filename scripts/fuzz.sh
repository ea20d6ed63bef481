#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) in the asan preset's build-asan/, which scripts/sanitize.sh
# runs the test suite in too, and runs each for a bounded time from the seed corpus in
# fuzz/corpus/. New inputs go to the build folder, never into the repository.
#   VEYRANT_FUZZ_SECONDS  run time per target (default 60)
#   VEYRANT_FUZZ_SEED     libFuzzer's random seed (default 1, so that a CI run repeats the last
#                         one; set it to 0 for a new seed each run)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/lib/common.sh
build=$(preset_dir asan)
seconds=${VEYRANT_FUZZ_SECONDS:-60}
seed=${VEYRANT_FUZZ_SEED:-1}
targets=(state events)
# A fault's log then says where it happened, not only which line.
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

build_preset asan --target "${targets[@]/#/veyrant_fuzz_}"

# The targets run side by side, one to a core, so the whole run takes the time of one.
fuzz() {
  local target=$1 corpus="$build/corpus/$1" log="$build/fuzz-$1.log"
  mkdir -p "$corpus" "$build/artifacts"
  "$build/fuzz/veyrant_fuzz_$target" "$corpus" "fuzz/corpus/$target" \
    -max_total_time="$seconds" -seed="$seed" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" >"$log" 2>&1
}

pids=()
for target in "${targets[@]}"; do
  echo "== veyrant_fuzz_$target for ${seconds}s, seed $seed"
  fuzz "$target" &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  log="$build/fuzz-$target.log"
  if ! wait "${pids[$i]}"; then
    status=1
    echo "veyrant_fuzz_$target found a fault; the input is in $build/artifacts/ and the log in $log" >&2
    grep -E "invariant broken|ERROR: |SUMMARY: |runtime error" "$log" | head -20 >&2 || true
  fi

  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  echo "veyrant_fuzz_$target: ${executions:-?} executions, corpus of $(find "$build/corpus/$target" -type f | wc -l) inputs"
done

exit "$status"
