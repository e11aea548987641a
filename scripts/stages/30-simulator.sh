#!/usr/bin/env bash
# The README's run command, checked as a user would: it must build the simulator, run the default
# scene to its end and leave a full trace and a PNG plot, and the loop must end in the settled HDR
# state outdoors after one switch out of the room. The closed-loop tests themselves are CTest tests
# (tests/sim) and run in the plain and sanitizer suites.
set -euo pipefail
cd "$(dirname "$0")/../.."
rm -f out/trace.tsv out/plot.png
# The run's output goes both to this stage's output and to a file read below. (Opening /dev/stderr
# again would truncate a log file that this stage's output is redirected to.)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
bash scripts/run.sh | tee "$log"
summary=$(cat "$log")
lines=$(wc -l < out/trace.tsv)
[ "$lines" -eq 451 ] || { echo "simulator: out/trace.tsv has $lines lines, expected 451 (header + 450 frames)"; exit 1; }
[ "$(head -c 4 out/plot.png | od -An -tx1 | tr -d ' \n')" = "89504e47" ] || { echo "simulator: out/plot.png is not a PNG"; exit 1; }
grep -q '^settled: hdr' <<<"$summary" || { echo "simulator: the default scene did not end in the settled HDR state"; exit 1; }
echo "simulator: run command passed"
