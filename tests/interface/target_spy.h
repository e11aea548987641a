// The dispatch targets this test program interposes: each records its call (name and arguments as
// 64-bit words) and then forwards to the library's own definition, so behaviour stays that of the
// library while a test sees exactly what dispatch handed on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct target_call {
    std::string name;
    std::vector<uint64_t> args; // pointers as their address, 32-bit words zero-extended
};

void spy_clear();
std::vector<target_call> spy_calls();
