#!/usr/bin/env bash
# Runs an arm64 program, of the build or of SUITE's arm64 system, under QEMU's user-mode emulation:
# qemu-aarch64-static -L ROOT takes every path the program opens from ROOT first, ROOT being SUITE's
# system of unpacked Debian arm64 packages (systems.sh path --arch arm64 SUITE), so that the
# program's loader, C library and every library it opens are that release's arm64 ones. This
# machine has no binfmt handler: each arm64 program is started through QEMU, by name.
#   arm64.sh SUITE PROGRAM [ARG...]      PROGRAM as a path on this machine
#   arm64.sh --root SUITE                prints the system's root
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = --root ]; then
  [ $# -eq 2 ] || { echo "usage: arm64.sh --root SUITE" >&2; exit 2; }
  exec bash "$here/systems.sh" path --arch arm64 "$2"
fi
[ $# -ge 2 ] || { echo "usage: arm64.sh SUITE PROGRAM [ARG...]" >&2; exit 2; }
root=$(bash "$here/systems.sh" path --arch arm64 "$1")
shift
command -v qemu-aarch64-static >/dev/null ||
  { echo "arm64.sh: no qemu-aarch64-static: scripts/deps.sh --linux installs qemu-user-static" >&2; exit 1; }
exec qemu-aarch64-static -L "$root" "$@"
