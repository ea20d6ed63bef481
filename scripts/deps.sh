#!/usr/bin/env bash
# Installs what building Veyrant needs: Debian 12 packages, then JUCE 9.0.4 (which bundles the
# VST 3 SDK 3.8.0) unpacked from Debian unstable's source packages into .deps/ of this checkout.
# The framework gets the project's fixes (patches/juce/) right after unpacking.
# Idempotent and quiet when everything is already present.
#   scripts/deps.sh            build packages only
#   scripts/deps.sh --tests    also what the tests need (Xvfb, clang's sanitizer runtime)
#   scripts/deps.sh --bench    also what the benchmarks need (the LV2 peer and its host library)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
juce_version=9.0.4
juce_deb_version=9.0.4+ds-1
deps_dir="$root/.deps"
juce_dir="$deps_dir/juce-$juce_version"

packages=(cmake g++ make pkg-config ccache git patch libgtest-dev
  libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev
  libxext-dev libxi-dev libxcomposite-dev libxrender-dev libgl-dev libwebp-dev zlib1g-dev
  libpng-dev libjpeg-dev fonts-dejavu-core)
for arg in "$@"; do
  case "$arg" in
    --tests) packages+=(xvfb xauth x11-utils clang-14 libclang-rt-14-dev) ;;
    --bench) packages+=(libbenchmark-dev liblilv-dev x42-plugins) ;;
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
if [ -f "$juce_dir/.complete" ]; then
  exec "$root/scripts/patch-juce.sh" "$juce_tree"
fi

# The mirror is the one this machine's apt already uses for Debian; only the suite differs.
mirror=$(apt-get indextargets --format '$(REPO_URI)' 'Origin: Debian' 2>/dev/null | grep -v security | head -n 1 || true)
if [ -z "$mirror" ]; then
  mirror=$( (grep -hs -E '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{print $2}';
             grep -hs -E '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list | awk '{print $2}') |
            grep -v security | grep '/debian' | head -n 1 || true)
fi
if [ -z "$mirror" ]; then
  echo "deps.sh: no Debian mirror found in this machine's apt configuration" >&2
  exit 1
fi
mirror=${mirror%/}

echo "deps.sh: fetching JUCE $juce_deb_version from Debian unstable"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/etc"
# A private, throwaway apt configuration: the system's sources are never touched, and the packages
# are only unpacked, never installed (their dependencies would replace the C library).
echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror sid main" > "$work/etc/sources.list"
apt_opts=(-o "Dir::Etc::sourcelist=$work/etc/sources.list" -o Dir::Etc::sourceparts=- \
  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o Debug::NoLocking=1 \
  -o APT::Sandbox::User=root)
if ! apt-get "${apt_opts[@]}" update -qq >"$work/update.log" 2>&1; then
  echo "deps.sh: could not read Debian unstable's package lists:" >&2
  cat "$work/update.log" >&2
  exit 1
fi
if ! (cd "$work" && apt-get "${apt_opts[@]}" download -qq \
      "juce-modules-source=$juce_deb_version" "juce-modules-source-data=$juce_deb_version" >"$work/download.log" 2>&1); then
  echo "deps.sh: could not download juce-modules-source $juce_deb_version:" >&2
  cat "$work/download.log" >&2
  exit 1
fi
rm -rf "$juce_dir"
mkdir -p "$juce_dir"
for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$juce_dir"; done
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
touch "$juce_dir/.complete"
echo "deps.sh: JUCE $juce_version unpacked into ${juce_dir#$root/}"
