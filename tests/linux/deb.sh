#!/usr/bin/env bash
# The Debian package on a Debian release: in a throwaway layer over SUITE's system (see systems.sh),
# dpkg -i installs it; the plug-ins must then be where the package puts them, the release's lv2info
# and jalv must find URI in /usr/lib/lv2 with LV2_PATH unset, as every LV2 host looks, and jalv must
# play a note through it at the default transpose and at -5 (tests/lv2/jalv.sh); COMMAND, when given,
# runs then and must succeed (a VST 3 host loading /usr/lib/vst3/Veyrant.vst3, say); last,
# dpkg --purge must leave the system as it found it: every path, with its type, mode, owner, link
# target and, for a regular file, its SHA-256, as before the install. Runs as root.
#   deb.sh SUITE DEB URI SYMBOL DEFAULT [--bind PATH]... [--display] [-- COMMAND...]
# SYMBOL and DEFAULT are the transpose control's port symbol and default value, as for jalv.sh.
# --bind and --display are systems.sh run's, for what COMMAND needs from the host.
# Two files are left out of the comparison, as dpkg writes them on every install and purge: its log
# (/var/log/dpkg.log) and the copy of its status file from before its last change
# (/var/lib/dpkg/status-old). The status file itself is compared: after the purge it must be as it
# was. Every run has a /tmp, /var/tmp, /run, /root (the home COMMAND runs with) and /dev/shm of its
# own, which are not compared either.
set -euo pipefail

self=$(realpath -- "$0")
here=$(dirname "$self")
lv2=$(cd "$here/../lv2" && pwd)
usage() { sed -n '2,/^set /{/^#/s/^# \{0,1\}//p}' "$self" >&2; exit 2; }
fail() { echo "deb.sh: $*" >&2; exit 1; }

# What the package must install: the two VST 3 bundles, the LV2 bundle, the CLAP module and Debian's
# two documents.
folders=("/usr/lib/vst3/Veyrant.vst3" "/usr/lib/vst3/Veyrant Audio Thru.vst3" /usr/lib/lv2/Veyrant.lv2)
files=(/usr/lib/clap/Veyrant.clap /usr/share/doc/veyrant/copyright /usr/share/doc/veyrant/changelog.Debian.gz)

# Every path of the system's tree, one a line: path, type, mode, owner, link target; then the SHA-256
# of every regular file.
snapshot() {
  local skip=(-path /var/lib/dpkg/status-old -o -path /var/log/dpkg.log)
  find / -xdev \( "${skip[@]}" \) -prune -o -printf '%p\t%y %#m %u:%g %l\n' | sort
  find / -xdev \( "${skip[@]}" \) -prune -o -type f -print0 | xargs -0 -r -n 256 -P "$(nproc)" sha256sum | sort -k 2
}

# Inside the system: the checks themselves, on the throwaway layer.
inside() {
  local deb=$1 package=$2 uri=$3 symbol=$4 default=$5 path info status
  shift 5
  snapshot >/tmp/before
  echo "== dpkg -i $(basename "$deb")"
  if ! dpkg -i "$deb" >/tmp/dpkg.log 2>&1; then
    cat /tmp/dpkg.log >&2
    fail "dpkg could not install $deb"
  fi
  for path in "${folders[@]}"; do [ -d "$path" ] || fail "the package installs no folder $path"; done
  for path in "${files[@]}"; do [ -f "$path" ] || fail "the package installs no file $path"; done

  echo "== lv2info $uri, with LV2_PATH unset"
  unset LV2_PATH
  status=0
  info=$(lv2info "$uri" 2>&1) || status=$?
  [ $status -eq 0 ] || { echo "$info" >&2; fail "lv2info did not find $uri (status $status)"; }
  grep -Eq '^\s*Bundle:\s+file:///usr/lib/lv2/Veyrant\.lv2/$' <<<"$info" ||
    { echo "$info" >&2; fail "lv2info found $uri elsewhere than in /usr/lib/lv2/Veyrant.lv2"; }
  echo "lv2info finds $uri in /usr/lib/lv2/Veyrant.lv2"
  bash "$lv2/jalv.sh" --default-path default,command-line "$uri" /usr/lib/lv2/Veyrant.lv2 "$symbol" "$default" \
    /usr/lib/lv2

  if [ $# -gt 0 ]; then
    echo "== $*"
    status=0
    "$@" || status=$?
    [ $status -eq 0 ] || fail "$1 exited with $status, with $package installed"
  fi

  echo "== dpkg --purge $package"
  if ! dpkg --purge "$package" >/tmp/dpkg.log 2>&1; then
    cat /tmp/dpkg.log >&2
    fail "dpkg could not purge $package"
  fi
  status=$(dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null || true)
  [ -z "$status" ] || [ "$status" = not-installed ] || fail "$package is still $status after its purge"
  snapshot >/tmp/after
  if ! diff /tmp/before /tmp/after >/tmp/changes; then
    echo "deb.sh: the purge of $package left the system changed (< before the install, > after the purge):" >&2
    grep '^[<>]' /tmp/changes >&2
    fail "$package leaves something behind"
  fi
  echo "dpkg --purge $package left the system as it was before the install"
}

if [ "${1:-}" = _inside ]; then
  shift
  inside "$@"
  exit 0
fi

[ $# -ge 5 ] || usage
suite=$1 uri=$3 symbol=$4 default=$5
[ -f "$2" ] || fail "no package $2"
deb=$(realpath -- "$2")
shift 5
options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --bind) [ $# -ge 2 ] || usage; options+=(--bind "$2"); shift 2 ;;
    --display) options+=(--display); shift ;;
    --) shift; break ;;
    *) usage ;;
  esac
done
package=$(dpkg-deb -f "$deb" Package) || fail "$deb is no Debian package"
"$here/systems.sh" run "$suite" --writable --bind "$here" --bind "$lv2" --bind "$deb" "${options[@]}" -- \
  bash "$self" _inside "$deb" "$package" "$uri" "$symbol" "$default" "$@"
