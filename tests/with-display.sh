#!/usr/bin/env bash
# Runs a test program with an X display: the one in $DISPLAY when it answers, else a private Xvfb of
# its own. Xvfb picks a free display number itself (-displayfd), so that test programs started at
# the same moment never share one, where their windows would cover each other.
set -euo pipefail
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$@"
fi

work=$(mktemp -d)
server=""
trap '[ -z "$server" ] || kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
server=$!
if ! read -r -t 30 number <"$work/display"; then
  echo "with-display.sh: Xvfb did not start: $(cat "$work/xvfb.log")" >&2
  exit 1
fi
status=0
DISPLAY=":$number" "$@" || status=$?
exit $status
