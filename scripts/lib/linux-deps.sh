# shellcheck shell=bash
# Sourced by scripts/deps.sh --linux, after the framework is unpacked: what the Linux release build
# needs, a sysroot that gives the bundles Debian 11's C library and GCC 10's runtime, so that they
# load on any distribution of the last several years.
#
# - Debian 11's compilers, C library, C++ runtime and the X11, fontconfig and freetype headers, as
#   Debian 11's own packages (resolved and checked by apt against the archive's signed indexes)
#   unpacked into a folder. Debian 12's static C++ runtime needs glibc 2.32 to 2.36, so the
#   release takes Debian 11's GCC 10 and its runtime; its compilers run on the build machine as
#   they are, and Debian 12's binutils assemble and link what they make. For arm64, Debian 11's
#   cross compiler (an amd64 package, with its arm64 runtime in *-arm64-cross packages) and the
#   arm64 packages of the libraries, which lilv and the LV2 standard join for the tests' LV2 host.
# - libpng, libjpeg-turbo, libwebp and zlib, built from Debian 12's own source packages (as the
#   Windows build's are) with that compiler, static and position-independent, into the sysroot's
#   /usr/local; Debian 11's development files of the same libraries are taken out of the sysroot,
#   so that nothing links against a copy a user's system may lack.
# Each sysroot is made once on a machine for each set of Debian 11 package and Debian 12 source
# versions, and kept in
# ${XDG_CACHE_HOME:-~/.cache}/veyrant/linux-sysroots/; .deps/linux-sysroot-ARCH points at the one
# in use. Quiet when everything is in place.

ld_suite=bullseye
ld_source_packages=(libpng1.6 libjpeg-turbo libwebp zlib)
# What the framework's Linux code includes and links, in the architecture built for.
ld_target_packages=(libc6-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxi-dev
  libxcomposite-dev libxrender-dev libfreetype-dev libfontconfig-dev)
# Debian 11's binutils would need its own libbfd to run: Debian 12's assemble, link and archive.
ld_not_unpacked=(binutils binutils-common libbinutils libctf0 libctf-nobfd0)
# Changes whenever what this file does to a sysroot changes, so that one made before is made again.
ld_format=5

# The GNU triplet of a Debian architecture.
ld_triplet() {
  case "$1" in
    amd64) echo x86_64-linux-gnu ;;
    arm64) echo aarch64-linux-gnu ;;
    *) echo "deps.sh: no Linux release for the architecture $1" >&2; return 1 ;;
  esac
}

# The packages a sysroot for ARCH is made of, each line "ARCHITECTURE PACKAGE...": on the build
# machine's architecture the compiler comes with the libraries; for arm64 it is the build
# machine's cross compiler.
ld_package_sets() {
  case "$1" in
    amd64) echo "amd64 g++-10 libstdc++-10-dev ${ld_target_packages[*]}" ;;
    arm64)
      echo "amd64 g++-10-aarch64-linux-gnu"
      echo "arm64 ${ld_target_packages[*]} liblilv-dev lv2-dev" ;;
  esac
}

# The folder .deps/linux-sysroot-ARCH points at, for the toolchain file.
ld_link() { printf '%s\n' "$root/.deps/linux-sysroot-$1"; }

# Turns every absolute symbolic link inside SYSROOT into a relative one, so that it points into the
# sysroot rather than at the build machine's own files.
ld_relink() {
  local sysroot=$1 link target
  while IFS= read -r -d '' link; do
    target=$(readlink "$link")
    ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$sysroot$target")" "$link" || return 1
  done < <(find "$sysroot" -type l -lname '/*' -print0)
}

# Takes Debian 11's development files of the libraries the release builds itself out of SYSROOT:
# their headers, pkg-config files and the unversioned links and archives that -l finds. The shared
# libraries themselves stay, for the packages that need them.
ld_drop_own_libraries() {
  local sysroot=$1 triplet=$2
  rm -rf "$sysroot/usr/include/libpng16" "$sysroot/usr/include/webp"
  rm -f "$sysroot"/usr/include/{png.h,pngconf.h,pnglibconf.h,zlib.h,zconf.h,jpeglib.h,jconfig.h,jmorecfg.h,jerror.h,turbojpeg.h} \
    "$sysroot/usr/include/$triplet"/{jconfig.h,zconf.h} \
    "$sysroot/usr/lib/$triplet"/lib{png,png16,z,jpeg,turbojpeg,webp,webpmux,webpdemux,sharpyuv}.{so,a} \
    "$sysroot/usr/lib/$triplet/pkgconfig"/{libpng,libpng16,zlib,libjpeg,libturbojpeg,libwebp,libwebpmux,libwebpdemux,libsharpyuv}.pc
}

