#!/usr/bin/env bash
# ThreadSanitizer: builds the library, the virtual chip, every test program and the simulator with
# -fsanitize=thread, runs the whole CTest suite (all but the fault-injection programs, whose own
# malloc and pthread_create the runtime cannot run beneath; tests/faults/CMakeLists.txt leaves them
# out), then the simulator's worker path (pelkorii-sim --collect worker) on three scenes with every
# log line and the debugging overrides on. The first data race or lock-order report fails the stage.
set -euo pipefail
source "$(dirname "$0")/lib/stage_env.sh"
build=$root/build-tsan
bash scripts/install-deps.sh scripts/deps/build.txt scripts/deps/sim.txt

echo "+ cmake -DPELKORII_SANITIZE=thread (build-tsan)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKORII_SANITIZE=thread \
  -DPELKORII_BENCH=OFF -DPELKORII_TOOLS=ON >/dev/null
cmake --build "$build" -j"$jobs"

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
echo "+ TSAN_OPTIONS=\"$TSAN_OPTIONS\" ctest (every program built)"
ctest --test-dir "$build" -j"$jobs" --output-on-failure --timeout 300 --no-tests=error

# The worker reads each frame's statistics while the caller's thread runs the AEC cycle, sets the
# exposure and reads the statistics back: the library's two threads as a camera stack drives them.
sim=$build/tools/pelkorii-sim
out=$build/sim-worker
mkdir -p "$out"
props=(--prop log.tag.PelkorII_proc=V --prop log.tag.Pelkor_AEC=V --prop persist.pelkorii.aec.debug=1
  --prop persist.pelkorii.enable_debug=1)
for scene in indoor-to-outdoor indoor-50hz outdoor-backlit; do
  echo "+ pelkorii-sim --collect worker --scene $scene --frames 450 (every log line, debugging overrides)"
  "$sim" --collect worker --scene "$scene" --frames 450 "${props[@]}" \
    --trace "$out/$scene.tsv" >"$out/$scene.log" 2>&1 || {
    tail -n 60 "$out/$scene.log"
    echo "tsan: the simulator's worker path failed on $scene"
    exit 1
  }
done
