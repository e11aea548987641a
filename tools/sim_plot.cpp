// Drawing the plot by piping a script into Debian's gnuplot.
#include "sim_plot.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// A gnuplot single-quoted string: a quote inside is doubled.
std::string quoted(const std::string &s) {
    // it's becomes 'it''s'. Backslashes need no care, since gnuplot takes them literally inside
    // single quotes.
    std::string out = "'";
    for (char c : s) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

} // namespace

// Searches the folders of PATH in order for an executable gnuplot, without starting it.
bool sim_plot_available() {
    const char *path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The test is <= so that an empty last entry is visited too: "/usr/bin:" has 9 characters, and
    // the second round starts at 9, looks in "." and then ends the loop at 10.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        // An empty entry in PATH means the current folder, as it does to the shell.
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        if (access((dir + "/gnuplot").c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

bool sim_plot(const std::string &trace_path, const std::string &png_path, const std::string &title,
              std::string *error) {
    // popen starts a shell, which succeeds even where gnuplot is missing; that case shows only in
    // the exit status below.
    FILE *gp = popen("gnuplot", "w");
    if (gp == nullptr) {
        *error = "--plot needs gnuplot (Debian package gnuplot-nox)";
        return false;
    }
    // gnuplot opens the trace by its path, so the file must be completely written before this
    // call. Its columns are picked by the names in its header line, which have to match those in
    // the script.
    const std::string data = quoted(trace_path);
    // The arguments fill the %s in order: picture, title, then the trace once for each of the five
    // panels. A plot of '' reads the file named before it again.
    fprintf(gp,
            "set terminal pngcairo size 1280,1200 font ',10'\n"
            "set output %s\n"
            "set datafile separator '\\t'\n"
            "set key outside right top\n"
            "set lmargin 12\nset rmargin 22\nset grid\n"
            "set multiplot layout 5,1 title %s\n"
            "set ylabel 'exposure (ms)'\nset logscale y\n"
            "plot %s using 'frame':'long_ms' with steps lw 2 title 'long', "
            "'' using 'frame':'short_ms' with steps lw 2 title 'short'\n"
            "unset logscale y\nset ylabel 'long / short'\nset yrange [0:*]\n"
            "plot %s using 'frame':'ev_ratio' with steps lw 2 title 'ratio'\n"
            "set ylabel 'gain'\nset yrange [0:*]\n"
            "plot %s using 'frame':'chip_gain' with steps lw 2 title 'gain', "
            "'' using 'frame':'cur_real_gain' with steps title 'camera gain'\n"
            "set ylabel 'state'\nset yrange [-0.5:4.5]\n"
            "set ytics ('plain' 0, 'indoor' 1, 'search' 2, 'hdr' 3, 'step-back' 4)\n"
            "plot %s using 'frame':'phase_code' with steps lw 2 title 'loop'\n"
            "set ytics autofreq\nset yrange [-5:105]\nset ylabel 'merge mode'\nset xlabel 'frame'\n"
            "plot %s using 'frame':'merge_mode' with steps lw 2 title 'merge mode'\n"
            "unset multiplot\n",
            quoted(png_path).c_str(), quoted("pelkorii-sim: " + title).c_str(), data.c_str(), data.c_str(),
            data.c_str(), data.c_str(), data.c_str());
    // Closing the pipe ends the script, and pclose then waits for gnuplot to exit, so the drawing
    // is over when this returns.
    const int status = pclose(gp);
    // A shell that cannot find the command exits with 127, which is told apart from gnuplot's own
    // failures in the message.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = WIFEXITED(status) && WEXITSTATUS(status) == 127 ? "--plot needs gnuplot (Debian package gnuplot-nox)"
                                                                 : "gnuplot failed to draw " + png_path;
        return false;
    }
    return true;
}
