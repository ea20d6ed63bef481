#!/usr/bin/env bash
# The private apt configuration of scripts/lib/archive.sh reads the package and source lists alone:
# on a machine whose apt also reads the archive's Contents indexes (apt-file's configuration), an
# archive that serves its Contents index damaged must not stop it. A repository of the test's own,
# on disk: no network, a second or two.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/scripts/lib/common.sh"
. "$root/scripts/lib/archive.sh"

t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
fail() { echo "archive.sh: $*" >&2; exit 1; }

# The repository: one package list, and a Contents index whose Release entry gives another size than
# the file's, as a mirror caught part way through an update serves it.
arch=$(dpkg --print-architecture)
repo=$t/repo
mkdir -p "$repo/dists/stable/main/binary-$arch"
printf 'Package: veyrant-test\nVersion: 1\nArchitecture: all\nFilename: pool/veyrant-test_1_all.deb\nSize: 1\nMD5sum: 00000000000000000000000000000000\nDescription: a stand-in\n\n' \
  >"$repo/dists/stable/main/binary-$arch/Packages"
printf 'usr/share/doc/veyrant-test/copyright veyrant-test\n' >"$repo/dists/stable/main/Contents-$arch"
entry() { # FILE [SIZE]: a SHA256 line of the Release file
  local file=$repo/dists/stable/$1
  printf ' %s %s %s\n' "$(sha256sum <"$file" | cut -d ' ' -f 1)" "${2:-$(stat -c %s "$file")}" "$1"
}
{
  printf 'Origin: Veyrant test\nSuite: stable\nCodename: stable\nDate: %s\nArchitectures: %s\nComponents: main\nSHA256:\n' \
    "$(date -u -R)" "$arch"
  entry "main/binary-$arch/Packages"
  entry "main/Contents-$arch" 99999
} >"$repo/dists/stable/Release"

# A machine with apt-file: its configuration adds the Contents index to every update.
cat >"$t/apt-file.conf" <<'CONF'
Acquire::IndexTargets {
    deb::Contents-deb {
        MetaKey "$(COMPONENT)/Contents-$(ARCHITECTURE)";
        ShortDescription "Contents-$(ARCHITECTURE)";
        Description "$(RELEASE)/$(COMPONENT) $(ARCHITECTURE) Contents (deb)";
    };
};
CONF
export APT_CONFIG=$t/apt-file.conf
line="deb [trusted=yes] file://$repo stable main"

# The fixture fails an update that reads the Contents index too, as apt itself does it...
mkdir -p "$t/plain/lists/partial" "$t/plain/cache/archives/partial"
printf '%s\n' "$line" >"$t/plain/sources.list"
if apt-get -o "Dir::Etc::sourcelist=$t/plain/sources.list" -o Dir::Etc::sourceparts=- \
  -o "Dir::State::Lists=$t/plain/lists" -o "Dir::Cache=$t/plain/cache" -o Debug::NoLocking=1 \
  -o APT::Sandbox::User=root -o Acquire::Languages=none update -qq --error-on=any >"$t/plain.log" 2>&1; then
  fail "apt read the damaged Contents index without failing: the test shows nothing"
fi
grep -q "Contents" "$t/plain.log" || fail "apt failed for another reason: $(cat "$t/plain.log")"

# ... and the private configuration reads the package list alone, and goes on.
archive_extra_targets | grep -qx 'deb::Contents-deb' || fail "the Contents index is not among the targets left out"
archive_setup "$t/private" "$line" || fail "the private configuration stopped: $(cat "$t/private/update.log" 2>/dev/null)"
[ -n "$(find "$t/private/lists" -name '*_Packages*')" ] || fail "the package list was not read"
[ -z "$(find "$t/private/lists" -name '*Contents*')" ] || fail "the Contents index was read"
apt-cache "${archive_opts[@]}" show veyrant-test >/dev/null 2>&1 || fail "the package list does not hold the package"
echo "archive.sh: the private configuration reads the package lists alone"
