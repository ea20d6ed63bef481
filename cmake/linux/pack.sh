#!/usr/bin/env bash
# Makes what a Linux user gets, in DIST (cmake/linux/Linux.cmake runs it after the bundles are
# built): the three bundles, their modules stripped, each carrying the license and the notices, and
# the CLAP module, stripped, which is one file; the tarball of them with the license, the notices, a
# README and an INSTALL text; the Debian package that puts them into /usr/lib/vst3, /usr/lib/lv2
# and /usr/lib/clap; and SHA256SUMS, the two downloads' sums. All are the same from the same
# commit: their files' times are the commit's (cmake/release-epoch.sh), and nothing of the machine
# that made them goes in.
#   pack.sh DIST SOURCE VERSION DEB_ARCH MODULE_ARCH STRIP GLIBC VST3 AUDIO_THRU_VST3 LV2 CLAP
# MODULE_ARCH names the tarball and the bundles' module folders (x86_64 for Contents/x86_64-linux);
# GLIBC is the C library the release is built against and needs (the dependency gate holds the
# modules to it), which the package asks for.
set -euo pipefail
# Nothing of the caller's environment goes in: its locale (sort order, dates), time zone, umask and
# the options tar, xz and gzip read from it.
export LC_ALL=C TZ=UTC
unset TAR_OPTIONS XZ_OPT XZ_DEFAULTS GZIP GIT_DIR GIT_WORK_TREE
umask 022
dist=$1 source=$2 version=$3 deb_arch=$4 module_arch=$5 strip=$6 glibc=$7
bundles=("$8" "$9" "${10}")
clap=${11}
name="Veyrant-$version-linux-$module_arch"
deb="veyrant_$version-1_$deb_arch.deb"
texts=("$source/LICENSE" "$source/THIRD-PARTY-NOTICES.txt")

# The time every file carries: the commit's, or the release's own date outside a checkout.
epoch=$(bash "$source/cmake/release-epoch.sh" "$source")
export SOURCE_DATE_EPOCH=$epoch
# The commit the tarball's README names (release-epoch.sh has made sure git reads the checkout),
# and whether what was built differs from it.
commit=unknown
if [ -e "$source/.git" ]; then
  commit=$(git -C "$source" rev-parse HEAD)
  git -C "$source" diff --quiet HEAD -- || commit="$commit, with changes not committed"
fi

work="$dist/.pack"
# What an earlier version packed goes too: dist/ holds what ships.
rm -rf "$work" "${dist:?}"/Veyrant-*-linux-*.tar.xz "$dist"/veyrant_*.deb "$dist/SHA256SUMS"
mkdir -p "$work"

# The bundles as they ship: modules stripped, the license and the notices inside each.
for bundle in "${bundles[@]}"; do
  shipped="$dist/$(basename "$bundle")"
  rm -rf "$shipped"
  cp -r "$bundle" "$shipped"
  find "$shipped" -name '*.so' -exec "$strip" --strip-all --remove-section=.comment {} +
  case "$shipped" in
    *.vst3) cp "${texts[@]}" "$shipped/Contents/Resources/" ;;
    *) cp "${texts[@]}" "$shipped/" ;;
  esac
done
cp "$clap" "$dist/Veyrant.clap"
"$strip" --strip-all --remove-section=.comment "$dist/Veyrant.clap"

# Files in a fixed order, owned by root, at the commit's time, whatever the machine.
archive() { # TARBALL FOLDER ENTRY...
  local tarball=$1 folder=$2
  shift 2
  tar -C "$folder" --format=gnu --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner --mode='u+rwX,go+rX,go-w,ug-s' \
    -cf - "$@" | xz -9 -T1 >"$tarball"
}

mkdir "$work/$name"
for bundle in "${bundles[@]}"; do cp -r "$dist/$(basename "$bundle")" "$work/$name/"; done
cp "$dist/Veyrant.clap" "${texts[@]}" "$work/$name/"
for text in INSTALL README; do
  sed -e "s/@VERSION@/$version/g" -e "s/@ARCH@/$module_arch/g" -e "s/@COMMIT@/$commit/g" -e "s/@GLIBC@/$glibc/g" \
    -e "s/@TARBALL@/$name.tar.xz/g" -e "s/@DEB@/$deb/g" "$source/installer/linux/$text" >"$work/$name/$text"
done
# Compressed while the package is made: each takes a core for most of the packing's time.
archive "$dist/$name.tar.xz" "$work" "$name" &
tarball=$!

