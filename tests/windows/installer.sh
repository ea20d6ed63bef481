#!/usr/bin/env bash
# The Windows installer as a studio deploys it and a musician updates it, in a new Wine prefix of
# its own whose 64-bit Common Files\VST3 folder already holds a user's plug-in and a file of theirs,
# and whose Common Files\CLAP folder a user's CLAP plug-in:
#   1. the install puts both bundles there and Veyrant.clap in the CLAP folder, byte for byte the
#      zip's, and the uninstall entry;
#   2. the project's VST 3 and CLAP tests pass on the installed bundles and module;
#   3. installing again over an install whose modules changed puts the shipped ones back;
#   4. the uninstaller leaves the folder as it was before, and its entry and folder go;
#   5. a bundle and a CLAP module that the user replaced after installing stay when uninstalling;
#   6. updating to a later installer of the same script while hosts have Veyrant's VST 3 and CLAP
#      modules loaded puts the new version in place at once and the old modules aside until the
#      next restart;
#   7. updating while a program holds a module open changes nothing and says so;
#   8. the interactive installer names the file held open, retries, and says where it installed
#      and what a restart does;
#   9. uninstalling while a program holds a module open changes nothing; while hosts have the VST 3
#      and CLAP modules loaded, it removes all else and keeps its record and entry for what is left;
#  10. after the hosts close and Windows restarts, nothing of Veyrant is left;
#  11. an install made before that restart is not undone by it;
#  12. an install into another folder (/D=) is where later installs go and the uninstaller looks;
#      installing into a third one is refused while it is there;
#  13. a VST3 folder, a bundle folder or a CLAP folder that became a link (a junction or a symbolic
#      link, which Wine shows for a Linux symbolic link) is never removed, and nothing but
#      Veyrant's own files is removed through it (Wine's RemoveDirectory, given a link to an empty
#      folder, removes the folder it leads to: the check below sees that too);
#  14. an update that cannot write a file stops and puts back all it changed;
#  15. an update installs the components that the install before it installed, and only those: it
#      leaves Veyrant.clap out when the user left it out, and keeps it when it is installed;
#  16. an install makes a CLAP folder that is not there, and the uninstall removes it again.
# Runs interactive installers: needs an X display (tests/with-display.sh gives one).
#   installer.sh SETUP.EXE ZIP VST3_TESTS.EXE CLAP_TESTS.EXE INSTALLER_HELPER.EXE
set -euo pipefail
setup=$(realpath "$1") zip=$2 tests=$3 clap_tests=$4 helper=$5
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'WINEPREFIX="$work/prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT

