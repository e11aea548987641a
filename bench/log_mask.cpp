// The log-mask call as a phone's platform answers it: the tag's mask is worked out once and stored
// in the library's mask byte, so later lines test the byte alone. The host stand-in asks the
// properties again before every line, which would put two property look-ups into every log line of
// the figures. Here every tag has error lines open and debug and info lines shut, as on a release
// phone. Any thread.
#include <cstdint>

extern "C" int __zyllog_init_mask(const char *tag, int level, unsigned char *mask) {
    (void)tag;
    (void)level;
    const int error_lines_only = 0x10;
    if (mask != nullptr) __atomic_store_n(mask, static_cast<unsigned char>(error_lines_only), __ATOMIC_RELAXED);
    return error_lines_only;
}
