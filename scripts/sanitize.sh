#!/usr/bin/env bash
# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan, the clang
# build that the fuzz targets share), then the thread test under ThreadSanitizer (build-tsan).
# Starts a virtual X display for the editor tests when there is none.
#
#   VEYRANT_ASAN_BUILD / VEYRANT_TSAN_BUILD  build directories (default build-asan, build-tsan)
#   VEYRANT_JOBS                             parallel build jobs (default 2)
#   VEYRANT_SANITIZE_ONLY                    "asan" or "tsan" to run one half
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
asan_build="${VEYRANT_ASAN_BUILD:-$root/build-asan}"
tsan_build="${VEYRANT_TSAN_BUILD:-$root/build-tsan}"
jobs="${VEYRANT_JOBS:-2}"
only="${VEYRANT_SANITIZE_ONLY:-}"

xvfb_pid=""
cleanup() {
    if [[ -n "$xvfb_pid" ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT

status=0

if [[ -z "$only" || "$only" == asan ]]; then
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer: the whole test suite in $asan_build"
    "$root/scripts/configure-asan.sh" "$asan_build"
    cmake --build "$asan_build" -j "$jobs"

    if [[ -z "${DISPLAY:-}" ]] && command -v Xvfb >/dev/null; then
        display_file="$(mktemp)"
        Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
        xvfb_pid=$!
        for _ in $(seq 50); do
            [[ -s "$display_file" ]] && break
            sleep 0.1
        done
        export DISPLAY=":$(head -1 "$display_file")"
        rm -f "$display_file"
        echo "started Xvfb on $DISPLAY"
    fi

    export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    if ! ctest --test-dir "$asan_build" --output-on-failure --timeout 900 -j "$jobs"; then
        status=1
    fi
fi

if [[ -z "$only" || "$only" == tsan ]]; then
    echo "== ThreadSanitizer: the audio thread against the message thread in $tsan_build"
    "$root/scripts/build-tsan.sh" "$tsan_build"

    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
    if ! ctest --test-dir "$tsan_build" --output-on-failure --timeout 900 -R '^Threads\.'; then
        status=1
    fi
fi

exit "$status"
