#!/usr/bin/env bash
# Installs what building Veyrant needs: Debian 12 packages, then JUCE 9.0.4 (which bundles the
# VST 3 SDK 3.8.0) unpacked from Debian's source packages into .deps/ of this checkout, and the CLAP
# 1.2.6 headers from Debian's qtractor source package (scripts/lib/clap-headers.sh).
# The two .deb files are checked against scripts/juce-debs.sha256 and kept in
# ${XDG_CACHE_HOME:-~/.cache}/veyrant/juce-debs/, so other clones do not download them again.
# The framework gets the project's fixes (patches/juce/) right after unpacking.
# Idempotent and quiet when everything is already present.
#   scripts/deps.sh            build packages only
#   scripts/deps.sh --tests    also what the tests need (Xvfb, clang with its sanitizer runtime and
#                              lld, lv2info, jalv on a JACK server with a Python JACK client,
#                              debootstrap with Debian's keys for the Debian systems of tests/linux/,
#                              and Qtractor with the QEMU guest it plays in, for tests/qtractor/:
#                              see scripts/lib/guest-deps.sh)
#   scripts/deps.sh --bench    also what the benchmarks need (the LV2 peer)
#   scripts/deps.sh --windows  also what the Windows build and its tests under Wine need: MinGW-w64,
#                              Wine, NSIS for the installer, later MinGW-w64 headers and the image
#                              libraries (see scripts/lib/windows-deps.sh)
#   scripts/deps.sh --pictures what scripts/installer-picture.sh needs beyond --windows
#   scripts/deps.sh --linux    also what the Linux release build needs: for x86-64 and for 64-bit
#                              ARM, a sysroot of Debian 11's compiler and C library with the image
#                              libraries built into it, the tools that pack and check the tarball
#                              and the Debian package, and QEMU's user-mode emulation, which runs
#                              the ARM build's helpers and tests (see scripts/lib/linux-deps.sh)
# Environment:
#   VEYRANT_JUCE_DEBS=DIR                 take the two .deb files from DIR, without the network
#   VEYRANT_JUCE_DEB_VERSION=9.0.x+ds-N   another Debian version of JUCE 9.0.x, unchecked
#   VEYRANT_MINGW_DEBS=DIR                with --windows, take the later MinGW-w64 packages from DIR
#   VEYRANT_CLAP_SOURCE=DIR               take qtractor_1.5.4.orig.tar.gz, for the CLAP headers, from DIR
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib/common.sh"
. "$root/scripts/lib/juce-debs.sh"
. "$root/scripts/lib/archive.sh"
. "$root/scripts/lib/clap-headers.sh"
juce_deb_version=9.0.4+ds-1
juce_sums="$root/scripts/juce-debs.sha256"
wanted=${VEYRANT_JUCE_DEB_VERSION:-$juce_deb_version}
if ! jd_is_version "$wanted"; then
  echo "deps.sh: VEYRANT_JUCE_DEB_VERSION=$wanted is not a Debian version of JUCE 9.0.x, such as $juce_deb_version" >&2
  exit 2
fi
offline=${VEYRANT_JUCE_DEBS:-}
if [ -n "$offline" ] && [ ! -d "$offline" ]; then
  echo "deps.sh: VEYRANT_JUCE_DEBS=$offline is not a folder" >&2
  exit 2
fi
juce_version=${wanted%%+*}
deps_dir="$root/.deps"
juce_dir="$deps_dir/juce-$juce_version"
cache=$(jd_cache_dir)
# Every suite that may carry the pinned version as Debian moves on.
suites=(unstable testing stable stable-backports)

windows=false
linux=false
tests=false
packages=(cmake ninja-build g++ make pkg-config ccache git patch libgtest-dev
  libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev
  libxext-dev libxi-dev libxcomposite-dev libxrender-dev libgl-dev libwebp-dev zlib1g-dev
  libpng-dev libjpeg-dev fonts-dejavu-core liblilv-dev lv2-dev)
for arg in "$@"; do
  case "$arg" in
    --tests)
      tests=true
      packages+=(xvfb xauth x11-utils clang-14 libclang-rt-14-dev lld-14 lilv-utils
        jackd2 jalv python3-jack-client debootstrap debian-archive-keyring qtractor qemu-system-x86 busybox-static
        a2jmidid) ;;
    --bench) packages+=(libbenchmark-dev x42-plugins) ;;
    --pictures) packages+=(xdotool x11-apps xvfb python3) ;;
    --linux)
      linux=true
      packages+=(dpkg-dev xz-utils lintian googletest binutils-aarch64-linux-gnu qemu-user-static) ;;
    --windows)
      windows=true
      packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 dpkg-dev googletest xvfb xauth x11-utils nsis
        python3) ;;
    *) echo "deps.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "deps.sh: installing ${missing[*]}"
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  log=$(mktemp)
  export DEBIAN_FRONTEND=noninteractive
  quietly "$log" ${sudo:+"$sudo" --preserve-env=DEBIAN_FRONTEND} apt-get update -qq || exit 1
  quietly "$log" ${sudo:+"$sudo" --preserve-env=DEBIAN_FRONTEND} apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" || exit 1
  rm -f "$log"
