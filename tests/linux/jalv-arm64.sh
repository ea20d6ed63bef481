#!/usr/bin/env bash
# A real LV2 host of 64-bit ARM plays the arm64 bundle: the arm64 jalv of SUITE's arm64 system
# (Debian's own packages, see systems.sh), on an arm64 JACK server of the test's own (dummy backend,
# no sound card), notes played into it by that system's jack_midiseq and read back by its
# jack_midi_dump, each under QEMU's user-mode emulation (arm64.sh): every JACK client must be of the
# server's architecture. LV2_PATH holds the bundle under test and the system's own LV2 standard
# bundles only. Every case gets a jalv of its own; the server and the clients are stopped on every
# way out, and the script runs in PID and mount namespaces of its own, so that nothing it started
# outlives it however it ends, and with a /dev/shm of its own. Runs as root.
#   jalv-arm64.sh [--default-path] SUITE|ROOT URI BUNDLE SYMBOL DEFAULT
# ROOT, a folder, stands for an arm64 system laid out elsewhere (deb-arm64.sh's, with the package in
# it). With --default-path, LV2_PATH is left unset, so that jalv looks where LV2 hosts look by
# default, and only the first case runs. SYMBOL is the transpose control's port symbol, DEFAULT its
# default value. The cases:
#   default       a note played over and over comes out DEFAULT semitones up, and its note-off too
#   command-line  jalv -c SYMBOL=-5 before the plug-in runs: it comes out 5 down
#   console       jalv's console sets SYMBOL to -5 while the note plays: later notes come out 5 down,
#                 and every note-off, the one of a note held across the change too, on the pitch of
#                 its note-on
set -uo pipefail

# Only the first process of the namespace this makes is in it: the mount below is never this
# machine's own, whatever the environment says.
if [ "${VEYRANT_JALV_ARM64_NAMESPACE:-}" != 1 ] || [ $$ -ne 1 ]; then
  exec env VEYRANT_JALV_ARM64_NAMESPACE=1 unshare --pid --mount --propagation private --fork --kill-child -- \
    bash "$0" "$@"
