#!/usr/bin/env bash
# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer (the asan preset, the
# clang build that the fuzz targets share), then the thread test under ThreadSanitizer (the tsan
# preset). Starts a virtual X display for the editor tests when there is none.
#   VEYRANT_SANITIZE_ONLY  "asan" or "tsan" to run one half
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/lib/common.sh
only=${VEYRANT_SANITIZE_ONLY:-}

xvfb_pid=""
trap '[ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true' EXIT

status=0

if [ -z "$only" ] || [ "$only" = asan ]; then
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer: the whole test suite in $(preset_dir asan)"
  build_preset asan

  if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
    display_file=$(mktemp)
    # As tests/with-display.sh, it stays as it is when its last client goes.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$display_file" 2>/dev/null &
    xvfb_pid=$!
    for _ in $(seq 50); do
      [ -s "$display_file" ] && break
      sleep 0.1
    done
    display=$(head -1 "$display_file")
    rm -f "$display_file"
    export DISPLAY=":$display"
    echo "started Xvfb on $DISPLAY"
  fi

  ctest --preset asan -j 2 || status=1
fi

if [ -z "$only" ] || [ "$only" = tsan ]; then
  echo "== ThreadSanitizer: the audio thread against the message thread in $(preset_dir tsan)"
  build_preset tsan
  ctest --preset tsan || status=1
fi

exit "$status"