fi

work=""
trap '[ -z "$work" ] || rm -rf "$work"' EXIT

# Downloads both packages at VERSION into DIR from whichever of the suites offers them.
fetch_from_archive() {
  local version=$1 dest=$2 mirror found suite lines=()
  if ! mirror=$(archive_mirror); then
    echo "deps.sh: VEYRANT_JUCE_DEBS can name a folder holding the packages instead" >&2
    return 1
  fi

  work=$(mktemp -d)
  for suite in "${suites[@]}"; do lines+=("$(archive_line deb "$mirror" "$suite")"); done
  if ! archive_setup "$work" "${lines[@]}"; then
    echo "deps.sh: without the archive, VEYRANT_JUCE_DEBS can name a folder holding the two files" \
      "named in scripts/juce-debs.sha256" >&2
    return 1
  fi
  found=$(apt-cache "${archive_opts[@]}" madison "${jd_packages[@]}" 2>/dev/null |
          jd_choose "$version" "$cache" "${suites[@]}") || return 1
  echo "deps.sh: fetching JUCE $version from Debian $found"
  if ! (cd "$dest" && quietly "$work/download.log" apt-get "${archive_opts[@]}" download -qq \
        "${jd_packages[0]}=$version" "${jd_packages[1]}=$version"); then
    echo "deps.sh: could not download JUCE $version" >&2
    return 1
  fi
}

# Unpacks JUCE into .deps/ with the project's fixes applied, unless it is there already.
ensure_juce() {
  juce_tree="$juce_dir/usr/share/juce"
  # The project builds only against the framework with its fixes (patches/juce/) applied.
  # .complete names the Debian version unpacked; trees from before it did are the pinned one.
  if [ -f "$juce_dir/.complete" ]; then
    unpacked=$(cat "$juce_dir/.complete")
    if [ "${unpacked:-$juce_deb_version}" = "$wanted" ]; then
      # Fixes added since are applied to the tree; when one it already carries has changed since,
      # the tree is unpacked again, from the kept packages, and every fix applied afresh.
      if "$root/scripts/patch-juce.sh" "$juce_tree" 2>/dev/null; then
        return 0
      fi
      echo "deps.sh: a fix in patches/juce/ changed since ${juce_dir#"$root"/} was unpacked; unpacking it again"
    fi
  fi

  if [ -n "$offline" ]; then
    echo "deps.sh: taking JUCE $wanted from $offline"
  elif jd_take "$cache" "$juce_sums" "$wanted" 2>/dev/null; then
    echo "deps.sh: taking JUCE $wanted from $cache"
  fi
  jd_obtain "$wanted" "$juce_sums" "$cache" "$offline" fetch_from_archive || return 1

  # Called from a condition, where set -e does not hold: every step says when it fails.
  rm -rf "$juce_dir"
  mkdir -p "$juce_dir" || return 1
  for deb in "${jd_files[@]}"; do dpkg-deb -x "$deb" "$juce_dir" || return 1; done
  # The package's CMake files name the paths it installs to; point them at this folder instead, so
  # that a developer's /usr stays untouched.
  config_dir="$juce_dir/usr/lib/x86_64-linux-gnu/cmake/JUCE-$juce_version"
  sed -i -e "s#\"/usr/lib/x86_64-linux-gnu/cmake/JUCE-$juce_version#\"\${CMAKE_CURRENT_LIST_DIR}#g" \
    -e 's#"/usr/share/juce/#"${CMAKE_CURRENT_LIST_DIR}/../../../../share/juce/#g' \
    -e 's#"/usr/lib/x86_64-linux-gnu/juce/#"${CMAKE_CURRENT_LIST_DIR}/../../juce/#g' \
    "$config_dir/JUCEConfig.cmake" "$config_dir/LV2_HELPER-none.cmake" || return 1
  if ! "$root/scripts/patch-juce.sh" "$juce_tree"; then
    rm -rf "$juce_dir"
    return 1
  fi
  printf '%s\n' "$wanted" >"$juce_dir/.complete" || return 1
  echo "deps.sh: JUCE $wanted unpacked into ${juce_dir#"$root"/}"
}

ensure_juce || exit 1
ch_ensure_headers || exit 1
if $tests; then
  . "$root/scripts/lib/guest-deps.sh"
  gd_ensure_guest || exit 1
fi
if $linux; then
  . "$root/scripts/lib/linux-deps.sh"
  ld_ensure_sysroot amd64 || exit 1
  ld_ensure_sysroot arm64 || exit 1
fi
if $windows; then
  . "$root/scripts/lib/windows-deps.sh"
  wd_ensure_mingw_headers || exit 1
  wd_ensure_image_libraries || exit 1
fi
