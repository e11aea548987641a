// The sorted tables of a still frame (radiance_frame.h): the frame's pixels laid out in runs (a
// zone's steady light, each pixel row's lamp light per zone and for the whole frame), each run's
// keys sorted with running sums and, for short runs, an index of where its keys lie. Built once per
// still frame on the simulator's thread, which shares the work with the row bands' threads: the
// pixels are counted and copied into their runs band by band of rows, then the runs are sorted one
// task at a time, the largest first. Sorting makes the tables independent of the order the keys
// arrived in, so they are the same on any number of threads.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "radiance_frame.h"
#include "row_bands.h"

namespace {

bool lit(const scene_rgb &c) { return c.r > 0.0f || c.g > 0.0f || c.b > 0.0f; }

void keys_of(const scene_rgb &c, float out[KEY_KINDS]) {
    out[KEY_RED] = c.r;
    out[KEY_GREEN] = c.g;
    out[KEY_BLUE] = c.b;
    out[KEY_MAX] = std::max(c.r, std::max(c.g, c.b));
    out[KEY_LUMA] = scene_luma(c);
}

uint32_t bits_of(float f) {
    uint32_t b;
    memcpy(&b, &f, sizeof b);
    return b;
}

uint32_t round_up(uint32_t n) { return (n + KEY_BLOCK - 1) / KEY_BLOCK * KEY_BLOCK; }

// The edge index of one sorted run of keys.
void index_edges(const float *keys, uint32_t n, edge_index *index, uint16_t *cell_start) {
    uint32_t zeros = 0;
    while (zeros < n && keys[zeros] == 0.0f) ++zeros;
    index->base = zeros < n ? bits_of(keys[zeros]) : 0;
    const uint32_t span = zeros < n ? bits_of(keys[n - 1]) - index->base : 0;
    index->shift = 0;
    while (index->shift < 31 && (span >> index->shift) >= EDGE_CELLS) ++index->shift;
    uint32_t k = zeros;
    for (uint32_t c = 0; c <= EDGE_CELLS; ++c) {
        const uint64_t limit = uint64_t(index->base) + (uint64_t(c) << index->shift);
        while (k < n && bits_of(keys[k]) < limit) ++k;
        cell_start[c] = uint16_t(c == 0 ? zeros : k);
    }
}

// Sorts non-negative keys ascending (NaN and negative radiance were made 0 before: radiance_clean).
// Their bit patterns order as their values, so keys are sorted by their bits from the lowest digit:
// 11 bits at a time (three passes) for long runs, 8 at a time (four passes) for short ones, whose
// counts then stay small beside the run.
template <int Bits, int Passes> void radix_sort(uint32_t *a, uint32_t *b, uint32_t n) {
    constexpr uint32_t buckets = 1u << Bits;
    for (int pass = 0; pass < Passes; ++pass) {
        const int shift = Bits * pass;
        uint32_t count[buckets + 1] = {};
        for (uint32_t i = 0; i < n; ++i) ++count[((a[i] >> shift) & (buckets - 1)) + 1];
        for (uint32_t d = 0; d < buckets; ++d) count[d + 1] += count[d];
        for (uint32_t i = 0; i < n; ++i) b[count[(a[i] >> shift) & (buckets - 1)]++] = a[i];
        std::swap(a, b);
    }
}

void sort_keys(float *keys, uint32_t n, std::vector<uint32_t> *scratch) {
    if (n < 2) return;
    scratch->resize(size_t(n) * 2);
    uint32_t *a = scratch->data(), *b = a + n;
    memcpy(a, keys, size_t(n) * sizeof *a);
    // An even number of passes ends in a, an odd one in b.
    if (n >= 4096) {
        radix_sort<11, 3>(a, b, n);
        memcpy(keys, b, size_t(n) * sizeof *b);
    } else {
        radix_sort<8, 4>(a, b, n);
        memcpy(keys, a, size_t(n) * sizeof *a);
    }
}

// What the layout of a frame's tables needs per pixel row and zone column: the pixels lit by lamps
// that pulse (their own run per row) and, of the rest, where they go in their steady runs.
struct table_layout {
    radiance_frame *frame; // its pixels are read, its tables written
    bool by_row;
    // Filled band by band:
    uint8_t mixed[ROW_BANDS];    // a pixel of the band has both kinds of light
    uint8_t any_lamp[ROW_BANDS]; // a pixel of the band has lamp light
    uint16_t lamp_pixels[SCENE_FRAME_HEIGHT][SCENE_ZONE_COLS];
    // Filled between the passes, read by the copy:
    uint32_t zone_steady_at[SCENE_FRAME_HEIGHT][SCENE_ZONE_COLS]; // first key of the row's steady pixels
    uint32_t zone_lamp_at[SCENE_FRAME_HEIGHT][SCENE_ZONE_COLS];   // first key of the row's lamp run
    uint32_t hist_steady_at[SCENE_FRAME_HEIGHT];
    uint32_t hist_lamp_at[SCENE_FRAME_HEIGHT];
};

const scene_rgb &light_of(const radiance_frame &frame, size_t i, bool *lamp) {
    *lamp = lit(frame.lamp[i]);
    return *lamp ? frame.lamp[i] : frame.steady[i];
}

// Pass one, per band: which light each pixel has, and how many lamp pixels per row and zone column.
__attribute__((no_sanitize("thread"))) void count_band(void *user, int32_t band) {
    table_layout &l = *static_cast<table_layout *>(user);
    const radiance_frame &frame = *l.frame;
    bool mixed = false, any_lamp = false;
    for (int32_t y = band * ROW_BAND_ROWS; y < (band + 1) * ROW_BAND_ROWS; ++y)
        for (int32_t col = 0; col < SCENE_ZONE_COLS; ++col) {
            uint16_t lamps = 0;
            for (int32_t x = col * SCENE_ZONE_WIDTH; x < (col + 1) * SCENE_ZONE_WIDTH; ++x) {
                const size_t i = size_t(y) * SCENE_FRAME_WIDTH + size_t(x);
                const bool s = lit(frame.steady[i]), lp = lit(frame.lamp[i]);
                mixed |= s && lp;
                lamps += lp;
            }
            any_lamp |= lamps > 0;
            l.lamp_pixels[y][col] = lamps;
        }
    l.mixed[band] = mixed;
    l.any_lamp[band] = any_lamp;
}

// Pass two, per band: each pixel's keys copied to its zone run and its histogram run. A pixel's key
// is its one kind of light (the other is zero); dark pixels go with the steady light.
__attribute__((no_sanitize("thread"))) void copy_band(void *user, int32_t band) {
    table_layout &l = *static_cast<table_layout *>(user);
    const radiance_frame &frame = *l.frame;
    key_runs &zr = l.frame->zone_runs, &hr = l.frame->hist_runs;
    float k[KEY_KINDS];
    for (int32_t y = band * ROW_BAND_ROWS; y < (band + 1) * ROW_BAND_ROWS; ++y) {
        uint32_t hist_steady = l.hist_steady_at[y], hist_lamp = l.hist_lamp_at[y];
        for (int32_t col = 0; col < SCENE_ZONE_COLS; ++col) {
            uint32_t zone_steady = l.zone_steady_at[y][col], zone_lamp = l.zone_lamp_at[y][col];
            for (int32_t x = col * SCENE_ZONE_WIDTH; x < (col + 1) * SCENE_ZONE_WIDTH; ++x) {
                bool lamp;
                keys_of(light_of(frame, size_t(y) * SCENE_FRAME_WIDTH + size_t(x), &lamp), k);
                const bool own_row = lamp && l.by_row;
                const uint32_t zi = own_row ? zone_lamp++ : zone_steady++;
                const uint32_t hi = own_row ? hist_lamp++ : hist_steady++;
                for (int i = 0; i < KEY_KINDS; ++i) {
                    zr.keys[i][zi] = k[i];
                    hr.keys[i][hi] = k[i];
                }
            }
        }
    }
}

// Pass three: runs sorted and summed, a task being a long run or a stretch of short ones. The
// frame-wide steady run is one task (its five kinds in turn), so that one scratch buffer as long as
// the frame is in use at a time.
struct sort_task {
    key_runs *runs;
    bool index; // histogram runs: the edge index of short runs
    uint32_t run_begin, run_end;
};

__attribute__((no_sanitize("thread"))) void sort_run_kind(key_runs &runs, bool index, uint32_t r, int kind,
                                                          std::vector<uint32_t> *scratch) {
    const key_run &run = runs.runs[r];
    float *keys = runs.keys[kind].data() + run.first;
    sort_keys(keys, run.count, scratch);
    if (kind >= KEY_SUMMED) return;
    double *blocks = runs.block_sums[kind].data() + run.first / KEY_BLOCK;
    double sum = 0.0;
    for (uint32_t i = 0; i < run.count; ++i) {
        if (i % KEY_BLOCK == 0) blocks[i / KEY_BLOCK] = sum;
        sum += double(keys[i]);
    }
    runs.totals[kind][r] = sum;
    if (!index) return;
    edge_index e{0, 32};
    uint16_t *cells = runs.cell_start[kind].data() + size_t(r) * (EDGE_CELLS + 1);
    if (run.count <= EDGE_INDEXED_RUN)
        index_edges(keys, run.count, &e, cells);
    else
        memset(cells, 0, (EDGE_CELLS + 1) * sizeof *cells);
    runs.edges[kind][r] = e;
}

void sort_task_run(void *user, int32_t t) {
    const sort_task &task = (*static_cast<std::vector<sort_task> *>(user))[size_t(t)];
    std::vector<uint32_t> scratch;
    for (uint32_t r = task.run_begin; r < task.run_end; ++r)
        for (int kind = 0; kind < KEY_KINDS; ++kind) sort_run_kind(*task.runs, task.index, r, kind, &scratch);
}

void add_sort_tasks(key_runs *runs, bool index, std::vector<sort_task> *big, std::vector<sort_task> *small) {
    constexpr uint32_t long_run = 4096, stretch_keys = 65536;
    uint32_t r = 0;
    const uint32_t n = uint32_t(runs->runs.size());
    while (r < n) {
        if (runs->runs[r].count >= long_run) {
            big->push_back({runs, index, r, r + 1});
            ++r;
            continue;
        }
        const uint32_t begin = r;
        uint32_t keys = 0;
        while (r < n && runs->runs[r].count < long_run && keys < stretch_keys) keys += runs->runs[r++].count;
        small->push_back({runs, index, begin, r});
    }
}

// Lays the runs out in key order, each starting on a block boundary, and sizes the tables.
uint32_t add_run(key_runs *runs, uint32_t *next_key, uint32_t count, uint8_t zone, uint16_t row, uint8_t lamp) {
    const uint32_t first = *next_key;
    if (count == 0) return first;
    runs->runs.push_back(key_run{first, count, row, lamp, zone});
    *next_key += round_up(count);
    return first;
}

void size_tables(key_runs *runs, uint32_t keys, bool index) {
    // New keys are zero: the padding after each run, which no run reads, stays so.
    for (auto &k : runs->keys) k.assign(keys, 0.0f);
    const size_t n = runs->runs.size();
    for (auto &s : runs->block_sums) s.assign(keys / KEY_BLOCK, 0.0);
    for (auto &t : runs->totals) t.assign(n, 0.0);
    if (!index) return;
    for (auto &e : runs->edges) e.assign(n, edge_index{0, 32});
    for (auto &c : runs->cell_start) c.assign(n * (EDGE_CELLS + 1), 0);
}

void clear_runs(key_runs *r) {
    r->runs.clear();
    for (auto &k : r->keys) k.clear();
    for (auto &s : r->block_sums) s.clear();
    for (auto &t : r->totals) t.clear();
    for (auto &e : r->edges) e.clear();
    for (auto &c : r->cell_start) c.clear();
}

} // namespace

