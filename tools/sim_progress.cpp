// Drawing the progress bar, and the liblog writer that clears it, prints the log line and redraws it.
#include "sim_progress.h"

#include <android/log.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// The bar's state. Written by the simulator thread (start, frame, end) and read by the log hook on
// any thread, all under progress_lock.
std::mutex progress_lock;
bool progress_shown = false;     // the bar is on the terminal's current line
uint32_t progress_total = 0;     // frames of the run
uint32_t progress_done = 0;      // frames done
uint32_t progress_percent = 101; // percent last drawn (101: none yet)
const char *progress_label = "frame";

// Narrowest bar worth drawing; below it only the figures are shown.
constexpr size_t MIN_BAR = 10;

size_t terminal_width() {
    struct winsize ws;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

void draw_locked() {
    const uint32_t percent = progress_total ? uint32_t(uint64_t(progress_done) * 100 / progress_total) : 100;
    char figures[80];
    snprintf(figures, sizeof figures, " %3u%% %s %u/%u", percent, progress_label, progress_done, progress_total);
    // The last column stays empty: a line that fills it wraps on many terminals.
    const size_t width = terminal_width() - 1, text = strlen(figures);
    std::string line;
    if (width >= text + MIN_BAR + 2) {
        const size_t bar = width - text - 2, filled = bar * percent / 100;
        line = "[" + std::string(filled, '#') + std::string(bar - filled, '.') + "]" + figures;
    } else {
        line = std::string(figures + 1).substr(0, width);
    }
    fprintf(stderr, "\r%s\033[K", line.c_str());
    fflush(stderr);
    progress_shown = true;
    progress_percent = percent;
}

void log_above_bar(const struct __android_logger_data *data, const char *message) {
    std::lock_guard<std::mutex> hold(progress_lock);
    if (progress_shown) fputs("\r\033[K", stderr);
    __android_log_stderr_logger(data, message);
    if (progress_shown) draw_locked();
}

} // namespace

// liblog holds its own lock while it calls the writer, and the writer takes progress_lock; the writer is
// therefore swapped outside progress_lock, so the two locks are always taken in the same order.
void progress_start(uint32_t total, const char *label) {
    {
        std::lock_guard<std::mutex> hold(progress_lock);
        progress_total = total;
        progress_done = 0;
        progress_percent = 101;
        progress_label = label;
        draw_locked();
    }
    __android_log_set_logger(log_above_bar);
}

void progress_frame(uint32_t done) {
    std::lock_guard<std::mutex> hold(progress_lock);
    progress_done = done;
    const uint32_t percent = progress_total ? uint32_t(uint64_t(done) * 100 / progress_total) : 100;
    if (percent != progress_percent) draw_locked();
}

void progress_end() {
    __android_log_set_logger(__android_log_stderr_logger);
    std::lock_guard<std::mutex> hold(progress_lock);
    if (progress_shown) fputc('\n', stderr);
    progress_shown = false;
}
