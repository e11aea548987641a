#!/usr/bin/env bash
# Static checks of the library sources (common/ interface/ device/ aec/ diag/): clang-tidy with the
# checked-in .clang-tidy, and clang-format --dry-run -Werror with the checked-in .clang-format.
set -euo pipefail
source "$(dirname "$0")/lib/stage_env.sh"
build=$root/build-static
bash scripts/install-deps.sh scripts/deps/build.txt scripts/deps/static.txt

mapfile -t sources < <(find common interface device aec diag -name '*.cpp' | sort)
mapfile -t headers < <(find common interface device aec diag -name '*.h' | sort)
[ ${#sources[@]} -gt 0 ] || { echo "static: no library sources found"; exit 1; }

failed=()
echo "+ clang-format --dry-run -Werror (${#sources[@]} sources, ${#headers[@]} headers)"
clang-format --dry-run -Werror "${sources[@]}" "${headers[@]}" || failed+=(clang-format)

echo "+ cmake -DCMAKE_EXPORT_COMPILE_COMMANDS=ON (build-static)"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DPELKORII_TESTS=OFF -DPELKORII_TOOLS=OFF -DPELKORII_BENCH=OFF >/dev/null
echo "+ clang-tidy -p build-static --warnings-as-errors='*' (${#sources[@]} sources)"
# clang-tidy counts the warnings it suppressed in system headers on every file; those lines go.
tidy_log=$(mktemp)
trap 'rm -f "$tidy_log"' EXIT
printf '%s\n' "${sources[@]}" | xargs -P "$jobs" -n 4 clang-tidy -p "$build" --quiet --warnings-as-errors='*' \
  >"$tidy_log" 2>&1 || failed+=(clang-tidy)
grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$tidy_log" || true

if [ ${#failed[@]} -gt 0 ]; then
  echo "static: ${failed[*]} found problems"
  exit 1
fi
echo "static: clean"
