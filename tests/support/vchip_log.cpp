/*
 * Walks the virtual chip's request log by index until no entry is left, and collects the first
 * word of matching requests.
 */
#include "support/vchip_log.h"

#include <cstring>

#include "vchip.h"

std::vector<uint32_t> vchip_sent_words(uint32_t code) {
    std::vector<uint32_t> words;
    vchip_request_t request;
    for (size_t i = 0; vchip_request_at(i, &request) == 0; ++i) {
        if (request.code != code) continue;
        uint32_t word;
        std::memcpy(&word, request.bytes, sizeof(word));
        words.push_back(word);
    }
    return words;
}
