#!/usr/bin/env bash
# Builds the corvant kernel module twice, against Debian's linux-headers-amd64 for the kernel of the
# installed linux-image-amd64 (not the host's running kernel) and against the debugging kernel of
# kernel/debug-kernel/ (built once per machine and cached), builds the library and the programs
# that test it (64-bit, and the driver's also as 32-bit i386 programs), and runs them in virtual
# machines at once (kernel/run-vm.sh): two booted from Debian's kernel, one from the debugging
# kernel, where any lockdep, KASAN, KFENCE, UBSAN, atomic-sleep, hung-task or kmemleak report fails
# the run.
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
# Warnings fail the build (W=1 included), and so do sparse's (user and kernel pointers mixed, say)
# and any frame above 512 bytes: kernel stacks are small, and a debugging kernel's instrumentation
# makes every frame larger.
module_build() { # kernel build tree, directory
	mkdir -p "$2"
	for f in "$root"/kernel/Kbuild "$root"/kernel/*.c "$root"/kernel/*.h; do
		ln -sf "$f" "$2/"
	done
	make -C "$1" M="$2" W=1 CONFIG_WERROR=y KCFLAGS=-Wframe-larger-than=512 C=1 CF=-Wsparse-error modules
}
module_build "/lib/modules/$kver/build" "$build/module"

echo "debugging kernel"
debug=$(bash "$root/kernel/debug-kernel/build.sh" -j "$jobs")
echo "debugging kernel in $debug"
module_build "$debug/build" "$build/module-debug"

# The driver tests and the stress program once more as 32-bit i386 programs, beside the 64-bit ones.
bash "$root/tests/kernel/build-m32.sh" "$build/m32" &
m32_pid=$!
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKORII_BENCH=OFF -DPELKORII_TOOLS=ON >/dev/null
cmake --build "$build" -j"$jobs" --target corvant_vm_programs
wait "$m32_pid"

# Three machines at once, each with its own serial log, shown when it has finished: Debian's kernel
# twice, the library's programs (most of the time: 100,000 events through its worker) beside the
# driver's 64- and 32-bit programs, and the debugging kernel with all of them.
# corvant_sim_test exists only where the simulator is built.
tests=$build/tests/kernel
library_programs=("$tests/corvant_library_test")
[ -x "$tests/corvant_sim_test" ] && library_programs+=("$tests/corvant_sim_test")
driver_programs=("$tests/corvant_driver_test" "$tests/corvant_stress_test"
	"$build/m32/corvant_driver_test32" "$build/m32/corvant_stress_test32")

pids=()
logs=()
vm() { # name, log, run-vm.sh arguments...
	local name=$1 log=$2
	shift 2
	(
		start=$(date +%s)
		rc=0
		bash "$root/kernel/run-vm.sh" "$@" >"$log" 2>&1 || rc=$?
		echo "== $name: exit $rc after $(($(date +%s) - start)) s" >>"$log"
		exit $rc
	) &
	pids+=($!)
	logs+=("$log")
}
vm "Debian's kernel $kver, the library" "$build/vm-library.log" \
	-k "$kver" -m "$build/module/corvant.ko" -w "$build/vm-library" "${library_programs[@]}"
vm "Debian's kernel $kver, the driver" "$build/vm-driver.log" \
	-k "$kver" -m "$build/module/corvant.ko" -w "$build/vm-driver" "${driver_programs[@]}"
# On the debugging kernel the library's 100,000 events through its worker would take over eight
# minutes; the driver's own 100,000 events there prove the same wake-up path.
CORVANT_VM_APPEND="CORVANT_TEST_SKIP=Library.HundredThousandEventsReachTheWorker ${CORVANT_VM_APPEND:-}" \
	vm "debugging kernel $(basename "$debug")" "$build/vm-debug.log" \
	-i "$debug/bzImage" -m "$build/module-debug/corvant.ko" -w "$build/vm-debug" \
	"${driver_programs[@]}" "${library_programs[@]}"

status=0
rm -f "$build/vm-summary"
for i in "${!pids[@]}"; do
	wait "${pids[$i]}" || status=1
	cat "${logs[$i]}"
	tail -n 1 "${logs[$i]}" >>"$build/vm-summary"
done
cat "$build/vm-summary"
rm -f "$build/vm-summary"
exit $status
