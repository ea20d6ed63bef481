#!/usr/bin/env bash
# Runs a test program with an X display: the one in $DISPLAY when it answers, else a private Xvfb of
# its own. Xvfb itself refuses a display number in use, so test programs started at the same moment
# never share one, where their windows would cover each other. The numbers stay far from :0, which
# the framework tries when a program has no DISPLAY at all.
set -euo pipefail
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$@"
fi

work=$(mktemp -d)
server=""
trap '[ -z "$server" ] || kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
for attempt in $(seq 20); do
  number=$((100 + RANDOM % 900))
  rm -f "$work/ready"
  mkfifo "$work/ready"
  Xvfb ":$number" -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/ready" 2>"$work/xvfb.log" &
  server=$!
  # Xvfb writes the number once it takes connections, and nothing when it gives up.
  if read -r -t 30 ready <"$work/ready" && [ "$ready" = "$number" ]; then
    break
  fi
  wait "$server" 2>/dev/null || true
  server=""
done
if [ -z "$server" ]; then
  echo "with-display.sh: Xvfb did not start: $(cat "$work/xvfb.log")" >&2
  exit 1
fi
status=0
DISPLAY=":$number" "$@" || status=$?
exit $status
