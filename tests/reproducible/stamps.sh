#!/usr/bin/env bash
# The gate on what a shipped module may carry of the build that made it: every date and time in it
# in the form the compilers give __DATE__ and __TIME__ ("Jan  4 2027", "12:05:00") must be the
# commit's, as cmake/release-epoch.sh gives it for the checkout SOURCE (in UTC, as the compilers
# take SOURCE_DATE_EPOCH), and neither SOURCE's path nor the build's folder (FOLDER...) may stand
# in it, as text or as Windows' wide text. A module dated by its build, or naming where it was
# built, is one no one can build again byte for byte; so is a Windows module whose PE header is
# stamped with another time than the commit's (or none). A PATH that is a folder stands for the
# modules in it (*.so, *.clap, *.vst3, *.dll files).
#   stamps.sh SOURCE [FOLDER...] -- PATH...
set -uo pipefail
usage() { sed -n '2,/^set /{/^#/s/^# \{0,1\}//p}' "$0" >&2; exit 2; }
[ $# -ge 3 ] || usage
here=$(cd "$(dirname "$0")" && pwd)
source=$1
folders=("$1")
shift
while [ $# -gt 0 ] && [ "$1" != -- ]; do folders+=("$1"); shift; done
[ "${1:-}" = -- ] && [ $# -ge 2 ] || usage
shift
epoch=$(bash "$here/../../cmake/release-epoch.sh" "$source") || exit 2
modules=()
for path in "$@"; do
  if [ -d "$path" ]; then
    while IFS= read -r -d '' module; do modules+=("$module"); done < <(find "$path" -type f \( -name '*.so' -o -name '*.clap' -o -name '*.vst3' -o -name '*.dll' \) -print0 | sort -z)
  else
    modules+=("$path")
  fi
done
[ ${#modules[@]} -gt 0 ] || { echo "stamps.sh: no module in $*" >&2; exit 2; }
set -- "${modules[@]}"

date=$(LC_ALL=C TZ=UTC date -d "@$epoch" '+%b %e %Y')
time=$(LC_ALL=C TZ=UTC date -d "@$epoch" '+%H:%M:%S')
months='Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec'
status=0
for module in "$@"; do
  [ -f "$module" ] || { echo "stamps.sh: no $module" >&2; exit 2; }
  text=$( { strings -a -n 6 "$module"; strings -a -n 6 -e l "$module"; } )
  while read -r found; do
    [ -z "$found" ] || [ "$found" = "$date" ] ||
      { echo "stamps.sh: $module holds the date '$found', not its commit's '$date'" >&2; status=1; }
  done < <(grep -oE "($months) [ 1-3][0-9] [0-9]{4}" <<<"$text" | sort -u)
  while read -r found; do
    [ -z "$found" ] || [ "$found" = "$time" ] ||
      { echo "stamps.sh: $module holds the time $found, not its commit's $time" >&2; status=1; }
  done < <(grep -oE '(^|[^0-9:])[0-2][0-9]:[0-5][0-9]:[0-5][0-9]($|[^0-9:])' <<<"$text" |
           grep -oE '[0-2][0-9]:[0-5][0-9]:[0-5][0-9]' | sort -u)
  # A folder as a whole path, alone or after an option's letters (-I/src): /src is not named by
  # winpthreads/src/rwlock.c.
  for folder in "${folders[@]}"; do
    pattern="(^|[^[:alnum:]._-]|-[[:alpha:]]+)$(sed 's/[][\.*^$+?(){}|]/\\&/g' <<<"$folder")(/|$|[^[:alnum:]._-])"
    ! grep -qE "$pattern" <<<"$text" || { echo "stamps.sh: $module names $folder" >&2; status=1; }
  done
  # A Windows module's PE header carries a time of its own: the commit's, or none.
  if [ "$(head -c 2 "$module")" = MZ ]; then
    pe=$(od -An -t u4 -j 60 -N 4 "$module" | tr -d ' ')
    if [ "$(od -An -c -j "$pe" -N 4 "$module" | tr -d ' ')" = 'PE\0\0' ]; then
      stamp=$(od -An -t u4 -j $((pe + 8)) -N 4 "$module" | tr -d ' ')
      [ "$stamp" = 0 ] || [ "$stamp" = "$epoch" ] ||
        { echo "stamps.sh: $module is stamped $(TZ=UTC date -d "@$stamp" '+%F %T'), not at its commit's time" >&2; status=1; }
    fi
  fi
done
[ $status -ne 0 ] || echo "stamps.sh: $# modules carry their commit's date and time alone, and no folder of the build"
exit $status
