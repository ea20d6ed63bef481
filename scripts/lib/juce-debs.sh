# shellcheck shell=bash
# Sourced by scripts/deps.sh: finds, checks and keeps the two Debian packages JUCE comes in. Kept
# apart so that tests/setup/ can feed it made-up archive answers and files, with no network.
# Functions report on stderr and return a status; they never exit.

# Versions, suites and file names are ASCII, and every check of them must read them the same in any
# locale: in a Turkish one, [a-z] leaves out the letter i, and "testing" is no suite name.
export LC_ALL=C

jd_packages=(juce-modules-source juce-modules-source-data)
# The files jd_take and jd_obtain found, one per package, in the order of jd_packages.
jd_files=()

# A Debian version of JUCE 9.0.x. Versions come from the environment and from the archive; only
# these characters ever reach a file name, a glob or an apt argument.
jd_is_version() {
  [[ $1 =~ ^9\.0\.[0-9]+\+ds-[0-9][0-9A-Za-z.+~]*$ ]]
}

# Where checked packages are kept for every clone: under $XDG_CACHE_HOME, or ~/.cache when that is
# unset or not absolute, as the XDG base directory rules say.
jd_cache_dir() {
  local base=${XDG_CACHE_HOME:-}
  [[ $base == /* ]] || base=$HOME/.cache
  printf '%s\n' "$base/veyrant/juce-debs"
}

# Prints the "sum name" line of SUMS for each package at VERSION, in the order of jd_packages.
# Status 1 unless SUMS holds exactly one for each: the repository cannot vouch for that version.
jd_sums_for() {
  local sums=$1 version=$2 p sum name found
  for p in "${jd_packages[@]}"; do
    found=()
    while read -r sum name; do
      if [[ $sum =~ ^[0-9a-f]{64}$ && $name == "${p}_${version}_"*.deb && $name != */* ]]; then
        found+=("$sum $name")
      fi
    done <"$sums"
    [ ${#found[@]} -eq 1 ] || return 1
    printf '%s\n' "${found[0]}"
  done
}

# Checks the files for VERSION in DIR against SUMS and puts their paths in jd_files.
# Status 0 when both match, 2 when one is there but differs (said on stderr), 1 when one is missing.
jd_verify() {
  local dir=$1 sums=$2 version=$3 lines sum name actual status=0
  lines=$(jd_sums_for "$sums" "$version") || return 1
  jd_files=()
  while read -r sum name; do
    if [ ! -f "$dir/$name" ]; then
      [ "$status" -eq 2 ] || status=1
      continue
    fi
    actual=$(sha256sum <"$dir/$name")
    actual=${actual%% *}
    if [ "$actual" != "$sum" ]; then
      echo "deps.sh: $dir/$name has SHA-256 $actual, but $sums says $sum" >&2
      status=2
      continue
    fi
    jd_files+=("$dir/$name")
  done <<<"$lines"
  return "$status"
}

# Puts in jd_files the one file per package for VERSION in DIR, unchecked: for a version SUMS does
# not hold. Status 1 unless each package has exactly one.
jd_find_unchecked() {
  local dir=$1 version=$2 p found
  jd_files=()
  for p in "${jd_packages[@]}"; do
    found=("$dir/${p}_${version}_"*.deb)
    [ ${#found[@]} -eq 1 ] && [ -f "${found[0]}" ] || return 1
    jd_files+=("${found[0]}")
  done
}

# The file names looked for, for messages.
jd_expected_names() {
  local sums=$1 version=$2 p
  if jd_sums_for "$sums" "$version" | cut -d' ' -f2; then
    return
  fi
  for p in "${jd_packages[@]}"; do printf '%s\n' "${p}_${version}_*.deb"; done
}

# Finds VERSION's files in DIR, checked against SUMS when it holds them: the status of jd_verify.
jd_take() {
  local dir=$1 sums=$2 version=$3
  if jd_sums_for "$sums" "$version" >/dev/null; then
    jd_verify "$dir" "$sums" "$version"
  else
    jd_find_unchecked "$dir" "$version"
  fi
}

# Reads what the archive offers (apt-cache madison output for the packages) and prints one
# "package version suite" line per offer; lines that are anything else are dropped.
jd_offered() {
  local p v where suite
  while IFS='|' read -r p v where; do
    p=${p//[[:space:]]/}
    v=${v//[[:space:]]/}
    read -r _ suite _ <<<"$where"
    suite=${suite%%/*}
    [[ $p =~ ^juce-modules-source(-data)?$ && $v =~ ^[0-9][0-9A-Za-z.+~:-]*$ && $suite =~ ^[a-z-]+$ ]] || continue
    printf '%s %s %s\n' "$p" "$v" "$suite"
  done
}

# Reads apt-cache madison output and prints the suites that offer both packages at WANTED.
# When none does, says on stderr what the archive offers and what to do, with status 1.
# CACHE and the SUITES searched only go into that message.
jd_choose() {
  local wanted=$1 cache=$2 offered suites p v s list="" searched
  shift 2
  printf -v searched '%s, ' "$@"
  offered=$(jd_offered)
  suites=$(awk -v w="$wanted" -v a="${jd_packages[0]}" -v b="${jd_packages[1]}" '
      $2 == w && $1 == a { has[$3] = has[$3] "a" }
      $2 == w && $1 == b { has[$3] = has[$3] "b" }
      END { for (s in has) if (has[s] ~ /a/ && has[s] ~ /b/) print s }' <<<"$offered" | sort)
  if [ -n "$suites" ]; then
    printf '%s\n' "$suites" | paste -sd' '
    return 0
  fi
  while read -r p v s; do
    [ "$p" = "${jd_packages[0]}" ] || continue
    list+="${list:+, }$v ($s)"
  done <<<"$offered"
  {
    echo "deps.sh: JUCE $wanted is in none of Debian's suites (${searched%, }), nor in $cache."
    echo "deps.sh: The archive offers ${jd_packages[0]} ${list:-in no version at all}."
    echo "deps.sh: Either put the two files named in scripts/juce-debs.sha256 into a folder and run"
    echo "deps.sh: again with VEYRANT_JUCE_DEBS=that-folder, or build against another 9.0.x, unchecked,"
    echo "deps.sh: with VEYRANT_JUCE_DEB_VERSION set to one of the 9.0.x versions above."
  } >&2
  return 1
}

# Leaves VERSION's two files, checked against SUMS when it holds them, in CACHE and their paths in
# jd_files. They come from the folder OFFLINE when that is not empty (never from the network),
# else from CACHE when already there, else from calling FETCH VERSION DIR, which must leave them in
# DIR. Files that do not match never enter the cache.
jd_obtain() {
  local version=$1 sums=$2 cache=$3 offline=$4 fetch=$5 status=0 tmp f
  if ! mkdir -p "$cache"; then
    echo "deps.sh: cannot create $cache; set XDG_CACHE_HOME to a folder you can write" >&2
    return 1
  fi
  if [ -n "$offline" ]; then
    jd_take "$offline" "$sums" "$version" || status=$?
    if [ "$status" -eq 1 ]; then
      echo "deps.sh: VEYRANT_JUCE_DEBS=$offline must hold:" >&2
      jd_expected_names "$sums" "$version" | sed 's/^/deps.sh:   /' >&2
    fi
    [ "$status" -ne 2 ] || echo "deps.sh: the files in $offline are not the ones this repository pins; nothing was unpacked" >&2
    [ "$status" -eq 0 ] || return 1
    for f in "${jd_files[@]}"; do
      cp -- "$f" "$cache/.${f##*/}.part" && mv -f -- "$cache/.${f##*/}.part" "$cache/${f##*/}" || return 1
    done
  else
    jd_take "$cache" "$sums" "$version" || status=$?
    if [ "$status" -eq 2 ]; then
      echo "deps.sh: discarding the damaged copies in $cache and downloading again" >&2
      jd_expected_names "$sums" "$version" | while read -r f; do rm -f -- "$cache/$f"; done
    fi
    if [ "$status" -ne 0 ]; then
      tmp=$(mktemp -d "$cache/.fetch.XXXXXX") || return 1
      if ! "$fetch" "$version" "$tmp"; then
        rm -rf -- "$tmp"
        return 1
      fi
      status=0
      jd_take "$tmp" "$sums" "$version" || status=$?
      if [ "$status" -ne 0 ]; then
        [ "$status" -ne 1 ] || echo "deps.sh: the download did not leave both packages of JUCE $version" >&2
        [ "$status" -ne 2 ] || echo "deps.sh: the downloaded packages are not the ones this repository pins; nothing was unpacked" >&2
        rm -rf -- "$tmp"
        return 1
      fi
      mv -f -- "${jd_files[@]}" "$cache/"
      rm -rf -- "$tmp"
    fi
  fi
  jd_take "$cache" "$sums" "$version" || return 1
  if ! jd_sums_for "$sums" "$version" >/dev/null; then
    {
      echo "deps.sh: ****************************************************************************"
      echo "deps.sh: JUCE $version is not the version this repository pins, and ${sums##*/} has"
      echo "deps.sh: no SHA-256 for it: these files are NOT checked. Their SHA-256, to compare:"
      (cd "$cache" && sha256sum -- "${jd_files[@]##*/}") | sed 's/^/deps.sh:   /'
      echo "deps.sh: The project's fixes to the framework must still apply; the tests judge the rest."
      echo "deps.sh: ****************************************************************************"
    } >&2
  fi
}
