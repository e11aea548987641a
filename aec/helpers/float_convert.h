// Conversions from floating point to line counts for the exposure helpers: truncation toward zero as
// a plain cast does it, but defined for every input. Pure functions, any thread.
#pragma once

#include <cstdint>

// Truncates toward zero like a cast to uint32_t for every value the cast defines (above -1 and below
// 2^32); NaN and values at or below -1 give 0, values at or above 2^32 give UINT32_MAX.
constexpr uint32_t truncate_to_u32(double v) {
    if (!(v > -1.0)) return 0; // also NaN
    if (v >= 4294967296.0) return UINT32_MAX;
    return uint32_t(v);
}
