#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the fuzz targets for a bounded
# time, the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, the thread test under
# ThreadSanitizer, and last the suite itself.
#   scripts/test.sh --quick    only the suite itself
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VEYRANT_BUILD_DIR:-$root/build}
quick=false
for arg in "$@"; do
  case "$arg" in
    --quick) quick=true ;;
    *) echo "test.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

"$root/scripts/deps.sh" --tests
mkdir -p "$build"

# The ThreadSanitizer build shares nothing with the others. It runs beside them at a lower
# priority, on the processor time that their configuring, linking and testing leave idle.
tsan_build=${VEYRANT_TSAN_BUILD:-$root/build-tsan}
tsan_pid=""
if ! $quick; then
  mkdir -p "$tsan_build"
  # A session of its own, so that stopping early stops the compilers it started as well.
  setsid nice -n 15 "$root/scripts/build-tsan.sh" "$tsan_build" >"$tsan_build/build.log" 2>&1 &
  tsan_pid=$!
fi
trap '[ -z "$tsan_pid" ] || kill -- -"$tsan_pid" 2>/dev/null || true' EXIT

echo "test.sh: building into $build"
"$root/scripts/build.sh" >"$build/build.log" 2>&1 ||
  { tail -n 60 "$build/build.log" >&2; echo "test.sh: the build failed; the whole log is $build/build.log" >&2; exit 1; }

if ! $quick; then
  "$root/scripts/fuzz.sh"
  VEYRANT_SANITIZE_ONLY=asan "$root/scripts/sanitize.sh"
  if ! wait "$tsan_pid"; then
    tsan_pid=""
    tail -n 60 "$tsan_build/build.log" >&2
    echo "test.sh: the ThreadSanitizer build failed; the whole log is $tsan_build/build.log" >&2
    exit 1
  fi
  tsan_pid=""
  VEYRANT_TSAN_BUILD=$tsan_build VEYRANT_SANITIZE_ONLY=tsan "$root/scripts/sanitize.sh"
fi

ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
echo "test.sh: every test passed, in $((SECONDS / 60)) min $((SECONDS % 60)) s"
