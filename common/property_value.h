// Reading system properties as numbers, the way the phone's code converts them.
#pragma once

#include <cstdint>

enum { PROPERTY_VALUE_MAX_LEN = 92 };

// Converts the leading decimal number of text as atoi reads it (leading blanks, an optional sign, then
// digits), 0 when the text does not start with a number. Out-of-range values clamp to the i32 limits
// instead of atoi's undefined behaviour.
int32_t property_text_to_int(const char *text);

// property_get(key, buffer of 92 bytes, default_text), then property_text_to_int.
int32_t property_read_int(const char *key, const char *default_text);
