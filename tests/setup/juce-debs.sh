#!/usr/bin/env bash
# How deps.sh finds JUCE's two packages (version, suite, checksum, cache, offline folder), fed
# made-up archive answers and made-up files: no network, a few seconds.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/lib/juce-debs.sh"

t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
# Cases read the archive's answer from a pipe, so they run in subshells: failures go to a file.
fail() { echo "FAIL $1: $2" | tee -a "$t/failures"; }

# --- Which versions deps.sh accepts from VEYRANT_JUCE_DEB_VERSION --------------------------------
version_case() { # NAME VERSION yes|no
  local got=no
  jd_is_version "$2" && got=yes
  [ "$got" = "$3" ] || fail "$1" "jd_is_version '$2' said $got"
}
version_case "the pinned version" '9.0.4+ds-1' yes
version_case "a later Debian revision" '9.0.4+ds-2' yes
version_case "a later 9.0.x" '9.0.5+ds-1' yes
version_case "a backport" '9.0.4+ds-1~bpo13+1' yes
version_case "nothing" '' no
version_case "another minor version" '9.1.0+ds-1' no
version_case "another major version" '19.0.4+ds-1' no
version_case "an upstream version alone" '9.0.4' no
version_case "a space" '9.0.4+ds-1 x' no
version_case "a path" '9.0.4+ds-1/../x' no
version_case "a command substitution" '9.0.4+ds-$(id)' no
version_case "a glob" '9.0.4+ds-1*' no
version_case "a new line" $'9.0.4+ds-1\n9.0.5+ds-1' no

# --- Where the cache is ---------------------------------------------------------------------------
cache_case() { # NAME XDG_CACHE_HOME|unset HOME EXPECTED
  local got
  if [ "$2" = unset ]; then
    got=$(unset XDG_CACHE_HOME; HOME=$3 jd_cache_dir)
  else
    got=$(XDG_CACHE_HOME=$2 HOME=$3 jd_cache_dir)
  fi
  [ "$got" = "$4" ] || fail "$1" "got $got"
}
cache_case "XDG_CACHE_HOME set" /c /h /c/veyrant/juce-debs
cache_case "XDG_CACHE_HOME unset" unset /h /h/.cache/veyrant/juce-debs
cache_case "XDG_CACHE_HOME empty" '' /h /h/.cache/veyrant/juce-debs
cache_case "XDG_CACHE_HOME relative, which XDG says to ignore" rel /h /h/.cache/veyrant/juce-debs

# --- Which suite offers the wanted version, and what is said when none does ----------------------
m() { printf '%s | %s | http://mirror.example/debian %s/main amd64 Packages\n' "$1" "$2" "$3"; }
both() { m juce-modules-source "$1" "$2"; m juce-modules-source-data "$1" "$2"; }

choose_case() { # NAME WANTED STATUS STDOUT STDERR_HOLDS, then the archive's answer on stdin
  local out err status=0
  out=$(jd_choose "$2" /cache unstable testing 2>"$t/err") || status=$?
  err=$(cat "$t/err")
  [ "$status" = "$3" ] || fail "$1" "status $status"
  [ "$out" = "$4" ] || fail "$1" "printed [$out]"
  [[ $err == *"$5"* ]] || fail "$1" "said [$err]"
}
both 9.0.4+ds-1 unstable | choose_case "the pinned version in unstable" 9.0.4+ds-1 0 unstable ''
{ both 9.0.2+ds-1 unstable; both 9.0.4+ds-1 testing; both 9.0.4+ds-1 stable-backports; } |
  choose_case "unstable moved on; testing and backports carry it" 9.0.4+ds-1 0 "stable-backports testing" ''
{ both 9.0.5+ds-1 unstable; both 9.0.2+ds-1 testing; } |
  choose_case "in no suite: the offers are listed" 9.0.4+ds-1 1 '' \
    "offers juce-modules-source 9.0.5+ds-1 (unstable), 9.0.2+ds-1 (testing)."
{ both 9.0.5+ds-1 unstable; } |
  choose_case "in no suite: both ways on are said" 9.0.4+ds-1 1 '' \
    "again with VEYRANT_JUCE_DEBS=that-folder, or build against another 9.0.x, unchecked,"
{ both 9.0.5+ds-1 unstable; } |
  choose_case "in no suite: where it looked is said" 9.0.4+ds-1 1 '' \
    "is in none of Debian's suites (unstable, testing), nor in /cache."
{ m juce-modules-source 9.0.4+ds-1 unstable; m juce-modules-source-data 9.0.5+ds-1 unstable; } |
  choose_case "only one of the two packages at the version" 9.0.4+ds-1 1 '' "9.0.4+ds-1 (unstable)"
