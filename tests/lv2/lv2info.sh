#!/usr/bin/env bash
# lv2info on the built bundle: it must find the plug-in, print nothing on stderr, and show the author
# and the ports that hosts go by. lv2info reads every bundle on LV2_PATH, so that holds only links to
# the built bundle and to the LV2 standard's bundles it refers to: another vendor's bundle on the
# machine could relabel the standard's classes or add complaints of its own. The class is checked by
# its URI, through lilv, in the LV2 description tests; lv2info prints only a label for it.
#   lv2info.sh URI BUNDLE STANDARD_DIR STANDARD_BUNDLE...
set -uo pipefail
# lilv crashes on a bundle path that is not absolute.
uri=$1
bundle=$(realpath -- "$2")
standard=$(realpath -- "$3")
shift 3
out=$(mktemp) err=$(mktemp) path=$(mktemp -d)
trap 'rm -rf "$out" "$err" "$path"' EXIT

ln -s "$bundle" "$path/$(basename "$bundle")"
for name in "$@"; do
  [ -d "$standard/$name.lv2" ] || { echo "lv2info.sh: no $standard/$name.lv2: scripts/deps.sh installs lv2-dev" >&2; exit 1; }
  ln -s "$standard/$name.lv2" "$path/$name.lv2"
done

LV2_PATH=$path lv2info "$uri" >"$out" 2>"$err"
status=$?
fail() { echo "lv2info.sh: $*" >&2; cat "$out" "$err" >&2; exit 1; }
[ $status -eq 0 ] || fail "lv2info exited with $status"
[ ! -s "$err" ] || fail "lv2info complained"
grep -Eq '^\s*Class:\s+\S' "$out" || fail "no class"
grep -Eq '^\s*Author:\s+Tolvane$' "$out" || fail "the author is not Tolvane"
! grep -q 'file://.*dsp.ttl' <(grep -E 'Author' "$out") || fail "an author line points at the bundle"
[ "$(grep -c 'atom#AtomPort' "$out")" -eq 2 ] || fail "not exactly two atom ports"
! grep -q 'lv2core#AudioPort' "$out" || fail "an audio port"
# Transpose, the one control a host shows: an integer input control port, -24 to 24, default 12.
port=$(awk '/^\tPort [0-9]+:/ { p = "" } { p = p $0 "\n" } /Symbol: +transpose$/ { found = 1 } found && /Properties:/ { printf "%s", p; exit }' "$out")
[ -n "$port" ] || fail "no port with the symbol transpose"
for line in 'lv2core#ControlPort' 'lv2core#InputPort' 'Name: +Transpose$' 'Minimum: +-24\.0+$' 'Maximum: +24\.0+$' \
  'Default: +12\.0+$' 'Properties: +http://lv2plug.in/ns/lv2core#integer$'; do
  grep -Eq "$line" <<<"$port" || fail "the transpose port lacks $line"
done
! grep -q 'patch#writable\|lv2core#Parameter' "$out" || fail "Transpose is offered twice, as a parameter too"
echo "lv2info reads $bundle cleanly"
