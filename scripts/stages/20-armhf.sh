#!/usr/bin/env bash
# The target's ABI: cross-builds the library and the whole unit and integration suite for 32-bit ARM
# (arm-linux-gnueabihf) and runs it under qemu-arm. Record layouts, 32-bit addresses, unsigned and
# float arithmetic and the worker thread are thereby proven on the phone's word size. A second build
# for VFPv4 (-mfpu=neon-vfpv4, as many phones' 32-bit builds are) runs the same suite without the
# simulator on an emulated Cortex-A15, and the library it holds must contain no fused multiply-add:
# the exposure code's roundings are part of its results.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$root/build-armhf
jobs=${PELKORII_JOBS:-$(nproc)}; [ "$jobs" -le 8 ] || jobs=8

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
ctest --test-dir "$build" -j"${PELKORII_JOBS:-$(nproc)}" --output-on-failure --timeout 600

vfp=$root/build-armhf-vfpv4
echo "+ cmake -DPELKORII_ARM_FPU=neon-vfpv4 -DPELKORII_QEMU_CPU=cortex-a15 (build-armhf-vfpv4)"
cmake -S "$root" -B "$vfp" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-armhf.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKORII_BENCH=OFF -DPELKORII_TOOLS=OFF \
  -DPELKORII_ARM_FPU=neon-vfpv4 -DPELKORII_QEMU_CPU=cortex-a15 >/dev/null
cmake --build "$vfp" -j"$jobs"

# The build really is VFPv4 code, and neither the library nor the copy of its code that the AEC
# cycle's inside tests link holds a fused multiply-add (vfma, vfms, vfnma, vfnms).
vlib=$(find "$vfp" -maxdepth 1 -name 'libzylcamera_pelkoriiproc.so.*.*' | head -n 1)
if ! arm-linux-gnueabihf-readelf -A "$vlib" | grep -q 'Tag_FP_arch: VFPv4'; then
  echo "armhf: $vlib is not built for VFPv4"; exit 1
fi
for object in "$vlib" "$vfp/tests/aec_internal/libpelkorii_aec_internal.a"; do
  fused=$(arm-linux-gnueabihf-objdump -d --no-show-raw-insn "$object" | grep -E '\bv(fma|fms|fnma|fnms)\.' || true)
  if [ -n "$fused" ]; then
    echo "armhf: $(basename "$object") holds fused multiply-add instructions:"; echo "$fused" | head -n 20; exit 1
  fi
done
echo "armhf: $(basename "$vlib") is VFPv4 code without a fused multiply-add"

echo "+ ctest (VFPv4, under qemu-arm -cpu cortex-a15)"
QEMU_CPU=cortex-a15 ctest --test-dir "$vfp" -j"${PELKORII_JOBS:-$(nproc)}" --output-on-failure --timeout 600
