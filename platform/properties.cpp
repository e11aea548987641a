/*
 * Host system properties: a fixed table filled from the file that PELKORII_PROPERTIES names, plus
 * values set by tests and tools. Called from any thread (the library's worker reads properties on
 * every pass while a test sets them), so every access holds one mutex; nothing allocates per call.
 */
#include "pelkorii_platform.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr size_t kKeyMax = 128;   // longest key kept, NUL included; longer lines are skipped
constexpr size_t kEntryMax = 512; // file entries and programmatic values together
constexpr size_t kLineMax = 1024; // longer file lines are read in pieces and skipped

// What a programmatic value does to the property.
enum override_state : unsigned char { OVERRIDE_NONE, OVERRIDE_SET, OVERRIDE_UNSET };

struct property_entry {
    char key[kKeyMax];
    char file_value[PLATFORM_PROP_VALUE_MAX];
    char set_value[PLATFORM_PROP_VALUE_MAX];
    bool in_file;
    override_state override_kind;
};

// The table and its state. Written only with props_mutex held. Entries are packed from index 0;
// an entry is live while in_file or override_kind != OVERRIDE_NONE.
std::mutex props_mutex;
property_entry props[kEntryMax];
size_t props_used = 0;
bool props_loaded = false; // the file is read on first use, and again by platform_properties_reload

// Copies src into a property value buffer, cut to 91 characters as the phone does.
void copy_value(char *dst, const char *src) {
    size_t n = strnlen(src, PLATFORM_PROP_VALUE_MAX - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

property_entry *find_entry(const char *key) {
    for (size_t i = 0; i < props_used; ++i) {
        if (strcmp(props[i].key, key) == 0) return &props[i];
    }
    return nullptr;
}

property_entry *find_or_add_entry(const char *key) {
    property_entry *e = find_entry(key);
    if (e != nullptr || props_used == kEntryMax) return e;
    e = &props[props_used++];
    memset(e, 0, sizeof *e);
    memcpy(e->key, key, strlen(key) + 1);
    return e;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// One line of the file: "key=value", split at the first '='. Whitespace around the key and around
// the value is dropped, as the phone's loader does, so "log.tag.X = D" means D. A later line for the
// same key replaces an earlier one.
void parse_line(char *line) {
    char *p = line;
    while (is_blank(*p)) ++p;
    if (*p == '\0' || *p == '#') return;
    char *eq = strchr(p, '=');
    if (eq == nullptr) return;
    char *key_end = eq;
    while (key_end > p && is_blank(key_end[-1])) --key_end;
    size_t key_len = size_t(key_end - p);
    if (key_len == 0 || key_len >= kKeyMax) return;
    char key[kKeyMax];
    memcpy(key, p, key_len);
    key[key_len] = '\0';
    property_entry *e = find_or_add_entry(key);
    if (e == nullptr) return;
    char *value = eq + 1;
    while (is_blank(*value)) ++value;
    char *value_end = value + strlen(value);
    while (value_end > value && is_blank(value_end[-1])) --value_end;
    *value_end = '\0';
    copy_value(e->file_value, value);
    e->in_file = true;
}

// Reads the file into an empty table. Caller holds props_mutex.
void load_locked() {
    props_used = 0;
    props_loaded = true;
    const char *path = getenv("PELKORII_PROPERTIES");
    if (path == nullptr || *path == '\0') return;
    FILE *f = fopen(path, "re");
    if (f == nullptr) return;
    char line[kLineMax];
    bool skipping = false; // inside a line longer than the buffer: ignore the rest of it
    while (fgets(line, sizeof line, f) != nullptr) {
        size_t len = strlen(line);
        bool complete = len > 0 && line[len - 1] == '\n';
        if (!skipping && complete)
            parse_line(line);
        else if (!skipping && feof(f))
            parse_line(line); // last line without a newline
        skipping = !complete && !feof(f);
    }
    fclose(f);
}

void ensure_loaded_locked() {
    if (!props_loaded) load_locked();
}

} // namespace

extern "C" int property_get(const char *key, char *value, const char *default_value) {
    if (value == nullptr) return 0;
    value[0] = '\0';
    if (key != nullptr) {
        std::lock_guard<std::mutex> lock(props_mutex);
        ensure_loaded_locked();
        const property_entry *e = find_entry(key);
        if (e != nullptr) {
            if (e->override_kind == OVERRIDE_SET)
                copy_value(value, e->set_value);
            else if (e->override_kind == OVERRIDE_NONE && e->in_file)
                copy_value(value, e->file_value);
        }
    }
    if (value[0] == '\0' && default_value != nullptr) copy_value(value, default_value);
    return int(strlen(value));
}

extern "C" int platform_property_set(const char *key, const char *value) {
    if (key == nullptr || *key == '\0' || strlen(key) >= kKeyMax) return -1;
    std::lock_guard<std::mutex> lock(props_mutex);
    ensure_loaded_locked();
    property_entry *e = find_or_add_entry(key);
    if (e == nullptr) return -1;
    if (value != nullptr) {
        copy_value(e->set_value, value);
        e->override_kind = OVERRIDE_SET;
    } else {
        e->set_value[0] = '\0';
        e->override_kind = OVERRIDE_UNSET;
    }
    return 0;
}

extern "C" void platform_properties_reload(void) {
    std::lock_guard<std::mutex> lock(props_mutex);
    load_locked();
}