fi
# JACK keeps a registry of every server and its shared memory in /dev/shm, which a server that was
# killed leaves wrong: this run's servers and clients get a /dev/shm of their own.
mount -t tmpfs -o mode=1777 veyrant-jack /dev/shm
default_path=false
if [ "${1:-}" = --default-path ]; then default_path=true; shift; fi
if [ $# -ne 5 ]; then
  sed -n '2,/^set /{/^#/s/^# \{0,1\}//p}' "$0" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
uri=$2 symbol=$4 default=$5
[ -d "$3" ] || { echo "jalv-arm64.sh: no bundle $3" >&2; exit 1; }
bundle=$(realpath -- "$3")
if [ -d "$1" ]; then
  root=$(realpath -- "$1")
else
  root=$("$here/arm64.sh" --root "$1") || exit 1
fi
tmp=$(mktemp -d)
# Named after the test's own folder: in the test's PID namespace $$ is 1 for every run.
server=veyrant-arm64-${tmp##*.}
pids=()

. "$here/../lv2/stop.sh"
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop "${pids[i]}"; done
  # What a server or client that was killed leaves of it: its sockets and semaphores.
  rm -f /dev/shm/jack_"$server"_* /dev/shm/jack_sem.*_"$server"_* 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
fail() { echo "jalv-arm64.sh: $*" >&2; exit 1; }
show() { echo "--- $1:" >&2; cat "$2" >&2; }
# An arm64 program of the system, by its path there, under QEMU: run waits for it; start leaves it
# running, its process QEMU's own, which cleanup stops.
run() { qemu-aarch64-static -L "$root" "$root$1" "${@:2}"; }
start() {
  qemu-aarch64-static -L "$root" "$root$1" "${@:2}" &
  pids+=($!)
}

if $default_path; then
  unset LV2_PATH
else
  mkdir "$tmp/lv2"
  ln -s "$bundle" "$tmp/lv2/$(basename "$bundle")"
  for standard in "$root"/usr/lib/lv2/*.lv2; do ln -s "$standard" "$tmp/lv2/"; done
  export LV2_PATH=$tmp/lv2
fi
export JACK_DEFAULT_SERVER=$server JACK_NO_START_SERVER=1

# Periods of 256 frames at 48 kHz, waited for at five times a sound card's pace: the clients run
# under emulation on a busy machine. Synchronous, so that no client's cycle is dropped.
start /usr/bin/jackd --no-realtime --sync --name "$server" --timeout 10000 \
  -d dummy --rate 48000 --period 256 --wait 26665 --capture 0 --playback 0 >"$tmp/jackd.log" 2>&1
ready=false
for i in $(seq 300); do
  [ "$(timeout 10 qemu-aarch64-static -L "$root" "$root/usr/bin/jack_wait" --server "$server" --check 2>/dev/null)" = running ] &&
    { ready=true; break; }
  sleep 0.1
done
$ready || { show jackd "$tmp/jackd.log"; fail "the arm64 JACK server did not come up"; }
echo "the arm64 JACK server $server is running under QEMU"

# jack_midiseq plays note 60 from the start of each half second for a sixth of one, over and over.
start /usr/bin/jack_midiseq notes 24000 0 60 8000 >"$tmp/seq.log" 2>&1
# A JACK client under QEMU may hang connecting to a busy server: each look is given 10 s.
wait_for_port() { # PORT LOG
  local i
  for i in $(seq 300); do
    timeout 10 qemu-aarch64-static -L "$root" "$root/usr/bin/jack_lsp" 2>/dev/null | grep -qx "$1" && return 0
    sleep 0.1
  done
  show "the JACK ports" <(timeout 10 qemu-aarch64-static -L "$root" "$root/usr/bin/jack_lsp" 2>&1)
  show "$1's client" "$2"
  fail "no JACK port $1"
}
wait_for_port notes:out "$tmp/seq.log"

# Runs a new jack_midi_dump, whose output goes to $tmp/NAME.dump, then jalv as client NAME with
# OPTIONS, its console on a FIFO, and connects jalv between the notes and the dump. The dump starts
# first: a client started after the console is open would hold it open too, and jalv would never
# see it close.
start_case() {
  name=$1
  shift
  start /usr/bin/jack_midi_dump "$name-dump" >"$tmp/$name.dump" 2>&1
  wait_for_port "$name-dump:input" "$tmp/$name.dump"
  mkfifo "$tmp/$name.console"
  exec {console}<>"$tmp/$name.console"
  # Not through start: a {console}>&- given to a function would close the console for good.
  qemu-aarch64-static -L "$root" "$root/usr/bin/jalv" -x -n "$name" "$@" "$uri" <"$tmp/$name.console" \
    >"$tmp/$name.log" 2>&1 {console}>&- &
  jalv_pid=$!
  pids+=("$jalv_pid")
  wait_for_port "$name:out" "$tmp/$name.log"
  run /usr/bin/jack_connect "$name:out" "$name-dump:input" && run /usr/bin/jack_connect notes:out "$name:in" ||
    fail "could not connect $name in JACK"
}

# Closing its console after `quit` makes every jalv from Debian 11's to sid's quit by itself; `name`
# is the case start_case began.
stop_case() {
  local i
  echo quit >&"$console"
  exec {console}>&-
  for i in $(seq 100); do kill -0 "$jalv_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$jalv_pid" 2>/dev/null && { show jalv "$tmp/$name.log"; fail "jalv did not quit"; }
  wait "$jalv_pid" || { show jalv "$tmp/$name.log"; fail "jalv exited with an error"; }
}

# The pitches of the note-ons and note-offs dumped so far, as "on PITCH" and "off PITCH" lines.
notes_of() {
  sed -n 's/^ *[0-9]*: \(9[0-9a-f]\) \([0-9a-f][0-9a-f]\) \([0-9a-f][0-9a-f]\).*/\1 \2 \3/p;
          s/^ *[0-9]*: \(8[0-9a-f]\) \([0-9a-f][0-9a-f]\) \([0-9a-f][0-9a-f]\).*/\1 \2 \3/p' "$1" |
    while read -r status pitch velocity; do
      if [ "${status:0:1}" = 9 ] && [ "$velocity" != 00 ]; then echo "on $((16#$pitch))"; else echo "off $((16#$pitch))"; fi
    done
}

# Waits until the dump of NAME holds COUNT note-ons at PITCH; false after a minute.
wait_for_notes() { # NAME PITCH COUNT
  local i
  for i in $(seq 600); do
    [ "$(notes_of "$tmp/$1.dump" | grep -cx "on $2")" -ge "$3" ] && return 0
    sleep 0.1
  done
  return 1
}

# Every note-off ends a note-on of its own pitch, in order, and what is left sounding is at most the
# note playing now.
balanced() { # NAME
  notes_of "$tmp/$1.dump" | awk '
    $1 == "on" { sounding[$2]++; next }
    { if (sounding[$2] == 0) { print "a note-off at " $2 " ends no note"; bad = 1; exit } sounding[$2]-- }
    END { if (bad) exit 1; left = 0; for (p in sounding) left += sounding[p]; if (left > 1) { print left " notes left sounding"; exit 1 } }'
}

up=$((60 + default))
echo "== $uri at its default transpose, $default"
start_case plain
wait_for_notes plain "$up" 2 || { show dump "$tmp/plain.dump"; fail "note 60 did not come out as $up"; }
notes_of "$tmp/plain.dump" | grep -v -x -e "on $up" -e "off $up" && fail "notes other than $up came out"
stop_case
balanced plain || fail "the notes at the default do not end as they started"
if $default_path; then
  echo "jalv found $uri where hosts look, and played it"
  exit 0
fi

echo "== $uri with jalv -c $symbol=-5"
start_case set -c "$symbol=-5"
wait_for_notes set 55 2 || { show dump "$tmp/set.dump"; fail "note 60 did not come out as 55"; }
notes_of "$tmp/set.dump" | grep -v -x -e "on 55" -e "off 55" && fail "notes other than 55 came out"
stop_case
balanced set || fail "the notes at -5 do not end as they started"

echo "== $uri with $symbol set to -5 on jalv's console while the note plays"
start_case console
wait_for_notes console "$up" 2 || { show dump "$tmp/console.dump"; fail "note 60 did not come out as $up"; }
echo "set $symbol -5" >&"$console"
wait_for_notes console 55 2 || { show dump "$tmp/console.dump"; show jalv "$tmp/console.log"; fail "the console's set did not move later notes to 55"; }
stop_case
notes_of "$tmp/console.dump" | grep -v -x -e "on $up" -e "off $up" -e "on 55" -e "off 55" &&
  fail "notes other than $up and 55 came out"
balanced console || fail "a note did not end on the pitch it started on"
echo "jalv played $uri on arm64 as it should"
