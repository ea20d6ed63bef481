#!/usr/bin/env bash
# Writes THIRD-PARTY-NOTICES.txt: the copyright and license of everything the shipped binaries
# embed, each taken whole from the Debian package it comes from. Run after scripts/deps.sh
# --windows --linux, whose packages carry the parts only the Windows binaries and the Linux release
# embed; the file is kept in the repository so that every build ships the same notices.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
juce_doc=.deps/juce-9.0.4/usr/share/doc/juce-modules-source-data/copyright
# Debian 11's GCC 10, whose runtime the Linux release carries (scripts/lib/linux-deps.sh).
gcc10_doc=.deps/linux-sysroot-amd64/usr/share/doc/gcc-10-base/copyright
vst3_license=.deps/juce-9.0.4/usr/share/juce/modules/juce_audio_processors_headless/format_types/VST3_SDK/LICENSE.txt
# The CLAP headers, as Debian's qtractor source package carries them (scripts/lib/clap-headers.sh).
clap_license=.deps/clap-1.2.6/LICENSE
out=THIRD-PARTY-NOTICES.txt

# The upstream version: the Windows libraries are built from whichever Debian revision of it the
# archive holds.
version_of() { dpkg-query -W -f='${Version}' "$1" | sed 's/^[0-9]*://; s/-[^-]*$//'; }

# NAME, WHERE, PACKAGE (with version), FILE
section() {
  printf '%s\n' "================================================================================"
  printf '%s\n' "$1"
  printf '%s\n' "In: $2"
  printf '%s\n' "From: $3"
  printf '%s\n\n' "================================================================================"
  cat "$4"
  printf '\n\n'
}

for f in "$juce_doc" "$vst3_license" "$clap_license" "$gcc10_doc"; do
  [ -f "$f" ] || { echo "third-party-notices.sh: $f is missing: run scripts/deps.sh --windows --linux" >&2; exit 1; }
done
for p in libpng16-16 libjpeg62-turbo libwebp7 zlib1g libz-mingw-w64 mingw-w64-common gcc-mingw-w64-base; do
  [ -f "/usr/share/doc/$p/copyright" ] ||
    { echo "third-party-notices.sh: the package $p is missing: run scripts/deps.sh --windows --linux" >&2; exit 1; }
done
# The Debian 11 packages the sysroot was made from, as their files are named.
sysroot_version_of() {
  sed -n "s/^$1_\([^_]*\)_.*/\1/p" .deps/linux-sysroot-amd64/.debs | sed 's/^[0-9]*%3a//; s/-[^-]*$//'
}

{
  cat <<'HEAD'
Third-party notices for Veyrant and Veyrant Audio Thru

Veyrant itself is licensed under the GNU Affero General Public License, version 3 (LICENSE).
Its binaries embed the software below, each under the license that follows its name, as the
Debian package it was taken from states it.

HEAD
  section "JUCE 9.0.4, the framework (with the parts of the VST 3 and LV2 SDKs and the other code it carries)" \
    "every binary" "Debian source package juce 9.0.4+ds-1" "$juce_doc"
  section "VST 3 SDK 3.8.0 (Steinberg Media Technologies GmbH), as the framework carries it" \
    "every binary" "Debian source package juce 9.0.4+ds-1" "$vst3_license"
  section "CLAP 1.2.6, the plug-in format's headers (its structures and inline functions), under the Expat licence" \
    "Veyrant.clap" "Debian source package qtractor 1.5.4-1, which carries them in src/clap/" "$clap_license"
  # Bundles built on a Linux machine by scripts/run.sh or build.sh link that machine's own libraries.
  built_in="the Windows binaries and the Linux release bundles (bundles built on a Linux machine with scripts/build.sh use the system's)"
  section "libpng" "$built_in" \
    "Debian source package libpng1.6 $(version_of libpng16-16)" /usr/share/doc/libpng16-16/copyright
  # Its list of build files names the upstream RPM packaging template, which no binary holds.
  section "libjpeg-turbo" "$built_in" \
    "Debian source package libjpeg-turbo $(version_of libjpeg62-turbo)" \
    <(grep -vx ' release/rpm\..*\.in' /usr/share/doc/libjpeg62-turbo/copyright)
  section "libwebp" "$built_in" \
    "Debian source package libwebp $(version_of libwebp7)" /usr/share/doc/libwebp7/copyright
  section "zlib" "the Windows binaries" \
    "Debian package libz-mingw-w64 $(version_of libz-mingw-w64)" /usr/share/doc/libz-mingw-w64/copyright
  section "zlib" "the Linux release bundles" \
    "Debian source package zlib $(version_of zlib1g)" /usr/share/doc/zlib1g/copyright
  section "The MinGW-w64 runtime (with winpthreads)" "the Windows binaries" \
    "Debian package mingw-w64-common $(version_of mingw-w64-common)" /usr/share/doc/mingw-w64-common/copyright
  section "The GCC runtime libraries (libgcc, libstdc++), under the GCC Runtime Library Exception" \
    "the Windows binaries" "Debian package gcc-mingw-w64-base $(version_of gcc-mingw-w64-base)" \
    /usr/share/doc/gcc-mingw-w64-base/copyright
  section "The GCC 10 runtime libraries (libgcc, libstdc++), under the GCC Runtime Library Exception" \
    "the Linux release bundles" "Debian 11 package gcc-10-base $(sysroot_version_of gcc-10-base)" "$gcc10_doc"
} >"$out"
echo "third-party-notices.sh: wrote $out"
