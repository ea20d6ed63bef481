#!/usr/bin/env bash
# Packing the same build again gives the same release: cmake/linux/pack.sh, run once more on the
# bundles the build made, into a folder of the test's own, later than the build packed them, from
# another checkout of the same commit and under another user's settings
# (tests/reproducible/elsewhere.sh), must give the tarball, the package and SHA256SUMS of DIST byte
# for byte.
#   repack.sh DIST PACK SOURCE VERSION DEB_ARCH MODULE_ARCH STRIP GLIBC VST3 AUDIO_THRU_VST3 LV2 CLAP
set -uo pipefail
[ $# -eq 12 ] || { sed -n '2,/^set /{/^#/s/^# \{0,1\}//p}' "$0" >&2; exit 2; }
dist=$1 pack=$2 source=$3
shift 3
fail() { echo "repack.sh: $*" >&2; exit 1; }
. "$(dirname "$0")/../reproducible/elsewhere.sh"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

checkout_elsewhere "$source" "$out/source" || fail "could not check out $source again"
(settings_elsewhere && bash "$out/source/${pack#"$source"/}" "$out" "$out/source" "$@") >"$out/pack.log" 2>&1 ||
  { cat "$out/pack.log" >&2; fail "pack.sh failed"; }
compared=0
for file in "$dist"/*.tar.xz "$dist"/*.deb "$dist/SHA256SUMS"; do
  [ -f "$file" ] || fail "no $file: the build has not packed"
  cmp -s "$file" "$out/$(basename "$file")" || fail "$(basename "$file") packed again is not the build's"
  compared=$((compared + 1))
done
echo "repack.sh: $compared files packed again, each byte for byte the build's"
