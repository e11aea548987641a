// Host properties: the file named by PELKORII_PROPERTIES, the programmatic setter on top of it, the
// phone's value length and the default rules of property_get.
#include "pelkorii_platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Writes text to a fresh file, points PELKORII_PROPERTIES at it and reloads.
class PropertiesFile : public ::testing::Test {
protected:
    // path_ stays empty when load never ran or stopped at a failed check, and then there is
    // nothing to unlink.
    void TearDown() override {
        if (!path_.empty()) unlink(path_.c_str());
    }

    // A failed ASSERT returns from load only, so the calling test carries on with whatever
    // properties were there before.
    void load(const std::string &text) {
        // mkstemp writes the real name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/pelkorii_props_XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
        ASSERT_EQ(close(fd), 0);
        path_ = name;
        setenv("PELKORII_PROPERTIES", name, 1);
        platform_properties_reload();
    }

    std::string path_;
};

// The buffer is prefilled with 'x' so that no leftover zero byte can stand in for a terminator
// property_get failed to write. The returned length must match the string, for defaults as well as
// for stored values.
std::string get(const char *key, const char *def = "<default>") {
    char value[PLATFORM_PROP_VALUE_MAX];
    memset(value, 'x', sizeof value);
    int n = property_get(key, value, def);
    EXPECT_EQ(size_t(n), strlen(value)) << key;
    return value;
}

TEST_F(PropertiesFile, ParsesCommentsBlankLinesAndWhitespace) {
    // Both comment lines contain '=', so a parser that merely split there would store them under
    // "# a comment" and "# indented comment"; the table looks up exactly those keys.
    load("# a comment=not a property\n"
         "\n"
         "   \n"
         "plain=1\n"
         "  spaced.key \t=  value with inner spaces  \n"
         "   # indented comment=2\n"
         "dos.line=crlf\r\n"
         "no.equals.sign\n"
         "=no key\n"
         "empty.value=\n"
         "twice=first\n"
         "twice=second\n"
         "equals.in.value=a=b\n"
         "last.line=no newline");
    // "<default>" is what get passes as its fallback, so here it means the key is unset or its
    // value is empty. "a=b" shows that the split is at the first '='.
    struct Case {
        const char *key;
        const char *expected;
    } cases[] = {
        {"plain", "1"},
        {"spaced.key", "value with inner spaces"},
        {"dos.line", "crlf"},
        {"# a comment", "<default>"},
        {"# indented comment", "<default>"},
        {"no.equals.sign", "<default>"},
        {"", "<default>"},
        {"empty.value", "<default>"},
        {"twice", "second"},
        {"equals.in.value", "a=b"},
        {"last.line", "no newline"},
        {"never.set", "<default>"},
    };
    for (const Case &c : cases) EXPECT_EQ(get(c.key), c.expected) << c.key;
}

TEST_F(PropertiesFile, ValuesAndDefaultsAreCutTo91Characters) {
    std::string long_value(200, 'v');
    // One value well over the limit and one exactly on it: 200 characters come back as 91, while
    // 91 come back whole.
    load("long=" + long_value + "\nexact=" + std::string(91, 'e') + "\n");
    EXPECT_EQ(get("long"), std::string(91, 'v'));
    EXPECT_EQ(get("exact"), std::string(91, 'e'));
    std::string long_default(150, 'd');
    EXPECT_EQ(get("unset", long_default.c_str()), std::string(91, 'd'));
    // An overlong value is cut and still accepted with 0, whereas an overlong key is refused with
    // -1.
    ASSERT_EQ(platform_property_set("set.long", long_value.c_str()), 0);
    EXPECT_EQ(get("set.long"), std::string(91, 'v'));
}

TEST_F(PropertiesFile, OverlongLineIsSkippedAndTheNextOneStillRead) {
    // The whole 5005-character line is dropped, not cut to 91 like a long value, and its tail must
    // not be taken for a line of its own.
    load("huge=" + std::string(5000, 'h') + "\nafter=ok\n");
    EXPECT_EQ(get("huge"), "<default>");
    EXPECT_EQ(get("after"), "ok");
}

