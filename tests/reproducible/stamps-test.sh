#!/usr/bin/env bash
# stamps.sh shown able to fail, on made-up modules: one that carries the commit's date and time
# passes; one dated otherwise, one with another time, and one that names the build's folder, as
# text or as wide text, each fail, naming what they hold.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
fail() { echo "stamps-test.sh: $*" >&2; exit 1; }
# Outside a checkout, a release is dated 2027-01-01 00:00:00 UTC (cmake/release-epoch.sh).
mkdir "$t/source"
module() { { head -c 300 /dev/urandom | tr -d -c 'A-Za-z'; printf '\0%s\0' "$2"; } >"$t/$1"; }

module right $'Jan  1 2027\0\0/00:00:00'
module dated 'Jan  5 2027'
module timed '09:30:01'
module placed '/home/someone/veyrant/build-linux/x.cpp'
printf '/\0h\0o\0m\0e\0/\0s\0o\0m\0e\0o\0n\0e\0/\0v\0e\0y\0r\0a\0n\0t\0\0\0' >"$t/wide"

bash "$here/stamps.sh" "$t/source" /home/someone/veyrant -- "$t/right" >/dev/null || fail "the commit's date and time failed"
for case in dated:"the date 'Jan  5 2027'" timed:"the time 09:30:01" placed:"names /home/someone/veyrant" \
  wide:"names /home/someone/veyrant"; do
  name=${case%%:*} said=${case#*:}
  out=$(bash "$here/stamps.sh" "$t/source" /home/someone/veyrant -- "$t/$name" 2>&1) && fail "$name passed"
  [[ $out == *"$said"* ]] || fail "$name failed without saying $said: $out"
done
echo "stamps-test.sh: the gate fails on each module that carries its build"