export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
fail() { echo "installer.sh: $*" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || fail "no X display: run it as tests/with-display.sh $0 $*"

"$here/../../cmake/windows/wine-prefix.sh" "$WINEPREFIX"
drive="$WINEPREFIX/drive_c"
vst3="$drive/Program Files/Common Files/VST3"
clap="$drive/Program Files/Common Files/CLAP"
home="$drive/Program Files/Tolvane/Veyrant"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Veyrant'
run_once='HKLM\Software\Microsoft\Windows\CurrentVersion\RunOnce'
session='HKLM\System\CurrentControlSet\Control\Session Manager'
uninstaller='"C:\Program Files\Tolvane\Veyrant\Uninstall Veyrant.exe"'

# Runs a Windows program and waits for every process it started, as the uninstaller runs a copy of
# itself and returns at once.
run() {
  local status=0
  "$wine" "$@" || status=$?
  /usr/lib/wine/wineserver -w
  return $status
}

# Runs a Windows command line, waiting for that program alone (a holder below may still run), and
# fails, saying WHAT, unless it ends with CODE. The uninstaller waits for its work only when given
# _?=.
#   expect_exit CODE COMMAND-LINE WHAT
expect_exit() {
  local code
  code=$("$wine" "$helper" run "$2" | tr -d '\r' | sed -n 's/^exit //p')
  [ "$code" = "$1" ] || fail "$3 (exit code ${code:-none}, not $1)"
}

windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# A folder as a sorted listing: its folders, and its files with their hashes.
listing_of() {
  (cd "$1" && { find . -mindepth 1 -type d -printf 'folder %p\n' && find . -type f -exec sha256sum {} +; } | LC_ALL=C sort)
}
# The VST3 folder's listing with the CLAP folder's, the latter's paths marked clap:.
listing() { { listing_of "$vst3" && listing_of "$clap" | sed 's|\./|clap:./|'; } | LC_ALL=C sort; }
# A folder laid out as the zip is (VST3 and CLAP) as listing() shows what it holds installed.
installed_listing_of() { { listing_of "$1/VST3" && listing_of "$1/CLAP" | sed 's|\./|clap:./|'; } | LC_ALL=C sort; }

# A registry key's values, one a line as "NAME TYPE DATA", or nothing when there is no such key.
values() {
  local out
  out=$("$wine" reg query "$@" 2>/dev/null) || return 0
  tr -d '\r' <<<"$out" | sed 's/^ *//; s/    / /g'
}
entry() { values "$key"; }

# The installer's record, entry and restart work alongside the VST3 folder: what "nothing changed"
# compares.
state() {
  listing
  cat "$home/installed.ini"
  entry
  values "$run_once"
  values "$session" /v PendingFileRenameOperations
}

# Holders: the helper keeping a file loaded as a host does (hold) or open as a scanner does (open),
# each until it is released.
declare -A holder
hold() {
  local name=$1 mode=$2 file=$3 line
  mkfifo "$work/$name"
  "$wine" "$helper" "$mode" "$name" "$file" </dev/null >"$work/$name" &
  holder[$name]=$!
  read -r -t 120 line <"$work/$name" && [ "${line%$'\r'}" = holding ] || fail "the $name could not hold $file"
  rm "$work/$name"
}
release() {
  "$wine" "$helper" release "$1" || fail "the $1 was not holding"
  wait "${holder[$1]}" || fail "the $1 failed"
}

# The lines of the record's section NAME, as KEY=VALUE.
record_section() { sed -n "/^\\[$1\\]/,/^\\[/{s/\\r$//; /^[^[]/p}" "$home/installed.ini"; }
# The record's [files], each as its path in the VST3 folder and the time it gives, and the same
# with the time the file on disk has: the two agree when the record says what the disk holds.
record_times() { record_section files | sort; }
disk_times() {
  local name ticks
  while IFS='=' read -r name _; do
    ticks=$(($(date -r "$vst3/${name//\\//}" +%s%N) / 100 + 116444736000000000))
    echo "$name=$((ticks >> 32)) $((ticks & 0xffffffff))"
  done < <(record_times)
}

mkdir -p "$vst3/Someone Else.vst3/Contents/x86_64-win" "$clap"
head -c 4096 /dev/urandom >"$vst3/Someone Else.vst3/Contents/x86_64-win/Someone Else.vst3"
echo "a user's notes" >"$vst3/notes.txt"
head -c 4096 /dev/urandom >"$clap/Someone Else.clap"
before=$(listing)

# The zip holds the folders of Common Files that hosts look in.
mkdir "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$zip")
[ "$(cd "$work/zip" && find . -maxdepth 2 | LC_ALL=C sort | tr '\n' ' ')" = \
  ". ./CLAP ./CLAP/Veyrant.clap ./LICENSE.txt ./THIRD-PARTY-NOTICES.txt ./VST3 ./VST3/Veyrant Audio Thru.vst3 ./VST3/Veyrant.vst3 " ] ||
  fail "the zip holds $(cd "$work/zip" && find . -maxdepth 2 | LC_ALL=C sort | tr '\n' ' ')"
same_as_zip() {
  local bundle
  for bundle in "Veyrant.vst3" "Veyrant Audio Thru.vst3"; do
    diff -r "$work/zip/VST3/$bundle" "$vst3/$bundle" >/dev/null || fail "the installed $bundle is not the zip's"
  done
  cmp -s "$work/zip/CLAP/Veyrant.clap" "$clap/Veyrant.clap" || fail "the installed Veyrant.clap is not the zip's"
}

echo "== 1. a silent install"
run "$setup" /S || fail "the installer failed"
same_as_zip
for expected in "DisplayName REG_SZ Veyrant" "DisplayVersion REG_SZ 1.0.0" "Publisher REG_SZ Tolvane" \
  "QuietUninstallString REG_SZ $uninstaller /S"; do
  grep -qxF "$expected" <<<"$(entry)" || fail "the uninstall entry lacks '$expected': $(entry)"
