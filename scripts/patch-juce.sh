#!/usr/bin/env bash
# Applies the project's fixes to the framework (patches/juce/*.patch, in order) to a JUCE tree: the
# folder that holds JUCE's modules/ folder. Patches already applied are left alone, so it can run
# any number of times; a patch that neither applies nor is already applied stops it with status 1.
#   scripts/patch-juce.sh JUCE_DIR            apply what is missing
#   scripts/patch-juce.sh --check JUCE_DIR    change nothing; status 1 and the missing patches' names
#                                             when any is not applied
# The patches form a series: a later one may change lines that an earlier one added, so a patch
# counts as applied when it and every one before it can be taken back, last first, from the tree.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
check=false
if [ "${1:-}" = "--check" ]; then
  check=true
  shift
fi
if [ $# -ne 1 ] || [ ! -d "$1/modules" ]; then
  echo "usage: scripts/patch-juce.sh [--check] JUCE_DIR (the folder that holds JUCE's modules/)" >&2
  exit 2
fi
juce=$1

patches=("$root"/patches/juce/*.patch)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# A copy of the files the series touches, as they are in the tree, into $scratch/tree.
copy_touched() {
  rm -rf "$scratch/tree"
  mkdir -p "$scratch/tree"
  local file
  for file in $(sed -n 's#^+++ b/\([^[:space:]]*\).*#\1#p' "${patches[@]}" | sort -u); do
    if [ -f "$juce/$file" ]; then
      mkdir -p "$scratch/tree/$(dirname "$file")"
      cp "$juce/$file" "$scratch/tree/$file"
    fi
  done
}

# True when the tree holds patches 1..N exactly: taken back last first, each comes off cleanly.
holds_first() {
  local n=$1 i
  copy_touched
  for ((i = n - 1; i >= 0; i--)); do
    # --force keeps patch from asking anything.
    patch -d "$scratch/tree" -p1 -R --force --silent --no-backup-if-mismatch <"${patches[i]}" \
      >/dev/null 2>&1 || return 1
  done
}

applied=${#patches[@]}
while [ "$applied" -gt 0 ] && ! holds_first "$applied"; do
  applied=$((applied - 1))
done

status=0
for ((i = applied; i < ${#patches[@]}; i++)); do
  p=${patches[i]}
  name=${p#"$root"/}
  if $check; then
    echo "$name" >&2
    status=1
    continue
  fi
  if ! patch -d "$juce" -p1 --dry-run --forward --force --silent <"$p" >/dev/null 2>&1; then
    echo "patch-juce.sh: $name does not apply to $juce; is it JUCE 9.0.4?" >&2
    patch -d "$juce" -p1 --dry-run --forward --force <"$p" >&2 || true
    exit 1
  fi
  patch -d "$juce" -p1 --forward --force --silent --no-backup-if-mismatch <"$p" >/dev/null
  echo "patch-juce.sh: applied $name"
done
exit "$status"
