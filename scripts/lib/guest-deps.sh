# shellcheck shell=bash
# Sourced by scripts/deps.sh --tests, after scripts/lib/common.sh, and by tests/qtractor/qtractor.sh:
# the small QEMU guest that tests/qtractor/ plays the plug-in in, for a host whose MIDI engine needs
# the ALSA sequencer, which the build machine's kernel may lack. The guest is Debian 12's own kernel,
# unpacked (never installed) from the package linux-image-amd64 names, and an initramfs of
# busybox-static and the kernel's modules for the ALSA sequencer and for the 9p file system over
# virtio, through which the guest sees this machine's root file system. The package is checked
# against the SHA-256 sum of this machine's apt indexes, and the guest made from it is kept in
# ${XDG_CACHE_HOME:-~/.cache}/veyrant/guest/, made again only when Debian's kernel or what this file
# puts in the guest (its /init and modules) changes. The initramfs's /init loads the modules, mounts
# this machine's root at /host, read-only, and hands over to the test's own script there, whose path
# the kernel's command line gives as veyrant_init=PATH (the kernel passes such words to /init in its
# environment).

# The modules the guest loads, before what they need: virtio's PCI transport, 9p over it, and the
# ALSA sequencer with its timer.
gd_modules=(virtio_pci 9pnet_virtio 9p snd-seq)

