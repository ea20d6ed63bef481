#!/usr/bin/env bash
# The Windows installer as a studio deploys it, silently, in a new Wine prefix of its own whose
# 64-bit Common Files\VST3 folder already holds a user's plug-in and a file of theirs:
#   1. the install puts both bundles there, byte for byte the zip's, and the uninstall entry;
#   2. the project's VST 3 tests pass on the installed bundles;
#   3. installing again over an install whose module changed puts the shipped one back;
#   4. the uninstaller leaves the folder as it was before, and its entry and folder go;
#   5. a bundle that the user replaced after installing stays when uninstalling.
#   installer.sh SETUP.EXE ZIP VST3_TESTS.EXE
set -euo pipefail
setup=$1 zip=$2 tests=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'WINEPREFIX="$work/prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT

export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
fail() { echo "installer.sh: $*" >&2; exit 1; }

"$here/../../cmake/windows/wine-prefix.sh" "$WINEPREFIX"
vst3="$WINEPREFIX/drive_c/Program Files/Common Files/VST3"
home="$WINEPREFIX/drive_c/Program Files/Tolvane/Veyrant"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Veyrant'

# Runs a Windows program and waits for every process it started, as the uninstaller runs a copy of
# itself and returns at once.
run() {
  local status=0
  "$wine" "$@" || status=$?
  /usr/lib/wine/wineserver -w
  return $status
}

listing() { (cd "$vst3" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }

mkdir -p "$vst3/Someone Else.vst3/Contents/x86_64-win"
head -c 4096 /dev/urandom >"$vst3/Someone Else.vst3/Contents/x86_64-win/Someone Else.vst3"
echo "a user's notes" >"$vst3/notes.txt"
before=$(listing)

mkdir "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$zip")
same_as_zip() {
  local bundle
  for bundle in "Veyrant.vst3" "Veyrant Audio Thru.vst3"; do
    diff -r "$work/zip/$bundle" "$vst3/$bundle" >/dev/null || fail "the installed $bundle is not the zip's"
  done
}

echo "== 1. a silent install"
run "$setup" /S || fail "the installer failed"
same_as_zip
entry=$("$wine" reg query "$key" | tr -d '\r')
for expected in "DisplayName REG_SZ Veyrant" "DisplayVersion REG_SZ 1.0.0" "Publisher REG_SZ Tolvane" \
  "QuietUninstallString REG_SZ \"C:\\Program Files\\Tolvane\\Veyrant\\Uninstall Veyrant.exe\" /S"; do
  grep -qxF "$expected" <<<"$(sed 's/^ *//; s/    / /g' <<<"$entry")" || fail "the uninstall entry lacks '$expected': $entry"
done
size=$(sed -n 's/^ *EstimatedSize *REG_DWORD *\(0x[0-9a-f]*\)$/\1/p' <<<"$entry")
shipped=$(du -sk "$vst3/Veyrant.vst3" "$vst3/Veyrant Audio Thru.vst3" | awk '{ s += $1 } END { print s }')
[ -n "$size" ] && [ $((size)) -ge $((shipped * 9 / 10)) ] && [ $((size)) -le $((shipped * 11 / 10 + 200)) ] ||
  fail "the entry gives ${size:-no} KB, the bundles take $shipped KB"
[ -f "$home/LICENSE.txt" ] && [ -f "$home/THIRD-PARTY-NOTICES.txt" ] || fail "no license beside the uninstaller"

echo "== 2. the VST 3 tests on the installed bundles"
VEYRANT_VST3='C:\Program Files\Common Files\VST3\Veyrant.vst3' \
  VEYRANT_AUDIO_THRU_VST3='C:\Program Files\Common Files\VST3\Veyrant Audio Thru.vst3' \
  run "$tests" --gtest_brief=1 || fail "the VST 3 tests failed on the installed bundles"

echo "== 3. installing again over a changed install"
module="$vst3/Veyrant.vst3/Contents/x86_64-win/Veyrant.vst3"
head -c 1000 /dev/zero >"$work/older" && touch -r "$module" "$work/older" && cp -p "$work/older" "$module"
run "$setup" /S || fail "the second install failed"
same_as_zip

echo "== 4. a silent uninstall"
run "$home/Uninstall Veyrant.exe" /S || fail "the uninstaller failed"
[ "$(listing)" = "$before" ] || fail "the VST3 folder is not as it was: $(diff <(echo "$before") <(listing))"
! "$wine" reg query "$key" >/dev/null 2>&1 || fail "the uninstall entry is still there"
[ ! -e "$WINEPREFIX/drive_c/Program Files/Tolvane" ] || fail "the uninstaller left $(find "$home/..")"

echo "== 5. uninstalling leaves a bundle the user replaced"
run "$setup" /S || fail "the third install failed"
rm -rf "$vst3/Veyrant Audio Thru.vst3"
mkdir -p "$vst3/Veyrant Audio Thru.vst3/Contents/x86_64-win"
echo "the user's own build" >"$vst3/Veyrant Audio Thru.vst3/Contents/x86_64-win/Veyrant Audio Thru.vst3"
replaced=$(listing)
run "$home/Uninstall Veyrant.exe" /S || fail "the uninstaller failed"
[ "$(listing)" = "$(grep -v '/Veyrant\.vst3/' <<<"$replaced")" ] ||
  fail "the uninstaller touched more or less than its own bundle: $(diff <(echo "$replaced") <(listing))"

echo "installer.sh: installs, replaces and uninstalls as it should"
