// Writing the trace and writing and reading captures.
#include "sim_trace.h"

#include <cerrno>
#include <cstring>

namespace {

// capture_load compares the start of a file's first line with this text and refuses the file when
// it differs, so changing it makes existing captures unreadable.
const char *const capture_magic = "# pelkorii-sim capture 1";

// Writes the bytes in memory order, high digit first: the byte 0x3c becomes "3c". Whole structs go
// through here, so a capture fits only a build with the same struct layout and byte order.
void write_hex(FILE *out, const void *data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < size; ++i) {
        fputc(digits[p[i] >> 4], out);
        fputc(digits[p[i] & 15], out);
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads exactly size bytes of hex from *p up to the next tab or line end.
bool read_hex(const char **p, void *data, size_t size) {
    uint8_t *out = static_cast<uint8_t *>(data);
    const char *s = *p;
    for (size_t i = 0; i < size; ++i) {
        const int hi = hex_value(s[0]);
        // The second character is looked at only when the first was a digit, so a line that ends
        // early is not read past its terminating zero.
        const int lo = hi < 0 ? -1 : hex_value(s[1]);
        if (lo < 0) return false;
        out[i] = uint8_t(hi * 16 + lo);
        s += 2;
    }
    // A field longer than size bytes is refused here, a shorter one in the loop above. *p moves
    // only on success, though data may then be partly filled. The '\r' lets lines with CRLF ends
    // pass.
    if (*s != '\t' && *s != '\n' && *s != '\r' && *s != '\0') return false;
    *p = s;
    return true;
}

bool skip_tab(const char **p) {
    if (**p != '\t') return false;
    ++*p;
    return true;
}

} // namespace

// These names must stay in step with the four fprintf calls of trace_write_frame, which write 11,
// 15, 14 and 5 fields, 45 in all. Readers find columns by name, so a field added in one place
// alone shifts every name after it.
void trace_write_header(FILE *out) {
    fputs("frame\ttime_s\tcam_index\tcam_luma\tcur_line_cnt\tcur_real_gain\taec_stable\tflicker\tafd_ready\t"
          "antibanding\tlight_code\taec_ret\tphase\tphase_code\tlong\tshort\tgain\tlong_mult\tshort_mult\t"
          "is_outdoor\tsearch_active\thdr_stable\taec_retry\tindex_adjust\tev_ratio\tmerge_state\t"
          "chip_long\tchip_short\tchip_gain\tchip_short_dgain\tchip_long_dgain\tlong_ms\tshort_ms\t"
          "exp_sent\tmerge_mode\ttonemap\tdefcor\tbanding\tclip_long\tclip_short\tframe_lines\tframe_ms\t"
          "frame_extended\tcam_limit\tcam_anti_banded\n",
          out);
}

void trace_write_frame(FILE *out, const sim_frame &f) {
    const aec_input_t &in = f.input;
    const aec_result_t &r = f.result;
    fprintf(out, "%u\t%.4f\t%d\t%.4f\t%u\t%.4f\t%u\t%u\t%u\t%d\t%u\t", f.frame, f.time_s, f.camera_index,
            double(f.camera_luma), in.cur_line_cnt, double(in.cur_real_gain), in.AEC_stable, in.Flicker, in.afd_ready,
            in.antibanding, in.light_code);
    fprintf(out, "%d\t%s\t%u\t%u\t%u\t%.4f\t%.4f\t%.4f\t%u\t%u\t%u\t%u\t%.3f\t%u\t%u\t", f.aec_result,
            sim_phase_name(f.phase), unsigned(f.phase), r.long_line, r.short_line, double(r.gain),
            double(r.final_long_multiplier), double(r.final_short_multiplier), r.is_outdoor, r.hdr_search_active,
            r.hdr_stable, r.aec_retry, double(r.index_adjust), f.ev_ratio, f.merge_state);
    // Short digital gain comes before long digital gain, the reverse of the line counts, as in the
    // header. Times are held in seconds and written in milliseconds.
    fprintf(out, "%u\t%u\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\t%u\t%d\t%d\t%d\t%.4f\t%.4f\t%.4f\t", f.exposure.long_lines,
            f.exposure.short_lines, double(f.exposure.analog_gain), double(f.exposure.short_digital_gain),
            double(f.exposure.long_digital_gain), f.long_exposure_s * 1000.0, f.short_exposure_s * 1000.0,
            f.exposure_sent, f.merge_mode, f.tonemap, f.defcor, double(f.banding), double(f.clip_long),
            double(f.clip_short));
    fprintf(out, "%u\t%.4f\t%u\t%s\t%u\n", f.frame_lines, f.frame_time_s * 1000.0, f.frame_extended,
            camera_aec_limit_name(f.camera_limit), f.camera_anti_banded);
}

// The second line is for people: the loader skips lines that start with '#', so the sizes named in
// it are not checked and must be kept true by hand.
void capture_write_header(FILE *out) {
    fprintf(out,
            "%s\n# per frame: frame, AEC input (44 bytes, hex), camera histogram (256 counts), "
            "statistics record (2352 bytes, hex)\n",
            capture_magic);
}

void capture_write_frame(FILE *out, uint32_t frame, const aec_input_t &input, const uint32_t *hist256,
                         const pelkorii_stats_t &stats) {
    fprintf(out, "%u\t", frame);
    write_hex(out, &input, sizeof input);
    fputc('\t', out);
    // The comma goes before each count but the first, which is the form capture_load expects.
    for (int i = 0; i < 256; ++i) fprintf(out, i ? ",%u" : "%u", hist256[i]);
    fputc('\t', out);
    write_hex(out, &stats, sizeof stats);
    fputc('\n', out);
}

bool capture_load(const char *path, std::vector<capture_frame> *frames, std::string *error, size_t max_frames) {
    FILE *in = fopen(path, "r");
    if (in == nullptr) {
        *error = std::string(path) + ": " + strerror(errno);
        return false;
    }
    frames->clear();
    // The longest line trace_write's sibling capture_write_frame can produce has 10 + 1 + 88 + 1 +
    // 2815 + 1 + 4704 + 1 = 7621 characters, with both structs at the sizes the header names. A
    // line must fit in one fgets call, so larger structs may need a larger buffer.
    std::vector<char> line(16384);
    uint32_t number = 0;
    bool ok = true, magic_seen = false;
    // The limit is tested before fgets, so a partial load never reads, or fails on, the line after
    // its last frame.
    while (ok && (max_frames == 0 || frames->size() < max_frames) &&
           fgets(line.data(), int(line.size()), in) != nullptr) {
        ++number;
        const char *p = line.data();
        if (number == 1) {
            magic_seen = strncmp(p, capture_magic, strlen(capture_magic)) == 0;
            if (!magic_seen) break;
            continue;
        }
        if (*p == '#' || *p == '\n') continue;
        capture_frame f;
        memset(&f, 0, sizeof f);
        char *end = nullptr;
        // The frame number must be present but its value is dropped; frames are known by their
        // place in the vector.
        strtoul(p, &end, 10);
        p = end;
        ok = end != line.data() && skip_tab(&p) && read_hex(&p, &f.input, sizeof f.input) && skip_tab(&p);
        for (int i = 0; ok && i < 256; ++i) {
            if (i > 0 && *p++ != ',') {
                ok = false;
                break;
            }
            // strtoul reports overflow through errno, which it does not clear itself, so it is
            // reset before each count.
            errno = 0;
            const unsigned long v = strtoul(p, &end, 10);
            ok = end != p && errno == 0 && v <= 0xfffffffful;
            f.hist256[i] = uint32_t(v);
            p = end;
        }
        ok = ok && skip_tab(&p) && read_hex(&p, &f.stats, sizeof f.stats);
        if (ok) frames->push_back(f);
    }
    // errno is saved before fclose, which may change it.
    const int read_error = ferror(in) ? errno : 0;
    fclose(in);
    // The order of these checks matters: a read error also ends the loop, and an empty file or a
    // wrong first line leaves ok true. On a malformed line the frames read before it stay in the
    // vector.
    if (read_error != 0) {
        *error = std::string(path) + ": " + strerror(read_error);
        return false;
    }
    if (!magic_seen) {
        *error = std::string(path) + ": not a pelkorii-sim capture (first line must be \"" + capture_magic + "\")";
        return false;
    }
    if (!ok) {
        *error = std::string(path) + ":" + std::to_string(number) + ": malformed frame line";
        return false;
    }
    if (frames->empty()) {
        *error = std::string(path) + ": no frames";
        return false;
    }
    return true;
}
