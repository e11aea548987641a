// Reads a fuzz input as a stream of little-endian numbers; past its end every read gives zeros, so
// any input, however short, is a complete program for a harness. Fuzzing thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct fuzz_input {
    const uint8_t *data;
    size_t size;

    bool empty() const { return size == 0; }
    void bytes(void *out, size_t n) {
        const size_t take = n < size ? n : size;
        std::memcpy(out, data, take);
        std::memset(static_cast<uint8_t *>(out) + take, 0, n - take);
        data += take;
        size -= take;
    }
    uint8_t u8() {
        uint8_t v;
        bytes(&v, 1);
        return v;
    }
    uint32_t u32() {
        uint32_t v;
        bytes(&v, 4);
        return v;
    }
};
