#!/usr/bin/env bash
# The arm64 Debian package in SUITE's arm64 system (see systems.sh and arm64.sh), unpacked into a
# throwaway layer over it with dpkg-deb -x, as dpkg would install it there (its maintainer scripts
# could not run on this machine, which has no binfmt handler, and the package has none): the
# plug-ins must then be where the package puts them, the system's arm64 lv2info must find URI in
# /usr/lib/lv2 with LV2_PATH unset, as every LV2 host looks, its jalv must play a note through it
# (jalv-arm64.sh --default-path), VST3_TESTS, the project's arm64 VST 3 tests, must pass on
# /usr/lib/vst3/Veyrant.vst3 and its companion, and CLAP_TESTS, its CLAP tests, on
# /usr/lib/clap/Veyrant.clap. Runs as root.
#   deb-arm64.sh SUITE DEB URI SYMBOL DEFAULT VST3_TESTS CLAP_TESTS
set -euo pipefail
if [ $# -ne 7 ]; then
  sed -n '2,/^set /{/^#/s/^# \{0,1\}//p}' "$0" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
suite=$1 deb=$(realpath -- "$2") uri=$3 symbol=$4 default=$5 tests=$(realpath -- "$6") clap_tests=$(realpath -- "$7")
fail() { echo "deb-arm64.sh: $*" >&2; exit 1; }

if [ "${VEYRANT_DEB_ARM64_INSIDE:-}" != 1 ]; then
  [ "$(id -u)" -eq 0 ] || fail "runs as root only: it mounts the throwaway layer in a namespace of its own"
  root=$("$here/arm64.sh" --root "$suite")
  layer=$(mktemp -d)
  trap 'rmdir "$layer"' EXIT
  # In mount and PID namespaces of their own, so that the layer and whatever runs on it go with the
  # test however it ends.
  status=0
  env VEYRANT_DEB_ARM64_INSIDE=1 VEYRANT_ARM64_ROOT="$root" VEYRANT_DEB_ARM64_LAYER="$layer" \
    unshare --mount --propagation private --pid --fork --kill-child -- bash "$0" "$@" || status=$?
  exit $status
fi

layer=$VEYRANT_DEB_ARM64_LAYER
mount -t tmpfs veyrant-deb "$layer"
mkdir "$layer/upper" "$layer/work" "$layer/root"
mount -t overlay veyrant-deb -o "lowerdir=$VEYRANT_ARM64_ROOT,upperdir=$layer/upper,workdir=$layer/work" "$layer/root"
root=$layer/root

echo "== dpkg-deb -x $(basename "$deb") into Debian $suite (arm64)"
[ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] || fail "$deb is not for arm64"
dpkg-deb -x "$deb" "$root"
for path in "/usr/lib/vst3/Veyrant.vst3" "/usr/lib/vst3/Veyrant Audio Thru.vst3" /usr/lib/lv2/Veyrant.lv2 \
  /usr/lib/clap/Veyrant.clap /usr/share/doc/veyrant/copyright; do
  [ -e "$root$path" ] || fail "the package put nothing at $path"
done

# QEMU looks a path up on this machine where the system has nothing at it: every folder where LV2
# hosts look by default must be the system's own, or this machine's user plug-ins would stand in.
mkdir -p "$root/root/.lv2" "$root/usr/lib/aarch64-linux-gnu/lv2" "$root/usr/local/lib/lv2"
export HOME=/root

echo "== lv2info finds $uri where hosts look"
info=$(env -u LV2_PATH qemu-aarch64-static -L "$root" "$root/usr/bin/lv2info" "$uri" 2>&1) ||
  { echo "$info" >&2; fail "lv2info did not find $uri"; }
grep -q 'Bundle: *file:///usr/lib/lv2/Veyrant.lv2/' <<<"$info" || { echo "$info" >&2; fail "lv2info found $uri elsewhere"; }

echo "== jalv plays it from there"
bash "$here/jalv-arm64.sh" --default-path "$root" "$uri" "$root/usr/lib/lv2/Veyrant.lv2" "$symbol" "$default"

echo "== the VST 3 tests on /usr/lib/vst3"
env VEYRANT_VST3=/usr/lib/vst3/Veyrant.vst3 "VEYRANT_AUDIO_THRU_VST3=/usr/lib/vst3/Veyrant Audio Thru.vst3" \
  qemu-aarch64-static -L "$root" "$tests" --gtest_brief=1

echo "== the CLAP tests on /usr/lib/clap"
env VEYRANT_CLAP=/usr/lib/clap/Veyrant.clap \
  qemu-aarch64-static -L "$root" "$clap_tests" --gtest_brief=1 --gtest_filter='ClapFactory.*:ClapTest.*'
echo "deb-arm64.sh: the package puts the plug-ins where arm64 hosts find them"