TEST_F(PropertiesFile, SetterTakesPrecedenceUntilReload) {
    load("both=from_file\n");
    ASSERT_EQ(platform_property_set("both", "from_setter"), 0);
    EXPECT_EQ(get("both"), "from_setter");
    ASSERT_EQ(platform_property_set("both", ""), 0); // empty counts as unset: the default
    EXPECT_EQ(get("both"), "<default>");
    ASSERT_EQ(platform_property_set("both", nullptr), 0); // unset hides the file's value too
    EXPECT_EQ(get("both"), "<default>");
    // Reloading drops what the setter stored, the unset mark included, so the file's value shows
    // again.
    platform_properties_reload();
    EXPECT_EQ(get("both"), "from_file");
}

TEST(Properties, MissingFileLeavesEverythingUnset) {
    setenv("PELKORII_PROPERTIES", "/nonexistent/dir/props", 1);
    platform_properties_reload();
    EXPECT_EQ(get("persist.pelkorii.tonemap", "64"), "64");
    // A null default gives an empty string of length 0.
    EXPECT_EQ(get("persist.pelkorii.tonemap", nullptr), "");
    // Clears the variable so that later tests in this process don't inherit the bad path.
    unsetenv("PELKORII_PROPERTIES");
    platform_properties_reload();
    EXPECT_EQ(get("persist.pelkorii.tonemap", "7"), "7");
}

TEST(Properties, NullKeyGivesTheDefault) {
    char value[PLATFORM_PROP_VALUE_MAX];
    // The result is the length of the default that was copied, 4 for "dflt".
    EXPECT_EQ(property_get(nullptr, value, "dflt"), 4);
    EXPECT_STREQ(value, "dflt");
}

TEST(Properties, SetterRefusesBadKeysAndAFullTable) {
    EXPECT_EQ(platform_property_set(nullptr, "1"), -1);
    EXPECT_EQ(platform_property_set("", "1"), -1);
    EXPECT_EQ(platform_property_set(std::string(200, 'k').c_str(), "1"), -1);
    int accepted = 0;
    // 2000 only bounds the loop; the test doesn't depend on the table's exact size.
    for (int i = 0; i < 2000; ++i) {
        std::string key = "fill." + std::to_string(i);
        if (platform_property_set(key.c_str(), "1") != 0) break;
        ++accepted;
    }
    EXPECT_LT(accepted, 2000); // the table is fixed: the first refused key ends the loop
    // The refused key must not have disturbed the entries stored before it.
    EXPECT_EQ(get("fill.0"), "1");
    // A key already in the table can still be changed.
    EXPECT_EQ(platform_property_set("fill.0", "2"), 0);
    EXPECT_EQ(get("fill.0"), "2");
}

// The file is read once, on first use; later edits need platform_properties_reload.
TEST_F(PropertiesFile, FileIsReadOnceUntilReload) {
    load("k=1\n");
    EXPECT_EQ(get("k"), "1");
    // Rewrites the same path, so PELKORII_PROPERTIES still names the file when the reload comes.
    FILE *f = fopen(path_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("k=2\n", f);
    fclose(f);
    EXPECT_EQ(get("k"), "1");
    platform_properties_reload();
    EXPECT_EQ(get("k"), "2");
}

// A reader never sees a value half-written by a setter on another thread.
TEST(Properties, ConcurrentSetAndGetSeeWholeValues) {
    // Both values have the full 91 characters and share no letter, so any mixture of the two
    // differs from both.
    const std::string a(91, 'a'), b(91, 'b');
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) platform_property_set("race", (i & 1) ? a.c_str() : b.c_str());
        stop = true;
    });
    // Only this thread touches torn, so it needs no atomic; stop is shared with the writer and
    // does.
    int torn = 0;
    while (!stop) {
        std::string v = get("race", "");
        // An empty result is not counted as torn, since a read may come before the first set.
        if (!v.empty() && v != a && v != b) ++torn;
    }
    writer.join();
    EXPECT_EQ(torn, 0);
}

} // namespace
