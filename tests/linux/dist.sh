#!/usr/bin/env bash
# What a Linux user gets, as scripts/build-linux.sh leaves it in DIST:
#   1. the tarball holds one folder, named as the tarball is, with the three bundles, the CLAP
#      module, the license, the notices, README and INSTALL, and nothing else; its bundles and
#      module are DIST's, file for file; README names the commit and the C library the release
#      needs, and SHA256SUMS beside them gives the tarball's and the package's sums;
#   2. the Debian package asks for the C library README names, and holds the same bundles in /usr/lib/vst3 and /usr/lib/lv2, without the
#      texts inside them, the CLAP module in /usr/lib/clap, its copyright and changelog in
#      /usr/share/doc/veyrant and what lintian is to know of the libraries built in
#      (/usr/share/lintian/overrides/veyrant), and nothing else;
#   3. lintian, Debian's package checker, reports no error, and no warning but the one the README's
#      "For Linux" explains.
#   dist.sh TARBALL DEB DIST
set -euo pipefail
tarball=$1 deb=$2 dist=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "dist.sh: $*" >&2; exit 1; }
bundles=("Veyrant.vst3" "Veyrant Audio Thru.vst3" "Veyrant.lv2")

echo "== 1. the tarball"
name=$(basename "$tarball" .tar.xz)
mkdir "$work/tar"
tar -C "$work/tar" -xJf "$tarball"
[ "$(ls -A "$work/tar")" = "$name" ] || fail "the tarball holds $(ls -A "$work/tar"), not one folder $name"
expected=$(printf '%s\n' "${bundles[@]}" Veyrant.clap INSTALL LICENSE README THIRD-PARTY-NOTICES.txt | sort)
[ "$(ls -A "$work/tar/$name" | sort)" = "$expected" ] || fail "the tarball's folder holds: $(ls -A "$work/tar/$name")"
for bundle in "${bundles[@]}"; do
  diff -r "$dist/$bundle" "$work/tar/$name/$bundle" >/dev/null || fail "the tarball's $bundle is not the one built"
done
cmp -s "$dist/Veyrant.clap" "$work/tar/$name/Veyrant.clap" || fail "the tarball's Veyrant.clap is not the one built"
grep -q "urn:tolvane:veyrant" "$work/tar/$name/INSTALL" || fail "INSTALL does not say how to check the LV2 bundle"
grep -q "cp Veyrant.clap ~/.clap/" "$work/tar/$name/INSTALL" || fail "INSTALL does not say where the CLAP module goes"
commit=$(sed -n 's/.*built from commit \([0-9a-f]\{40\}\)\(, with changes not committed\)\{0,1\}$/\1/p' "$work/tar/$name/README")
[ -n "$commit" ] || fail "README names no commit: $(head -n 1 "$work/tar/$name/README")"
glibc=$(sed -n 's/^It needs glibc \([0-9.]*\) or later.*/\1/p' "$work/tar/$name/README")
[ -n "$glibc" ] && grep -q "need glibc $glibc or later" "$work/tar/$name/INSTALL" ||
  fail "README and INSTALL do not give one C library: ${glibc:-none} in README"
grep -q "sha256sum --check --ignore-missing SHA256SUMS" "$work/tar/$name/README" || fail "README does not say how to check the download"
[ "$(cd "$dist" && sha256sum --check --quiet SHA256SUMS && awk '{print $2}' SHA256SUMS | sort | tr '\n' ' ')" = \
  "$(printf '%s\n' "$(basename "$tarball")" "$(basename "$deb")" | sort | tr '\n' ' ')" ] ||
  fail "SHA256SUMS does not hold the tarball's and the package's sums: $(cat "$dist/SHA256SUMS")"

echo "== 2. the Debian package"
dpkg-deb -x "$deb" "$work/deb"
outside=$(cd "$work/deb" && find . -mindepth 1 \( -type f -o -type l \) |
          grep -v -E '^\./usr/lib/(vst3|lv2)/|^\./usr/lib/clap/Veyrant\.clap$|^\./usr/share/doc/veyrant/|^\./usr/share/lintian/overrides/veyrant$' || true)
