#!/usr/bin/env bash
# Builds the Linux release in build-linux/ (the linux preset), installing what is missing first:
# the bundles against Debian 11's C library with the C++ runtime and the image libraries inside
# them, so that they load on any distribution of the last several years, and their tests, which run
# them on Debian 11, 12, 13 and sid (ctest --preset linux). What ships:
#   build-linux/dist/Veyrant-VERSION-linux-x86_64.tar.xz  the three bundles, to unpack into ~/.vst3
#                                                         and ~/.lv2
#   build-linux/dist/veyrant_VERSION-1_amd64.deb          the same in /usr/lib/vst3 and /usr/lib/lv2
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/lib/common.sh
build=$(preset_dir linux)

scripts/deps.sh --linux
build_preset linux
echo "build-linux.sh: $(ls "$build"/dist/*.tar.xz "$build"/dist/*.deb | tr '\n' ' ')"
