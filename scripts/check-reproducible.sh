#!/usr/bin/env bash
# Shows that the commit HEAD is at gives the same release, byte for byte, wherever and whenever it
# is built: builds the Linux release (x86-64 and 64-bit ARM) and the Windows build twice, each in a
# fresh clone of its own in a folder of its own, with caches of its own (ccache's, and the fetched
# packages, sysroots and libraries scripts/deps.sh keeps), the second after the first, so at
# another time of day, and in another time zone and locale; then compares every file of their build-linux/dist, build-linux-arm64/dist
# and build-windows/dist, naming each that differs, and prints both builds' SHA256SUMS. Needs the
# network, as a first build on a machine does, and runs for as long as two of them.
#   scripts/check-reproducible.sh [FOLDER]
# FOLDER (a new or empty one; a temporary folder unless named) keeps both clones, their caches
# and their logs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d /tmp/veyrant-reproducible.XXXXXX)}
fail() { echo "check-reproducible.sh: $*" >&2; exit 1; }
if [ -d "$work" ] && [ -n "$(ls -A "$work")" ]; then fail "$work is not empty"; fi
mkdir -p "$work"
work=$(cd "$work" && pwd)
commit=$(git -C "$root" rev-parse HEAD)
[ -z "$(git -C "$root" status --porcelain --untracked-files=no)" ] ||
  echo "check-reproducible.sh: building $commit, without the changes not committed in $root"
dists=(build-linux/dist build-linux-arm64/dist build-windows/dist)

for side in first second; do
  clone="$work/$side/veyrant"
  echo "== the $side build, in $clone, from $(date -u '+%H:%M:%S UTC')"
  git clone -q --no-hardlinks "$root" "$clone"
  git -C "$clone" checkout -q --detach "$commit"
  mkdir -p "$work/$side/cache" "$work/$side/ccache"
  # The second in another time zone and locale, as another machine would be.
  elsewhere=()
  [ "$side" = first ] || elsewhere=(TZ=XYZ-14 LC_ALL=C.UTF-8)
  if ! (cd "$clone" && export XDG_CACHE_HOME="$work/$side/cache" CCACHE_DIR="$work/$side/ccache" "${elsewhere[@]}" &&
        scripts/build-linux.sh && scripts/build-windows.sh) >"$work/$side/build.log" 2>&1; then
    tail -n 40 "$work/$side/build.log" >&2
    fail "the $side build failed; its log is $work/$side/build.log"
  fi
done

echo "== comparing"
differ=0
for dist in "${dists[@]}"; do
  one="$work/first/veyrant/$dist" two="$work/second/veyrant/$dist"
  files() { (cd "$1" && find . -type f | LC_ALL=C sort); }
  if [ "$(files "$one")" != "$(files "$two")" ]; then
    echo "$dist holds other files in each build:"
    diff <(files "$one") <(files "$two") | sed -n 's/^[<>] /  /p'
    differ=1
  fi
  while IFS= read -r file; do
    [ -f "$two/$file" ] || continue
    cmp -s "$one/$file" "$two/$file" || { echo "differs: $dist/${file#./}"; differ=1; }
  done < <(files "$one")
  echo "-- $dist/SHA256SUMS of the first build, then of the second:"
  for sums in "$one/SHA256SUMS" "$two/SHA256SUMS"; do cat "$sums" 2>/dev/null || echo "  (no SHA256SUMS)"; done
done
[ $differ -eq 0 ] || fail "the two builds of $commit differ (above); both are in $work"
echo "check-reproducible.sh: both builds of $commit give the same $(for d in "${dists[@]}"; do find "$work/first/veyrant/$d" -type f; done | wc -l) files, byte for byte"
