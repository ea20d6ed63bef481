#!/usr/bin/env bash
# The LV2 bundle on a Debian release, as that release's own tools see it: in SUITE's system (see
# systems.sh), lilv's lv2info must read it cleanly (tests/lv2/lv2info.sh), and the release's jalv,
# on a JACK dummy server of the test's own, must play a note through it at the default transpose and
# at -5 from jalv's command line (tests/lv2/jalv.sh). LV2_PATH holds the bundle and the system's own
# LV2 standard bundles only. Runs as root.
#   lv2.sh SUITE URI BUNDLE SYMBOL DEFAULT STANDARD_BUNDLE...
# SYMBOL and DEFAULT are the transpose control's port symbol and default value, as for jalv.sh.
set -euo pipefail

if [ $# -lt 5 ]; then
  sed -n '2,/^set /{/^#/s/^# \{0,1\}//p}' "$0" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
lv2=$(cd "$here/../lv2" && pwd)
suite=$1 uri=$2 symbol=$4 default=$5
[ -d "$3" ] || { echo "lv2.sh: no bundle $3" >&2; exit 1; }
bundle=$(realpath -- "$3")
shift 5

system() { "$here/systems.sh" run "$suite" --bind "$lv2" --bind "$bundle" -- "$@"; }
echo "== lv2info on Debian $suite"
system bash "$lv2/lv2info.sh" "$uri" "$bundle" /usr/lib/lv2 "$@"
echo "== jalv on Debian $suite"
if ! system bash "$lv2/jalv.sh" default,command-line "$uri" "$bundle" "$symbol" "$default" /usr/lib/lv2 "$@"; then
  # The loader names only the first thing it misses; ldd names them all.
  echo "lv2.sh: what Debian $suite lacks for the bundle's shared objects, by its ldd:" >&2
  system sh -c 'for module in "$@"; do ldd "$module" 2>&1 | grep "not found"; done' sh \
    "$bundle"/*.so >&2 || true
  exit 1
fi
