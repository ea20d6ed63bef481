#!/usr/bin/env bash
# Makes, keeps and enters the Debian systems the release bundles must load on: minimal systems
# (debootstrap --variant=minbase) holding only what a Linux desktop with a display offers the
# plug-in, and the test tools, each of that release's own. Each is made once and kept in
# ${XDG_CACHE_HOME:-~/.cache}/veyrant/systems/, under a name that holds a key of what it was made
# from (suite, architecture, packages, the steps that make it), so that a changed package list makes
# a new system. Tests never write a kept system: every run gets a throwaway layer over it (overlayfs)
# in a mount and PID namespace of its own, with its own /tmp, /var/tmp, /run, /root and /dev/shm.
# Runs as root.
#   systems.sh suites          the suites it makes, one a line
#   systems.sh path [--arch arm64] SUITE
#                              makes SUITE's system unless it is kept, prints its root
#   systems.sh run SUITE [--writable] [--bind PATH]... [--env NAME=VALUE]... [--display] -- COMMAND...
#       runs COMMAND in SUITE's system, as root, and exits with its status. Each PATH (a folder or a
#       file of the host) is seen inside at the same absolute path, read-only. The system is
#       read-only too, unless --writable, which lets COMMAND change it: the changes go to the run's
#       throwaway layer, never to the kept tree. --display shows the host's X11 socket of $DISPLAY
#       inside, and passes DISPLAY (and XAUTHORITY, when set), so that a program in the system can
#       open a window on an X server that the test started on the host.
# SUITE is bullseye (Debian 11), bookworm (12), trixie (13) or sid. The systems are amd64, the host's
# own architecture, and run natively, unless --arch arm64 asks for one of Debian's arm64 packages:
# this machine cannot run maintainer scripts of another architecture (it has no binfmt handler), so
# such a system is the packages apt names for the list, unpacked, and is never entered; its programs
# run under QEMU's user-mode emulation, qemu-aarch64-static -L ROOT PROGRAM, which takes every path
# the program opens from ROOT first (tests/linux/arm64.sh).
set -euo pipefail

self=$(realpath -- "$0")
here=$(dirname "$self")
. "$here/../../scripts/lib/common.sh"
. "$here/../../scripts/lib/archive.sh"
export LC_ALL=C

suites=(bullseye bookworm trixie sid)
arch=amd64
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
# What a desktop with a display has that the plug-in may use: the X11 client libraries the framework
# opens at run time (juce_XSymbols_linux.h: libX11, libXext, libXcursor, libXinerama, libXrandr, libXi;
# juce_XWindowSystem_linux.cpp: libXss), FreeType, fontconfig and a font.
desktop=(libx11-6 libxext6 libxcursor1 libxinerama1 libxrandr2 libxi6 libxss1 libfreetype6 libfontconfig1
  fontconfig fonts-dejavu-core)
# The tests' tools, each the release's own: the LV2 host, the JACK server, lilv's reader, the Python
# JACK client the player uses, and the LV2 standard's own bundles (in lv2-dev).
tools=(jalv jackd2 lilv-utils python3 python3-jack-client lv2-dev)
inside_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

fail() { echo "systems.sh: $*" >&2; exit 1; }
usage() { sed -n '2,/^set /{/^#/s/^# \{0,1\}//p}' "$self" >&2; exit 2; }