# The .dsc files of Debian 12's source packages of the libraries the sysroot builds itself, as the
# archive offers them now, into ld_dscs; ld_source_opts then holds the options of the private apt
# tree in WORK that reads them.
ld_dscs=()
ld_source_opts=()
ld_resolve_sources() {
  local work=$1 lines=()
  mapfile -t lines < <(archive_own_source_lines) && [ ${#lines[@]} -gt 0 ] || return 1
  archive_setup "$work/src-apt" "${lines[@]}" || return 1
  ld_source_opts=("${archive_opts[@]}")
  mapfile -t ld_dscs < <(apt-get "${ld_source_opts[@]}" source --print-uris -qq "${ld_source_packages[@]}" 2>/dev/null |
                         awk '{ print $2 }' | grep '\.dsc$')
  if [ ${#ld_dscs[@]} -ne ${#ld_source_packages[@]} ]; then
    echo "deps.sh: Debian's archive offers no sources of ${ld_source_packages[*]}" >&2
    return 1
  fi
}

# Builds the image libraries and zlib from the sources ld_resolve_sources named into
# SYSROOT/usr/local with the sysroot's own compiler, logging to LOG.
ld_build_libraries() {
  local sysroot=$1 arch=$2 log=$3 work=$4 cache=$5 dscs=("${ld_dscs[@]}")
  mkdir -p "$cache/sources" || return 1
  # apt checks what it fetches against the archive's signed indexes, and files already in the
  # cache against them again before it keeps them.
  if ! (cd "$cache/sources" &&
        quietly "$log" apt-get "${ld_source_opts[@]}" source --download-only -qq "${ld_source_packages[@]}"); then
    echo "deps.sh: could not fetch the sources of ${ld_source_packages[*]}" >&2
    return 1
  fi

  local toolchain="$root/cmake/linux/debian11.cmake" triplet
  triplet=$(ld_triplet "$arch") || return 1
  dsc_of() { printf '%s\n' "${dscs[@]}" | grep "^$1_"; }
  unpack() { # DSC: the source folder
    local source="$work/src/${1%%_*}"
    mkdir -p "$work/src"
    # apt checked the files; the archive signs its indexes, not each .dsc with a key on this machine.
    dpkg-source --no-check -x "$cache/sources/$1" "$source" >/dev/null && printf '%s\n' "$source"
  }
  build() { # DSC CMAKE_OPTION...
    local dsc=$1 source
    shift
    source=$(unpack "$dsc") &&
      cmake -S "$source" -B "$work/build/${dsc%%_*}" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DVEYRANT_LINUX_SYSROOT="$sysroot" -DVEYRANT_LINUX_ARCH="$arch" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_INSTALL_PREFIX=/usr/local -DCMAKE_INSTALL_LIBDIR=/usr/local/lib "$@" &&
      cmake --build "$work/build/${dsc%%_*}" &&
      DESTDIR="$sysroot" cmake --install "$work/build/${dsc%%_*}"
  }
  # zlib's configure script makes the archive alone (Debian's source leaves out what its CMake build
  # needs). It splits CC into words: the compiler and its options go in a script of one word.
  build_zlib() {
    local source
    printf '#!/bin/bash\nexec %q --sysroot=%q -B%q "$@"\n' "$sysroot/usr/bin/$triplet-gcc-10" "$sysroot" \
      "/usr/$triplet/bin/" >"$work/zlib-cc" && chmod +x "$work/zlib-cc" &&
      source=$(unpack "$(dsc_of zlib)") &&
      (cd "$source" &&
       CC="$work/zlib-cc" CFLAGS="-O2 -fPIC" ./configure --static --prefix=/usr/local &&
       make -j "$(nproc)" libz.a &&
       make install DESTDIR="$sysroot")
  }

  quietly "$log" build_zlib &&
    quietly "$log" build "$(dsc_of libpng1.6)" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF &&
    quietly "$log" build "$(dsc_of libjpeg-turbo)" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF \
      -DWITH_TURBOJPEG=OFF &&
    quietly "$log" build "$(dsc_of libwebp)" -DBUILD_SHARED_LIBS=OFF -DWEBP_BUILD_ANIM_UTILS=OFF \
      -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF \
      -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF ||
    return 1
  printf '%s\n' "${dscs[@]%.dsc}" >"$sysroot/usr/local/.sources"
}

# Makes the sysroot for Debian architecture ARCH, unless the cache holds it for the versions the
# archive offers now, and points .deps/linux-sysroot-ARCH at it.
ld_ensure_sysroot() {
  local arch=$1 cache mirror work lines=() key sysroot log triplet f set package_arch packages resolve old
  triplet=$(ld_triplet "$arch") || return 1
  # A checkout keeps the sysroot it was given, as it keeps its framework: no network, and the same
  # compiler and libraries for every build until .deps/ is cleared.
  if [ -f "$(ld_link "$arch")/.complete" ]; then
    return 0
  fi
  cache=$(jd_cache_dir)
  cache=${cache%/juce-debs}
  mirror=$(archive_mirror) || return 1
  work=$(mktemp -d)
  mkdir -p "$work/empty" "$cache/linux-debs" || return 1
  : >"$work/status"
  lines=("$(archive_line deb "$mirror" "$ld_suite")" "$(archive_line deb "$mirror" "$ld_suite-updates")")
  archive_opts=()
  if ! archive_setup "$work/apt" "${lines[@]}" ||
     ! quietly "$work/update.log" apt-get "${archive_opts[@]}" -o APT::Architectures=amd64,arm64 update -qq; then
    rm -rf "$work"
    return 1
  fi
  # The binary packages' apt tree: ld_resolve_sources sets up one of its own.
  local binaries=("${archive_opts[@]}")
  # Nothing counts as installed: apt names every package each set needs, Debian 11's C library and
  # GCC's runtime among them.
  : >"$work/uris"
  while read -r package_arch packages; do
    resolve=("${binaries[@]}" -o "Dir::State::status=$work/status" -o "APT::Architecture=$package_arch"
      -o "APT::Architectures=$package_arch" -o "Dir::Cache::archives=$cache/linux-debs")
    # shellcheck disable=SC2086 # one package a word
    if ! apt-get "${resolve[@]}" -o "Dir::Cache::archives=$work/empty" install --print-uris -qq \
           --no-install-recommends $packages >>"$work/uris" 2>"$work/resolve.log"; then
      cat "$work/resolve.log" >&2
      echo "deps.sh: Debian $ld_suite's archive cannot give $packages for $package_arch" >&2
      rm -rf "$work"
      return 1
    fi
    printf '%s %s\n' "$package_arch" "$packages" >>"$work/sets"
  done < <(ld_package_sets "$arch")
  if ! ld_resolve_sources "$work"; then
    rm -rf "$work"
    return 1
  fi
  key=$( (awk '{ print $2 }' "$work/uris" | sort -u; printf '%s\n' "${ld_dscs[@]}"; echo "format $ld_format") |
        sha256sum | cut -c1-16)
  sysroot="$cache/linux-sysroots/$ld_suite-$arch-$key"
  # One maker at a time for the machine's cache, which other clones share; the lock goes with
  # deps.sh, and whoever waited finds the sysroot whole.
  mkdir -p "$cache/linux-sysroots" || { rm -rf "$work"; return 1; }
  exec {ld_lock}>"$cache/linux-sysroots/.$arch.lock" && flock "$ld_lock" || { rm -rf "$work"; return 1; }
  if [ -f "$sysroot/.complete" ]; then
    ln -sfn "$sysroot" "$(ld_link "$arch")"
    rm -rf "$work"
    return 0
  fi

  echo "deps.sh: making a Debian $ld_suite sysroot for $arch, with image libraries from Debian's sources"
  log="$cache/linux-sysroot-$arch.log"
  : >"$log"
  while read -r package_arch packages; do
    resolve=("${binaries[@]}" -o "Dir::State::status=$work/status" -o "APT::Architecture=$package_arch"
      -o "APT::Architectures=$package_arch" -o "Dir::Cache::archives=$cache/linux-debs")
    # shellcheck disable=SC2086 # one package a word
    if ! quietly "$log" apt-get "${resolve[@]}" install --download-only -y -qq --no-install-recommends $packages; then
      echo "deps.sh: could not download Debian $ld_suite's packages for $arch" >&2
      rm -rf "$work"
      return 1
    fi
  done <"$work/sets"

  # Called from a condition, where set -e does not hold: every step says when it fails.
  rm -rf "$sysroot"
  mkdir -p "$sysroot" || return 1
  for f in $(awk '{ print $2 }' "$work/uris" | sort -u); do
    case " ${ld_not_unpacked[*]} " in *" ${f%%_*} "*) continue ;; esac
    [[ ${f%%_*} != binutils-* ]] || continue
    dpkg-deb -x "$cache/linux-debs/$f" "$sysroot" || { echo "deps.sh: could not unpack $f" >&2; rm -rf "$work"; return 1; }
  done
  ld_relink "$sysroot" && ld_drop_own_libraries "$sysroot" "$triplet" || { rm -rf "$work"; return 1; }
  if ! ld_build_libraries "$sysroot" "$arch" "$log" "$work" "$cache"; then
    echo "deps.sh: building the image libraries for the $arch sysroot failed; the log is $log" >&2
    rm -rf "$work" "$sysroot"
    return 1
  fi
  awk '{ print $2 }' "$work/uris" | sort -u >"$sysroot/.debs"
  date -u +%F >"$sysroot/.complete"
  ln -sfn "$sysroot" "$(ld_link "$arch")"
  # The sysroots made from earlier versions go, once this one is whole.
  for old in "$cache/linux-sysroots/$ld_suite-$arch-"*; do
    [ "$old" = "$sysroot" ] || rm -rf "$old"
  done
  rm -rf "$work"
  echo "deps.sh: Debian $ld_suite sysroot for $arch in ${sysroot#"$HOME"/}"
}