void radiance_frame_drop_tables(radiance_frame *frame) {
    frame->sorted = false;
    clear_runs(&frame->zone_runs);
    clear_runs(&frame->hist_runs);
}

void radiance_frame_prepare(radiance_frame *frame) {
    radiance_frame_drop_tables(frame);
    std::unique_ptr<table_layout> layout(new table_layout);
    table_layout &l = *layout;
    l.frame = frame;
    row_bands_run(count_band, &l);
    bool any_lamp = false;
    for (int32_t b = 0; b < ROW_BANDS; ++b) {
        if (l.mixed[b]) return; // mixed light: measured pixel by pixel
        any_lamp |= l.any_lamp[b] != 0;
    }
    l.by_row = any_lamp && frame->flickers;

    // Zone runs, in zone order: all of a zone's steady light in one run, then the lamp light of each
    // pixel row when it pulses (otherwise lamp light goes with the steady).
    key_runs &zr = frame->zone_runs;
    uint32_t next = 0;
    for (int32_t z = 0; z < SCENE_ZONES; ++z) {
        frame->zone_first_run[z] = uint32_t(zr.runs.size());
        const int32_t col = z % SCENE_ZONE_COLS, y0 = (z / SCENE_ZONE_COLS) * SCENE_ZONE_HEIGHT;
        uint32_t steady = 0;
        for (int32_t y = y0; y < y0 + SCENE_ZONE_HEIGHT; ++y)
            steady += l.by_row ? uint32_t(SCENE_ZONE_WIDTH - l.lamp_pixels[y][col]) : uint32_t(SCENE_ZONE_WIDTH);
        uint32_t at = add_run(&zr, &next, steady, uint8_t(z), 0, 0);
        for (int32_t y = y0; y < y0 + SCENE_ZONE_HEIGHT; ++y) {
            l.zone_steady_at[y][col] = at;
            at += l.by_row ? uint32_t(SCENE_ZONE_WIDTH - l.lamp_pixels[y][col]) : uint32_t(SCENE_ZONE_WIDTH);
        }
        for (int32_t y = y0; y < y0 + SCENE_ZONE_HEIGHT; ++y)
            l.zone_lamp_at[y][col] =
                add_run(&zr, &next, l.by_row ? l.lamp_pixels[y][col] : 0, uint8_t(z), uint16_t(y), 1);
    }
    frame->zone_first_run[SCENE_ZONES] = uint32_t(zr.runs.size());
    size_tables(&zr, next, false);

    // Histogram runs: the whole frame's steady light in one run, then lamp light per pixel row.
    key_runs &hr = frame->hist_runs;
    next = 0;
    uint32_t steady = 0;
    uint32_t row_lamps[SCENE_FRAME_HEIGHT];
    for (int32_t y = 0; y < SCENE_FRAME_HEIGHT; ++y) {
        row_lamps[y] = 0;
        if (l.by_row)
            for (int32_t col = 0; col < SCENE_ZONE_COLS; ++col) row_lamps[y] += l.lamp_pixels[y][col];
        l.hist_steady_at[y] = steady;
        steady += uint32_t(SCENE_FRAME_WIDTH) - row_lamps[y];
    }
    const uint32_t steady_first = add_run(&hr, &next, steady, 0, 0, 0);
    for (int32_t y = 0; y < SCENE_FRAME_HEIGHT; ++y) {
        l.hist_steady_at[y] += steady_first;
        l.hist_lamp_at[y] = add_run(&hr, &next, row_lamps[y], 0, uint16_t(y), 1);
    }
    size_tables(&hr, next, true);

    row_bands_run(copy_band, &l);
    std::vector<sort_task> tasks, small;
    add_sort_tasks(&hr, true, &tasks, &small);
    add_sort_tasks(&zr, false, &tasks, &small);
    tasks.insert(tasks.end(), small.begin(), small.end());
    row_bands_run_tasks(sort_task_run, &tasks, int32_t(tasks.size()));
    frame->sorted = true;
}
