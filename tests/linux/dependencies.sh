#!/usr/bin/env bash
# The gate for the shared objects the project ships for Linux (x86-64 and aarch64 ELF): each must
# load on every Debian release from the glibc floor up, with no more than a desktop with a display
# offers. It fails, naming the module and the offence, when a module
#   - needs a library (DT_NEEDED) outside the C library's family (libc, libm, libdl, libpthread,
#     librt, the dynamic loader of its architecture), FreeType, fontconfig and the X11 client
#     libraries the framework opens at run time, should any be linked instead;
#   - needs a GLIBC_ symbol version above the floor (compared number by number: 2.4 < 2.17 < 2.31),
#     or one that is not a numbered release at all (GLIBC_PRIVATE);
#   - needs any GLIBCXX_ or CXXABI_ version: the C++ runtime is linked in, never taken from the
#     system.
#   dependencies.sh [--glibc VERSION] MODULE|FOLDER...
# A FOLDER (a bundle) stands for every ELF file in it. VERSION is the glibc floor, 2.31 (Debian 11)
# unless given. Exits 0 when every module passes, 1 when one does not, 2 on a wrong argument.
set -euo pipefail
export LC_ALL=C

usage() { sed -n '2,/^set /{/^#/s/^# \{0,1\}//p}' "$0" >&2; exit 2; }
floor=2.31
if [ "${1:-}" = --glibc ]; then
  [ $# -ge 2 ] || usage
  floor=$2
  shift 2
fi
[[ $floor =~ ^[0-9]+(\.[0-9]+)+$ ]] || { echo "dependencies.sh: --glibc takes a version such as 2.31, not $floor" >&2; exit 2; }
[ $# -gt 0 ] || usage
command -v readelf >/dev/null || { echo "dependencies.sh: no readelf: scripts/deps.sh installs binutils with g++" >&2; exit 1; }

# Debian 12's readelf reads ELF of every architecture (its objdump only x86's).
allowed_common=(libc.so.6 libm.so.6 libdl.so.2 libpthread.so.0 librt.so.1 libfreetype.so.6 libfontconfig.so.1
  libX11.so.6 libXext.so.6 libXcursor.so.1 libXinerama.so.1 libXrandr.so.2 libXi.so.6 libXss.so.1 libXrender.so.1)
declare -A loaders=([X86-64]=ld-linux-x86-64.so.2 [AArch64]=ld-linux-aarch64.so.1)

# Whether version A is above version B, number by number.
above() {
  local -a a b
  local i
  IFS=. read -ra a <<<"$1"
  IFS=. read -ra b <<<"$2"
  for ((i = 0; i < ${#a[@]} || i < ${#b[@]}; i++)); do
    if ((10#${a[i]:-0} != 10#${b[i]:-0})); then
      ((10#${a[i]:-0} > 10#${b[i]:-0}))
      return
    fi
  done
  return 1
}

offences=0
offence() { echo "dependencies.sh: $1: $2" >&2; offences=$((offences + 1)); }

# The undefined dynamic symbols of MODULE bound to VERSION, at most a few, for the message.
symbols_of() {
  local module=$1 version=$2 names count
  names=$(readelf --dyn-syms -W "$module" | awk -v v="$version" '$7 == "UND" {
      n = $8; sub(/ \([0-9]+\)$/, "", n); at = index(n, "@")
      if (at && substr(n, at + 1) == v) print substr(n, 1, at - 1) }' | sort -u)
  count=$(wc -l <<<"$names")
  printf '%s' "$(head -n 5 <<<"$names" | paste -sd, - | sed 's/,/, /g')"
  [ "$count" -le 5 ] || printf ' and %d more' $((count - 5))
}

check() {
  local module=$1 before=$offences header machine needed name allowed a ok cxx=() version
  if ! header=$(readelf -h -W "$module" 2>/dev/null); then
    offence "$module" "not an ELF file"
    return
  fi
  if ! grep -Eq '^\s*Type:\s+DYN\b' <<<"$header"; then
    offence "$module" "not a shared object ($(sed -n 's/^\s*Type:\s*//p' <<<"$header"))"
    return
  fi
  machine=$(sed -n 's/^\s*Machine:\s*//p' <<<"$header")
  case "$machine" in
    *X86-64) machine=X86-64 ;;
    AArch64) ;;
    *) offence "$module" "built for $machine, neither x86-64 nor aarch64"; return ;;
  esac
  allowed=("${allowed_common[@]}" "${loaders[$machine]}")
  needed=$(readelf -d -W "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
  while IFS= read -r name; do
    [ -n "$name" ] || continue
    ok=false
    for a in "${allowed[@]}"; do [ "$name" = "$a" ] && ok=true; done
    $ok || offence "$module" "needs $name, which is not among the libraries it may take from the system"
  done <<<"$needed"
  while IFS= read -r version; do
    case "$version" in
      GLIBC_[0-9]*)
        if above "${version#GLIBC_}" "$floor"; then
          offence "$module" "needs $version, above the floor $floor, for $(symbols_of "$module" "$version")"
        fi ;;
      GLIBC_*) offence "$module" "needs $version, which is no numbered glibc release, for $(symbols_of "$module" "$version")" ;;
      GLIBCXX_* | CXXABI_*) cxx+=("$version") ;;
    esac
  done < <(readelf -V -W "$module" | sed -n '/^Version needs section/,/^$/s/^.*Name: \([^ ]*\) .*$/\1/p' | sort -uV)
  if [ ${#cxx[@]} -gt 0 ]; then
    offence "$module" "needs the system's C++ runtime, versions ${cxx[*]}"
  fi
  [ "$offences" -ne "$before" ] || echo "dependencies.sh: $module: needs no more than glibc $floor and a desktop's libraries"
}

for arg in "$@"; do
  if [ -d "$arg" ]; then
    found=false
    while IFS= read -r -d '' file; do
      if [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' ')" = 7f454c46 ]; then
        found=true
        check "$file"
      fi
    done < <(find "$arg" -type f -print0 | sort -z)
    $found || offence "$arg" "holds no ELF file"
  elif [ -f "$arg" ]; then
    check "$arg"
  else
    offence "$arg" "no such file or folder"
  fi
done
[ "$offences" -eq 0 ] || { echo "dependencies.sh: $offences offences" >&2; exit 1; }
