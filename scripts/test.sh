#!/usr/bin/env bash
# Sets up, builds and runs every test: the plain build, the AddressSanitizer and
# UndefinedBehaviorSanitizer build, then every further stage in scripts/stages/ (in name order).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
bash scripts/install-deps.sh

run_suite() { # build-dir, extra cmake arguments...
  local dir=$1; shift
  # Chained: set -e does not apply inside a function called as "run_suite ... || ...".
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null &&
    cmake --build "$dir" -j"$jobs" &&
    ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 300 --no-tests=error
}

failed=()
suites=2
echo "== plain build"
run_suite build || failed+=(plain)
echo "== address and undefined-behaviour sanitizers"
UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-asan -DPELKORII_SANITIZE=address,undefined -DPELKORII_BENCH=OFF || failed+=(asan)

for stage in scripts/stages/*.sh; do
  [ -e "$stage" ] || continue
  suites=$((suites + 1))
  echo "== stage $(basename "$stage" .sh)"
  bash "$stage" || failed+=("$(basename "$stage" .sh)")
done

echo "suites: $((suites - ${#failed[@]})) passed, ${#failed[@]} failed"
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}"
  exit 1
fi
