#!/usr/bin/env bash
# Applies the project's fixes to the framework (patches/juce/*.patch, in order) to a JUCE tree: the
# folder that holds JUCE's modules/ folder. Patches already applied are left alone, so it can run
# any number of times; a patch that neither applies nor is already applied stops it with status 1.
#   scripts/patch-juce.sh JUCE_DIR            apply what is missing
#   scripts/patch-juce.sh --check JUCE_DIR    change nothing; status 1 and the missing patches' names
#                                             when any is not applied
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

status=0
for p in "$root"/patches/juce/*.patch; do
  name=${p#"$root"/}
  # Applied when it can be reversed cleanly; --force keeps patch from asking anything.
  if patch -d "$juce" -p1 -R --dry-run --force --silent <"$p" >/dev/null 2>&1; then
    continue
  fi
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
