// Checking a run's files against each other before it starts, and closing outputs with their writes
// checked.
#include "sim_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

// Two paths name one file when device, inode and name all agree. The default, comparable false,
// matches nothing, not even another default.
struct file_identity {
    bool comparable = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string name; // empty for a file that exists; its name in the folder otherwise
};

file_identity identify(const std::string &path) {
    file_identity id;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        // stat follows links, so a link and its target get one identity. Anything but a regular
        // file stays incomparable, which lets two outputs both go to /dev/null.
        id.comparable = S_ISREG(st.st_mode);
        id.device = st.st_dev;
        id.inode = st.st_ino;
        return id;
    }
    const size_t slash = path.find_last_of('/');
    // "out.tsv" gives ".", "/out.tsv" gives "/" and "runs/out.tsv" gives "runs".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return id; // opening it will say why
    id.comparable = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.name = slash == std::string::npos ? path : path.substr(slash + 1);
    return id;
}

bool same(const file_identity &a, const file_identity &b) {
    return a.comparable && b.comparable && a.device == b.device && a.inode == b.inode && a.name == b.name;
}

} // namespace

bool sim_files_distinct(const std::vector<sim_file> &files, std::string *error) {
    std::vector<file_identity> ids;
    for (const sim_file &f : files) ids.push_back(identify(f.path));
    for (size_t i = 0; i < files.size(); ++i)
        for (size_t j = 0; j < files.size(); ++j) {
            // Two inputs may be one file. A pair of outputs is tested once, with i below j; an
            // output and an input are tested from the output's side, so the message starts with
            // the output.
            if (i == j || !files[i].output || (files[j].output && j < i) || !same(ids[i], ids[j])) continue;
            *error = std::string(files[i].option) + " " + files[i].path + " is the same file as " + files[j].option +
                     " " + files[j].path + (files[j].output ? "" : ": an output never overwrites an input");
            return false;
        }
    return true;
}

bool sim_close_output(FILE *out, const std::string &path, std::string *error) {
    errno = 0;
    const bool flushed = fflush(out) == 0;
    // Kept now, because the calls below may change errno.
    int why = errno;
    // Catches an earlier write that failed although this flush succeeds; with no errno left to
    // explain it, the message falls back to "a write failed".
    const bool clean = ferror(out) == 0;
    errno = 0;
    // Runs even after a failed flush, so out is closed on every path and the caller must not use
    // it again.
    const bool closed = fclose(out) == 0;
    if (why == 0) why = errno;
    if (flushed && clean && closed) return true;
    *error = path + ": " + (why != 0 ? strerror(why) : "a write failed");
    return false;
}

bool sim_copy_into(const std::string &from, FILE *out, const std::string &out_path, std::string *error) {
    FILE *in = fopen(from.c_str(), "rb");
    if (in == nullptr) {
        *error = from + ": " + strerror(errno);
        return false;
    }
    char buffer[65536];
    size_t got = 0;
    bool ok = true;
    while (ok && (got = fread(buffer, 1, sizeof buffer, in)) > 0) ok = fwrite(buffer, 1, got, out) == got;
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart,
    // and it has to be asked before fclose.
    const bool read_ok = ferror(in) == 0;
    fclose(in);
    if (!read_ok) {
        *error = from + ": a read failed";
        return false;
    }
    if (!ok) *error = out_path + ": " + strerror(errno);
    return ok;
}
