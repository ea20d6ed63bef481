#!/usr/bin/env bash
# Writes THIRD-PARTY-NOTICES.txt: the copyright and license of everything the shipped binaries
# embed, each taken whole from the Debian package it comes from. Run after scripts/deps.sh
# --windows, whose packages carry the Windows-only parts; the file is kept in the repository so
# that every build ships the same notices.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
juce_doc=.deps/juce-9.0.4/usr/share/doc/juce-modules-source-data/copyright
vst3_license=.deps/juce-9.0.4/usr/share/juce/modules/juce_audio_processors_headless/format_types/VST3_SDK/LICENSE.txt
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

for f in "$juce_doc" "$vst3_license"; do
  [ -f "$f" ] || { echo "third-party-notices.sh: $f is missing: run scripts/deps.sh --windows" >&2; exit 1; }
done
for p in libpng16-16 libjpeg62-turbo libwebp7 libz-mingw-w64 mingw-w64-common gcc-mingw-w64-base; do
  [ -f "/usr/share/doc/$p/copyright" ] ||
    { echo "third-party-notices.sh: the package $p is missing: run scripts/deps.sh --windows" >&2; exit 1; }
done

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
  section "libpng" "the Windows binaries (Linux binaries use the system's)" \
    "Debian source package libpng1.6 $(version_of libpng16-16)" /usr/share/doc/libpng16-16/copyright
  # Its list of build files names the upstream RPM packaging template, which no binary holds.
  section "libjpeg-turbo" "the Windows binaries (Linux binaries use the system's)" \
    "Debian source package libjpeg-turbo $(version_of libjpeg62-turbo)" \
    <(grep -vx ' release/rpm\..*\.in' /usr/share/doc/libjpeg62-turbo/copyright)
  section "libwebp" "the Windows binaries (Linux binaries use the system's)" \
    "Debian source package libwebp $(version_of libwebp7)" /usr/share/doc/libwebp7/copyright
  section "zlib" "the Windows binaries (Linux binaries use the system's)" \
    "Debian package libz-mingw-w64 $(version_of libz-mingw-w64)" /usr/share/doc/libz-mingw-w64/copyright
  section "The MinGW-w64 runtime (with winpthreads)" "the Windows binaries" \
    "Debian package mingw-w64-common $(version_of mingw-w64-common)" /usr/share/doc/mingw-w64-common/copyright
  section "The GCC runtime libraries (libgcc, libstdc++), under the GCC Runtime Library Exception" \
    "the Windows binaries" "Debian package gcc-mingw-w64-base $(version_of gcc-mingw-w64-base)" \
    /usr/share/doc/gcc-mingw-w64-base/copyright
} >"$out"
echo "third-party-notices.sh: wrote $out"
