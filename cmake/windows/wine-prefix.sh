#!/usr/bin/env bash
# Makes the Wine prefix that the Windows build runs its helper and tests in, once: a prefix of the
# build's own, so that nothing of a user's ~/.wine takes part.
#   wine-prefix.sh PREFIX
# Wine has none of the Windows fonts, and the framework draws its default sans-serif text in Verdana
# on Windows: the prefix maps Verdana to DejaVu Sans (fonts-dejavu-core), so that text is drawn.
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib/common.sh"
prefix=$1
if [ -f "$prefix/.veyrant-ready" ]; then
  exit 0
fi

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$prefix"
wine=/usr/lib/wine/wine64
set_up() {
  "$wine" wineboot --init &&
    "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Verdana /t REG_SZ /d "DejaVu Sans" /f &&
    /usr/lib/wine/wineserver -w
}
if ! quietly "$prefix/setup.log" set_up; then
  echo "wine-prefix.sh: could not set up the Wine prefix $prefix" >&2
  exit 1
fi
touch "$prefix/.veyrant-ready"
