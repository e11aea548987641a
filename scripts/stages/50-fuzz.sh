#!/usr/bin/env bash
# libFuzzer: builds the fuzz harnesses (fuzz/) with Debian's clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, replays the seed corpus and every saved regression input, then fuzzes
# both harnesses at once, each with several worker processes on a processor of their own sharing one
# corpus, until each harness has run PELKORII_FUZZ_RUNS inputs (10^6 by default) or
# PELKORII_FUZZ_SECONDS (150) have passed. At the end it prints each harness's executions and the
# coverage of its final corpus, with a note when a harness fell short (a loaded machine), and replays
# that corpus under ThreadSanitizer. A crash, leak, timeout, memory limit or race fails the stage; the
# input that caused it is left in build-fuzz/artifacts/ and belongs in fuzz/regressions/<harness>/.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$root/build-fuzz
runs=${PELKORII_FUZZ_RUNS:-1000000}
seconds=${PELKORII_FUZZ_SECONDS:-150}
harnesses=(fuzz_commands fuzz_aec_cycle)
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

# The replay programs built with GCC and ThreadSanitizer, to replay the corpus the fuzzing leaves: its
# launches, events and releases race the library's worker against the caller in more ways than the
# concurrency tests do.
tsan=$root/build-fuzz-tsan
echo "+ cmake -DPELKORII_SANITIZE=thread (build-fuzz-tsan: the replay programs only)"
cmake -S "$root" -B "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKORII_SANITIZE=thread -DPELKORII_BENCH=OFF \
  -DPELKORII_TOOLS=OFF >/dev/null
cmake --build "$tsan" -j"$jobs" --target "${harnesses[@]/%/_replay}"

echo "+ ctest -L fuzz (seed corpus and regression inputs replayed)"
ctest --test-dir "$build/fuzz" -L fuzz --output-on-failure --timeout 300 --no-tests=error

# The processors this stage may use, one per worker. A worker's fuzzing thread and the library's
# worker thread share its processor: a launch and a release then hand over without waking another
# core, which doubles the speed of fuzz_commands.
cpus=()
for range in $(taskset -cp $$ | sed 's/.*: //; s/,/ /g'); do
  if [[ $range == *-* ]]; then
    for ((c = ${range%-*}; c <= ${range#*-}; c++)); do cpus+=("$c"); done
  else
    cpus+=("$range")
  fi
done
workers=${PELKORII_FUZZ_WORKERS:-$(( ${#cpus[@]} / ${#harnesses[@]} ))}
[ "$workers" -ge 1 ] || workers=1
[ "$workers" -le 8 ] || workers=8
per_worker=$(( (runs + workers - 1) / workers ))

rm -rf "$build/artifacts" "$build/logs"
mkdir -p "$build/artifacts" "$build/logs"
export ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 ${UBSAN_OPTIONS:-}"
# The library's worker gets the default thread stack, as large as the stack limit; AddressSanitizer
# maps and clears its shadow at every thread start and exit, so the fuzz workers run with a limit of
# 1 MiB instead of the usual 8 (about a tenth faster). Under AddressSanitizer the fuzz programs have
# run 10^6 inputs with half of it; ThreadSanitizer's frames are larger, so its replay keeps 8 MiB.
fuzz_stack_kb=1024

pids=()
next=0
for name in "${harnesses[@]}"; do
  harness=$build/fuzz/$name
  [ -x "$harness" ] || { echo "fuzz: $harness was not built"; exit 1; }
  mkdir -p "$build/corpus/$name"
  echo "+ $name: $workers workers x -runs=$per_worker -max_total_time=$seconds" \
    "(corpus build-fuzz/corpus/$name, seeds fuzz/corpus/$name)"
  for ((w = 0; w < workers; w++)); do
    cpu=${cpus[$(( next % ${#cpus[@]} ))]}
    next=$((next + 1))
    # -close_fd_mask=2: the library's own error messages go to /dev/null; libFuzzer and the sanitizers
    # keep writing to the log through a copy of the stream.
    (ulimit -S -s "$fuzz_stack_kb" && exec taskset -c "$cpu" "$harness" -runs="$per_worker" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=2 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$name-" "$build/corpus/$name" "$root/fuzz/corpus/$name") \
      2>"$build/logs/$name.$w.log" &
    pids+=($!)
  done
done

failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done

echo "harness          executions  workers  coverage (edges, features, corpus)"
for name in "${harnesses[@]}"; do
  executed=0
  for log in "$build/logs/$name".*.log; do
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    executed=$((executed + ${n:-0}))
    if grep -qE '^==[0-9]+==ERROR|^SUMMARY: |deadly signal|Test unit written' "$log"; then
      echo "fuzz: finding in $log:"
      tail -n 60 "$log"
      failed=1
    fi
  done
  # One pass over the final corpus and the seeds measures what the workers reached together.
  cov=$("$build/fuzz/$name" -runs=0 -close_fd_mask=2 "$build/corpus/$name" "$root/fuzz/corpus/$name" 2>&1 |
    sed -n 's/.*INITED cov: \([0-9]*\) ft: \([0-9]*\) corp: \([0-9]*\).*/\1 edges, \2 features, \3 inputs/p')
  printf '%-16s %10d  %7d  %s\n' "$name" "$executed" "$workers" "${cov:-unknown}"
  if [ "$executed" -lt "$runs" ]; then
    echo "fuzz: note: $name ran $executed inputs, fewer than $runs within $seconds s (load average:" \
      "$(cut -d' ' -f1-3 /proc/loadavg))"
  fi
done

echo "+ the final corpora replayed under ThreadSanitizer"
pids=()
for name in "${harnesses[@]}"; do
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    "$tsan/fuzz/${name}_replay" "$build/corpus/$name" >"$build/logs/$name.tsan.log" 2>&1 &
  pids+=($!)
done
for i in "${!harnesses[@]}"; do
  name=${harnesses[$i]}
  log=$build/logs/$name.tsan.log
  if wait "${pids[$i]}"; then
    echo "$name: $(grep -o 'replayed [0-9]* inputs' "$log" | tail -n 1) without a report"
  else
    echo "fuzz: ThreadSanitizer replay of $name failed:"
    sed -n '/WARNING: ThreadSanitizer/,/SUMMARY/p' "$log" | head -n 80
    failed=1
  fi
done

if [ "$failed" -ne 0 ]; then
  echo "fuzz: failed; logs in $build/logs/, inputs in $build/artifacts/"
  exit 1
fi
