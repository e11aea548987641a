// Reading the virtual chip's request log in tests.
#pragma once

#include <cstdint>
#include <vector>

// The first 32-bit word of every request of this code, in issue order: the value a one-word set
// request (tonemapping, merge mode, defcor level, ...) carried.
std::vector<uint32_t> vchip_sent_words(uint32_t code);
