// Exact statistics of a still frame from its sorted tables (radiance_frame.h): each threshold on
// the pixel value (saturation, clipping, a histogram bin's edge) is a position in a sorted run,
// found by search with the same per-pixel test a pixel-by-pixel count applies, so the counts are
// exact; sums come from the runs' running sums. Runs of one gain (steady light, lamps that do not
// pulse) are measured on the simulator's thread; the pixel rows under pulsing lamps, each with its
// own gain, in the row bands' threads, each row once for both pipes and the camera stack's view so
// that its keys are read from memory once. Left out of ThreadSanitizer's instrumentation, like the
// pixel-by-pixel measurement: the tables are not written while a frame is measured, each band
// writes only its own slot, and the slots are handed over through the bands' lock, which is
// instrumented; checked, the searches made a frame under lamps cost a tenth of a second.
#include <algorithm>
#include <array>
#include <cstring>

#include "row_bands.h"
#include "sensor_exact_parts.h"

namespace {

// First index of keys[0, n) whose pixel saturates at scale k: the keys are sorted and the test
// grows with the key, so the saturated pixels are a tail of the run.
__attribute__((no_sanitize("thread"))) uint32_t first_saturated(const float *keys, uint32_t n, double k, double dg) {
    if (n == 0 || !sensor_saturates(k * double(keys[n - 1]), dg)) return n;
    uint32_t lo = 0, hi = n - 1; // keys[hi] saturates
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (sensor_saturates(k * double(keys[mid]), dg))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// Sum of the run's first `count` keys of one kind, from the running sum of its block.
__attribute__((no_sanitize("thread"))) double run_sum(const key_runs &runs, size_t r, int kind, uint32_t count) {
    const key_run &run = runs.runs[r];
    if (count == 0) return 0.0;
    if (count == run.count) return runs.totals[kind][r];
    // The block holding the last key summed: blocks never span two runs.
    const uint32_t end = run.first + count;
    const uint32_t block = (end - 1) / KEY_BLOCK;
    double sum = runs.block_sums[kind][block];
    const float *keys = runs.keys[kind].data();
    for (uint32_t i = block * KEY_BLOCK; i < end; ++i) sum += double(keys[i]);
    return sum;
}

// Adds the pixels of sorted keys[0, n) to counts by bin. bin(key) never falls as the key grows, so
// each bin present is a stretch of the run: its end is found by galloping from its start, then by
// halving, with the bin function itself, so the counts are those of a pixel-by-pixel count.
template <typename Bin>
__attribute__((no_sanitize("thread"))) void count_bins(const float *keys, uint32_t n, Bin bin, uint32_t *counts) {
    uint32_t i = 0;
    while (i < n) {
        const int b = bin(keys[i]);
        uint32_t lo = i, hi = n, step = 1; // bin(keys[lo]) == b; keys[hi] is past the stretch
        for (;;) {
            const uint32_t probe = lo + step;
            if (probe >= n) break;
            if (bin(keys[probe]) > b) {
                hi = probe;
                break;
            }
            lo = probe;
            step *= 2;
        }
        while (hi - lo > 1) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (bin(keys[mid]) > b)
                hi = mid;
            else
                lo = mid;
        }
        counts[b] += hi - i;
        i = hi;
    }
}

// The same for a short run (a pixel row under lamps): each bin edge inside the run's range is
// looked for where its threshold lies in key units, edge(b) (a key at or near the first with bin
// b): its cell of the run's edge index, then a search among the cell's few keys; then moved to
// the exact edge with the bin function itself, so edge(b) need only be close.
template <typename Bin, typename Edge>
__attribute__((no_sanitize("thread"))) void count_bins_by_edge(const key_runs &runs, size_t r, int kind, Bin bin,
                                                               Edge edge, uint32_t *counts) {
    const key_run &run = runs.runs[r];
    const uint32_t n = run.count;
    if (n == 0) return;
    const float *keys = runs.keys[kind].data() + run.first;
    const edge_index &index = runs.edges[kind][r];
    const uint16_t *cell_start = runs.cell_start[kind].data() + r * (EDGE_CELLS + 1);
    const int lo = bin(keys[0]), hi = bin(keys[n - 1]);
    uint32_t start = 0; // first key of bin b
    for (int b = lo + 1; b <= hi; ++b) {
        const float e = edge(b);
        uint32_t e_bits;
        memcpy(&e_bits, &e, sizeof e_bits);
        uint32_t p;
        if (!(e > 0.0f) || e_bits < index.base) {
            p = cell_start[0];
        } else {
            const uint32_t cell = (e_bits - index.base) >> index.shift;
            if (cell >= EDGE_CELLS) {
                p = n;
            } else {
                const float *first = keys + std::max<uint32_t>(start, cell_start[cell]);
                const float *last = keys + std::max<uint32_t>(start, cell_start[cell + 1]);
                p = uint32_t(std::lower_bound(first, last, e) - keys);
            }
        }
        p = std::max(p, start);
        while (p > start && bin(keys[p - 1]) >= b) --p;
        while (p < n && bin(keys[p]) < b) ++p;
        counts[b - 1] += p - start;
        start = p;
    }
    counts[hi] += n - start;
}

// First luminance code (of 4096) in each bin of the camera's gamma histogram.
struct gamma_edges {
    std::array<uint16_t, 257> first;
    gamma_edges() {
        size_t q = 0;
        for (int b = 0; b <= 256; ++b) {
            while (q < sensor_gamma_table().size() && sensor_gamma_table()[q] < b) ++q;
            first[size_t(b)] = uint16_t(q);
        }
    }
};
const gamma_edges camera_gamma_edges;

// The scale of a run's keys: the pipe's, times its row's lamp gain for lamp light by row.
double run_scale(const key_run &run, const measure_scale &s) { return run.lamp ? s.k * s.row_gain[run.row] : s.k; }

// Zone run r (zone means and saturated pixels) for every pipe of the job.
__attribute__((no_sanitize("thread"))) void measure_zone_run(const key_runs &zr, size_t r, const measure_job &job,
                                                             pipe_sums *const *out) {
    const key_run &run = zr.runs[r];
    const float *max_keys = zr.keys[KEY_MAX].data() + run.first;
    for (int p = 0; p < job.pipe_count; ++p) {
        const double kr = run_scale(run, job.pipe_scale[p]), dg = job.pipe_scale[p].dg;
        const double clipped_value = std::min(dg, 1.0);
        const uint32_t unsat = first_saturated(max_keys, run.count, kr, dg);
        out[p]->saturated[run.zone] += run.count - unsat;
        for (int c = 0; c < 3; ++c) {
            // Nothing saturates in the run: its brightest channel does not, so no channel does.
            const uint32_t below =
                unsat == run.count ? run.count : first_saturated(zr.keys[c].data() + run.first, run.count, kr, dg);
            out[p]->sum[run.zone][c] += kr * dg * run_sum(zr, r, c, below) + clipped_value * double(run.count - below);
        }
    }
}

// Histogram run r for every pipe of the job (each channel's keys once for both pipes) and, when the
// job has it, the camera stack's view.
__attribute__((no_sanitize("thread"))) void measure_hist_run(const key_runs &hr, size_t r, const measure_job &job,
                                                             pipe_sums *const *out, camera_sums *camera) {
    const key_run &run = hr.runs[r];
    const bool short_run = run.count <= EDGE_INDEXED_RUN;
    for (int c = 0; c < 3; ++c)
        for (int p = 0; p < job.pipe_count; ++p) {
            const double kr = run_scale(run, job.pipe_scale[p]), dg = job.pipe_scale[p].dg;
            const auto bin = [kr, dg](float key) { return sensor_bin64(sensor_value(kr * double(key), dg)); };
            // Bin b begins where raw x dg reaches b / 64.
            const double per_bin = 1.0 / (double(PELKORII_HIST_BINS) * dg * kr);
            const auto edge = [per_bin](int b) { return float(double(b) * per_bin); };
            if (!short_run || !(kr * dg > 0.0))
                count_bins(hr.keys[c].data() + run.first, run.count, bin, out[p]->bins[c]);
            else
                count_bins_by_edge(hr, r, c, bin, edge, out[p]->bins[c]);
        }
    if (job.camera_scale == nullptr) return;
    const double kr = run_scale(run, *job.camera_scale);
    camera->clipped += run.count - first_saturated(hr.keys[KEY_MAX].data() + run.first, run.count, kr, 1.0);
    for (int c = 0; c < 3; ++c) {
        const uint32_t below = first_saturated(hr.keys[c].data() + run.first, run.count, kr, 1.0);
        camera->rgb[c] += kr * run_sum(hr, r, c, below) + double(run.count - below);
    }
    const auto bin = [kr](float key) { return sensor_gamma_bin(sensor_value(kr * double(key), 1.0)); };
    const double per_code = 1.0 / (4096.0 * kr);
    const auto edge = [per_code](int b) { return float(double(camera_gamma_edges.first[size_t(b)]) * per_code); };
    if (!short_run || !(kr > 0.0))
        count_bins(hr.keys[KEY_LUMA].data() + run.first, run.count, bin, camera->hist);
    else
        count_bins_by_edge(hr, size_t(r), KEY_LUMA, bin, edge, camera->hist);
}

// First run of [first, last) of lamp light by row at or below row y: a zone's (or the frame's)
// runs are its steady run, then its rows' lamp runs in row order.
__attribute__((no_sanitize("thread"))) uint32_t first_row_run(const key_runs &runs, uint32_t first, uint32_t last,
                                                              int32_t y) {
    const key_run *begin = runs.runs.data() + first, *end = runs.runs.data() + last;
    return uint32_t(std::partition_point(begin, end, [y](const key_run &run) { return !run.lamp || run.row < y; }) -
                    runs.runs.data());
}

// One band of rows under pulsing lamps: its zone runs and histogram runs.
__attribute__((no_sanitize("thread"))) void measure_band(void *user, int32_t band) {
    const measure_job &job = *static_cast<const measure_job *>(user);
    pipe_sums *out[2];
    band_sums &slot = band_sums_begin(band, job, out);
    const radiance_frame &frame = *job.frame;
    const int32_t y0 = band * ROW_BAND_ROWS, y1 = y0 + ROW_BAND_ROWS;
    const int32_t zone_row = y0 / SCENE_ZONE_HEIGHT;
    const key_runs &zr = frame.zone_runs;
    for (int32_t z = zone_row * SCENE_ZONE_COLS; z < (zone_row + 1) * SCENE_ZONE_COLS; ++z) {
        const uint32_t last = frame.zone_first_run[z + 1];
        for (uint32_t r = first_row_run(zr, frame.zone_first_run[z], last, y0); r < last && zr.runs[r].row < y1; ++r)
            measure_zone_run(zr, r, job, out);
    }
    const key_runs &hr = frame.hist_runs;
    const uint32_t last = uint32_t(hr.runs.size());
    for (uint32_t r = first_row_run(hr, 0, last, y0); r < last && hr.runs[r].row < y1; ++r)
        measure_hist_run(hr, r, job, out, &slot.camera);
}

} // namespace

__attribute__((no_sanitize("thread"))) void measure_sorted(const measure_job &job) {
    const radiance_frame &frame = *job.frame;
    // Runs of one gain: a zone's steady light (its first run), the frame's steady light.
    const key_runs &zr = frame.zone_runs, &hr = frame.hist_runs;
    for (int32_t z = 0; z < SCENE_ZONES; ++z) {
        const uint32_t first = frame.zone_first_run[z];
        if (first < frame.zone_first_run[z + 1] && !zr.runs[first].lamp) measure_zone_run(zr, first, job, job.pipe_out);
    }
    if (!hr.runs.empty() && !hr.runs[0].lamp) measure_hist_run(hr, 0, job, job.pipe_out, job.camera_out);
    // Rows under pulsing lamps, each with its own gain.
    if (hr.runs.empty() || !hr.runs.back().lamp) return;
    row_bands_run(measure_band, const_cast<measure_job *>(&job));
    band_sums_add(job);
}
