#!/usr/bin/env bash
# Builds the driver tests and the stress program as 32-bit i386 programs (the library's own target
# is 32-bit ARM, often on a 64-bit kernel: these reach the module through its compat path), with
# googletest compiled from Debian's sources for -m32. Needs gcc-12-multilib and g++-12-multilib,
# which install beside the ARM cross compilers (gcc-multilib would remove them); they lack only the
# asm/ header link, which a private include folder supplies.
#
#   build-m32.sh out-dir      writes out-dir/corvant_driver_test32 and out-dir/corvant_stress_test32
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:?usage: build-m32.sh out-dir}
gtest=/usr/src/googletest/googletest
cxx=(g++-12 -m32 -std=c++17 -O1 -g -pthread)
mkdir -p "$out/include"
ln -sfn /usr/include/x86_64-linux-gnu/asm "$out/include/asm"
inc=(-I "$out/include" -isystem "$gtest/include")

# googletest changes only with its package: built once per build folder.
if [ ! -e "$out/gtest-all.o" ] || [ "$gtest/src/gtest-all.cc" -nt "$out/gtest-all.o" ]; then
	"${cxx[@]}" "${inc[@]}" -I "$gtest" -c "$gtest/src/gtest-all.cc" -o "$out/gtest-all.o.tmp" &
	"${cxx[@]}" "${inc[@]}" -c "$gtest/src/gtest_main.cc" -o "$out/gtest_main.o"
	wait $!
	mv "$out/gtest-all.o.tmp" "$out/gtest-all.o"
fi
pids=()
for t in driver stress; do
	"${cxx[@]}" -Wall -Wextra -Werror "${inc[@]}" -I "$root/kernel" -I "$root/include" \
		"$root/tests/kernel/${t}_test.cpp" "$out/gtest-all.o" "$out/gtest_main.o" \
		-o "$out/corvant_${t}_test32" &
	pids+=($!)
done
for pid in "${pids[@]}"; do
	wait "$pid"
done
file "$out"/corvant_*_test32 | grep -q 'ELF 32-bit'
