#!/bin/busybox sh
# SPDX-License-Identifier: GPL-2.0
# First process of the test virtual machine (the initramfs's /init): mounts the pseudo file systems,
# runs /test/vm-tests.sh and hands its exit status to the host on the serial line, then powers off.
/bin/busybox mkdir -p /dev /proc /sys /tmp
/bin/busybox mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sysfs /sys
# /tmp stays on the initramfs (already writable): programs built under /tmp live there too.
/bin/busybox --install -s /bin
export PATH=/bin:/sbin HOME=/tmp TMPDIR=/tmp

echo "vm: kernel $(uname -r), $(nproc) cpu(s)"
sh /test/vm-tests.sh
rc=$?
echo "VM-RESULT: $rc"
sync
poweroff -f
