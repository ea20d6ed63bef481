#!/usr/bin/env bash
# Shows that deb.sh passes a clean package and fails one that leaves something behind, on small
# packages in the release package's layout built here with dpkg-deb: LV2_BUNDLE as the LV2 bundle
# (a built Veyrant.lv2 that loads on SUITE), placeholders for the two VST 3 bundles and the CLAP
# module. Cases:
#   clean          passes, with a command run while it is installed
#   conffile       a registered conffile, which dpkg --purge removes: passes
#   postinst-file  its postinst writes a file of its own: fails, naming the file
#   postinst-edit  its postinst appends to /etc/shells: fails, naming /etc/shells
#   no-audio-thru  the Audio Thru bundle missing: fails
#   no-clap        the CLAP module missing: fails
#   command-fails  the command run while it is installed fails: fails
# Runs as root.
#   deb-test.sh SUITE LV2_BUNDLE URI SYMBOL DEFAULT
set -euo pipefail

if [ $# -ne 5 ]; then
  sed -n '2,/^set /{/^#/s/^# \{0,1\}//p}' "$0" >&2
  exit 2
fi
[ "$(id -u)" -eq 0 ] || { echo "deb-test.sh: runs as root only, as deb.sh does" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
suite=$1 bundle=$2 uri=$3 symbol=$4 default=$5
[ -d "$bundle" ] || { echo "deb-test.sh: no bundle $bundle" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "deb-test.sh: $*" >&2; failures=$((failures + 1)); }

# Lays out the package tree of CASE in $work/CASE.
lay_out() {
  local tree=$work/$1 name
  mkdir -p "$tree/DEBIAN" "$tree/usr/lib/lv2" "$tree/usr/lib/clap" "$tree/usr/share/doc/veyrant"
  cp -r "$bundle" "$tree/usr/lib/lv2/Veyrant.lv2"
  echo "a stand-in for the module" >"$tree/usr/lib/clap/Veyrant.clap"
  for name in Veyrant "Veyrant Audio Thru"; do
    mkdir -p "$tree/usr/lib/vst3/$name.vst3/Contents/x86_64-linux"
    echo "a stand-in for the module" >"$tree/usr/lib/vst3/$name.vst3/Contents/x86_64-linux/$name.so"
  done
  echo "Copyright: Tolvane" >"$tree/usr/share/doc/veyrant/copyright"
  echo "veyrant (1.0.0-1) unstable; urgency=medium" | gzip -9n >"$tree/usr/share/doc/veyrant/changelog.Debian.gz"
  cat >"$tree/DEBIAN/control" <<'EOF'
Package: veyrant
Version: 1.0.0-1
Architecture: amd64
Maintainer: Tolvane <packages@tolvane.invalid>
Section: sound
Priority: optional
Description: stand-in for the release package, for testing deb.sh
 Only its layout is the release package's.
EOF
}

postinst() {
  printf '#!/bin/sh\nset -e\n%s\n' "$2" >"$work/$1/DEBIAN/postinst"
  chmod 755 "$work/$1/DEBIAN/postinst"
}

# Runs deb.sh on CASE's package, with COMMAND when given; it must pass, or fail saying TEXT.
#   check CASE pass|fail TEXT [COMMAND...]
check() {
  local case=$1 outcome=$2 text=$3 status=0 out
  shift 3
  # Uncompressed: compressing the plug-in takes longer than all the checks on it.
  dpkg-deb --build --root-owner-group -Znone "$work/$case" "$work/$case.deb" >/dev/null
  out=$("$here/deb.sh" "$suite" "$work/$case.deb" "$uri" "$symbol" "$default" ${1:+-- "$@"} 2>&1) || status=$?
  if [ "$outcome" = pass ] && [ $status -ne 0 ]; then
    fail "$case: deb.sh failed a package that should pass:"; echo "$out" >&2
  elif [ "$outcome" = fail ] && [ $status -eq 0 ]; then
    fail "$case: deb.sh passed a package that should fail:"; echo "$out" >&2
  elif ! grep -qF -- "$text" <<<"$out"; then
    fail "$case: deb.sh did not say: $text"; echo "$out" >&2
  else
    echo "$case: deb.sh said: $text"
  fi
}

lay_out clean
check clean pass "left the system as it was" test -f /usr/lib/vst3/Veyrant.vst3/Contents/x86_64-linux/Veyrant.so

lay_out conffile
mkdir -p "$work/conffile/etc/veyrant"
echo "setting = 1" >"$work/conffile/etc/veyrant/veyrant.conf"
echo /etc/veyrant/veyrant.conf >"$work/conffile/DEBIAN/conffiles"
check conffile pass "left the system as it was"

lay_out postinst-file
postinst postinst-file 'mkdir -p /var/lib/veyrant; echo made >/var/lib/veyrant/cache'
check postinst-file fail "> /var/lib/veyrant/cache"

lay_out postinst-edit
postinst postinst-edit 'echo /usr/bin/veyrant-shell >>/etc/shells'
check postinst-edit fail "  /etc/shells"

lay_out no-audio-thru
rm -r "$work/no-audio-thru/usr/lib/vst3/Veyrant Audio Thru.vst3"
check no-audio-thru fail "the package installs no folder /usr/lib/vst3/Veyrant Audio Thru.vst3"

lay_out no-clap
rm "$work/no-clap/usr/lib/clap/Veyrant.clap"
check no-clap fail "the package installs no file /usr/lib/clap/Veyrant.clap"

lay_out command-fails
check command-fails fail "false exited with 1, with veyrant installed" false

if [ $failures -gt 0 ]; then
  echo "deb-test.sh: $failures cases went wrong" >&2
  exit 1
fi
echo "deb-test.sh: deb.sh passed the clean packages and failed every faulty one"
