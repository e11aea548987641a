// The virtual chip's own tests: a fixture that resets the chip and opens the device the way the
// library does, through the interposed libc calls.
#pragma once

#include "pelkorii_proc.h"
#include "vchip.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

class VChip : public ::testing::Test {
protected:
    void SetUp() override {
        vchip_reset();
        vchip_set_device_revents(-1);
    }

    void TearDown() override {
        if (fd_ >= 0) close(fd_);
    }

    int open_device() {
        fd_ = open("/dev/corvant0", O_RDWR);
        return fd_;
    }

    int fd_ = -1;
};
