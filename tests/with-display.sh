#!/usr/bin/env bash
# Runs a test program on a private X display of its own (Xvfb), whatever $DISPLAY says: test programs
# that run at the same moment, which ctest -j starts, must never share one, where their windows would
# cover each other and read back what the other drew. Xvfb itself refuses a display number in use,
# and the numbers stay far from :0, which the framework tries when a program has no DISPLAY at all.
# The server does not reset when its last client goes (-noreset): the plug-in closes its display with
# its last window, and a test that opens the next window at that moment would meet a server
# resetting, which refuses it.
set -euo pipefail

work=$(mktemp -d)
server=""
trap '[ -z "$server" ] || kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
for attempt in $(seq 20); do
  number=$((100 + RANDOM % 900))
  rm -f "$work/ready"
  mkfifo "$work/ready"
  Xvfb ":$number" -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/ready" 2>"$work/xvfb.log" &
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
