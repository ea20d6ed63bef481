# shellcheck shell=sh
# The test's part of the guest's process 1, run by busybox's shell from the initramfs once it has
# mounted the host's root file system at /host, read-only (scripts/lib/guest-deps.sh). Gives the
# host's root the writable folders programs expect, mounts the results folder (veyrant_results, on
# the kernel's command line, shared read-write as 9p tag "results") at its own path, runs the
# guest.sh that qtractor.sh copied there in the host's root, and writes its exit status beside it.
# The initramfs's /init powers the guest off after it. The host's /tmp, where a results folder or a
# checkout may be, is hidden by the guest's own: what the guest runs and plays is in the results
# folder.
results=${veyrant_results:?no veyrant_results= on the kernel command line}

mount -t proc proc /host/proc || exit 1
mount -t sysfs sys /host/sys || exit 1
mount -t devtmpfs dev /host/dev || exit 1
mkdir -p /host/dev/shm /host/dev/pts
mount -t tmpfs -o mode=1777 shm /host/dev/shm || exit 1
mount -t devpts devpts /host/dev/pts || exit 1
for dir in /tmp /run /var/tmp; do mount -t tmpfs -o mode=1777 tmp "/host$dir" || exit 1; done
# Xvfb's keyboard maps are compiled into this folder.
mount -t tmpfs tmp /host/var/lib/xkb || exit 1
mkdir -p "/host$results"
mount -t 9p -o trans=virtio,version=9p2000.L,cache=none,msize=512000 results "/host$results" || exit 1

echo "guest: running $results/guest/guest.sh"
chroot /host /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin \
  /bin/bash "$results/guest/guest.sh" "$results"
status=$?
echo "$status" >"/host$results/guest.status"
sync
echo "guest: guest.sh exited with $status"
