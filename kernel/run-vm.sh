#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0
# Boots a kernel (Debian's, or the debugging kernel of kernel/debug-kernel/) under qemu-system-x86_64
# with an initramfs holding busybox, the corvant
# module (and any module it depends on), the given test programs with every shared library they
# load, and the in-VM test sequence (vm-init.sh, vm-tests.sh). The serial line is the console; the
# VM prints "VM-RESULT: <rc>" and powers off, and this script exits with that status.
#
#   run-vm.sh -m corvant.ko -w workdir [-k kernel-version | -i kernel-image] [-t timeout-s] program...
#
# -k boots /boot/vmlinuz-<version> (default: the version the module was built for); -i boots the
# given image, a kernel with every driver it needs built in.
# CORVANT_VM_ACCEL: tcg (default, plain emulation) or kvm. CORVANT_VM_APPEND: more kernel
# parameters; name=value words become the environment of the tests (e.g.
# CORVANT_TEST_FILTER=Library). CORVANT_VM_CPUS (default 2), CORVANT_VM_MEM (default 1024M).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

module=
work=
kver=
image=
timeout_s=900
while getopts "m:w:k:i:t:" opt; do
	case $opt in
	m) module=$OPTARG ;;
	w) work=$OPTARG ;;
	k) kver=$OPTARG ;;
	i) image=$OPTARG ;;
	t) timeout_s=$OPTARG ;;
	*) exit 64 ;;
	esac
done
shift $((OPTIND - 1))
if [ -z "$module" ] || [ -z "$work" ] || [ $# -eq 0 ]; then
	echo "usage: $0 -m corvant.ko -w workdir [-k kernel-version | -i kernel-image] [-t timeout-s] program..." >&2
	exit 64
fi
if [ -z "$kver" ]; then
	kver=$(/sbin/modinfo -F vermagic "$module" | cut -d' ' -f1)
fi
vmlinuz=${image:-/boot/vmlinuz-$kver}
[ -r "$vmlinuz" ] || { echo "run-vm: no kernel image $vmlinuz" >&2; exit 65; }

root=$work/root
rm -rf "$root"
mkdir -p "$root"/{bin,sbin,dev,proc,sys,tmp,test,lib/modules}

# Copies a file to the same absolute path inside the image, following links.
put() {
	local src=$1 dst=$root$1
	[ -e "$dst" ] && return 0
	mkdir -p "$(dirname "$dst")"
	cp -L "$src" "$dst"
}

# A program and every library the loader maps for it, at the paths it finds them on this host.
put_program() {
	local prog
	prog=$(readlink -f "$1")
	put "$prog"
	ldd "$prog" | awk '/=> \//{print $3} /^[ \t]*\//{print $1}' | while read -r lib; do
		put "$lib"
	done
	echo "$prog" >>"$root/test/programs"
}

cp /bin/busybox "$root/bin/busybox"
install -m 0755 "$here/vm-init.sh" "$root/init"
install -m 0755 "$here/vm-tests.sh" "$root/test/vm-tests.sh"

# The module's dependencies in load order, then the module itself.
: >"$root/test/modules"
deps=$(/sbin/modinfo -F depends "$module" | tr ',' ' ')
for dep in $deps; do
	/sbin/modprobe -S "$kver" --show-depends "$dep" | awk '$1 == "insmod" {print $2}' |
		while read -r ko; do
			if ! grep -qx "$ko" "$root/test/modules"; then
				put "$ko"
				echo "$ko" >>"$root/test/modules"
			fi
		done
done
cp "$module" "$root/lib/modules/corvant.ko"
echo /lib/modules/corvant.ko >>"$root/test/modules"

: >"$root/test/programs"
for prog in "$@"; do
	put_program "$prog"
done

initramfs=$work/initramfs.cpio.gz
(cd "$root" && find . -print0 | cpio --null -o -H newc --quiet | gzip -1) >"$initramfs"

# Plain emulation boots this initramfs in seconds. KVM is opt-in: on a host whose /dev/kvm opens
# and starts a machine (e.g. nested virtualisation) the guest kernel may still hang at boot.
accel=${CORVANT_VM_ACCEL:-tcg}
cpu=max
[ "$accel" = kvm ] && cpu=host

serial=$work/serial.log
echo "run-vm: kernel $vmlinuz ($kver), accelerator $accel, initramfs $(du -h "$initramfs" | cut -f1)"
set +e
timeout -k 10 "$timeout_s" qemu-system-x86_64 \
	-accel "$accel" -cpu "$cpu" -smp "${CORVANT_VM_CPUS:-2}" -m "${CORVANT_VM_MEM:-1024M}" \
	-nographic -nodefaults -no-reboot -serial stdio -monitor none \
	-kernel "$vmlinuz" -initrd "$initramfs" \
	-append "console=ttyS0 rdinit=/init panic=-1 oops=panic loglevel=4 quiet ${CORVANT_VM_APPEND:-}" \
	</dev/null | tee "$serial"
qemu_rc=${PIPESTATUS[0]}
set -e

result=$(grep -a -o 'VM-RESULT: [0-9]*' "$serial" | tail -n 1 | cut -d' ' -f2)
if [ -z "$result" ]; then
	if [ "$qemu_rc" -eq 124 ] || [ "$qemu_rc" -eq 137 ]; then
		echo "run-vm: timed out after ${timeout_s}s without a result" >&2
	else
		echo "run-vm: no result line (qemu exit $qemu_rc)" >&2
	fi
	exit 70
fi
echo "run-vm: result $result"
exit "$result"
