#!/usr/bin/env bash
# ThreadSanitizer: builds the library and the concurrency tests (tests/concurrency/) with
# -fsanitize=thread and runs them; the first data race or lock-order report fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$root/build-tsan
jobs=$(nproc); [ "$jobs" -le 8 ] || jobs=8
bash scripts/install-deps.sh scripts/deps/build.txt

echo "+ cmake -DPELKORII_SANITIZE=thread (build-tsan)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKORII_SANITIZE=thread \
  -DPELKORII_BENCH=OFF -DPELKORII_TOOLS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target test_concurrency

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
echo "+ TSAN_OPTIONS=\"$TSAN_OPTIONS\" ctest -L concurrency"
ctest --test-dir "$build" -L concurrency -j"$jobs" --output-on-failure --timeout 300 --no-tests=error