done
size=$(sed -n 's/^EstimatedSize REG_DWORD \(0x[0-9a-f]*\)$/\1/p' <<<"$(entry)")
shipped=$(du -sk "$vst3/Veyrant.vst3" "$vst3/Veyrant Audio Thru.vst3" "$clap/Veyrant.clap" | awk '{ s += $1 } END { print s }')
[ -n "$size" ] && [ $((size)) -ge $((shipped * 9 / 10)) ] && [ $((size)) -le $((shipped * 11 / 10 + 200)) ] ||
  fail "the entry gives ${size:-no} KB, the bundles and the CLAP module take $shipped KB"
[ -f "$home/LICENSE.txt" ] && [ -f "$home/THIRD-PARTY-NOTICES.txt" ] || fail "no license beside the uninstaller"

echo "== 2. the VST 3 and CLAP tests on the installed bundles and module"
VEYRANT_VST3='C:\Program Files\Common Files\VST3\Veyrant.vst3' \
  VEYRANT_AUDIO_THRU_VST3='C:\Program Files\Common Files\VST3\Veyrant Audio Thru.vst3' \
  run "$tests" --gtest_brief=1 || fail "the VST 3 tests failed on the installed bundles"
clap_win='C:\Program Files\Common Files\CLAP\Veyrant.clap'
VEYRANT_CLAP=$clap_win run "$clap_tests" --gtest_brief=1 --gtest_filter='ClapFactory.*:ClapTest.*' ||
  fail "the CLAP tests failed on the installed module"

echo "== 3. installing again over a changed install"
module="$vst3/Veyrant.vst3/Contents/x86_64-win/Veyrant.vst3"
module_win='C:\Program Files\Common Files\VST3\Veyrant.vst3\Contents\x86_64-win\Veyrant.vst3'
# The file an installer or uninstaller comes to last: held open, it must have all else put back.
last_win=$clap_win
head -c 1000 /dev/zero >"$work/older" && touch -r "$module" "$work/older" && cp -p "$work/older" "$module"
cp -p "$work/older" "$clap/Veyrant.clap"
run "$setup" /S || fail "the second install failed"
same_as_zip

echo "== 4. a silent uninstall"
run "$home/Uninstall Veyrant.exe" /S || fail "the uninstaller failed"
[ "$(listing)" = "$before" ] || fail "the VST3 folder is not as it was: $(diff <(echo "$before") <(listing))"
[ -z "$(entry)" ] || fail "the uninstall entry is still there"
[ ! -e "$drive/Program Files/Tolvane" ] || fail "the uninstaller left $(find "$home/..")"

echo "== 5. uninstalling leaves a bundle and a CLAP module the user replaced"
run "$setup" /S || fail "the third install failed"
rm -rf "$vst3/Veyrant Audio Thru.vst3"
mkdir -p "$vst3/Veyrant Audio Thru.vst3/Contents/x86_64-win"
echo "the user's own build" >"$vst3/Veyrant Audio Thru.vst3/Contents/x86_64-win/Veyrant Audio Thru.vst3"
rm "$clap/Veyrant.clap" && echo "the user's own CLAP build" >"$clap/Veyrant.clap"
replaced=$(listing)
run "$home/Uninstall Veyrant.exe" /S || fail "the uninstaller failed"
[ "$(listing)" = "$(grep -Ev '/Veyrant\.vst3(/|$)' <<<"$replaced")" ] ||
  fail "the uninstaller touched more or less than its own bundle: $(diff <(echo "$replaced") <(listing))"
rm -rf "$vst3/Veyrant Audio Thru.vst3" "$clap/Veyrant.clap"

# This build's bundles, and those of a later version made from the same script, its modules and
# their moduleinfo.json told apart by their bytes and their times (a module still loads with bytes
# after its end).
mkdir "$work/this" "$work/later"
for to in "$work/this" "$work/later"; do cp -r "$work/zip/." "$to"; done
for bundle in "Veyrant" "Veyrant Audio Thru"; do
  echo "Veyrant 1.0.1" >>"$work/later/VST3/$bundle.vst3/Contents/x86_64-win/$bundle.vst3"
  sed -i 's/"Version": "1.0.0"/"Version": "1.0.1"/' "$work/later/VST3/$bundle.vst3/Contents/Resources/moduleinfo.json"
