# What the repacking tests share: packing again as another machine would, with the same commit and
# the same built files, but checked out just now and under another user's settings. Sourced.

# Makes DEST a checkout of the commit SOURCE is at, with SOURCE's changes not committed, and the
# files packing reads copied over it just now, so that they carry other times than the build's. A
# source that is no checkout (an unpacked archive) gives those files alone.
#   checkout_elsewhere SOURCE DEST
checkout_elsewhere() {
  local source=$1 dest=$2
  if [ -e "$source/.git" ]; then
    git clone -q --shared --no-checkout "$source" "$dest" &&
      git -C "$dest" checkout -q --detach "$(git -C "$source" rev-parse HEAD)" &&
      git -C "$source" diff-index -p --binary HEAD |
      git -C "$dest" apply --binary --allow-empty --whitespace=nowarn || return 1
  else
    mkdir -p "$dest" || return 1
  fi
  cp -r "$source/cmake" "$source/installer" "$source/LICENSE" "$source/THIRD-PARTY-NOTICES.txt" "$dest/"
}

# Another user's settings, which nothing packed may take in: a tight umask, a time zone far from
# UTC, another locale, and options tar, xz and gzip read from the environment.
settings_elsewhere() {
  umask 077
  export TZ=XYZ-14 LC_ALL=C.UTF-8 TAR_OPTIONS=--format=posix XZ_DEFAULTS=--check=sha256 GZIP=-1
}
