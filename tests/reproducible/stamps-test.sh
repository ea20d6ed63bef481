#!/usr/bin/env bash
# stamps.sh shown able to fail, on made-up modules: one that carries the commit's date and time
# passes, as do a Windows module stamped with the commit's time or with none; one dated otherwise,
# one with another time, one that names the build's folder (as text, after an option's letters, or
# as wide text), and a Windows module stamped at another time each fail, naming what they hold.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
fail() { echo "stamps-test.sh: $*" >&2; exit 1; }
# Outside a checkout, a release is dated 2027-01-01 00:00:00 UTC (cmake/release-epoch.sh).
mkdir "$t/source"
# A made-up module: random letters, then each text given, each between NULs.
module() {
  local name=$1
  shift
  { head -c 300 /dev/urandom | tr -d -c 'A-Za-z'; printf '\0%s' "$@"; printf '\0'; } >"$t/$name"
}
# A made-up Windows module: its DOS header naming the PE header at 64, stamped STAMP.
pe() { # NAME STAMP
  { printf 'MZ'; head -c 58 /dev/zero; printf '\x40\0\0\0PE\0\0\x64\x86\x01\0'
    printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($2 & 255)) $(($2 >> 8 & 255)) $(($2 >> 16 & 255)) $(($2 >> 24)))"
    head -c 200 /dev/zero; } >"$t/$1"
}

module right 'Jan  1 2027' '00:00:00' 'x86_64-w64-mingw32/src/home/someone/veyranted/rwlock.c'
pe right.dll "$(date -u -d 2027-01-01 +%s)"
pe unstamped.dll 0
module dated 'Jan  5 2027'
module timed '09:30:01'
module placed '/home/someone/veyrant/build-linux/x.cpp'
module included 'cc1plus -I/home/someone/veyrant/include'
printf '/\0h\0o\0m\0e\0/\0s\0o\0m\0e\0o\0n\0e\0/\0v\0e\0y\0r\0a\0n\0t\0\0\0' >"$t/wide"
pe stamped.dll "$(date -u -d '2027-01-04 14:28:45' +%s)"

for name in right right.dll unstamped.dll; do
  bash "$here/stamps.sh" "$t/source" /home/someone/veyrant -- "$t/$name" >/dev/null || fail "$name failed"
done
for case in dated:"the date 'Jan  5 2027'" timed:"the time 09:30:01" placed:"names /home/someone/veyrant" \
  wide:"names /home/someone/veyrant" included:"names /home/someone/veyrant" stamped.dll:"stamped 2027-01-04 14:28:45"; do
  name=${case%%:*} said=${case#*:}
  out=$(bash "$here/stamps.sh" "$t/source" /home/someone/veyrant -- "$t/$name" 2>&1) && fail "$name passed"
  [[ $out == *"$said"* ]] || fail "$name failed without saying $said: $out"
done
echo "stamps-test.sh: the gate fails on each module that carries its build"