done
echo "Veyrant 1.0.1" >>"$work/later/CLAP/Veyrant.clap"
makensis -V2 -NOCD -DVERSION=1.0.1 "-DDIST=$work/later" "-DOUTFILE=$work/later-setup.exe" "-DSOURCE=$root" \
  "$root/installer/Veyrant.nsi" || fail "could not make the later installer"
setup_win=$(windows_path "$setup")
later_win=$(windows_path "$work/later-setup.exe")
uninstall_and_wait="$uninstaller /S _?=C:\\Program Files\\Tolvane\\Veyrant"
hash_of() { sha256sum <"$1" | cut -d ' ' -f 1; }
this_module=$(hash_of "$work/this/VST3/Veyrant.vst3/Contents/x86_64-win/Veyrant.vst3")
later_module=$(hash_of "$work/later/VST3/Veyrant.vst3/Contents/x86_64-win/Veyrant.vst3")
this_clap=$(hash_of "$work/this/CLAP/Veyrant.clap")
later_clap=$(hash_of "$work/later/CLAP/Veyrant.clap")

# The user's files with the installer's files in FOLDER beside them, as listing() shows them.
with_bundles() { LC_ALL=C sort <(echo "$before") <(installed_listing_of "$1"); }
# What the VST3 folder holds beyond the listing EXPECTED; fails when it lacks any of it.
beyond() {
  local missing
  missing=$(LC_ALL=C comm -23 <(echo "$1") <(listing))
  [ -z "$missing" ] || fail "the VST3 folder lacks $missing"
  LC_ALL=C comm -13 <(echo "$1") <(listing)
}
# Fails unless LINES are files moved aside beside Veyrant.vst3's module or beside Veyrant.clap,
# under names that no host loads, with the HASHES given, and prints where each is, as the end of its
# Windows path.
moved_aside() {
  local lines=$1 hashes=$2 line names=()
  [ "$(cut -d ' ' -f 1 <<<"$lines" | sort)" = "$(sort <<<"$hashes")" ] ||
    fail "the files beside the bundles are not the modules moved aside: $lines"
  while read -r line; do
    if [[ $line == *"  ./Veyrant.vst3/Contents/x86_64-win/"* ]] && [[ $line != *.vst3 ]]; then
      names+=("\\Veyrant.vst3\\Contents\\x86_64-win\\${line##*/}")
    elif [[ $line == *"  clap:./Veyrant.clap."* ]] && [[ $line != *.clap ]]; then
      names+=("\\CLAP\\${line##*/}")
    else
      fail "a module was moved where a host may load it: $line"
    fi
  done <<<"$lines"
  printf '%s\n' "${names[@]}"
}
# Fails unless the record and Windows' restart work both name each file NAMES gives.
pending() {
  local name renames
  renames=$(values "$session" /v PendingFileRenameOperations)
  while read -r name; do
    grep -qF "$name" "$home/installed.ini" || fail "the record forgot $name"
    grep -qF "$name" <<<"$renames" || fail "Windows is not asked to remove $name at the next restart: $renames"
  done <<<"$1"
}
# What Windows does on restarting that matters here, as Wine does it: the files it was asked to
# remove go, and what is to run once after the restart runs.
restart() {
  "$wine" wineboot -r
  /usr/lib/wine/wineserver -w
}
look() { "$wine" "$helper" look "$1" "$2" | tr -d '\r'; }
press() { "$wine" "$helper" press "$1" "$2" | tr -d '\r'; }

echo "== 6. a silent update while hosts have Veyrant loaded, as VST 3 and as CLAP"
expect_exit 0 "$setup_win /S" "the install before the update failed"
hold host hold "$module_win"
hold claphost hold "$clap_win"
expect_exit 3010 "$later_win /S" "the update with a host open does not say that a restart is pending"
left=$(beyond "$(with_bundles "$work/later")")
first_aside=$(moved_aside "$left" "$this_module"$'\n'"$this_clap")
pending "$first_aside"
# Each bundle's module and moduleinfo.json: a record short of one would compare equal to the disk.
[ "$(record_times | wc -l)" -eq 4 ] || fail "the record does not name the four files: $(record_times)"
[ "$(record_times)" = "$(disk_times)" ] || fail "the record does not give the files' times: $(diff <(record_times) <(disk_times))"
ticks=$(($(date -r "$clap/Veyrant.clap" +%s%N) / 100 + 116444736000000000))
grep -qxF "Veyrant.clap=$((ticks >> 32)) $((ticks & 0xffffffff))" <<<"$(tr -d '\r' <"$home/installed.ini")" ||
  fail "the record does not give Veyrant.clap's time: $(cat "$home/installed.ini")"
