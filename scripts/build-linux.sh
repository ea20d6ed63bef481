#!/usr/bin/env bash
# Builds the Linux release, installing what is missing first: for x86-64 in build-linux/ (the linux
# preset), and cross-built for 64-bit ARM in build-linux-arm64/ (linux-arm64), both against Debian
# 11's C library with the C++ runtime and the image libraries inside the modules, so that they load
# on any distribution of the last several years; and their tests, which run them on Debian 11, 12,
# 13 and sid, and the ARM one under QEMU (ctest --preset linux, ctest --preset linux-arm64). What
# ships, dated by the commit, the same bytes wherever and whenever it is built:
#   build-linux/dist/Veyrant-VERSION-linux-x86_64.tar.xz   the three bundles and Veyrant.clap, to
#                                                          copy into ~/.vst3, ~/.lv2 and ~/.clap
#   build-linux/dist/veyrant_VERSION-1_amd64.deb           the same in /usr/lib/vst3, /usr/lib/lv2
#                                                          and /usr/lib/clap
#   build-linux/dist/SHA256SUMS                            the tarball's and the package's
#   build-linux-arm64/dist/...                             the same for 64-bit ARM
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/lib/common.sh

scripts/deps.sh --linux
for preset in linux linux-arm64; do
  build=$(preset_dir "$preset")
  arch=amd64
  [ "$preset" = linux ] || arch=arm64
  # What CMake learns of the compiler (its own include folders among it) holds for one sysroot: a
  # folder configured with another one is configured afresh, its objects kept.
  sysroot=$(readlink -f ".deps/linux-sysroot-$arch")
  if [ -f "$build/CMakeCache.txt" ] && [ "$(cat "$build/sysroot" 2>/dev/null)" != "$sysroot" ]; then
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
  fi
  mkdir -p "$build"
  printf '%s\n' "$sysroot" >"$build/sysroot"
  build_preset "$preset"
  echo "build-linux.sh: $(ls "$(preset_dir "$preset")"/dist/*.tar.xz "$(preset_dir "$preset")"/dist/*.deb | tr '\n' ' ')"
done
