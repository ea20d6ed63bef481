#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the fuzz targets for a bounded
# time, the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, the thread test under
# ThreadSanitizer, the Windows bundle's tests under Wine, and last the suite itself.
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
echo "test.sh: building into $build"
mkdir -p "$build"
"$root/scripts/build.sh" >"$build/build.log" 2>&1 ||
  { tail -n 60 "$build/build.log" >&2; echo "test.sh: the build failed; the whole log is $build/build.log" >&2; exit 1; }

if ! $quick; then
  "$root/scripts/fuzz.sh"
  "$root/scripts/sanitize.sh"
  echo "== Windows: Veyrant.vst3 for 64-bit Windows, its tests under Wine"
  "$root/scripts/build-windows.sh"
  "$root/tests/with-display.sh" ctest --test-dir "${VEYRANT_WINDOWS_BUILD_DIR:-$root/build-windows}" \
    --output-on-failure
fi

ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
echo "test.sh: every test passed, in $((SECONDS / 60)) min $((SECONDS % 60)) s"