both 9.0.4+ds-1~bpo13+1 stable-backports |
  choose_case "a backport is another file" 9.0.4+ds-1 1 '' "9.0.4+ds-1~bpo13+1 (stable-backports)"
: | choose_case "an archive without the packages" 9.0.4+ds-1 1 '' "in no version at all"
{ both 9.0.5+ds-1 unstable; both 9.0.4+ds-1 testing; } |
  choose_case "another 9.0.x when asked for" 9.0.5+ds-1 0 unstable ''
{ both "\$(touch $t/ran)" unstable; both '9.0.4+ds-1;x' unstable; echo 'garbage'; } |
  choose_case "a hostile archive answer is dropped" 9.0.4+ds-1 1 '' "in no version at all"
[ ! -e "$t/ran" ] || fail "a hostile archive answer is dropped" "it ran"

# --- Checking, caching and the offline folder -----------------------------------------------------
v=9.0.4+ds-1
src=juce-modules-source_${v}_amd64.deb
data=juce-modules-source-data_${v}_all.deb
mkdir -p "$t/good" "$t/bad"
head -c 3000 /dev/urandom >"$t/good/$src"
head -c 5000 /dev/urandom >"$t/good/$data"
cp "$t/good/$src" "$t/bad/$src"
{ cat "$t/good/$data"; printf x; } >"$t/bad/$data"
(cd "$t/good" && sha256sum "$src" "$data") >"$t/sums"
for f in "$src" "$data"; do
  cp "$t/good/$f" "$t/good/${f/$v/9.0.5+ds-1}"
done

# The repository vouches for a version only when its sums name each package exactly once.
sums_case() { # NAME STATUS, then the sums file on stdin
  local status=0
  cat >"$t/some-sums"
  jd_sums_for "$t/some-sums" "$v" >/dev/null || status=$?
  [ "$status" = "$2" ] || fail "$1" "status $status"
}
sums_case "both packages named" 0 <"$t/sums"
grep -v data "$t/sums" | sums_case "the data package not named" 1
{ cat "$t/sums"; grep data "$t/sums" | sed 's/^./0/'; } | sums_case "the data package named twice" 1
sed 's/^\([0-9a-f]*\)[0-9a-f]  /\1  /' "$t/sums" | sums_case "a sum one digit short" 1

# Fills DIR as KIND says: empty, good, bad-data (the data package altered), no-data, v905 (only
# the files of another 9.0.x, which the sums do not name).
fill() { # DIR KIND
  rm -rf "$1"
  mkdir -p "$1"
  case "$2" in
    empty) ;;
    good) cp "$t/good/$src" "$t/good/$data" "$1/" ;;
    bad-data) cp "$t/bad/$src" "$t/bad/$data" "$1/" ;;
    no-data) cp "$t/good/$src" "$1/" ;;
    v905) cp "$t/good/"*9.0.5+ds-1* "$1/" ;;
  esac
}
# Stands for the archive: counts its calls and copies what "$t/archive" holds.
fake_fetch() {
  echo "$1" >>"$t/fetches"
  [ -n "$(ls -A "$t/archive")" ] || return 1
  cp "$t/archive/"* "$2/"
}

