#!/usr/bin/env bash
# Builds the corvant kernel module twice, against Debian's linux-headers-amd64 for the kernel of the
# installed linux-image-amd64 (not the host's running kernel) and against the debugging kernel of
# kernel/debug-kernel/ (built once per machine and cached), builds the library and the programs
# that test it, and runs them in two virtual machines at once (kernel/run-vm.sh): one booted from
# Debian's kernel, one from the debugging kernel, where any lockdep, KASAN, KFENCE, UBSAN,
# atomic-sleep, hung-task or kmemleak report fails the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$root/build-kernel
jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6

# The kernel version the linux-image-amd64 package brings in: its dependency's name, linux-image-<ver>.
kver=$(dpkg-query -W -f='${Depends}' linux-image-amd64 | tr ',|' '\n\n' | sed -n 's/^ *linux-image-\([^ ]*\).*/\1/p' | head -n 1)
if [ -z "$kver" ] || [ ! -d "/lib/modules/$kver/build" ]; then
	echo "40-kernel-vm: no headers for the installed linux-image-amd64 (version '$kver')" >&2
	exit 1
fi
echo "kernel $kver"

# Names that newer kernels no longer have: no_llseek went in Linux 6.12.
if grep -nw 'no_llseek' "$root"/kernel/*.c "$root"/kernel/*.h; then
	echo "40-kernel-vm: the module uses names newer kernels removed" >&2
	exit 1
fi

# The kernel's build system writes next to its sources, so the module builds in a directory of links.
# Warnings fail the build (W=1 included), and so does any frame above 512 bytes: kernel stacks are
# small, and a debugging kernel's instrumentation makes every frame larger.
module_build() { # kernel build tree, directory
	mkdir -p "$2"
	for f in "$root"/kernel/Kbuild "$root"/kernel/*.c "$root"/kernel/*.h; do
		ln -sf "$f" "$2/"
	done
	make -C "$1" M="$2" W=1 CONFIG_WERROR=y KCFLAGS=-Wframe-larger-than=512 modules
}
module_build "/lib/modules/$kver/build" "$build/module"

echo "debugging kernel"
debug=$(bash "$root/kernel/debug-kernel/build.sh" -j "$jobs")
echo "debugging kernel in $debug"
module_build "$debug/build" "$build/module-debug"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKORII_BENCH=OFF -DPELKORII_TOOLS=ON >/dev/null
cmake --build "$build" -j"$jobs" --target corvant_vm_programs

# The driver tests and the stress program once more as 32-bit i386 programs, beside the 64-bit ones.
bash "$root/tests/kernel/build-m32.sh" "$build/m32"

# corvant_sim_test exists only where the simulator is built.
programs=()
for p in corvant_driver_test corvant_stress_test corvant_library_test corvant_sim_test; do
	[ -x "$build/tests/kernel/$p" ] && programs+=("$build/tests/kernel/$p")
done
programs+=("$build/m32/corvant_driver_test32" "$build/m32/corvant_stress_test32")

# Both machines at once, each with its own serial log, shown when it has finished.
bash "$root/kernel/run-vm.sh" -k "$kver" -m "$build/module/corvant.ko" -w "$build/vm" \
	"${programs[@]}" >"$build/vm.log" 2>&1 &
debian_pid=$!
# On the debugging kernel the library's 100,000 events through its worker would take over eight
# minutes; the driver's own 100,000 events there prove the same wake-up path.
CORVANT_VM_APPEND="CORVANT_TEST_SKIP=Library.HundredThousandEventsReachTheWorker ${CORVANT_VM_APPEND:-}" \
	bash "$root/kernel/run-vm.sh" -i "$debug/bzImage" -m "$build/module-debug/corvant.ko" -w "$build/vm-debug" \
	"${programs[@]}" >"$build/vm-debug.log" 2>&1 &
debug_pid=$!
status=0
wait "$debian_pid" || status=1
echo "== Debian's kernel $kver"
cat "$build/vm.log"
wait "$debug_pid" || status=1
echo "== debugging kernel $(basename "$debug")"
cat "$build/vm-debug.log"
exit $status
