#!/usr/bin/env bash
# Makes what a Windows user downloads, in OUT (cmake/windows/Windows.cmake runs it after the bundles
# and the CLAP module are in DIST): the zip of the VST3\ and CLAP\ folders of Common Files with the
# license and the notices, the installer that puts them there (installer/Veyrant.nsi), and
# SHA256SUMS, the two downloads' sums. They are the same from the same commit: every file in them
# is dated by the commit (cmake/release-epoch.sh), in an order of its own, with nothing of the
# machine that made them in it.
#   pack.sh DIST SOURCE VERSION [OUT]
# OUT is DIST unless named; MAKENSIS, when set, is the makensis to run.
set -euo pipefail
# Nothing of the caller's locale, time zone or umask goes in.
export LC_ALL=C TZ=UTC
umask 022
dist=$1 source=$2 version=$3 out=${4:-$1}
zip="Veyrant-$version-windows-x64.zip"
setup="Veyrant-$version-windows-x64-setup.exe"
epoch=$(bash "$source/cmake/release-epoch.sh" "$source")

mkdir -p "$out"
staged=$(mktemp -d)
trap 'rm -rf "$staged"' EXIT
rm -f "$out/$zip" "$out/$setup" "$out/SHA256SUMS"

# The zip's contents as they unpack into C:\Program Files\Common Files, which the installer takes
# its files from too (it keeps each file's time).
mkdir -p "$staged/VST3" "$staged/CLAP"
cp -r "$dist/Veyrant.vst3" "$dist/Veyrant Audio Thru.vst3" "$staged/VST3/"
cp "$dist/Veyrant.clap" "$staged/CLAP/"
cp "$source/LICENSE" "$staged/LICENSE.txt"
cp "$source/THIRD-PARTY-NOTICES.txt" "$staged/"
find "$staged" -exec touch -h -d "@$epoch" {} +
python3 "$source/cmake/windows/zip.py" "$out/$zip" "$staged" "$epoch"

"${MAKENSIS:-makensis}" -V2 -NOCD "-DVERSION=$version" "-DDIST=$staged" "-DOUTFILE=$out/$setup" "-DSOURCE=$source" \
  "$source/installer/Veyrant.nsi"

(cd "$out" && sha256sum "$zip" "$setup" >SHA256SUMS)
echo "pack.sh: $out/$zip, $out/$setup and their SHA256SUMS"
