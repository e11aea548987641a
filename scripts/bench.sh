#!/usr/bin/env bash
# Builds the benchmarks (bench/, Google Benchmark, optimised, no sanitizers) and runs them on the
# virtual chip. Extra arguments go to the benchmark program, e.g. --benchmark_filter=AecCycle or
# --benchmark_format=json. Not part of the pass/fail test run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-bench
jobs=$(nproc); [ "$jobs" -le 8 ] || jobs=8
bash scripts/install-deps.sh scripts/deps/build.txt
echo "+ cmake -DCMAKE_BUILD_TYPE=Release -DPELKORII_BENCH=ON (build-bench)" >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELKORII_BENCH=ON -DPELKORII_TESTS=OFF \
  -DPELKORII_TOOLS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target pelkorii_bench >&2
echo "+ build-bench/bench/pelkorii_bench --benchmark_counters_tabular=true $*" >&2
exec "$build/bench/pelkorii_bench" --benchmark_counters_tabular=true "$@"