grep -qxF "DisplayVersion REG_SZ 1.0.1" <<<"$(entry)" || fail "the entry does not give 1.0.1: $(entry)"

echo "== 7. a silent update while a program holds a module open"
hold scanner open "$last_win"
was=$(state)
expect_exit 32 "$later_win /S" "the update with a module held open does not say so"
[ "$(state)" = "$was" ] || fail "the refused update changed: $(diff <(echo "$was") <(state))"

echo "== 8. the interactive installer while a program holds a module open"
"$wine" "$helper" run "$later_win" >"$work/interactive.out" &
interactive=$!
press "License Agreement" "I &Agree" >/dev/null || fail "the installer showed no license"
press "Choose Components" "&Install" >/dev/null || fail "the installer showed no components"
# The message, then again after a Retry while the file is still held, and nothing changed meanwhile.
for attempt in first second; do
  message=$(look "$last_win" "&Retry") || fail "the installer did not ask about the file held open"
  grep -qF "is held open by another program" <<<"$message" || fail "the message does not say why: $message"
  grep -qxF "Cancel" <<<"$message" || fail "the message offers no Cancel: $message"
  [ "$(state)" = "$was" ] || fail "the installer changed something while it asked: $(diff <(echo "$was") <(state))"
  [ $attempt = second ] || press "$last_win" "&Retry" >/dev/null
done
release scanner
press "$last_win" "&Retry" >/dev/null
finish=$(press "Installation Complete" "&Close") || fail "the installer did not finish once the module was free"
grep -qF "keeps the old version until you restart it" <<<"$finish" || fail "the finish page does not say a host keeps the old version: $finish"
grep -qF 'VST 3 in C:\Program Files\Common Files\VST3, CLAP in C:\Program Files\Common Files\CLAP.' <<<"$finish" ||
  fail "the finish page does not name the folders: $finish"
wait $interactive
[ "$(tr -d '\r' <"$work/interactive.out")" = "exit 3010" ] || fail "the interactive update ended with $(cat "$work/interactive.out")"
left=$(beyond "$(with_bundles "$work/later")")
[ "$(moved_aside "$left" "$this_module"$'\n'"$this_clap")" = "$first_aside" ] ||
  fail "the interactive update left more than the modules the hosts still hold"

echo "== 9. a silent uninstall while a program holds a module open, then while a host has Veyrant loaded"
hold scanner open "$last_win"
was=$(state)
expect_exit 32 "$uninstall_and_wait" "the uninstall with a module held open does not say so"
[ "$(state)" = "$was" ] || fail "the refused uninstall changed: $(diff <(echo "$was") <(state))"
release scanner
hold host2 hold "$module_win"
hold claphost2 hold "$clap_win"
expect_exit 3010 "$uninstall_and_wait" "the uninstall with a host open does not say that a restart is pending"
left=$(beyond "$before")
folders=$(grep '^folder ' <<<"$left" || true)
[ "$folders" = "$(printf 'folder ./Veyrant.vst3\nfolder ./Veyrant.vst3/Contents\nfolder ./Veyrant.vst3/Contents/x86_64-win')" ] ||
  fail "the uninstaller left other folders than those of the modules still loaded: $folders"
asides=$(moved_aside "$(grep -v '^folder ' <<<"$left")" \
  "$this_module"$'\n'"$later_module"$'\n'"$this_clap"$'\n'"$later_clap")
pending "$asides"
grep -qxF "DisplayName REG_SZ Veyrant (restart Windows to finish removing it)" <<<"$(entry)" ||
  fail "the entry is not marked as waiting for a restart: $(entry)"
grep -qxF "Veyrant REG_SZ $uninstaller /S" <<<"$(values "$run_once")" ||
  fail "the uninstaller does not finish after the restart"

