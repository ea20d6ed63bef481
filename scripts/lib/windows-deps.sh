# shellcheck shell=bash
# Sourced by scripts/deps.sh --windows, after the framework is unpacked: what the Windows cross
# build needs beyond Debian 12's MinGW-w64 packages, in .deps/ of this checkout.
#
# - MinGW-w64's headers and import libraries from a later Debian suite: Debian 12's (10.0) lack the
#   Direct2D 1.3 and UI Automation interfaces the framework's Windows code uses. The two packages
#   are pinned by the SHA-256 sums in scripts/mingw-w64-debs.sha256 and kept in
#   ${XDG_CACHE_HOME:-~/.cache}/veyrant/mingw-w64-debs/; VEYRANT_MINGW_DEBS=DIR takes them from a
#   folder instead of the archive.
# - libpng, libjpeg-turbo and libwebp, which the framework's package leaves to the system, built
#   for Windows from Debian 12's own source packages (checked by apt against the archive's signed
#   indexes, as every package it installs), their sources and the libraries built from them kept
#   in ${XDG_CACHE_HOME:-~/.cache}/veyrant/windows-sources/ and windows-libs/.
# Quiet when everything is in place.

wd_mingw_version=14.0.0-1
wd_mingw_packages=(mingw-w64-common mingw-w64-x86-64-dev)
wd_mingw_dir="$root/.deps/mingw-w64-${wd_mingw_version%-*}"
wd_libs_dir="$root/.deps/windows-libs"
wd_source_packages=(libpng1.6 libjpeg-turbo libwebp)

# The pinned files' names, from the sums file.
wd_mingw_files() {
  local p
  for p in "${wd_mingw_packages[@]}"; do
    awk -v n="${p}_${wd_mingw_version}_all.deb" '$2 == n { print $2 }' "$root/scripts/mingw-w64-debs.sha256"
  done
}

# Checks the pinned files in DIR; status 0 when both are there and match.
wd_verify_mingw() {
  local dir=$1
  (cd "$dir" 2>/dev/null && sha256sum --quiet --strict -c "$root/scripts/mingw-w64-debs.sha256" >/dev/null 2>&1)
}

wd_ensure_mingw_headers() {
  local cache mirror work lines=() suite f
  if [ "$(cat "$wd_mingw_dir/.complete" 2>/dev/null)" = "$wd_mingw_version" ]; then
    return 0
  fi

  cache=$(jd_cache_dir)
  cache=${cache%/juce-debs}/mingw-w64-debs
  mkdir -p "$cache" || return 1

  if [ -n "${VEYRANT_MINGW_DEBS:-}" ]; then
    echo "deps.sh: taking MinGW-w64 $wd_mingw_version from $VEYRANT_MINGW_DEBS"
    for f in $(wd_mingw_files); do cp -- "$VEYRANT_MINGW_DEBS/$f" "$cache/" || return 1; done
  elif ! wd_verify_mingw "$cache"; then
    mirror=$(archive_mirror) || return 1
    work=$(mktemp -d)
    # Every suite that may carry the pinned version as Debian moves on (deps.sh's list).
    for suite in "${suites[@]}"; do lines+=("$(archive_line deb "$mirror" "$suite")"); done
    echo "deps.sh: fetching MinGW-w64 $wd_mingw_version headers from Debian"
    if ! archive_setup "$work" "${lines[@]}" ||
       ! (cd "$work" && quietly "$work/download.log" apt-get "${archive_opts[@]}" download -qq \
            "${wd_mingw_packages[@]/%/=$wd_mingw_version}"); then
      echo "deps.sh: could not download ${wd_mingw_packages[*]} $wd_mingw_version; VEYRANT_MINGW_DEBS can" \
        "name a folder holding the two files named in scripts/mingw-w64-debs.sha256" >&2
      rm -rf "$work"
      return 1
    fi
    for f in $(wd_mingw_files); do mv -f -- "$work/$f" "$cache/" || return 1; done
    rm -rf "$work"
  fi

  if ! wd_verify_mingw "$cache"; then
    echo "deps.sh: the MinGW-w64 packages in $cache are not the ones scripts/mingw-w64-debs.sha256 pins;" \
      "nothing was unpacked" >&2
    return 1
  fi

  # Called from a condition, where set -e does not hold: every step says when it fails.
  rm -rf "$wd_mingw_dir"
  mkdir -p "$wd_mingw_dir" || return 1
  for f in $(wd_mingw_files); do dpkg-deb -x "$cache/$f" "$wd_mingw_dir" || return 1; done
  printf '%s\n' "$wd_mingw_version" >"$wd_mingw_dir/.complete" || return 1
  echo "deps.sh: MinGW-w64 $wd_mingw_version headers unpacked into ${wd_mingw_dir#"$root"/}"
}

