#!/usr/bin/env bash
# libFuzzer: builds the fuzz harnesses (fuzz/) with Debian's clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, replays the seed corpus and every saved regression input, then fuzzes
# each harness for a short while (PELKORII_FUZZ_SECONDS, 60 by default). A crash fails the stage; the
# input that caused it is left in build-fuzz/artifacts/ and belongs in fuzz/regressions/<harness>/.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$root/build-fuzz
seconds=${PELKORII_FUZZ_SECONDS:-60}
jobs=$(nproc); [ "$jobs" -le 8 ] || jobs=8
bash scripts/install-deps.sh scripts/deps/build.txt scripts/deps/fuzz.txt

# The library and the virtual chip carry the fuzzer's coverage and the sanitizers too, so the fuzzer
# is guided by the library's own branches and every memory or arithmetic fault in it stops the run.
echo "+ cmake CC=clang CXX=clang++ -DPELKORII_FUZZ=ON -DPELKORII_SANITIZE=address,undefined (build-fuzz)"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKORII_FUZZ=ON \
  -DPELKORII_SANITIZE=address,undefined -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DPELKORII_BENCH=OFF -DPELKORII_TOOLS=OFF \
  -DPELKORII_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target pelkorii_fuzzers

echo "+ ctest -L fuzz (seed corpus and regression inputs replayed)"
ctest --test-dir "$build/fuzz" -L fuzz --output-on-failure --timeout 300 --no-tests=error

mkdir -p "$build/artifacts"
export ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 ${UBSAN_OPTIONS:-}"
for harness in "$build"/fuzz/fuzz_commands "$build"/fuzz/fuzz_aec_cycle; do
  [ -x "$harness" ] || { echo "fuzz: $harness was not built"; exit 1; }
  name=$(basename "$harness")
  work=$build/corpus/$name
  mkdir -p "$work"
  echo "+ $name -max_total_time=$seconds (corpus $work, seeds fuzz/corpus/$name)"
  "$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name-" "$work" "$root/fuzz/corpus/$name" 2>"$build/$name.log" || {
    tail -n 60 "$build/$name.log"
    echo "fuzz: $name failed; the input is in $build/artifacts/"
    exit 1
  }
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$build/$name.log" || true
done