[ -z "$outside" ] || fail "the package holds files outside its folders: $outside"
for bundle in "${bundles[@]}"; do
  case "$bundle" in *.vst3) folder=vst3 ;; *) folder=lv2 ;; esac
  diff -r -x LICENSE -x THIRD-PARTY-NOTICES.txt "$dist/$bundle" "$work/deb/usr/lib/$folder/$bundle" >/dev/null ||
    fail "the package's $bundle is not the one built"
  [ -z "$(find "$work/deb/usr/lib/$folder/$bundle" -name LICENSE -o -name THIRD-PARTY-NOTICES.txt)" ] ||
    fail "the package's $bundle carries the texts /usr/share/doc/veyrant/copyright holds"
done
cmp -s "$dist/Veyrant.clap" "$work/deb/usr/lib/clap/Veyrant.clap" || fail "the package's Veyrant.clap is not the one built"
for file in copyright changelog.Debian.gz; do
  [ -s "$work/deb/usr/share/doc/veyrant/$file" ] || fail "the package has no /usr/share/doc/veyrant/$file"
done
# Every library a module links must be one the package depends on: the C library's family, which
# libc6 holds, fontconfig and freetype.
depends=$(dpkg-deb -f "$deb" Depends)
[[ ", $depends" == *", libc6 (>= $glibc)"* ]] || fail "the package asks for $(tr ',' '\n' <<<"$depends" | grep libc6), not glibc $glibc"
while IFS= read -r -d '' module; do
  for needed in $(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    case "$needed" in
      libc.so.6 | libm.so.6 | libdl.so.2 | libpthread.so.0 | librt.so.1 | ld-linux-*.so.*) package=libc6 ;;
      libfontconfig.so.1) package=libfontconfig1 ;;
      libfreetype.so.6) package=libfreetype6 ;;
      *) fail "${module#"$work/deb"} links $needed, which the package does not depend on" ;;
    esac
    [[ ", $depends" == *", $package "* ]] || fail "${module#"$work/deb"} links $needed, but the package does not depend on $package"
  done
done < <(find "$work/deb/usr/lib" \( -name '*.so' -o -name '*.clap' \) -print0)
# What the package says it needs of fontconfig and freetype must be what dpkg-shlibdeps reads from
# their symbol files for the modules: on this machine's architecture, whose libraries it has.
if [ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ]; then
  mkdir -p "$work/shlibs/debian"
  printf 'Source: veyrant\n\nPackage: veyrant\nArchitecture: any\n' >"$work/shlibs/debian/control"
  mapfile -t modules < <(find "$work/deb/usr/lib" -name '*.so' -o -name '*.clap')
  read_off=$(cd "$work/shlibs" && dpkg-shlibdeps -O "${modules[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
  for library in libfontconfig1 libfreetype6; do
    needed=$(tr ',' '\n' <<<"$read_off" | grep -o "$library ([^)]*)")
    [[ $depends == *"$needed"* ]] || fail "the package asks for $(tr ',' '\n' <<<"$depends" | grep "$library"), the modules for $needed"
  done
fi

echo "== 3. lintian"
# The warnings the README's "For Linux" explains: a package's first Debian upload is to close the
# bug that announced it, which a package from its maker has none of.
explained=(initial-upload-closes-no-bugs)
command -v lintian >/dev/null || fail "no lintian here (scripts/deps.sh --tests installs it)"
# 1 is lintian's status for the errors it reports, counted below; anything higher, its own failure.
status=0
lintian --no-cfg --display-level '>=warning' --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1 || status=$?
cat "$work/lintian"
[ "$status" -le 1 ] || fail "lintian did not run through (status $status)"
if grep -q '^E: ' "$work/lintian"; then fail "lintian reports errors"; fi
while IFS= read -r line; do
  case "$line" in
    W:*)
      known=false
      for tag in "${explained[@]}"; do [[ $line == *": $tag"* ]] && known=true; done
      $known || fail "lintian warns of what the README does not explain: $line" ;;
  esac
done <"$work/lintian"
echo "dist.sh: the tarball and the package hold what they should, and lintian agrees"
