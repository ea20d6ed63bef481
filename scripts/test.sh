#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the fuzz targets for a bounded
# time, the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, the thread test under
# ThreadSanitizer, the Windows bundles' tests and the installer under Wine, the Linux release on
# Debian 11, 12, 13 and sid, and last the suite itself.
#   scripts/test.sh --quick    only the suite itself
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/lib/common.sh
build=$(preset_dir release)
quick=false
for arg in "$@"; do
  case "$arg" in
    --quick) quick=true ;;
    *) echo "test.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

scripts/deps.sh --tests
echo "test.sh: building into $build"
scripts/build.sh

if ! $quick; then
  scripts/fuzz.sh
  scripts/sanitize.sh
  echo "== Windows: both bundles and the installer for 64-bit Windows, built"
  scripts/build-windows.sh
  echo "== Linux release: the bundles against Debian 11's C library, their tests on Debian 11, 12, 13"
  echo "   and sid, and for 64-bit ARM under QEMU; beside them the Windows tests under Wine"
  scripts/build-linux.sh
  # The Windows tests spend most of their time waiting on Wine (a program's end, the processes it
  # started): they run beside the Linux release's, which keep the cores busy, and say how they
  # went after them.
  windows_log=$(preset_dir windows)/tests.log
  tests/with-display.sh ctest --preset windows -j "$(nproc)" >"$windows_log" 2>&1 &
  windows_tests=$!
  linux_status=0
  ctest --preset linux -j "$(nproc)" && ctest --preset linux-arm64 -j "$(nproc)" || linux_status=$?
  windows_status=0
  wait "$windows_tests" || windows_status=$?
  echo "== Windows: the tests under Wine"
  cat "$windows_log"
  [ "$linux_status" -eq 0 ] && [ "$windows_status" -eq 0 ] || exit 1
fi

ctest --preset release -j "$(nproc)"
echo "test.sh: every test passed, in $((SECONDS / 60)) min $((SECONDS % 60)) s"
