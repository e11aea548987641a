// The files of a run: before it starts, no output may be the same file as an input or another output;
// when it ends, every output is closed with each of its writes checked. Main (simulator) thread.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct sim_file {
    std::string path;
    const char *option; // the option that names it, for messages
    bool output;
};

// Refuses two outputs that are one file, and an output that is an input: files compared by device and
// inode (so links and other spellings of a path are caught), a path not yet there by its folder's
// device and inode and its name. Devices and pipes (/dev/null, /dev/stdout) are not compared. Returns
// false with a one-line message naming both options.
bool sim_files_distinct(const std::vector<sim_file> &files, std::string *error);

// Closes out after flushing it. Returns false with "path: reason" when any write to it failed, the
// flush or the close.
bool sim_close_output(FILE *out, const std::string &path, std::string *error);

// Copies the file at from into out (already open) with every write checked.
bool sim_copy_into(const std::string &from, FILE *out, const std::string &out_path, std::string *error);