wd_ensure_image_libraries() {
  local cache built work lines=() log toolchain dscs=() key
  if [ -f "$wd_libs_dir/.complete" ]; then
    return 0
  fi

  cache=$(jd_cache_dir)
  cache=${cache%/juce-debs}
  mkdir -p "$cache/windows-sources" || return 1
  log="$cache/windows-libs.log"

  # Debian 12's own suites, its security updates among them: its source packages are the versions
  # its libraries are.
  mapfile -t lines < <(archive_own_source_lines) && [ ${#lines[@]} -gt 0 ] || return 1
  work=$(mktemp -d)
  if ! archive_setup "$work/apt" "${lines[@]}"; then
    rm -rf "$work"
    return 1
  fi
  mapfile -t dscs < <(apt-get "${archive_opts[@]}" source --print-uris -qq "${wd_source_packages[@]}" 2>/dev/null |
                      awk '{ print $2 }' | grep '\.dsc$')
  if [ ${#dscs[@]} -ne ${#wd_source_packages[@]} ]; then
    echo "deps.sh: Debian's archive offers no sources of ${wd_source_packages[*]}" >&2
    rm -rf "$work"
    return 1
  fi

  # Built once on a machine for each set of versions, and kept.
  key=$(printf '%s\n' "${dscs[@]%.dsc}" | paste -sd+)
  built="$cache/windows-libs/$key"
  if [ -f "$built/.complete" ]; then
    mkdir -p "$(dirname "$wd_libs_dir")"
    cp -a "$built" "$wd_libs_dir"
    rm -rf "$work"
    return 0
  fi

  echo "deps.sh: building ${dscs[*]%.dsc} for Windows from Debian's sources"
  # apt checks what it fetches against the archive's signed indexes, and files already in the
  # cache against them again before it keeps them.
  if ! (cd "$cache/windows-sources" &&
        quietly "$log" apt-get "${archive_opts[@]}" source --download-only -qq "${wd_source_packages[@]}"); then
    echo "deps.sh: could not fetch the sources of ${wd_source_packages[*]}" >&2
    rm -rf "$work"
    return 1
  fi

  toolchain="$root/cmake/windows/mingw-w64-x86_64.cmake"
  build() { # DSC CMAKE_OPTION...
    local dsc=$1 source="$work/src/${1%%_*}"
    shift
    mkdir -p "$work/src"
    # apt checked the files; the archive signs its indexes, not each .dsc with a key on this machine.
    dpkg-source --no-check -x "$cache/windows-sources/$dsc" "$source" &&
      cmake -S "$source" -B "$work/build/${dsc%%_*}" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$built" "$@" &&
      cmake --build "$work/build/${dsc%%_*}" &&
      cmake --install "$work/build/${dsc%%_*}"
  }
  dsc_of() { printf '%s\n' "${dscs[@]}" | grep "^$1_"; }
  rm -rf "$built"
  if ! quietly "$log" build "$(dsc_of libpng1.6)" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF ||
     ! quietly "$log" build "$(dsc_of libjpeg-turbo)" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF \
         -DWITH_TURBOJPEG=OFF ||
     ! quietly "$log" build "$(dsc_of libwebp)" -DBUILD_SHARED_LIBS=OFF -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF \
         -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF \
         -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF; then
    echo "deps.sh: building the image libraries for Windows failed" >&2
    rm -rf "$work" "$built"
    return 1
  fi
  printf '%s\n' "${dscs[@]%.dsc}" >"$built/.complete" || return 1
  rm -rf "$work" "$wd_libs_dir"
  mkdir -p "$(dirname "$wd_libs_dir")" && cp -a "$built" "$wd_libs_dir" || return 1
  echo "deps.sh: ${dscs[*]%.dsc} built for Windows into ${wd_libs_dir#"$root"/}"
}
