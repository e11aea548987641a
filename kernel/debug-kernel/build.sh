#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0
# Builds the debugging kernel (lockdep, KASAN, KFENCE, UBSAN, atomic-sleep checks, kmemleak,
# hung-task detection) from Debian's linux-source-6.1 with the options in debug.config, once per
# machine: the result lives outside any clone, in a folder named for the source package's version
# and a hash of the configuration and of this recipe's version, and later calls only print that
# folder. The tree is built where it stays (its generated files hold absolute paths); the file
# "complete" marks a finished build.
#
#   build.sh [-j jobs]      prints the folder: bzImage, and build/ to build modules against (make -C)
#
# PELKORII_KERNEL_CACHE: where the folders live (default /var/cache/pelkorii).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
jobs=6
while getopts "j:" opt; do
	case $opt in
	j) jobs=$OPTARG ;;
	*) exit 64 ;;
	esac
done

tarball=/usr/src/linux-source-6.1.tar.xz
[ -r "$tarball" ] || { echo "debug-kernel: $tarball missing (package linux-source-6.1)" >&2; exit 65; }
srcver=$(dpkg-query -W -f='${Version}' linux-source-6.1)
# Raise when a change to the steps below changes what they build.
recipe=1
confhash=$( (cat "$here/debug.config"; echo "recipe $recipe") | sha256sum | cut -c1-12)
cache=${PELKORII_KERNEL_CACHE:-/var/cache/pelkorii}
out=$cache/kernel-$srcver-$confhash
if [ -r "$out/complete" ]; then
	echo "$out"
	exit 0
fi

mkdir -p "$cache"
# One builder at a time; a second caller waits and then finds the finished folder.
exec 9>"$cache/.kernel-build.lock"
flock 9
if [ -r "$out/complete" ]; then
	echo "$out"
	exit 0
fi

rm -rf "$out"
mkdir -p "$out"
start=$(date +%s)
echo "debug-kernel: unpacking linux-source-6.1 $srcver" >&2
tar -xf "$tarball" -C "$out"
mv "$out"/linux-source-6.1 "$out/src"
# The build's own output goes to build.log there; its end is shown when a step fails.
log=$out/build.log
step() {
	if ! "$@" >>"$log" 2>&1; then
		tail -n 40 "$log" >&2
		echo "debug-kernel: failed: $* (whole output in $log)" >&2
		exit 1
	fi
}
step env KCONFIG_ALLCONFIG="$here/debug.config" make -C "$out/src" O=../build allnoconfig
step make -C "$out/src" O=../build olddefconfig

# Every option asked for must be in the result: a dependency missing makes kconfig drop it quietly.
missing=0
while IFS= read -r line; do
	case "$line" in CONFIG_*=*) ;; *) continue ;; esac
	if ! grep -qx "$line" "$out/build/.config"; then
		echo "debug-kernel: $line did not survive configuration" >&2
		missing=1
	fi
done <"$here/debug.config"
[ $missing -eq 0 ] || exit 1

echo "debug-kernel: building with -j$jobs" >&2
step make -C "$out/src" O=../build -j"$jobs" bzImage modules
# An external module build wants Module.symvers even when the kernel exports nothing to it.
touch "$out/build/Module.symvers"
cp "$out/build/arch/x86/boot/bzImage" "$out/bzImage"
echo "$srcver" >"$out/version"
# Object files are not needed to build modules against the tree; headers, scripts and the
# configuration are. Dropping them keeps the cache small.
find "$out/build" -name '*.o' -delete
touch "$out/complete"
echo "debug-kernel: built in $(($(date +%s) - start)) s" >&2
echo "$out"
