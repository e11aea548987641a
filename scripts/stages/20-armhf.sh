#!/usr/bin/env bash
# The target's ABI: cross-builds the library and the whole unit and integration suite for 32-bit ARM
# (arm-linux-gnueabihf) and runs it under qemu-arm. Record layouts, 32-bit addresses, unsigned and
# float arithmetic and the worker thread are thereby proven on the phone's word size.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$root/build-armhf
jobs=$(nproc); [ "$jobs" -le 8 ] || jobs=8

echo "armhf: installing the cross compilers, qemu-user and the armhf libraries"
bash scripts/install-deps.sh scripts/deps/arm.txt
SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  echo "+ dpkg --add-architecture armhf && apt-get update"
  $SUDO dpkg --add-architecture armhf
  $SUDO apt-get update
fi
multiarch=$(mktemp)
trap 'rm -f "$multiarch"' EXIT
sed -n 's/^#multiarch //p' scripts/deps/arm.txt > "$multiarch"
bash scripts/install-deps.sh "$multiarch"

echo "+ cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake (build-armhf)"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-armhf.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKORII_BENCH=OFF >/dev/null
cmake --build "$build" -j"$jobs"

# The programs really are 32-bit ARM: a host build slipping through would prove nothing.
lib=$(find "$build" -maxdepth 1 -name 'libzylcamera_pelkoriiproc.so.*.*' | head -n 1)
header=$(arm-linux-gnueabihf-readelf -h "$lib")
if ! grep -q 'Class: *ELF32' <<<"$header" || ! grep -q 'Machine: *ARM' <<<"$header"; then
  echo "armhf: $lib is not a 32-bit ARM object"; exit 1
fi
echo "armhf: $(basename "$lib") is ELF32 ARM"

echo "+ ctest (under qemu-arm)"
# qemu runs every program several times slower than the host; the time limit grows with it.
ctest --test-dir "$build" -j"$(nproc)" --output-on-failure --timeout 600
