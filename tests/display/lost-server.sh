#!/usr/bin/env bash
# A host that has loaded the plug-in outlives the X server it was started under: the test starts an
# X server of its own (Xvfb, on which no window manager has ever run), starts HOST with DISPLAY at
# it, waits for it to say "ready" (it has loaded the plug-in, played, and opened and closed the
# editor when asked), kills the server, tells the host, and expects it to play on and say
# "survived". The server and the host are stopped on every way out.
#   lost-server.sh HOST [ARG...]
set -uo pipefail

if [ $# -lt 1 ]; then
  sed -n '2,/^set /{/^#/s/^# \{0,1\}//p}' "$0" >&2
  exit 2
fi
work=$(mktemp -d)
server="" host=""
stop() {
  [ -z "$host" ] || kill -KILL "$host" 2>/dev/null
  [ -z "$server" ] || kill -KILL "$server" 2>/dev/null
  wait 2>/dev/null
  exec 4>&- 2>/dev/null
  rm -rf "$work"
}
trap stop EXIT

for attempt in $(seq 20); do
  number=$((100 + RANDOM % 900))
  rm -f "$work/ready"
  mkfifo "$work/ready"
  Xvfb ":$number" -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/ready" 2>"$work/xvfb.log" &
  server=$!
  if read -r -t 30 ready <"$work/ready" && [ "$ready" = "$number" ]; then
    break
  fi
  wait "$server" 2>/dev/null
  server=""
done
if [ -z "$server" ]; then
  echo "lost-server.sh: Xvfb did not start: $(cat "$work/xvfb.log")" >&2
  exit 1
fi

mkfifo "$work/in"
DISPLAY=":$number" "$@" <"$work/in" >"$work/out" 2>"$work/err" &
host=$!
exec 4>"$work/in"

said() { grep -qx "$1" "$work/out"; }
for _ in $(seq 600); do
  said ready && break
  kill -0 "$host" 2>/dev/null || break
  sleep 0.1
done
if ! said ready; then
  echo "lost-server.sh: the host never got ready" >&2
  cat "$work/err" >&2
  exit 1
fi

kill -KILL "$server"
wait "$server" 2>/dev/null
server=""
echo gone >&4

status=0
for _ in $(seq 300); do
  kill -0 "$host" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$host" 2>/dev/null; then
  echo "lost-server.sh: the host did not finish" >&2
  exit 1
fi
wait "$host" || status=$?
host=""
if [ "$status" -ne 0 ] || ! said survived; then
  echo "lost-server.sh: the host ended with status $status when its X server went away:" >&2
  cat "$work/err" >&2
  exit 1
fi
echo "lost-server.sh: the host played on after its X server went away"
