# shellcheck shell=bash
# Sourced by scripts/deps.sh, after scripts/lib/common.sh: a private, throwaway apt configuration
# for reading Debian's archive through the mirror this machine's apt already uses. The system's
# sources are never touched, and what is fetched is only unpacked or built, never installed.

# The URIs of this machine's apt sources, as its configuration files name them: for where apt has
# read no lists yet.
archive_source_uris() {
  grep -hs -E '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{print $2}'
  grep -hs -E '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list | awk '{print $2}'
}

# The Debian mirror of this machine's apt configuration (not its security archive).
archive_mirror() {
  local mirror
  mirror=$(apt-get indextargets --format '$(REPO_URI)' 'Origin: Debian' 2>/dev/null | grep -v security | head -n 1 || true)
  if [ -z "$mirror" ]; then
    mirror=$(archive_source_uris | grep -v security | grep '/debian' | head -n 1 || true)
  fi
  if [ -z "$mirror" ]; then
    echo "deps.sh: no Debian mirror found in this machine's apt configuration" >&2
    return 1
  fi
  printf '%s\n' "${mirror%/}"
}

# deb-src lines for the suites of this machine's own Debian release, each from the archive its apt
# reads it from (on Debian 12: bookworm and bookworm-updates from the mirror, bookworm-security from
# the security archive), so that libraries built from them carry Debian's security fixes. Where apt
# has read no lists yet, the release's codename and the sources' URIs stand in.
archive_own_source_lines() {
  local targets mirror codename security uri suite
  targets=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Origin: Debian' 2>/dev/null | sort -u || true)
  if [ -z "$targets" ]; then
    mirror=$(archive_mirror) || return 1
    codename=$(. /etc/os-release && printf '%s' "${VERSION_CODENAME:-}")
    if [ -z "$codename" ]; then
      echo "deps.sh: this machine's release has no codename in /etc/os-release" >&2
      return 1
    fi
    targets="$mirror $codename"$'\n'"$mirror $codename-updates"
    security=$(archive_source_uris | grep security | head -n 1 || true)
    [ -z "$security" ] || targets+=$'\n'"${security%/} $codename-security"
  fi
  while read -r uri suite; do archive_line deb-src "${uri%/}" "$suite"; done <<<"$targets"
}

# Sets up WORK as a private apt tree for the given sources.list lines and reads their indexes;
# archive_opts then holds the options that point apt-get and apt-cache at it. Says why on stderr
# and returns 1 when the indexes cannot be read.
archive_opts=()
archive_setup() {
  local work=$1 line
  shift
  mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/etc"
  for line in "$@"; do printf '%s\n' "$line"; done >"$work/etc/sources.list"
  archive_opts=(-o "Dir::Etc::sourcelist=$work/etc/sources.list" -o Dir::Etc::sourceparts=- \
    -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o Debug::NoLocking=1 \
    -o APT::Sandbox::User=root -o Acquire::Languages=none)
  # Only the package and source lists: the other indexes this machine's apt configuration adds
  # (apt-file's Contents, appstream's DEP-11) are not needed here, and one the mirror serves
  # damaged would fail the update.
  local target
  while read -r target; do
    archive_opts+=(-o "Acquire::IndexTargets::$target::DefaultEnabled=false")
  done < <(archive_extra_targets)
  if ! quietly "$work/update.log" apt-get "${archive_opts[@]}" update -qq --error-on=any; then
    echo "deps.sh: could not read the package lists of Debian's archive" >&2
    return 1
  fi
}

# The index targets of this machine's apt configuration beyond the package and source lists, as
# TYPE::NAME (deb::Contents-deb, deb::DEP-11, ...).
archive_extra_targets() {
  apt-config dump 2>/dev/null |
    sed -n 's/^Acquire::IndexTargets::\(deb\|deb-src\)::\([^:]*\)::MetaKey .*/\1::\2/p' |
    grep -vx -e 'deb::Packages' -e 'deb-src::Sources' | sort -u
}

# A sources.list line for SUITE of MIRROR, of TYPE deb or deb-src.
archive_line() {
  printf '%s [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s %s main\n' "$1" "$2" "$3"
}
