#!/usr/bin/env bash
# A real LV2 host plays the plug-in: jalv runs it on a JACK server of the test's own (dummy backend,
# no realtime, no sound card, no display), and jack_midi.py plays notes into it through JACK and
# holds what comes out to what should. As in lv2info.sh, LV2_PATH holds only links to the bundle
# under test and to the LV2 standard's bundles, so that no other bundle on the machine plays a part.
# Every case gets a jalv of its own; the JACK server, jalv and the player are stopped on every way
# out.
#   jalv.sh [--optional] [--default-path] CASE[,CASE...] URI BUNDLE SYMBOL DEFAULT STANDARD_DIR STANDARD_BUNDLE...
# SYMBOL is the transpose control's port symbol, DEFAULT its default value. The CASEs:
#   default       notes at the default
#   command-line  the control set to -5 by jalv -c SYMBOL=-5 before the plug-in runs
#   held          a note held while jalv's console sets the control to -5: the note ends on the
#                 pitch it started on, the next one is played 5 down
# With --optional, a missing BUNDLE skips the test (exit 77) instead of failing it: for a peer
# plug-in that need not be installed. With --default-path, LV2_PATH is left unset and no links are
# made: jalv must find URI where hosts look by default (~/.lv2, /usr/local/lib/lv2, /usr/lib/lv2),
# as in a system that has the plug-in installed.
set -uo pipefail

optional=false default_path=false
while true; do
  case "${1:-}" in
    --optional) optional=true; shift ;;
    --default-path) default_path=true; shift ;;
    *) break ;;
  esac
done
if [ $# -lt 6 ]; then
  sed -n '2,/^set /{/^#/s/^# \{0,1\}//p}' "$0" >&2
  exit 2
fi
IFS=, read -ra cases <<<"$1"
uri=$2 bundle=$3 symbol=$4 default=$5 standard=$6
shift 6
for case in "${cases[@]}"; do
  case "$case" in default|command-line|held) ;; *) echo "jalv.sh: no case $case" >&2; exit 2 ;; esac
done
here=$(cd "$(dirname "$0")" && pwd)
# Debian's python3-jack-client is installed for Debian's interpreter, whatever python3 comes first on
# PATH.
python=/usr/bin/python3

if [ ! -d "$bundle" ]; then
  if $optional; then echo "jalv.sh: skipped: $bundle is not installed"; exit 77; fi
  echo "jalv.sh: no $bundle" >&2
  exit 1
fi
for tool in jackd jack_wait jalv; do
  command -v "$tool" >/dev/null || { echo "jalv.sh: no $tool: scripts/deps.sh --tests installs jackd2 and jalv" >&2; exit 1; }
done
"$python" -c 'import jack' 2>/dev/null ||
  { echo "jalv.sh: no python3-jack-client: scripts/deps.sh --tests installs it" >&2; exit 1; }

# lilv crashes on a bundle path that is not absolute.
bundle=$(realpath -- "$bundle")
standard=$(realpath -- "$standard")
tmp=$(mktemp -d)
server=veyrant-test-$$
jackd_pid="" jalv_pid="" console=""

