#!/usr/bin/env bash
# Installs what building Veyrant needs: Debian 12 packages, then JUCE 9.0.4 (which bundles the
# VST 3 SDK 3.8.0) unpacked from Debian's source packages into .deps/ of this checkout.
# The two .deb files are checked against scripts/juce-debs.sha256 and kept in
# ${XDG_CACHE_HOME:-~/.cache}/veyrant/juce-debs/, so other clones do not download them again.
# The framework gets the project's fixes (patches/juce/) right after unpacking.
# Idempotent and quiet when everything is already present.
#   scripts/deps.sh            build packages only
#   scripts/deps.sh --tests    also what the tests need (Xvfb, clang with its sanitizer runtime and
#                              lld, lv2info)
#   scripts/deps.sh --bench    also what the benchmarks need (the LV2 peer)
# Environment:
#   VEYRANT_JUCE_DEBS=DIR                 take the two .deb files from DIR, without the network
#   VEYRANT_JUCE_DEB_VERSION=9.0.x+ds-N   another Debian version of JUCE 9.0.x, unchecked
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib/juce-debs.sh"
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

packages=(cmake ninja-build g++ make pkg-config ccache git patch libgtest-dev
  libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev
  libxext-dev libxi-dev libxcomposite-dev libxrender-dev libgl-dev libwebp-dev zlib1g-dev
  libpng-dev libjpeg-dev fonts-dejavu-core liblilv-dev lv2-dev)
for arg in "$@"; do
  case "$arg" in
    --tests) packages+=(xvfb xauth x11-utils clang-14 libclang-rt-14-dev lld-14 lilv-utils) ;;
    --bench) packages+=(libbenchmark-dev x42-plugins) ;;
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
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

juce_tree="$juce_dir/usr/share/juce"
# The project builds only against the framework with its fixes (patches/juce/) applied.
# .complete names the Debian version unpacked; trees from before it did are the pinned one.
if [ -f "$juce_dir/.complete" ]; then
  unpacked=$(cat "$juce_dir/.complete")
  if [ "${unpacked:-$juce_deb_version}" = "$wanted" ]; then
    # Fixes added since are applied to the tree; when one it already carries has changed since,
    # the tree is unpacked again, from the kept packages, and every fix applied afresh.
    if "$root/scripts/patch-juce.sh" "$juce_tree" 2>/dev/null; then
      exit 0
    fi
    echo "deps.sh: a fix in patches/juce/ changed since ${juce_dir#"$root"/} was unpacked; unpacking it again"
  fi
fi

work=""
trap '[ -z "$work" ] || rm -rf "$work"' EXIT

# Downloads both packages at VERSION into DIR from whichever of the suites offers them.
fetch_from_archive() {
  local version=$1 dest=$2 mirror found
  # The mirror is the one this machine's apt already uses for Debian; only the suites differ.
  mirror=$(apt-get indextargets --format '$(REPO_URI)' 'Origin: Debian' 2>/dev/null | grep -v security | head -n 1 || true)
  if [ -z "$mirror" ]; then
    mirror=$( (grep -hs -E '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{print $2}';
               grep -hs -E '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list | awk '{print $2}') |
              grep -v security | grep '/debian' | head -n 1 || true)
  fi
  if [ -z "$mirror" ]; then
    echo "deps.sh: no Debian mirror found in this machine's apt configuration;" \
      "VEYRANT_JUCE_DEBS can name a folder holding the packages instead" >&2
    return 1
  fi
  mirror=${mirror%/}

  work=$(mktemp -d)
  mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/etc"
  # A private, throwaway apt configuration: the system's sources are never touched, and the
  # packages are only unpacked, never installed (their dependencies would replace the C library).
  for suite in "${suites[@]}"; do
    echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $suite main"
  done >"$work/etc/sources.list"
  local apt_opts=(-o "Dir::Etc::sourcelist=$work/etc/sources.list" -o Dir::Etc::sourceparts=- \
    -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o Debug::NoLocking=1 \
    -o APT::Sandbox::User=root -o Acquire::Languages=none)
  if ! apt-get "${apt_opts[@]}" update -qq --error-on=any >"$work/update.log" 2>&1; then
    echo "deps.sh: could not read the package lists of Debian's ${suites[*]}:" >&2
    cat "$work/update.log" >&2
    echo "deps.sh: without the archive, VEYRANT_JUCE_DEBS can name a folder holding the two files" \
      "named in scripts/juce-debs.sha256" >&2
    return 1
  fi
  found=$(apt-cache "${apt_opts[@]}" madison "${jd_packages[@]}" 2>/dev/null |
          jd_choose "$version" "$cache" "${suites[@]}") || return 1
  echo "deps.sh: fetching JUCE $version from Debian $found"
  if ! (cd "$dest" && apt-get "${apt_opts[@]}" download -qq \
        "${jd_packages[0]}=$version" "${jd_packages[1]}=$version" >"$work/download.log" 2>&1); then
    echo "deps.sh: could not download JUCE $version:" >&2
    cat "$work/download.log" >&2
    return 1
  fi
}

if [ -n "$offline" ]; then
  echo "deps.sh: taking JUCE $wanted from $offline"
elif jd_take "$cache" "$juce_sums" "$wanted" 2>/dev/null; then
  echo "deps.sh: taking JUCE $wanted from $cache"
fi
jd_obtain "$wanted" "$juce_sums" "$cache" "$offline" fetch_from_archive || exit 1

rm -rf "$juce_dir"
mkdir -p "$juce_dir"
for deb in "${jd_files[@]}"; do dpkg-deb -x "$deb" "$juce_dir"; done
# The package's CMake files name the paths it installs to; point them at this folder instead, so
# that a developer's /usr stays untouched.
config_dir="$juce_dir/usr/lib/x86_64-linux-gnu/cmake/JUCE-$juce_version"
sed -i -e "s#\"/usr/lib/x86_64-linux-gnu/cmake/JUCE-$juce_version#\"\${CMAKE_CURRENT_LIST_DIR}#g" \
  -e 's#"/usr/share/juce/#"${CMAKE_CURRENT_LIST_DIR}/../../../../share/juce/#g' \
  -e 's#"/usr/lib/x86_64-linux-gnu/juce/#"${CMAKE_CURRENT_LIST_DIR}/../../juce/#g' \
  "$config_dir/JUCEConfig.cmake" "$config_dir/LV2_HELPER-none.cmake"
if ! "$root/scripts/patch-juce.sh" "$juce_tree"; then
  rm -rf "$juce_dir"
  exit 1
fi
printf '%s\n' "$wanted" >"$juce_dir/.complete"
echo "deps.sh: JUCE $wanted unpacked into ${juce_dir#"$root"/}"
