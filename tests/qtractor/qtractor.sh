#!/usr/bin/env bash
# A real DAW plays the plug-in: Debian's Qtractor, unattended, in a small QEMU guest of the test's
# own (software emulation), because Qtractor's MIDI engine needs the ALSA sequencer, which this
# machine's kernel may lack. The guest is Debian 12's kernel with an initramfs that
# scripts/deps.sh --tests keeps (scripts/lib/guest-deps.sh); it sees this machine's root file
# system, read-only, and the results folder, read-write. In it guest.sh starts Xvfb, a JACK server
# (dummy backend) and a2jmidid, and opens three sessions that session.py wrote, each in a Qtractor of
# its own: one MIDI track whose clip plays notes 60 and 64 through the plug-in, whose MIDI a MIDI Aux
# Send takes to a bus of its own. play.py rolls the JACK transport (Qtractor follows it) and records
# what the buses send; SIGUSR1 makes Qtractor save the session. The runs:
#   default  the plug-in at its default: the notes come out DEFAULT semitones up
#   set      the session sets PARAM to VALUE (-5 semitones), and with --state gives the plug-in its
#            state at -5 too: 55 and 59 come out; Qtractor saves it
#   reload   the session as Qtractor saved it in set, opened again: 55 and 59 again
# check.py then holds what came out, and what the saved session holds for PARAM (and for a CLAP
# plug-in, the transpose its saved state holds), to what should.
# Qtractor finds plug-ins only in the test's own folders (a copy of the plug-in under test, and for
# LV2 links to the LV2 standard's bundles), and runs with a home and XDG folders of the test's own.
#   qtractor.sh [--results DIR] [--value VALUE] lv2 URI BUNDLE PARAM DEFAULT STANDARD_DIR STANDARD_BUNDLE...
#   qtractor.sh [--results DIR] [--value VALUE] [--state] clap ID FILE PARAM DEFAULT
# URI is an LV2 plug-in's URI, ID a CLAP plug-in's ID in FILE. PARAM is the transpose parameter as
# Qtractor numbers or names it: an LV2 plug-in's port index or name, a CLAP plug-in's place in its
# parameter list or its name. VALUE is what PARAM is set to for -5 semitones, in its own units
# (default -5). --state puts the plug-in's saved state at -5 semitones, as state_block.py composes
# it, into the session set too: Qtractor 0.9.31 sets a CLAP plug-in's parameters from a session
# only through its state (see session.py). The guest's console, each program's output, the sessions
# as opened and saved and the events go to DIR (emptied first; a folder this script made before, or
# a new one), which is kept; without --results a temporary folder is used, kept only when the test
# fails. Everything started is stopped on every way out.
set -uo pipefail

results="" value=-5 state=false
while true; do
  case "${1:-}" in
    --results) results=${2:?--results needs a folder}; shift 2 ;;
    --value) value=${2:?--value needs a number}; shift 2 ;;
    --state) state=true; shift ;;
    *) break ;;
  esac
done
usage() { sed -n '2,/^set /{/^#/s/^# \{0,1\}//p}' "$0" >&2; exit 2; }
[ $# -ge 5 ] || usage
type=$1 plugin=$2 location=$3 param=$4 default=$5
shift 5
case "$type" in
  lv2)
    [ $# -ge 1 ] || usage
    ! $state || { echo "qtractor.sh: --state is for CLAP: an LV2 plug-in's state is lilv's" >&2; exit 2; }
    standard=$1; shift ;;
  clap) [ $# -eq 0 ] || usage ;;
  *) usage ;;