# Where the guest is kept: under $XDG_CACHE_HOME, or ~/.cache when that is unset or not absolute,
# as the XDG base directory rules say.
gd_dir() {
  local base=${XDG_CACHE_HOME:-}
  [[ $base == /* ]] || base=$HOME/.cache
  printf '%s\n' "$base/veyrant/guest"
}

# The folder of the guest in use, holding vmlinuz and initramfs.cpio; status 1 when none is made.
gd_current() {
  local dir
  dir=$(gd_dir)
  [ -f "$dir/current/.complete" ] || return 1
  printf '%s\n' "$dir/current"
}

# The modules MODULE... and all they depend on, from the unpacked tree MODULES (lib/modules/VERSION),
# as paths relative to it, each after those it needs: the order insmod must load them in. Modules
# built into the kernel need nothing loaded.
gd_module_order() {
  local tree=$1 file name
  shift
  local -A path=() seen=()
  while IFS= read -r file; do
    name=${file##*/}
    name=${name%.ko}
    path[${name//_/-}]=$file
  done < <(cd "$tree" && find kernel -name '*.ko')
  gd_visit_module() {
    local key=${1//_/-} depends dep
    [ -z "${seen[$key]:-}" ] || return 0
    if [ -z "${path[$key]:-}" ]; then
      grep -q "/${key}.ko\$\|/${key//-/_}.ko\$" "$tree/modules.builtin" 2>/dev/null && { seen[$key]=1; return 0; }
      echo "deps.sh: the kernel package has no module $1" >&2
      return 1
    fi
    seen[$key]=1
    # The module's .modinfo section names what it needs, as depends=A,B.
    depends=$(tr '\0' '\n' <"$tree/${path[$key]}" | sed -n 's/^depends=//p' | head -n 1)
    for dep in ${depends//,/ }; do gd_visit_module "$dep" || return 1; done
    printf '%s\n' "${path[$key]}"
  }
  for name in "$@"; do gd_visit_module "$name" || return 1; done
}

# The /init of the initramfs, run by busybox's shell as process 1.
gd_init() {
  cat <<'EOF'
#!/bin/busybox sh
# Loads the modules, mounts the host's root file system at /host, read-only, and runs the test's
# script from there (veyrant_init, from the kernel's command line). The guest powers off when it
# ends, whatever happens, and QEMU with it.
/bin/busybox mkdir -p /dev /proc /sys /host
/bin/busybox mount -t devtmpfs dev /dev
exec </dev/console >/dev/console 2>&1
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
halt() { echo "guest: $*"; poweroff -f; }
while read -r module; do
  insmod "/lib/modules/$module" || halt "could not load $module"
done </lib/modules/order
[ -n "${veyrant_init:-}" ] || halt "no veyrant_init= on the kernel's command line"
# The device shows up as virtio probes it, which may take a moment after its module is loaded.
for i in $(seq 50); do
  mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=512000 host /host 2>/dev/null && break
  sleep 0.1
done
grep -q " /host 9p " /proc/mounts || halt "could not mount the host's root file system"
[ -f "/host$veyrant_init" ] || halt "no /host$veyrant_init"
sh "/host$veyrant_init"
halt "$veyrant_init exited with $?"
EOF
}

# A short sum of what this file puts in the guest: part of the kept guest's name, so that a change
# to it makes the guest again.
gd_recipe() {
  { gd_init; printf '%s\n' "${gd_modules[@]}"; } | sha256sum | cut -c 1-12
}

# Makes the guest from the kernel package DEB in DIR, vmlinuz and initramfs.cpio, unpacking it in
# the scratch folder WORK.
gd_make() {
  local deb=$1 dir=$2 work=$3 tree kernel module
  dpkg-deb -x "$deb" "$work/kernel" || return 1
  tree=$(echo "$work"/kernel/lib/modules/*)
  kernel=$(echo "$work"/kernel/boot/vmlinuz-*)
  if [ ! -d "$tree" ] || [ ! -f "$kernel" ]; then
    echo "deps.sh: $deb holds no kernel and modules" >&2
    return 1
  fi
  mkdir -p "$work/initramfs/bin" "$work/initramfs/lib/modules" "$dir" || return 1
  gd_module_order "$tree" "${gd_modules[@]}" >"$work/order" || return 1
  while read -r module; do
    cp "$tree/$module" "$work/initramfs/lib/modules/" || return 1
    printf '%s\n' "${module##*/}"
  done <"$work/order" >"$work/initramfs/lib/modules/order"
  cp /bin/busybox "$work/initramfs/bin/busybox" || return 1
  gd_init >"$work/initramfs/init" && chmod 755 "$work/initramfs/init" || return 1
  cp "$kernel" "$dir/vmlinuz" || return 1
  (cd "$work/initramfs" && find . | busybox cpio -o -H newc -R 0:0 2>/dev/null) >"$dir/initramfs.cpio" || return 1
}

# Fetches PACKAGE at VERSION into the file DEB, unless it is there, and checks it against SUM, the
# SHA-256 sum of apt's index; logs to LOG.
gd_fetch() {
  local package=$1 version=$2 deb=$3 sum=$4 log=$5 actual
  if [ -f "$deb" ]; then
    actual=$(sha256sum <"$deb")
    [ "${actual%% *}" = "$sum" ] && return 0
    # A file the archive does not vouch for is fetched again.
    rm -f "$deb"
  fi
  echo "deps.sh: fetching $package $version for the guest of tests/qtractor/"
  # apt checks the file against its signed indexes as it downloads it, and the sum checks it again.
  (cd "$(dirname "$deb")" && quietly "$log" apt-get download -qq "$package=$version") || return 1
  actual=$(sha256sum <"$deb" 2>/dev/null)
  if [ "${actual%% *}" != "$sum" ]; then
    echo "deps.sh: $deb does not match the SHA-256 sum of apt's index, $sum" >&2
    rm -f "$deb"
    return 1
  fi
}

# Makes the guest unless the one kept is made from the kernel package apt offers now (or apt offers
# none, as on a machine that has read no package lists: then the one kept serves). Quiet when it is
# in place; says why on stderr and returns 1 when it cannot be made.
gd_ensure_guest() {
  local cache package version="" sum name key work status
  cache=$(gd_dir)
  if [ "$(dpkg --print-architecture)" != amd64 ]; then
    echo "deps.sh: the guest of tests/qtractor/ shares this machine's root file system, which must be amd64" >&2
    return 1
  fi
  if [ "$(dpkg-query -W -f='${Status}' busybox-static 2>/dev/null)" != "install ok installed" ]; then
    echo "deps.sh: the guest of tests/qtractor/ needs busybox-static" >&2
    return 1
  fi
  package=$(apt-cache depends linux-image-amd64 2>/dev/null |
            awk '$1 == "Depends:" && $2 ~ /^linux-image-.*-amd64$/ { print $2; exit }')
  [ -z "$package" ] || version=$(apt-cache policy "$package" 2>/dev/null | awk '$1 == "Candidate:" { print $2 }')
  [ "$version" != "(none)" ] || version=""
  [ -z "$version" ] || sum=$(apt-cache show "$package=$version" 2>/dev/null | awk '$1 == "SHA256:" { print $2; exit }')
  if [ -z "$version" ] || [ -z "$sum" ]; then
    gd_current >/dev/null && return 0
    echo "deps.sh: apt offers no linux-image-amd64 for the guest of tests/qtractor/: run apt-get update" >&2
    return 1
  fi
  key="${package}_${version}-$(gd_recipe)"
  [ "$(readlink "$cache/current" 2>/dev/null)" = "$key" ] && [ -f "$cache/$key/.complete" ] && return 0

  name="${package}_${version//:/%3a}_amd64.deb"
  if ! mkdir -p "$cache/debs" || ! work=$(mktemp -d); then
    echo "deps.sh: cannot create $cache; set XDG_CACHE_HOME to a folder you can write" >&2
    return 1
  fi
  rm -rf "${cache:?}/$key"
  gd_fetch "$package" "$version" "$cache/debs/$name" "$sum" "$work/download.log" &&
    gd_make "$cache/debs/$name" "$cache/$key" "$work"
  status=$?
  rm -rf "$work"
  if [ $status -ne 0 ]; then
    echo "deps.sh: could not make the guest of tests/qtractor/ from $package $version" >&2
    rm -rf "${cache:?}/$key"
    return 1
  fi
  printf '%s\n' "$key" >"$cache/$key/.complete"
  ln -sfn "$key" "$cache/current"
  # Only the guest in use and its package are kept.
  find "$cache" -mindepth 1 -maxdepth 1 -type d ! -name debs ! -name "$key" -exec rm -rf {} +
  find "$cache/debs" -mindepth 1 ! -name "$name" -delete
  echo "deps.sh: the guest of tests/qtractor/ is made from $package $version"
}
