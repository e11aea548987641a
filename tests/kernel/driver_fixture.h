// Fixture of the programs that run inside the virtual machine against the corvant module: the control
// node reset before every test, the chip node opened like the library opens it, and small readers of
// the request log and the counters. Runs on the test's main thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "corvant_client.h"

// The request log from sequence number from on (everything the module still keeps).
inline std::vector<corvant_log_entry> read_log(int ctl, uint64_t from = 0)
{
    std::vector<corvant_log_entry> out;
    std::vector<corvant_log_entry> chunk(512);
    for (;;) {
        uint32_t count = 0;
        uint64_t at = from;
        if (corvant_read_log(ctl, &at, chunk.data(), uint32_t(chunk.size()), &count) != 0 ||
            count == 0)
            return out;
        out.insert(out.end(), chunk.begin(), chunk.begin() + count);
        from = at + count;
    }
}

inline corvant_ctl_status read_status(int ctl)
{
    corvant_ctl_status st{};
    EXPECT_EQ(corvant_get_status(ctl, &st), 0);
    return st;
}

struct CorvantFixture : testing::Test {
    int ctl = -1;

    void SetUp() override
    {
        ctl = corvant_open_ctl();
        ASSERT_GE(ctl, 0) << "control node: " << strerror(-ctl);
        ASSERT_EQ(corvant_reset(ctl), 0);
    }
    void TearDown() override
    {
        if (ctl >= 0)
            close(ctl);
    }
};
