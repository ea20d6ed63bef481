#!/usr/bin/env bash
# The time a release carries, in seconds since 1970, UTC: that of the commit the checkout SOURCE is
# at, or the release's own date outside a checkout. Every file of a release is dated by it, and the
# compilers take it for __DATE__ and __TIME__ (SOURCE_DATE_EPOCH), so that the same commit gives the
# same release wherever and whenever it is built.
#   release-epoch.sh SOURCE
set -euo pipefail
git -C "${1:?release-epoch.sh SOURCE}" log -1 --format=%ct 2>/dev/null || date -u -d "2027-01-01" +%s
