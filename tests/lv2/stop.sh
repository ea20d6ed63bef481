# shellcheck shell=bash
# Sourced by the scripts that run a JACK server and its clients for a test (jalv.sh, and
# tests/linux/jalv-arm64.sh): stop PID asks a process to end, gives it five seconds, then kills it.
stop() {
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || return 0
  for i in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}
