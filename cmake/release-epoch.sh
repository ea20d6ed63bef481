#!/usr/bin/env bash
# The time a release carries, in seconds since 1970, UTC: that of the commit the checkout SOURCE is
# at, or the release's own date for a source with no .git of its own (an unpacked archive). Every
# file of a release is dated by it, and the compilers take it for __DATE__ and __TIME__
# (SOURCE_DATE_EPOCH), so that the same commit gives the same release wherever and whenever it is
# built. A checkout git cannot read is an error, never the fallback: the date would be wrong.
#   release-epoch.sh SOURCE
set -euo pipefail
source=$(cd "${1:?release-epoch.sh SOURCE}" && pwd -P)
if [ ! -e "$source/.git" ]; then
  date -u -d "2027-01-01" +%s
  exit 0
fi
unset GIT_DIR GIT_WORK_TREE
top=$(git -C "$source" rev-parse --show-toplevel) ||
  { echo "release-epoch.sh: git cannot read the checkout $source" >&2; exit 1; }
[ "$(cd "$top" && pwd -P)" = "$source" ] ||
  { echo "release-epoch.sh: $source is inside the checkout $top, not one of its own" >&2; exit 1; }
git -C "$source" log -1 --format=%ct
