#!/usr/bin/env bash
# Builds the corvant kernel module against Debian's linux-headers-amd64 for the kernel of the
# installed linux-image-amd64 (not the host's running kernel), builds the library and the programs
# that test it, and runs them in a virtual machine booted from that kernel (kernel/run-vm.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$root/build-kernel

# The kernel version the linux-image-amd64 package brings in: its dependency's name, linux-image-<ver>.
kver=$(dpkg-query -W -f='${Depends}' linux-image-amd64 | tr ',|' '\n\n' | sed -n 's/^ *linux-image-\([^ ]*\).*/\1/p' | head -n 1)
if [ -z "$kver" ] || [ ! -d "/lib/modules/$kver/build" ]; then
	echo "40-kernel-vm: no headers for the installed linux-image-amd64 (version '$kver')" >&2
	exit 1
fi
echo "kernel $kver"

# The kernel's build system writes next to its sources, so the module builds in a directory of links.
mkdir -p "$build/module"
for f in "$root"/kernel/Kbuild "$root"/kernel/*.c "$root"/kernel/*.h; do
	ln -sf "$f" "$build/module/"
done
# Warnings fail the build (W=1 included), and so does any frame above 512 bytes: kernel stacks are
# small, and a debugging kernel's instrumentation makes every frame larger.
make -C "/lib/modules/$kver/build" M="$build/module" W=1 CONFIG_WERROR=y KCFLAGS=-Wframe-larger-than=512 modules
# Names that newer kernels no longer have: no_llseek went in Linux 6.12.
if grep -nw 'no_llseek' "$root"/kernel/*.c "$root"/kernel/*.h; then
	echo "40-kernel-vm: the module uses names newer kernels removed" >&2
	exit 1
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKORII_BENCH=OFF -DPELKORII_TOOLS=ON >/dev/null
jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6
cmake --build "$build" -j"$jobs" --target corvant_vm_programs

# corvant_sim_test exists only where the simulator is built.
programs=()
for p in corvant_driver_test corvant_library_test corvant_sim_test; do
	[ -x "$build/tests/kernel/$p" ] && programs+=("$build/tests/kernel/$p")
done
bash "$root/kernel/run-vm.sh" -k "$kver" -m "$build/module/corvant.ko" -w "$build/vm" "${programs[@]}"
