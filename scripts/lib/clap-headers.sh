# shellcheck shell=bash
# Sourced by scripts/deps.sh, after scripts/lib/common.sh and scripts/lib/archive.sh: the CLAP
# headers, which no Debian binary package installs. Debian's qtractor source package carries the
# whole CLAP SDK's headers (CLAP 1.2.6 in 1.5.4-1, Expat licence, src/clap/ in its upstream
# tarball), so that tarball is fetched through the private apt configuration, checked against
# scripts/clap-source.sha256, kept in the cache for every clone, and only the headers and their
# licence are unpacked into .deps/. Nothing of qtractor's own is unpacked or built.
# Functions report on stderr and return a status; they never exit.

ch_source_version=1.5.4-1
ch_tarball=qtractor_1.5.4.orig.tar.gz
ch_clap_version=1.2.6
# trixie carries 1.5.4-1; the others are where it may be as Debian moves on.
ch_suites=(trixie stable oldstable testing unstable)

ch_cache_dir() {
  local base=${XDG_CACHE_HOME:-}
  [[ $base == /* ]] || base=$HOME/.cache
  printf '%s\n' "$base/veyrant/clap-source"
}

# True when FILE has the SHA-256 that scripts/clap-source.sha256 gives it.
ch_verify() {
  local file=$1 sum actual
  sum=$(awk -v name="$ch_tarball" '$2 == name { print $1 }' "$root/scripts/clap-source.sha256")
  [ -f "$file" ] || return 1
  actual=$(sha256sum <"$file")
  actual=${actual%% *}
  if [ "$actual" != "$sum" ]; then
    echo "deps.sh: $file has SHA-256 $actual, but scripts/clap-source.sha256 says $sum" >&2
    return 1
  fi
}

# Downloads the source package's files into DIR through a private apt configuration.
ch_fetch() {
  local dest=$1 mirror suite lines=() work
  mirror=$(archive_mirror) || return 1
  work=$(mktemp -d)
  for suite in "${ch_suites[@]}"; do lines+=("$(archive_line deb-src "$mirror" "$suite")"); done
  if ! archive_setup "$work" "${lines[@]}"; then
    rm -rf "$work"
    echo "deps.sh: without the archive, VEYRANT_CLAP_SOURCE can name a folder holding $ch_tarball" >&2
    return 1
  fi
  echo "deps.sh: fetching the CLAP headers from Debian's qtractor $ch_source_version source package"
  if ! (cd "$dest" && quietly "$work/download.log" apt-get "${archive_opts[@]}" source --download-only -qq \
        "qtractor=$ch_source_version"); then
    echo "deps.sh: could not download qtractor $ch_source_version's source package" >&2
    rm -rf "$work"
    return 1
  fi
  rm -rf "$work"
}

# Unpacks CLAP's headers and licence into .deps/clap-VERSION, unless they are there already.
#   VEYRANT_CLAP_SOURCE=DIR   take the tarball from DIR, without the network
ch_ensure_headers() {
  local dir="$root/.deps/clap-$ch_clap_version" cache tarball offline=${VEYRANT_CLAP_SOURCE:-}
  [ -f "$dir/.complete" ] && return 0

  cache=$(ch_cache_dir)
  mkdir -p "$cache" || return 1
  tarball="$cache/$ch_tarball"
  if [ -n "$offline" ]; then
    cp "$offline/$ch_tarball" "$tarball" || return 1
  elif ! ch_verify "$tarball" 2>/dev/null; then
    rm -f "$tarball"
    ch_fetch "$cache" || return 1
  fi
  ch_verify "$tarball" || return 1

  # The upstream tarball's top folder, and CLAP's place in it.
  local top=qtractor-${ch_source_version%-*}
  rm -rf "$dir"
  mkdir -p "$dir" || return 1
  if ! tar -xzf "$tarball" -C "$dir" --strip-components=3 "$top/src/clap/include" "$top/src/clap/LICENSE"; then
    echo "deps.sh: $ch_tarball holds no CLAP headers where they were" >&2
    rm -rf "$dir"
    return 1
  fi
  local major minor revision
  IFS=. read -r major minor revision <<<"$ch_clap_version"
  if ! grep -q "CLAP_VERSION_MAJOR $major$" "$dir/include/clap/version.h" ||
     ! grep -q "CLAP_VERSION_MINOR $minor$" "$dir/include/clap/version.h" ||
     ! grep -q "CLAP_VERSION_REVISION $revision$" "$dir/include/clap/version.h"; then
    echo "deps.sh: the headers in $ch_tarball are not CLAP $ch_clap_version" >&2
    rm -rf "$dir"
    return 1
  fi
  touch "$dir/.complete"
  echo "deps.sh: CLAP $ch_clap_version headers unpacked into ${dir#"$root"/}"
}