# Where the systems are kept: under $XDG_CACHE_HOME, or ~/.cache when that is unset or not absolute,
# as the XDG base directory rules say.
cache_dir() {
  local base=${XDG_CACHE_HOME:-}
  [[ $base == /* ]] || base=$HOME/.cache
  printf '%s\n' "$base/veyrant/systems"
}

known_suite() {
  local s
  for s in "${suites[@]}"; do [ "$s" = "$1" ] && return 0; done
  return 1
}

# Makes SUITE's arm64 system in DIR/root, logging to LOG: the list's packages and everything they
# need, as apt names them from Debian's arm64 indexes (and checks them against the signed ones),
# unpacked, with absolute links made relative so that they lead into the system under QEMU too.
make_unpacked_system() {
  local suite=$1 dir=$2 log=$3 mirror work list f link target
  mirror=$(archive_mirror) || return 1
  mapfile -t list < <(packages "$suite")
  work="$dir/apt"
  mkdir -p "$work/archives/partial" "$dir/root" || return 1
  : >"$work/status"
  archive_setup "$work/lists" "$(archive_line deb "$mirror" "$suite")" || return 1
  local opts=("${archive_opts[@]}" -o "Dir::State::status=$work/status" -o "APT::Architecture=$arch"
    -o "APT::Architectures=$arch" -o "Dir::Cache::archives=$work/archives")
  quietly "$log" apt-get "${opts[@]}" update -qq &&
    quietly "$log" apt-get "${opts[@]}" install --download-only -y -qq --no-install-recommends "${list[@]}" ||
    return 1
  for f in "$work/archives"/*.deb; do
    dpkg-deb -x "$f" "$dir/root" || return 1
  done
  while IFS= read -r -d '' link; do
    target=$(readlink "$link")
    ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$dir/root$target")" "$link" || return 1
  done < <(find "$dir/root" -type l -lname '/*' -print0)
  ls "$work/archives"/*.deb | xargs -n 1 basename >"$dir/packages"
  rm -rf "$work"
}

# Makes SUITE's system in DIR/root, logging to LOG: debootstrap's minimal base, then the packages
# through the system's own apt, as on a machine of that release.
make_system() {
  local suite=$1 dir=$2 log=$3 mirror list
  case "$arch" in
    amd64) ;;
    arm64) make_unpacked_system "$@"; return ;;
    *) fail "no way to make a $arch system" ;;
  esac
  command -v debootstrap >/dev/null || fail "no debootstrap: scripts/deps.sh --tests installs it"
  [ -e "/usr/share/debootstrap/scripts/$suite" ] ||
    fail "this debootstrap does not know $suite: scripts/deps.sh --tests installs Debian 12's"
  mirror=$(archive_mirror) || return 1
  mapfile -t list < <(packages "$suite")
  mkdir -p "$dir/mnt" || return 1
  # In namespaces of its own, so that nothing it mounts in the tree or starts outlives it.
  quietly "$log" unshare --mount --propagation private --pid --fork --kill-child \
    debootstrap --variant=minbase --merged-usr --arch="$arch" --keyring="$keyring" "$suite" "$dir/root" "$mirror" ||
    return 1
  # No service of an installed package starts in a system that is only being made.
  printf '#!/bin/sh\nexit 101\n' >"$dir/root/usr/sbin/policy-rc.d" || return 1
  chmod 755 "$dir/root/usr/sbin/policy-rc.d" || return 1
  # The mirror may serve indexes whose validity window has passed (a frozen mirror); their signatures
  # are checked all the same.
  quietly "$log" enter direct "" "" "" "$dir" -- /bin/sh -c '
    set -e
    export DEBIAN_FRONTEND=noninteractive
    apt-get -o Acquire::Check-Valid-Until=false -qq update
    apt-get -o Acquire::Check-Valid-Until=false -qq install -y --no-install-recommends "$@"
    apt-get clean
    rm -rf /var/lib/apt/lists/*
    rm /usr/sbin/policy-rc.d' sh "${list[@]}" || return 1
  dpkg-query --admindir="$dir/root/var/lib/dpkg" -W -f '${Package} ${Version}\n' >"$dir/packages"
}

# The packages of SUITE's system, beside debootstrap's base, one a line.
packages() {
  printf '%s\n' "${desktop[@]}" "${tools[@]}"
  # From Debian 13 on, JACK's example clients, jack_wait among them, come apart from jackd2.
  case "$1" in
    trixie | sid) echo jack-example-tools ;;
  esac
}

# The key of SUITE's system: everything it is made from.
system_key() {
  { printf '%s\n' "$1" "$arch"; packages "$1"; declare -f make_system make_unpacked_system; } |
    sha256sum | cut -c1-16
}

# Makes SUITE's system unless it is kept; system_dir then holds its folder. Another run making the
# same suite at the same moment waits for this one.
ensure_system() {
  local suite=$1 cache name lock old started
  known_suite "$suite" || fail "no suite $suite: one of ${suites[*]}"
  cache=$(cache_dir)
  name="$suite-$arch-$(system_key "$suite")"
  system_dir="$cache/$name"
  [ -f "$system_dir/complete" ] && return 0
  mkdir -p "$cache"
  exec {lock}>"$cache/$suite-$arch.lock"
  flock "$lock"
  if [ ! -f "$system_dir/complete" ]; then
    # What a killed run of this suite left half made, and systems made from another list, unless a
    # run is using one still.
    for old in "$cache/$suite-$arch-"*; do
      if [ ! -d "$old" ]; then
        rm -f -- "$old"
      elif [ -f "$old/lock" ] && [ -f "$old/complete" ]; then
        ( exec {held}<"$old/lock"; flock -xn "$held" && rm -rf --one-file-system -- "$old" ) || true
      else
        rm -rf --one-file-system -- "$old"
      fi
    done
    echo "systems.sh: making Debian $suite ($arch) in $system_dir, once" >&2
    started=$SECONDS
    mkdir -p "$system_dir"
    if ! make_system "$suite" "$system_dir" "$system_dir.log"; then
      rm -rf --one-file-system -- "$system_dir"
      fail "could not make Debian $suite; the log is $system_dir.log"
    fi
    : >"$system_dir/lock"
    : >"$system_dir/complete"
    rm -f "$system_dir.log"
    echo "systems.sh: made Debian $suite in $((SECONDS - started)) s" >&2
  fi
  exec {lock}>&-
}

# In the new namespaces: lays out the system's tree under DIR/mnt (the kept root itself when made,
# direct, else a throwaway layer over it), mounts what a running system has, shows what was asked
# for, names the machine, and becomes COMMAND in it.
# VEYRANT_SYSTEM_MODE is direct, read-only or writable; the other variables are those of enter.
#   systems.sh _enter DIR -- COMMAND...
inside() {
  local dir=$1 mode=${VEYRANT_SYSTEM_MODE:-read-only} root path node display=() env=()
  shift 2
  case "$arch" in
    amd64) ;;
    *) fail "an $arch system is not entered: its programs run under QEMU (tests/linux/arm64.sh)" ;;
  esac
  if [ "$mode" = direct ]; then
    root=$dir/root
  else
    # Everything a run writes, and its mount points, goes to memory that the namespace drops with it.
    mount -t tmpfs -o mode=755 veyrant-run "$dir/mnt"
    mkdir "$dir/mnt/upper" "$dir/mnt/work" "$dir/mnt/root"
    mount -t overlay veyrant-system -o "lowerdir=$dir/root,upperdir=$dir/mnt/upper,workdir=$dir/mnt/work" \
      "$dir/mnt/root"
    root=$dir/mnt/root
  fi
  mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
  mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$root/sys"
  # A /dev of the few devices any program opens, and none of the host's hardware: no sound card for
  # JACK to find.
  mount -t tmpfs -o mode=755,nosuid veyrant-dev "$root/dev"
  for node in null zero full random urandom tty; do
    : >"$root/dev/$node"
    mount --bind "/dev/$node" "$root/dev/$node"
  done
  ln -s /proc/self/fd "$root/dev/fd"
  ln -s /proc/self/fd/0 "$root/dev/stdin"
  ln -s /proc/self/fd/1 "$root/dev/stdout"
  ln -s /proc/self/fd/2 "$root/dev/stderr"
  mkdir "$root/dev/shm"
  for path in /dev/shm /tmp /var/tmp; do mount -t tmpfs -o mode=1777,nosuid,nodev veyrant-tmp "$root$path"; done
  for path in /run /root; do mount -t tmpfs -o mode=755,nosuid,nodev veyrant-tmp "$root$path"; done
  mkdir "$root/run/lock"
  while IFS= read -r path; do
    [ -n "$path" ] || continue
    if [ -d "$path" ]; then mkdir -p "$root$path"; else mkdir -p "$(dirname "$root$path")"; : >"$root$path"; fi
    mount --bind -o ro "$path" "$root$path"
  done <<<"${VEYRANT_SYSTEM_BINDS:-}"
  if [ -n "${VEYRANT_SYSTEM_DISPLAY:-}" ]; then
    mkdir -p "$root/tmp/.X11-unix"
    : >"$root/tmp/.X11-unix/X$VEYRANT_SYSTEM_DISPLAY"
    mount --bind "/tmp/.X11-unix/X$VEYRANT_SYSTEM_DISPLAY" "$root/tmp/.X11-unix/X$VEYRANT_SYSTEM_DISPLAY"
    display=("DISPLAY=$DISPLAY")
    if [ -n "${XAUTHORITY:-}" ]; then
      mkdir -p "$(dirname "$root$XAUTHORITY")"
      : >"$root$XAUTHORITY"
      mount --bind -o ro "$XAUTHORITY" "$root$XAUTHORITY"
      display+=("XAUTHORITY=$XAUTHORITY")
    fi
  fi
  # A name of its own that the system's files resolve: a program that looks up the machine's name
  # (libX11 does, for a display it cannot reach) must not wait on a DNS server that may not answer.
  hostname veyrant-system
  if [ "$mode" != direct ]; then
    printf '127.0.0.1\tlocalhost\n127.0.1.1\tveyrant-system\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
  fi
  [ "$mode" != read-only ] || mount -o remount,ro "$root"
  while IFS= read -r path; do
    [ -z "$path" ] || env+=("$path")
  done <<<"${VEYRANT_SYSTEM_ENV:-}"
  exec chroot "$root" /usr/bin/env -i "PATH=$inside_path" HOME=/root LANG=C.UTF-8 "${display[@]}" "${env[@]}" "$@"
}

# Runs the namespaces' first process, _enter, which sets them up and becomes COMMAND: when it ends,
# whatever it left running in them ends with it. BINDS and ENV hold one entry a line.
#   enter MODE BINDS ENV DISPLAY_NUMBER DIR -- COMMAND...
enter() {
  env VEYRANT_SYSTEM_MODE="$1" VEYRANT_SYSTEM_BINDS="$2" VEYRANT_SYSTEM_ENV="$3" VEYRANT_SYSTEM_DISPLAY="$4" \
    unshare --mount --propagation private --pid --uts --fork --kill-child -- "$self" _enter "${@:5}"
}

run() {
  local suite=${1:-} mode=read-only bind_lines="" env_lines="" display_number="" path lock
  [ -n "$suite" ] || usage
  shift
  while [ $# -gt 0 ]; do
    case "$1" in
      --writable) mode=writable; shift ;;
      --bind)
        [ $# -ge 2 ] || usage
        path=$(realpath -e -- "$2") || fail "no $2 to show inside"
        [[ $path != *$'\n'* ]] || fail "a path with a line break: $2"
        bind_lines+=$path$'\n'
        shift 2 ;;
      --env)
        if [ $# -lt 2 ] || [[ $2 != [A-Za-z_]*=* || $2 == *$'\n'* ]]; then fail "--env takes NAME=VALUE"; fi
        env_lines+=$2$'\n'
        shift 2 ;;
      --display)
        [[ ${DISPLAY:-} =~ ^(unix)?:([0-9]+)(\.[0-9]+)?$ ]] || fail "--display needs a local X display in DISPLAY, not '${DISPLAY:-}'"
        display_number=${BASH_REMATCH[2]}
        [ -S "/tmp/.X11-unix/X$display_number" ] ||
          fail "no X11 socket /tmp/.X11-unix/X$display_number for DISPLAY=$DISPLAY"
        shift ;;
      --) shift; break ;;
      *) usage ;;
    esac
  done
  [ $# -gt 0 ] || usage
  ensure_system "$suite"
  # Held while the system is in use, so that no run making a system from another list removes it.
  exec {lock}<"$system_dir/lock"
  flock -s "$lock"
  [ -f "$system_dir/complete" ] || fail "$system_dir was removed while starting"
  enter "$mode" "$bind_lines" "$env_lines" "$display_number" "$system_dir" -- "$@"
}

[ $# -ge 1 ] || usage
command=$1
shift
if [ "$command" = suites ]; then
  printf '%s\n' "${suites[@]}"
  exit 0
fi
[ "$(id -u)" -eq 0 ] || fail "runs as root only: it makes systems with debootstrap and enters them with unshare and chroot"
case "$command" in
  path)
    if [ "${1:-}" = --arch ]; then
      [ $# -eq 3 ] || usage
      case "$2" in arm64) arch=$2 ;; *) fail "no $2 systems: amd64, the default, or arm64" ;; esac
      shift 2
    fi
    [ $# -eq 1 ] || usage
    ensure_system "$1"
    printf '%s\n' "$system_dir/root" ;;
  run) run "$@" ;;
  _enter)
    if [ $# -lt 3 ] || [ "$2" != -- ]; then usage; fi
    inside "$@" ;;
  *) usage ;;
esac
