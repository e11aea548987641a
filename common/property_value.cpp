// Property reads as numbers; runs on whichever thread reads a property (worker and caller threads).
#include "common/property_value.h"

#include <cctype>

extern "C" int property_get(const char *key, char *value, const char *default_value);

int32_t property_text_to_int(const char *text) {
    // Unsigned, because isdigit is undefined for negative char values.
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    int64_t value = 0;
    // The magnitude limit is 2147483648 after a minus sign, which fits only because INT32_MIN is
    // widened before it is negated.
    const int64_t limit = negative ? -int64_t(INT32_MIN) : int64_t(INT32_MAX);
    for (; std::isdigit(*p); ++p) {
        value = value * 10 + (*p - '0');
        // Testing after each digit keeps value far below int64_t overflow, however long the text.
        if (value > limit) {
            value = limit;
            break;
        }
    }
    return int32_t(negative ? -value : value);
}

int32_t property_read_int(const char *key, const char *default_text) {
    // Zeroed, so a buffer left unwritten converts to 0.
    char value[PROPERTY_VALUE_MAX_LEN] = {};
    property_get(key, value, default_text);
    return property_text_to_int(value);
}