# The Debian package: the bundles where hosts look, without the texts inside them, which the
# package keeps once, as Debian keeps every package's, in /usr/share/doc/veyrant; and what lintian
# is to know of the libraries built into the modules.
root="$work/deb"
mkdir -p "$root/DEBIAN" "$root/usr/lib/vst3" "$root/usr/lib/lv2" "$root/usr/lib/clap" "$root/usr/share/doc/veyrant" \
  "$root/usr/share/lintian/overrides"
cp "$source/installer/linux/lintian-overrides" "$root/usr/share/lintian/overrides/veyrant"
for bundle in "${bundles[@]}"; do
  case "$bundle" in
    *.vst3) target="$root/usr/lib/vst3" ;;
    *) target="$root/usr/lib/lv2" ;;
  esac
  cp -r "$dist/$(basename "$bundle")" "$target/"
done
cp "$dist/Veyrant.clap" "$root/usr/lib/clap/"
find "$root/usr/lib" \( -name LICENSE -o -name THIRD-PARTY-NOTICES.txt \) -delete
{
  printf '%s\n\n' "Veyrant $version, a MIDI transposer plug-in, by Tolvane."
  printf '%s\n\n' "Veyrant is free software under the GNU Affero General Public License, version 3, as follows."
  cat "$source/LICENSE"
  printf '\n%s\n\n' "Its binaries embed the software below, each under its own license."
  cat "$source/THIRD-PARTY-NOTICES.txt"
} >"$root/usr/share/doc/veyrant/copyright"
{
  printf 'veyrant (%s-1) unstable; urgency=medium\n\n' "$version"
  printf '  * Veyrant %s for Linux: Veyrant.vst3, Veyrant Audio Thru.vst3,\n    Veyrant.lv2 and Veyrant.clap.\n\n' "$version"
  printf ' -- %s  %s\n' "$(sed -n 's/^Maintainer: //p' "$source/installer/linux/control")" "$(date -u -d "@$epoch" -R)"
} | gzip -9n >"$root/usr/share/doc/veyrant/changelog.Debian.gz"

# What the modules need of a system: the C library the release is built against, which no symbol
# version they use passes (the dependency gate), and fontconfig and freetype at the versions the
# control file names (tests/linux/dist.sh holds those to what dpkg-shlibdeps reads from the
# libraries' own symbol files, for the build machine's architecture; the same code needs the same of
# them on another).
mapfile -t modules < <(find "$root/usr/lib" -name '*.so' -o -name '*.clap')
newest=$(for module in "${modules[@]}"; do readelf -V --wide "$module"; done |
         grep -o 'Name: GLIBC_[0-9.]*' | sed 's/.*GLIBC_//' | sort -V | tail -n 1)
[ -n "$newest" ] || { echo "pack.sh: ${modules[*]} name no C library version" >&2; exit 1; }
[ "$(printf '%s\n' "$newest" "$glibc" | sort -V | tail -n 1)" = "$glibc" ] ||
  { echo "pack.sh: the modules need GLIBC_$newest, above the release's $glibc" >&2; exit 1; }

# Installed-Size as dpkg-gencontrol counts it: each file in KiB, rounded up, and 1 for each folder;
# what a folder takes on disk differs from one file system to another.
size=$(find "$root/usr" \( -type f -printf '%s\n' \) -o \( -type d -printf '1024\n' \) |
       awk '{ kib += int(($1 + 1023) / 1024) } END { print kib }')
sed -e "s/@VERSION@/$version/g" -e "s/@ARCH@/$deb_arch/g" -e "s/@SIZE@/$size/" -e "s/@GLIBC@/$glibc/" \
  "$source/installer/linux/control" >"$root/DEBIAN/control"
find "$root" -type d -exec chmod u=rwx,go=rx,ug-s {} +
find "$root" -type f -exec chmod 644 {} +
find "$root/usr/lib" \( -name '*.so' -o -name '*.clap' \) -exec chmod 644 {} +
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
find "$root" -exec touch -h -d "@$epoch" {} +
# The largest dictionary finds the four modules alike, as the tarball's xz -9 does.
dpkg-deb --root-owner-group -Zxz -z9 --build "$root" "$dist/$deb" >/dev/null
wait "$tarball" || { echo "pack.sh: could not make $name.tar.xz" >&2; exit 1; }
(cd "$dist" && sha256sum "$name.tar.xz" "$deb" >SHA256SUMS)

rm -rf "$work"
echo "pack.sh: $dist/$name.tar.xz, $dist/$deb and their SHA256SUMS"
