// The per-tag log mask: derived from log.tag.<TAG> and persist.log.tag.<TAG> on every call, so a
// level change takes effect on the next line; the caller's mask byte is left as it was.
#include "pelkorii_platform.h"

#include <android/log.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

constexpr int kDebug = 0x2, kInfo = 0x4, kError = 0x10;

class LogMask : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("PELKORII_PROPERTIES");
        platform_properties_reload();
    }
};

TEST_F(LogMask, FollowsTheTagLevelProperties) {
    struct Case {
        const char *tag_level;     // log.tag.<TAG>, nullptr: unset
        const char *persist_level; // persist.log.tag.<TAG>, nullptr: unset
        int expected;
    } cases[] = {
        {nullptr, nullptr, kInfo | kError},
        {"V", nullptr, kDebug | kInfo | kError},
        {"D", nullptr, kDebug | kInfo | kError},
        {"I", nullptr, kInfo | kError},
        {"W", nullptr, kError},
        {"E", nullptr, kError},
        {"S", nullptr, 0},
        {"X", nullptr, kInfo | kError},              // unknown letter: the default
        {"DEBUG", nullptr, kDebug | kInfo | kError}, // only the first letter counts
        {nullptr, "D", kDebug | kInfo | kError},
        {nullptr, "S", 0},
        {"", "W", kError}, // empty log.tag falls through to persist
        {"S", "D", 0},     // log.tag wins when both are set
        {"I", "S", kInfo | kError},
    };
    for (const Case &c : cases) {
        platform_property_set("log.tag.Tag_A", c.tag_level);
        platform_property_set("persist.log.tag.Tag_A", c.persist_level);
        unsigned char mask = 0x80;
        EXPECT_EQ(__zyllog_init_mask("Tag_A", -1, &mask), c.expected)
            << (c.tag_level ? c.tag_level : "unset") << " / " << (c.persist_level ? c.persist_level : "unset");
        EXPECT_EQ(mask, 0x80) << "the mask byte must keep its top bit so every line asks again";
    }
}

TEST_F(LogMask, TagsAreIndependent) {
    platform_property_set("log.tag.PelkorII_proc", "S");
    platform_property_set("log.tag.Pelkor_AEC", "D");
    unsigned char mask = 0x80;
    EXPECT_EQ(__zyllog_init_mask("PelkorII_proc", -1, &mask), 0);
    EXPECT_EQ(__zyllog_init_mask("Pelkor_AEC", -1, &mask), kDebug | kInfo | kError);
}

TEST_F(LogMask, LevelChangeTakesEffectOnTheNextCall) {
    unsigned char mask = 0x80;
    EXPECT_EQ(__zyllog_init_mask("Tag_B", -1, &mask), kInfo | kError);
    platform_property_set("log.tag.Tag_B", "D");
    EXPECT_EQ(__zyllog_init_mask("Tag_B", -1, &mask), kDebug | kInfo | kError);
    platform_property_set("log.tag.Tag_B", nullptr);
    EXPECT_EQ(__zyllog_init_mask("Tag_B", -1, &mask), kInfo | kError);
}

TEST_F(LogMask, NullOrOverlongTagGetsTheDefault) {
    EXPECT_EQ(__zyllog_init_mask(nullptr, -1, nullptr), kInfo | kError);
    std::string tag(300, 't');
    EXPECT_EQ(__zyllog_init_mask(tag.c_str(), -1, nullptr), kInfo | kError);
}

} // namespace

// liblog on the host drops lines below its minimum priority; a tag opened for debug lines must get
// them through, without raising a minimum the program lowered itself.
TEST_F(LogMask, DebugLevelLetsLiblogPassDebugLines) {
    struct Case {
        int minimum_before;
        const char *level;
        int minimum_after;
    } cases[] = {
        {ANDROID_LOG_INFO, "D", ANDROID_LOG_DEBUG},
        {ANDROID_LOG_DEFAULT, "V", ANDROID_LOG_DEBUG},
        {ANDROID_LOG_INFO, "I", ANDROID_LOG_INFO},
        {ANDROID_LOG_VERBOSE, "D", ANDROID_LOG_VERBOSE},
    };
    unsigned char mask = 0x80;
    for (const Case &c : cases) {
        __android_log_set_minimum_priority(c.minimum_before);
        platform_property_set("log.tag.Opened", c.level);
        __zyllog_init_mask("Opened", -1, &mask);
        EXPECT_EQ(__android_log_get_minimum_priority(), c.minimum_after) << c.level;
    }
}
