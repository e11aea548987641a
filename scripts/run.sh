#!/usr/bin/env bash
# The project's main job on a host: installs what the simulator needs, builds it, and runs the
# default scene (a walk from a lamp-lit room out into a sunny street) in closed loop with the
# library. Leaves the trace in out/trace.tsv and the plot in out/plot.png, and prints a summary.
# Extra arguments go to pelkorii-sim, e.g. bash scripts/run.sh --scene outdoor-backlit
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh scripts/deps/build.txt scripts/deps/sim.txt
jobs=$(nproc); [ "$jobs" -le 8 ] || jobs=8
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs" --target pelkorii-sim
mkdir -p out
build/tools/pelkorii-sim --scene indoor-to-outdoor --frames 450 --trace out/trace.tsv --plot out/plot.png "$@"
echo "trace: out/trace.tsv"
echo "plot:  out/plot.png"
