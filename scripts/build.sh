#!/usr/bin/env bash
# Configures (once) and builds the release preset into build/, quietly unless it fails; extra
# arguments name the targets.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/lib/common.sh

targets=()
for t in "$@"; do targets+=(--target "$t"); done
build_preset release "${targets[@]}"
