#!/usr/bin/env bash
# The sweep and its report as a CI job would use them: every scenario in scenarios/ swept (150
# frames each, in parallel), then the report page loaded in headless Chromium. The page checks
# itself once loaded (every image decoded, no script error) and writes the outcome into its body's
# data-status; the DOM Chromium dumps must say "ok" with one section per scenario, and a screenshot
# is taken. The same check on a copy with one thumbnail removed must say "broken", so a page that
# loads badly cannot pass. Last, a run's animated WebP is loaded and must decode at its size.
set -euo pipefail
source "$(dirname "$0")/lib/stage_env.sh"
bash scripts/install-deps.sh scripts/deps/build.txt scripts/deps/sim.txt scripts/deps/report.txt
cmake -S "$root" -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs" --target pelkorii-sim >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
report=$work/report
build/tools/pelkorii-sim sweep scenarios --out "$report" --frames 150 --thumbnail-every 30

# The DOM after the page's load handler ran. Chromium runs as root here, hence --no-sandbox; its
# profile lives in the scratch folder.
browse() { # url, extra arguments...
  local url=$1; shift
  chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir="$work/profile" \
    --virtual-time-budget=5000 "$@" "$url" 2>>"$work/chromium.log"
}
status_of() { grep -o 'data-status="[^"]*"' | head -1 | sed 's/^data-status="//; s/"$//'; }

scenarios=$(find scenarios -maxdepth 1 -name '*.toml' | wc -l)
dom=$(browse "file://$report/index.html" --dump-dom)
status=$(status_of <<<"$dom")
echo "report: page status: $status"
case "$status" in
  "ok $scenarios scenarios "*) ;;
  *) echo "report: the page did not load cleanly with $scenarios scenarios"; exit 1 ;;
esac
for f in scenarios/*.toml; do
  name=$(basename "$f" .toml)
  grep -q "<section class=\"scenario\" id=\"$name\">" <<<"$dom" || { echo "report: $name is not on the page"; exit 1; }
done

browse "file://$report/index.html" --window-size=1280,1600 --screenshot="$work/screenshot.png" >/dev/null
[ "$(head -c 4 "$work/screenshot.png" | od -An -tx1 | tr -d ' \n')" = "89504e47" ] ||
  { echo "report: no screenshot"; exit 1; }
echo "report: screenshot of $(stat -c %s "$work/screenshot.png") bytes"
[ -z "${REPORT_SCREENSHOT:-}" ] || cp "$work/screenshot.png" "$REPORT_SCREENSHOT"

# The check must be able to fail: without one thumbnail the page reports it broken.
cp -r "$report" "$work/damaged"
rm "$work/damaged/indoor-50hz/frames/frame-00030-merged.png"
damaged=$(browse "file://$work/damaged/index.html" --dump-dom | status_of)
case "$damaged" in
  "broken: indoor-50hz/frames/frame-00030-merged.png"*) ;;
  *) echo "report: a missing thumbnail went unnoticed (status: $damaged)"; exit 1 ;;
esac
# The animated WebP of a run decodes in the browser at the size it was rendered at: 160 wide, 89
# rows of picture (the zone frame's aspect) under a 20-row band.
build/tools/pelkorii-sim --scene outdoor-backlit --frames 30 --video "$work/run.webp" --render-width 160 --quiet
cat >"$work/video.html" <<'PAGE'
<!doctype html><html><body><img id="v" src="run.webp"><script>
window.addEventListener('load', function () {
  var v = document.getElementById('v');
  document.body.setAttribute('data-status', v.complete && v.naturalWidth ? 'ok ' + v.naturalWidth + 'x' + v.naturalHeight : 'broken');
});
</script></body></html>
PAGE
video=$(browse "file://$work/video.html" --dump-dom | status_of)
[ "$video" = "ok 160x109" ] || { echo "report: the video did not decode as 160x109 (status: $video)"; exit 1; }
echo "report: video decodes ($video)"
echo "report: sweep and browser check passed"