. "$here/stop.sh"
cleanup() {
  [ -z "$console" ] || exec {console}>&-
  [ -z "$jalv_pid" ] || stop "$jalv_pid"
  [ -z "$jackd_pid" ] || stop "$jackd_pid"
  # Clients that looked for the server before it was up leave a semaphore named after it.
  rm -f /dev/shm/jack_sem.*_"$server"_*
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
fail() { echo "jalv.sh: $*" >&2; exit 1; }
show() { echo "--- $1:" >&2; cat "$2" >&2; }

for name in "$@"; do
  [ -d "$standard/$name.lv2" ] || fail "no $standard/$name.lv2: scripts/deps.sh installs lv2-dev"
done
if $default_path; then
  unset LV2_PATH
else
  mkdir "$tmp/lv2"
  ln -s "$bundle" "$tmp/lv2/$(basename "$bundle")"
  for name in "$@"; do ln -s "$standard/$name.lv2" "$tmp/lv2/$name.lv2"; done
  export LV2_PATH=$tmp/lv2
fi
export JACK_DEFAULT_SERVER=$server
# Clients join this server only: left alone, jalv would start a server of its own on a sound card.
export JACK_NO_START_SERVER=1

# 256 frames at 48 kHz, a cycle every 5333 µs as a sound card would run it. The client timeout is
# generous, for a machine busy with other work. Synchronous: the server waits for every client each
# cycle; otherwise a client late on a busy machine has its cycle's MIDI lost or read again (seen
# here as a note-off that never came, or a note-on that came twice).
jackd --no-realtime --sync --name "$server" --timeout 5000 \
  -d dummy --rate 48000 --period 256 --wait 5333 --capture 0 --playback 0 >"$tmp/jackd.log" 2>&1 &
jackd_pid=$!
ready=false
for i in $(seq 100); do
  kill -0 "$jackd_pid" 2>/dev/null || break
  [ "$(timeout 5 jack_wait --server "$server" --check 2>/dev/null)" = running ] && { ready=true; break; }
  sleep 0.1
done
if ! $ready; then
  show jackd "$tmp/jackd.log"
  kill -0 "$jackd_pid" 2>/dev/null && fail "the JACK server $server did not come up within 10 seconds"
  fail "the JACK server $server did not start"
fi

# Starts jalv, as JACK client NAME, with OPTIONS, and waits for its console: by then it has loaded
# the plug-in and is running it.
start_jalv() {
  local name=$1 started now i
  shift
  rm -f "$tmp/console"
  mkfifo "$tmp/console"
  # Emptied here, not only by jalv's redirection, which its process makes only once it runs: a log
  # the last case left would show its prompt to the wait below.
  : >"$tmp/jalv.log"
  # Held open read and write, the FIFO neither blocks jalv's opening it nor ends its console until
  # the test closes it.
  exec {console}<>"$tmp/console"
  started=$(date +%s%N)
  # Unbuffered, as on a terminal: the prompt and the console's answers reach the log at once.
  stdbuf -o0 jalv -x -n "$name" "$@" "$uri" <"$tmp/console" >"$tmp/jalv.log" 2>&1 {console}>&- &
  jalv_pid=$!
  for i in $(seq 200); do
    grep -q '^> ' "$tmp/jalv.log" && break
    kill -0 "$jalv_pid" 2>/dev/null || break
    sleep 0.05
  done
  if ! grep -q '^> ' "$tmp/jalv.log"; then
    show jalv "$tmp/jalv.log"
    if grep -q 'Failed to find plugin\|Failed to load state' "$tmp/jalv.log"; then fail "jalv did not find $uri in $bundle"; fi
    # lilv's words for the dynamic loader's refusal, which names the library or symbol version missing.
    if grep -q 'Failed to open library' "$tmp/jalv.log"; then
      fail "jalv could not load $uri's library: $(grep -o 'Failed to open library.*' "$tmp/jalv.log" | head -n 1)"
    fi
    kill -0 "$jalv_pid" 2>/dev/null && fail "jalv did not come up within 10 seconds"
    fail "jalv exited before it ran $uri"
  fi
  now=$(date +%s%N)
  echo "jalv loaded $uri and joined JACK in $(( (now - started) / 1000000 )) ms"
  if grep -q 'unknown control' "$tmp/jalv.log"; then
    show jalv "$tmp/jalv.log"
    fail "jalv ignored a control value: $uri has no such control"
  fi
}

# jalv quits by itself, the plug-in deactivated and freed, on its console's quit command (jalv 1.8
# and later, which from 1.10 on no longer quit when the console closes) or when the console closes
# (earlier ones, which know no quit command).
stop_jalv() {
  local i status
  echo quit >&"$console"
  exec {console}>&-
  console=""
  for i in $(seq 100); do kill -0 "$jalv_pid" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$jalv_pid" 2>/dev/null; then
    stop "$jalv_pid"; jalv_pid=""
    show jalv "$tmp/jalv.log"
    fail "jalv did not quit within 5 seconds of its console saying quit and closing"
  fi
  wait "$jalv_pid"
  status=$?
  jalv_pid=""
  if [ $status -ne 0 ]; then
    show jalv "$tmp/jalv.log"
    fail "jalv exited with $status"
  fi
}

# Runs the player against jalv's client NAME with STEPS (see jack_midi.py).
play() {
  local name=$1
  shift
  if ! timeout 30 "$python" "$here/jack_midi.py" "$name" "$tmp/console" "$tmp/jalv.log" "$@"; then
    show jalv "$tmp/jalv.log"
    kill -0 "$jalv_pid" 2>/dev/null || fail "jalv died while it ran $uri"
    fail "$uri did not play as it should (above)"
  fi
}

up=$(( 60 + default ))
for case in "${cases[@]}"; do
  case "$case" in
    default)
      echo "== $uri at its default transpose, $default"
      start_jalv plain
      play plain on:60=$up off:60=$up ;;
    command-line)
      echo "== $uri with jalv -c $symbol=-5"
      start_jalv set -c "$symbol=-5"
      play set on:60=55 off:60=55 ;;
    held)
      echo "== $uri with a note held while $symbol changes from $default to -5"
      start_jalv held
      play held on:60=$up set:"$symbol"=-5 on:62=57 off:60=$up off:62=57 ;;
  esac
  stop_jalv
done
echo "jalv played $uri as it should"