esac
[[ $value =~ ^-?[0-9]+(\.[0-9]+)?$ ]] || { echo "qtractor.sh: --value $value is no number" >&2; exit 2; }
[[ $default =~ ^-?[0-9]+$ ]] || { echo "qtractor.sh: DEFAULT $default is no whole number" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# The guest's kernel command line names this folder and the results folder, split at blanks.
if [[ $here == *[[:space:]]* ]]; then
  echo "qtractor.sh: $here has a blank in its path, which the guest cannot take" >&2
  exit 2
fi
# Debian's python3-jack-client is installed for Debian's interpreter, whatever python3 comes first on
# PATH.
python=/usr/bin/python3
# check.py imports session.py: no bytecode left in the checkout.
export PYTHONDONTWRITEBYTECODE=1
# Bounds on the guest's whole run, far above its half minute, so that a guest that hangs fails.
guest_seconds=240

. "$root/scripts/lib/common.sh"
. "$root/scripts/lib/guest-deps.sh"
. "$root/tests/lv2/stop.sh"
fail() { echo "qtractor.sh: $*" >&2; exit 1; }

[ -e "$location" ] || fail "no $location"
for tool in qemu-system-x86_64:qemu-system-x86 qtractor:qtractor jackd:jackd2 jack_wait:jackd2 \
    a2jmidid:a2jmidid Xvfb:xvfb busybox:busybox-static; do
  command -v "${tool%%:*}" >/dev/null || fail "no ${tool%%:*}: scripts/deps.sh --tests installs ${tool#*:}"
done
"$python" -c 'import jack' 2>/dev/null || fail "no python3-jack-client: scripts/deps.sh --tests installs it"
guest=$(gd_current) || fail "no guest kernel in $(gd_dir): scripts/deps.sh --tests makes it"

if [ -n "$results" ]; then
  # Emptied only when it is one this script made, or empty.
  if [ -d "$results" ] && [ -n "$(ls -A "$results")" ] && [ ! -f "$results/.qtractor-results" ]; then
    fail "$results is not empty and not a results folder of qtractor.sh"
  fi
  rm -rf "$results" && mkdir -p "$results" || fail "cannot make $results"
  keep=true
else
  results=$(mktemp -d) || fail "cannot make a temporary folder"
  keep=false
fi
results=$(realpath -- "$results")
[[ $results != *[[:space:]]* ]] || fail "$results has a blank in its path, which the guest cannot take"
touch "$results/.qtractor-results"
qemu_pid=""
passed=false
cleanup() {
  [ -z "$qemu_pid" ] || stop "$qemu_pid"
  if $keep || ! $passed; then
    echo "qtractor.sh: the guest's logs, sessions and events are in $results"
  else
    rm -rf "$results"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# What the guest plays, in the results folder: the host's /tmp, where the plug-in may be, is not the
# guest's.
mkdir -p "$results/plugins/lv2" "$results/plugins/clap" "$results/sessions" "$results/guest"
case "$type" in
  lv2)
    kind=LV2 index=0 name=$plugin
    [ -d "$location" ] || fail "$location is no LV2 bundle"
    cp -r "$location" "$results/plugins/lv2/" || fail "cannot copy $location"
    for bundle in "$@"; do
      [ -d "$standard/$bundle.lv2" ] || fail "no $standard/$bundle.lv2: scripts/deps.sh installs lv2-dev"
      ln -s "$(realpath -- "$standard/$bundle.lv2")" "$results/plugins/lv2/"
    done
    ;;
  clap)
    kind=CLAP
    cp "$location" "$results/plugins/clap/" || fail "cannot copy $location"
    name=$results/plugins/clap/$(basename "$location")
    index=$("$python" "$here/clap_index.py" "$name" "$plugin") || fail "cannot find $plugin in $location"
    ;;
esac
set_state=()
if $state; then
  "$python" "$here/state_block.py" -5 "$results/sessions/state-5" || fail "state_block.py could not write the state"
  set_state=(--state "$results/sessions/state-5")
fi
"$python" "$here/session.py" "$results/sessions" default "$kind" "$name" "$index" &&
  "$python" "$here/session.py" "${set_state[@]}" "$results/sessions" set "$kind" "$name" "$index" "$param=$value" &&
  "$python" "$here/session.py" --end >"$results/guest/end" ||
  fail "session.py could not write the sessions"
cp "$here/guest.sh" "$here/play.py" "$results/guest/"
printf '%s\n' "default $results/sessions/default.qtr" "set $results/sessions/set.qtr" \
  "reload $results/sessions/set.qtr" >"$results/guest/runs"

echo "== $plugin in Qtractor, in a guest: at its default, at $param=$value, saved and reloaded"
started=$(date +%s%N)
# Software emulation: KVM was seen to hang at boot here. The host's root is shared read-only; the
# results folder read-write.
timeout "$guest_seconds" qemu-system-x86_64 -accel tcg -cpu max -smp 2 -m 2048 -nodefaults -no-reboot \
  -display none -monitor none -serial "file:$results/console.log" -nic none \
  -kernel "$guest/vmlinuz" -initrd "$guest/initramfs.cpio" \
  -append "console=ttyS0 panic=-1 quiet veyrant_init=$here/guest-init.sh veyrant_results=$results" \
  -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
  -virtfs "local,path=$results,mount_tag=results,security_model=none,multidevs=remap" \
  >"$results/qemu.log" 2>&1 &
qemu_pid=$!
wait "$qemu_pid"
status=$?
qemu_pid=""
seconds=$(( ($(date +%s%N) - started) / 1000000000 ))
echo "the guest ran for $seconds s"
show() { echo "--- $1:" >&2; tail -n 40 "$2" >&2; }
if [ $status -eq 124 ]; then
  show "the guest's console" "$results/console.log"
  fail "the guest did not power off within $guest_seconds s"
fi
if [ $status -ne 0 ]; then
  show "QEMU" "$results/qemu.log"
  fail "QEMU exited with status $status"
fi
if [ "$(cat "$results/guest.status" 2>/dev/null)" != 0 ]; then
  show "the guest's console" "$results/console.log"
  fail "the guest did not play the sessions through (above)"
fi
grep -a '^guest.sh:' "$results/console.log"
"$python" "$here/check.py" "$results" "$kind" "$param" "$default" "$value" ||
  fail "Qtractor did not play or keep $plugin as it should (above)"
passed=true
echo "Qtractor played $plugin as it should"
