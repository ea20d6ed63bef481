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
  # started): the x86-64 and the ARM tests run beside them and keep the cores busy, and each says
  # how it went in turn.
  windows_log=$(preset_dir windows)/tests.log arm64_log=$(preset_dir linux-arm64)/tests.log
  # Each in a process group of its own, which goes with this script however it ends.
  setsid tests/with-display.sh ctest --preset windows -j "$(nproc)" >"$windows_log" 2>&1 &
  windows_tests=$!
  setsid ctest --preset linux-arm64 -j "$(nproc)" >"$arm64_log" 2>&1 &
  arm64_tests=$!
  trap 'kill -- -"$windows_tests" -"$arm64_tests" 2>/dev/null || true' EXIT
  trap 'exit 130' INT TERM
  status=0
  ctest --preset linux -j "$(nproc)" || status=1
  wait "$arm64_tests" || status=1
  echo "== Linux release: the tests for 64-bit ARM"
  cat "$arm64_log"
  wait "$windows_tests" || status=1
  echo "== Windows: the tests under Wine"
  cat "$windows_log"
  [ "$status" -eq 0 ] || exit 1
fi

ctest --preset release -j "$(nproc)"
echo "test.sh: every test passed, in $((SECONDS / 60)) min $((SECONDS % 60)) s"