obtain_case() { # NAME VERSION CACHE OFFLINE ARCHIVE STATUS FETCHES CACHE_AFTER STDERR_HOLDS
  local status=0 offline="" fetches
  fill "$t/cache" "$3"
  fill "$t/archive" "$5"
  if [ "$4" != none ]; then
    fill "$t/offline" "$4"
    offline=$t/offline
  fi
  : >"$t/fetches"
  jd_obtain "$2" "$t/sums" "$t/cache" "$offline" fake_fetch 2>"$t/err" || status=$?
  fetches=$(wc -l <"$t/fetches")
  [ "$status" = "$6" ] || fail "$1" "status $status, said [$(cat "$t/err")]"
  [ "$fetches" = "$7" ] || fail "$1" "fetched $fetches times"
  [[ $(cat "$t/err") == *"$9"* ]] || fail "$1" "said [$(cat "$t/err")]"
  case "$8" in
    good)
      jd_verify "$t/cache" "$t/sums" "$v" 2>/dev/null || fail "$1" "the cache does not hold both files"
      [ "${jd_files[*]}" = "$t/cache/$src $t/cache/$data" ] || fail "$1" "found [${jd_files[*]}]" ;;
    no-data)
      [ ! -e "$t/cache/$data" ] || fail "$1" "a file that does not match entered the cache" ;;
    v905)
      [ "$status" = 0 ] && [ "${#jd_files[@]}" = 2 ] && [[ ${jd_files[1]} == "$t/cache/"*9.0.5+ds-1* ]] ||
        fail "$1" "found [${jd_files[*]}]" ;;
  esac
  local leftover=("$t/cache"/.[!.]*)
  [ ! -e "${leftover[0]}" ] || fail "$1" "left ${leftover[*]} in the cache"
}
#           NAME                                            VERSION    CACHE    OFFLINE  ARCHIVE  STATUS FETCHES CACHE_AFTER STDERR_HOLDS
obtain_case "an empty cache downloads once and keeps them"  "$v"       empty    none     good     0 1 good    ''
obtain_case "a filled cache downloads nothing"              "$v"       good     none     empty    0 0 good    ''
obtain_case "a damaged cached file is downloaded again"     "$v"       bad-data none     good     0 1 good    'discarding the damaged copies'
obtain_case "a damaged download stops, kept out of cache"   "$v"       empty    none     bad-data 1 1 no-data "has SHA-256"
obtain_case "a damaged download says it is not pinned"      "$v"       empty    none     bad-data 1 1 no-data "not the ones this repository pins"
obtain_case "a download missing a package stops"            "$v"       empty    none     no-data  1 1 no-data "did not leave both packages"
obtain_case "a failed download stops"                       "$v"       empty    none     empty    1 1 no-data ''
obtain_case "the offline folder needs no network"           "$v"       empty    good     empty    0 0 good    ''
obtain_case "the offline folder wins over the cache"        "$v"       bad-data good     empty    0 0 good    ''
obtain_case "a damaged offline file stops"                  "$v"       empty    bad-data good     1 0 no-data "$data has SHA-256"
obtain_case "a damaged offline file says it is not pinned"  "$v"       empty    bad-data good     1 0 no-data "not the ones this repository pins"
obtain_case "an incomplete offline folder says what it lacks" "$v"     empty    no-data  good     1 0 no-data "$data"
obtain_case "another 9.0.x is taken unchecked, loudly"      9.0.5+ds-1 empty    none     v905     0 1 v905    "these files are NOT checked"
obtain_case "another 9.0.x's files are shown with their sums" 9.0.5+ds-1 empty  none     v905     0 1 v905    "$(cd "$t/good" && sha256sum "${src/$v/9.0.5+ds-1}")"
obtain_case "the pinned version is never taken unchecked"   "$v"       v905     none     v905     1 1 -       "did not leave both packages"

if [ -s "$t/failures" ]; then
  echo "$(wc -l <"$t/failures") failed"
  exit 1
fi
echo "all passed"