echo "== 10. the hosts close and Windows restarts"
release host
release host2
release claphost
release claphost2
restart
[ "$(listing)" = "$before" ] || fail "the restart left the VST3 folder as $(diff <(echo "$before") <(listing))"
[ -z "$(entry)" ] || fail "the uninstall entry is still there after the restart"
[ ! -e "$drive/Program Files/Tolvane" ] || fail "the uninstaller left $(find "$home/..") after the restart"
[ -z "$(values "$run_once" /v Veyrant)" ] || fail "the uninstaller is still to run after the restart"

echo "== 11. an install between an uninstall that waits for the restart and the restart stays"
expect_exit 0 "$setup_win /S" "the install before the uninstall failed"
hold host hold "$module_win"
expect_exit 3010 "$uninstall_and_wait" "the uninstall with a host open does not say that a restart is pending"
release host
run "$setup" /S || fail "the install after the uninstall failed"
restart
same_as_zip
grep -qxF "DisplayName REG_SZ Veyrant" <<<"$(entry)" || fail "the restart undid the install: $(entry)"
run "$home/Uninstall Veyrant.exe" /S || fail "the uninstaller failed"
[ "$(listing)" = "$before" ] || fail "the uninstaller left the VST3 folder as $(diff <(echo "$before") <(listing))"

echo "== 12. an install into another folder, then an ordinary one, one into a third folder, and the uninstall"
plugins="$drive/Plugins/VST3"
expect_exit 0 "$setup_win /S /D=C:\\Plugins\\VST3" "the install into C:\\Plugins\\VST3 failed"
expect_exit 0 "$setup_win /S" "the ordinary install after it failed"
# The CLAP module goes to the CLAP folder all the same.
[ "$(listing_of "$plugins")" = "$(listing_of "$work/this/VST3")" ] &&
  [ "$(listing)" = "$(LC_ALL=C sort <(echo "$before") <(echo "$this_clap  clap:./Veyrant.clap"))" ] ||
  fail "the ordinary install did not go where the first one went"
was=$(state)
expect_exit 1638 "$setup_win /S /D=C:\\Elsewhere\\VST3" "the install into a third folder was not refused"
[ ! -e "$drive/Elsewhere" ] && [ "$(state)" = "$was" ] || fail "the refused install changed something"
expect_exit 0 "$uninstall_and_wait" "the uninstaller run in place failed"
[ ! -e "$drive/Plugins" ] && [ "$(listing)" = "$before" ] && [ -z "$(entry)" ] ||
  fail "the uninstaller left something of the install in C:\\Plugins\\VST3"
# Run in place, the uninstaller cannot delete the file it runs from, and leaves that alone.
[ "$(ls "$home")" = "Uninstall Veyrant.exe" ] || fail "the uninstaller run in place left $(ls "$home")"
rm -r "$drive/Program Files/Tolvane"

echo "== 13. a VST3 folder that became a link, and a bundle folder that became a link"
mkdir "$work/drive_d"
expect_exit 0 "$setup_win /S /D=C:\\Linked\\VST3" "the install into C:\\Linked\\VST3 failed"
mv "$drive/Linked/VST3" "$work/drive_d/VST3"
ln -s "$work/drive_d/VST3" "$drive/Linked/VST3"
run "$home/Uninstall Veyrant.exe" /S || fail "the uninstaller failed"
[ -L "$drive/Linked/VST3" ] && [ "$(readlink "$drive/Linked/VST3")" = "$work/drive_d/VST3" ] ||
  fail "the uninstaller removed the link that the VST3 folder became"
[ -d "$work/drive_d/VST3" ] && [ -z "$(ls -A "$work/drive_d/VST3")" ] ||
  fail "the uninstaller removed the linked folder, or left Veyrant in it: $(ls -A "$work/drive_d")"
rm "$drive/Linked/VST3" && rmdir "$drive/Linked"

run "$setup" /S || fail "the install before linking a bundle failed"
mv "$vst3/Veyrant Audio Thru.vst3" "$work/drive_d/Audio Thru.vst3"
ln -s "$work/drive_d/Audio Thru.vst3" "$vst3/Veyrant Audio Thru.vst3"
linked=$(listing_of "$work/drive_d/Audio Thru.vst3")
run "$home/Uninstall Veyrant.exe" /S || fail "the uninstaller failed"
[ -L "$vst3/Veyrant Audio Thru.vst3" ] && [ "$(listing_of "$work/drive_d/Audio Thru.vst3")" = "$linked" ] ||
  fail "the uninstaller removed the bundle's link or emptied it"
