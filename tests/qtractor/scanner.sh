#!/usr/bin/env bash
# Debian's Qtractor learns what a CLAP file holds from its own scanner, qtractor_plugin_scan, a
# program apart that it feeds a line "CLAP:FILE" per file on its input and that prints a line per
# plug-in of the file (qtractor_plugin_scan.cpp, Qtractor 0.9.31):
#   CLAP|NAME|AUDIO_INS:AUDIO_OUTS|MIDI_INS:MIDI_OUTS|PARAMS_IN:PARAMS_OUT|FLAGS|FILE|INDEX|0xHASH
# FLAGS are GUI when the plug-in offers an embedded X11 editor to the scanner's host, EXT when it
# saves and loads its state, and RT always; MIDI counts note ports; PARAMS_OUT counts read-only
# parameters. For a file it cannot load as a CLAP module it prints nothing, and for a module none of
# whose plug-ins it can create, "qtractor_clap_scan: FILE: plugin file error.".
# This runs the scanner on FILE and checks that FILE holds one plug-in, whose line is NAME, AUDIO,
# MIDI, PARAMS, FLAGS, FILE and index 0. HASH, Qtractor's hash of where the plug-in's ID lies in
# memory, changes from run to run and is not judged. The scanner runs with a home and XDG folders
# of the test's own and no display: it is a console program, and a display the test happens to run
# under makes no difference to it.
#   scanner.sh FILE NAME AUDIO MIDI PARAMS FLAGS
# e.g. scanner.sh build/Veyrant_artefacts/Release/CLAP/Veyrant.clap Veyrant 0:0 1:1 2:0 EXT,RT
set -uo pipefail

if [ $# -ne 6 ]; then
  sed -n '2,/^set /{/^#/s/^# \{0,1\}//p}' "$0" >&2
  exit 2
fi
fail() { echo "scanner.sh: $*" >&2; exit 1; }
[ -f "$1" ] || fail "no $1"
file=$(realpath -- "$1")
shift
expected="CLAP|$1|$2|$3|$4|$5|$file|0"
# The scanner splits its input line at ':' and its answer at '|'.
[[ $file != *[:\|]* ]] || fail "$file has a ':' or '|' in its path, which the scanner cannot take"
# Far above the fraction of a second a scan takes, so that a scan that hangs fails.
scan_seconds=60

scanner=$(dpkg-query -L qtractor 2>/dev/null | grep '/qtractor_plugin_scan$')
[ -x "$scanner" ] || fail "no qtractor_plugin_scan: scripts/deps.sh --tests installs qtractor"

work=$(mktemp -d) || fail "cannot make a temporary folder"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/.config" "$work/home/.cache" "$work/home/.local/share" "$work/runtime"
chmod 700 "$work/runtime"
timeout "$scan_seconds" env -i PATH=/usr/bin:/bin HOME="$work/home" \
  XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
  XDG_DATA_HOME="$work/home/.local/share" XDG_RUNTIME_DIR="$work/runtime" \
  "$scanner" <<<"CLAP:$file" >"$work/out" 2>"$work/err"
status=$?
echo "== $scanner on $file:"
cat "$work/out"
if [ $status -ne 0 ]; then
  cat "$work/err" >&2
  [ $status -ne 124 ] || fail "the scanner did not end within $scan_seconds s"
  fail "the scanner exited with status $status$([ $status -le 128 ] || echo " (signal $(( status - 128 )))")"
fi
mapfile -t lines < <(grep '^CLAP|' "$work/out")
if [ ${#lines[@]} -ne 1 ]; then
  cat "$work/err" >&2
  fail "the scanner listed ${#lines[@]} plug-ins in $file, not one (its output is above)"
fi
line=${lines[0]}
[ "${line%|*}" = "$expected" ] || fail "the scanner's line is not $expected|0xHASH"
[[ ${line##*|} =~ ^0x[0-9a-f]+$ ]] || fail "the scanner's line does not end in a hash, 0x and hexadecimal digits"
echo "Qtractor's scanner lists $file as it should"
