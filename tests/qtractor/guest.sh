#!/usr/bin/env bash
# Runs inside the guest, in the host's root file system, as guest-init.sh starts it: an X server
# (Xvfb), a JACK server (dummy backend) and a2jmidid bridging the ALSA sequencer to it (both afresh
# after a run that went wrong), and for each line "RUN SESSION" of RESULTS/guest/runs, Qtractor on
# SESSION: play.py rolls the JACK transport through it and records what its MIDI buses send,
# SIGUSR1 makes Qtractor save it, and Qtractor is asked to quit. Each run's files go to
# RESULTS/runs/RUN/: the session as it was opened (opened.qtr) and as Qtractor saved it (saved.qtr),
# the events (events.txt), each program's output, Qtractor's messages, and what went wrong
# (problems), after which the next run goes on all the same. It judges nothing (check.py does, on
# the host); it exits 1, saying why, when the X server would not start.
#   guest.sh RESULTS
set -uo pipefail

results=$1
guest=$results/guest
python=/usr/bin/python3
# Frames the transport rolls before play.py stops it: the clip, then a beat for the last events.
read -r end <"$guest/end"
started=$(date +%s%N)
xvfb="" jackd="" a2jmidid="" qtractor="" run="" dir=""

log() { echo "guest.sh: [$(( ($(date +%s%N) - started) / 1000000 )) ms] $*"; }
# Notes what went wrong in the current run, for check.py to report.
problem() { log "$run: $*"; [ -z "$dir" ] || echo "$*" >>"$dir/problems"; }
# Asks PID to end, gives it SECONDS, then kills it; status 1 when it had to.
stop() {
  local pid=$1 seconds=$2
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq $(( seconds * 10 ))); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid"; return 0; }
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid"
  return 1
}
# Qtractor quits on SIGTERM, as a desktop session manager asks it to.
stop_qtractor() {
  stop "$qtractor" 10 || problem "Qtractor did not quit within 10 s of SIGTERM: killed"
  qtractor=""
}
stop_servers() {
  stop "$a2jmidid" 3 || log "a2jmidid did not end within 3 s of SIGTERM: killed"
  stop "$jackd" 3 || log "the JACK server did not end within 3 s of SIGTERM: killed"
  a2jmidid="" jackd=""
}
cleanup() {
  stop_qtractor
  stop_servers
  stop "$xvfb" 3
}
trap cleanup EXIT

# A home and XDG folders of the test's own: nothing of a user's configuration plays a part.
export HOME=$results/home
export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache XDG_DATA_HOME=$HOME/.local/share
export XDG_RUNTIME_DIR=/tmp/runtime
mkdir -p "$HOME" "$XDG_CONFIG_HOME/rncbc.org" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" || { log "cannot make $HOME"; exit 1; }
mkdir -m 700 "$XDG_RUNTIME_DIR"
export LV2_PATH=$results/plugins/lv2 CLAP_PATH=$results/plugins/clap

mkfifo /tmp/display
Xvfb :1 -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>/tmp/display >"$results/xvfb.log" 2>&1 &
xvfb=$!
read -r -t 30 display </tmp/display || { log "Xvfb did not start (xvfb.log)"; exit 1; }
export DISPLAY=:$display

# Whether Qtractor's messages say MESSAGE: status 0 when they do, 1 while Qtractor runs without
# having said it, 2 when Qtractor has ended (noted, with its exit status).
says() {
  local status
  grep -qs "$1" "$dir/messages.log" && return 0
  kill -0 "$qtractor" 2>/dev/null && return 1
  wait "$qtractor"
  status=$?
  qtractor=""
  problem "Qtractor ended with status $status$([ $status -le 128 ] || echo " (signal $(( status - 128 )))")" \
    "before it said $1 (runs/$run/qtractor.log)"
  return 2
}

# Waits up to SECONDS for Qtractor to say MESSAGE; status 0 when it did.
await() {
  local message=$1 seconds=$2 status
  for _ in $(seq $(( seconds * 10 ))); do
    says "$message"
    status=$?
    [ $status -eq 1 ] || return $status
    sleep 0.1
  done
  problem "Qtractor did not say $message within $seconds s (runs/$run/messages.log)"
  return 1
}

# A JACK server, and a2jmidid on it. Synchronous, with a generous client timeout: under emulation a
# client is often late, and the server then waits for it rather than dropping its MIDI or throwing
# it out.
start_servers() {
  jackd --no-realtime --sync --timeout 10000 -d dummy --rate 48000 --period 1024 >"$dir/jackd.log" 2>&1 &
  jackd=$!
  for _ in $(seq 100); do
    [ "$(timeout 5 jack_wait --check 2>/dev/null)" = running ] && break
    kill -0 "$jackd" 2>/dev/null || break
    sleep 0.1
  done
  if [ "$(timeout 5 jack_wait --check 2>/dev/null)" != running ]; then
    problem "the JACK server did not come up within 10 s (runs/$run/jackd.log)"
    stop_servers
    return 1
  fi
  a2jmidid >"$dir/a2jmidid.log" 2>&1 &
  a2jmidid=$!
}

# One run: Qtractor opens SESSION, play.py plays it, Qtractor saves it on SIGUSR1 and quits.
play_run() {
  run=$1 dir=$results/runs/$1
  local session=$2
  mkdir -p "$dir"
  cp "$session" "$dir/opened.qtr"
  [ -n "$jackd" ] || start_servers || return
  # Qtractor's settings, afresh for each run: its plug-in paths only the test's own folders, its
  # messages in a file, its output not captured into its window, no autosave, no editor opened.
  cat >"$XDG_CONFIG_HOME/rncbc.org/Qtractor.conf" <<EOF
[Options]
Display\\StdoutCapture=false
Logging\\MessagesLog=true
Logging\\MessagesLogPath=$dir/messages.log
[AutoSave]
Enabled=false
[Plugins]
Lv2Paths=$LV2_PATH
ClapPaths=$CLAP_PATH
Lv2PresetDir=$HOME/lv2-presets
OpenEditor=false
EOF
  qtractor "$session" >"$dir/qtractor.log" 2>&1 &
  qtractor=$!
  await 'Open session:' 60 || return
  log "$run: Qtractor opened $session"

  if "$python" "$guest/play.py" "$end" Plugged Master >"$dir/events.txt" 2>"$dir/play.log"; then
    log "$run: played"
  else
    problem "could not play: $(cat "$dir/play.log")"
  fi
  says 'Open session:' || return
  kill -USR1 "$qtractor"
  await 'Save session:' 20 || return
  cp "$session" "$dir/saved.qtr"
  log "$run: Qtractor saved $session"
}

while read -r name session; do
  play_run "$name" "$session"
  [ -z "$qtractor" ] || { stop_qtractor; log "$run: Qtractor quit"; }
  # After a run that went wrong the next gets servers afresh: a Qtractor that died was seen to hold
  # up the next one's joining the JACK server it had been on for over a minute.
  [ ! -f "$dir/problems" ] || stop_servers
done <"$guest/runs"
log "done"