[ "$(listing)" = "$before" ] || fail "the uninstaller left the VST3 folder as $(diff <(echo "$before") <(listing))"
# The listing does not see the link, which stays: without it, what follows installs into the VST3
# folder itself, not through the link.
rm "$vst3/Veyrant Audio Thru.vst3"

run "$setup" /S || fail "the install before linking the CLAP folder failed"
mv "$clap" "$work/drive_d/CLAP"
ln -s "$work/drive_d/CLAP" "$clap"
run "$home/Uninstall Veyrant.exe" /S || fail "the uninstaller failed"
[ -L "$clap" ] && [ "$(ls -A "$work/drive_d/CLAP")" = "Someone Else.clap" ] ||
  fail "the uninstaller removed the link that the CLAP folder became, or more or less than Veyrant.clap through it"
rm "$clap" && mv "$work/drive_d/CLAP" "$clap"
[ "$(listing)" = "$before" ] || fail "the uninstaller left the plug-in folders as $(diff <(echo "$before") <(listing))"

echo "== 14. an update that cannot write a file"
expect_exit 0 "$setup_win /S" "the install before the failing update failed"
# A file where the folder of a module goes: the update moves the earlier files aside and writes the
# first bundle before it comes to that one.
blocked="$vst3/Veyrant Audio Thru.vst3/Contents/x86_64-win"
rm -r "$blocked" && echo "not a folder" >"$blocked"
kept=$(state)
expect_exit 2 "$later_win /S" "the update that could not write a file did not fail"
[ "$(state)" = "$kept" ] || fail "the failed update changed $(diff <(echo "$kept") <(state))"
rm "$blocked"
run "$home/Uninstall Veyrant.exe" /S || fail "the uninstaller failed"
[ "$(listing)" = "$before" ] || fail "the uninstaller left the VST3 folder as $(diff <(echo "$before") <(listing))"

echo "== 15. updates with Veyrant.clap left out, then installed"
expect_exit 0 "$setup_win /S" "the install before leaving Veyrant.clap out failed"
[ "$(record_section components | sort | tr '\n' ' ')" = "audiothru=1 clap=1 veyrant=1 " ] ||
  fail "the record does not name the three components: $(record_section components)"
# The record and the folders as an install with CLAP unticked leaves them.
rm "$clap/Veyrant.clap"
sed -i '/^clap=/d; /^Veyrant\.clap=/d; s/^\[components\]\(\r\?\)$/&\nclap=0\1/' "$home/installed.ini"
expect_exit 0 "$later_win /S" "the update with Veyrant.clap left out failed"
[ "$(listing)" = "$(grep -vF 'clap:./Veyrant.clap' <<<"$(with_bundles "$work/later")")" ] ||
  fail "the update did not update the bundles alone: $(diff <(with_bundles "$work/later") <(listing))"
grep -qx 'clap=0' <<<"$(record_section components)" || fail "the update forgot that Veyrant.clap was left out"
sed -i 's/^clap=0\(\r\?\)$/clap=1\1/' "$home/installed.ini"
expect_exit 0 "$setup_win /S" "the update with Veyrant.clap installed failed"
same_as_zip
run "$home/Uninstall Veyrant.exe" /S || fail "the uninstaller failed"
[ "$(listing)" = "$before" ] || fail "the uninstaller left the plug-in folders as $(diff <(echo "$before") <(listing))"

echo "== 16. an install that makes the CLAP folder, and the uninstall"
mv "$clap" "$work/users-clap"
run "$setup" /S || fail "the install without a CLAP folder failed"
same_as_zip
grep -qxF 'C:\Program Files\Common Files\CLAP=1' <<<"$(record_section made)" ||
  fail "the record does not say that the install made the CLAP folder: $(record_section made)"
run "$home/Uninstall Veyrant.exe" /S || fail "the uninstaller failed"
[ ! -e "$clap" ] || fail "the uninstaller left the CLAP folder it made: $(ls -A "$clap")"
mv "$work/users-clap" "$clap"
[ "$(listing)" = "$before" ] || fail "the uninstaller left the plug-in folders as $(diff <(echo "$before") <(listing))"

echo "installer.sh: installs, updates and uninstalls as it should, with hosts open and folders moved"
