#!/usr/bin/env bash
# lv2info on the built bundle, with the LV2 standard's bundles installed on the machine: it must find
# the plug-in, print nothing on stderr, and show the class and the ports that hosts go by.
set -uo pipefail
bundle=$1
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

LV2_PATH="$(dirname "$bundle"):/usr/lib/lv2" lv2info urn:tolvane:veyrant >"$out" 2>"$err"
status=$?
fail() { echo "lv2info.sh: $*" >&2; cat "$out" "$err" >&2; exit 1; }
[ $status -eq 0 ] || fail "lv2info exited with $status"
[ ! -s "$err" ] || fail "lv2info complained"
grep -Eq '^\s*Class:\s+MIDI$' "$out" || fail "the class is not MIDI"
grep -Eq '^\s*Author:\s+Tolvane$' "$out" || fail "the author is not Tolvane"
! grep -q 'file://.*dsp.ttl' <(grep -E 'Author' "$out") || fail "an author line points at the bundle"
[ "$(grep -c 'atom#AtomPort' "$out")" -eq 2 ] || fail "not exactly two atom ports"
! grep -q 'lv2core#AudioPort' "$out" || fail "an audio port"
echo "lv2info reads $bundle cleanly"
