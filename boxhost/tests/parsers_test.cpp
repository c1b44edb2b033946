// The parsers of script texts of the configuration and page handlers.
#include "config_set.h"
#include "page_fields.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

TEST(ConfigSet, Table)
{
    // error is compared only where the row names one; pairs only where rc is 0.
    struct Case {
        std::string text;
        int rc;
        size_t pairs;
        const char *error;
    } cases[] = {
        {"a=1\n", 0, 1, nullptr},
        {"  a=1 \t b=c=d\n", 0, 2, nullptr},
        {"a=1 b = 2\n", -ENOENT, 0, "invalid config set request"},
        {"a=1 b=2 c=3\nd=4\n", 0, 3, nullptr},
        {"a=1", -ENOENT, 0, "no newline"},
        {"a\n", -ENOENT, 0, "invalid config set request"},
        {"=1\n", -ENOENT, 0, "invalid config set request"},
        {"a= \n", 0, 1, nullptr},
        {std::string(255, 'k') + "=1\n", -ENOENT, 0, "key length of config set request exceeded"},
        {std::string(254, 'k') + "=1\n", 0, 1, nullptr},
        {"k=" + std::string(1023, 'v') + "\n", -EINVAL, 0, "value length of config set request exceeded"},
        {"k=" + std::string(1022, 'v') + "\n", 0, 1, nullptr},
        {std::string("a=1\0b=2\n", 8), 0, 1, nullptr},
        {"\n", 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        // The trace is cut to 40 characters so the long key and value rows stay readable.
        SCOPED_TRACE(c.text.substr(0, 40));
        box::ConfigPairs pairs;
        const char *error = nullptr;
        int rc = box::parseConfigSet(c.text.data(), c.text.size(), &pairs, &error);
        EXPECT_EQ(rc, c.rc);
        if (rc == 0) {
            EXPECT_EQ(pairs.size(), c.pairs);
        }
        if (c.error != nullptr) {
            EXPECT_STREQ(error, c.error);
        }
    }
}

TEST(ConfigSet, FifteenPairsAtMost)
{
    std::string text;
    for (int i = 0; i < 15; ++i)
        text += "k" + std::to_string(i) + "=v ";
    box::ConfigPairs pairs;
    const char *error = nullptr;
    // The temporary from text + "\n" lives to the end of the full expression, so its data pointer
    // stays valid through the call.
    EXPECT_EQ(box::parseConfigSet((text + "\n").data(), text.size() + 1, &pairs, &error), 0);
    ASSERT_EQ(pairs.size(), 15u);
    EXPECT_EQ(pairs[14].first, "k14");
    EXPECT_EQ(pairs[14].second, "v");
    // A sixteenth pair fails the whole request with -ENOENT.
    text += "k15=v\n";
    EXPECT_EQ(box::parseConfigSet(text.data(), text.size(), &pairs, &error), -ENOENT);
    EXPECT_STREQ(error, "max. set requests exceeded");
}

TEST(PageFields, Table)
{
    const std::string reg = "id: 0000002A\ntitle: Status page\nsubmenu: Tools\n";
    std::string v;
    ASSERT_TRUE(box::pageField(reg, "id", 63, &v));
    EXPECT_EQ(v, "0000002A");
    ASSERT_TRUE(box::pageField(reg, "title", 255, &v));
    EXPECT_EQ(v, "Status page");
    // A limit of 3 cuts "Tools" to "Too".
    ASSERT_TRUE(box::pageField(reg, "submenu", 3, &v));
    EXPECT_EQ(v, "Too");
    EXPECT_FALSE(box::pageField("id: 1", "id", 63, &v));       // no line feed
    EXPECT_FALSE(box::pageField("title: x\n", "id", 63, &v));  // missing
    EXPECT_FALSE(box::pageField("id:", "id", 63, &v));         // colon at the end
    // One character after the colon is skipped and the value runs to the next line feed, so "id:
    // X\n" gives "X" and "id:\n7\n" gives "7".
    ASSERT_TRUE(box::pageField("id:\n7\n", "id", 63, &v));     // one character after the colon
    EXPECT_EQ(v, "7");

    struct Id {
        const char *text;
        bool ok;
        uint32_t id;
    } ids[] = {{"2A", true, 0x2a}, {"0000002a", true, 0x2a}, {"FFFFFFFF", true, 0xffffffffu},
               {"100000000", false, 0}, {"", false, 0}, {"-1", false, 0}, {"0x2A", false, 0},
               {"2A ", false, 0}, {"G", false, 0}};
    for (const Id &c : ids) {
        SCOPED_TRACE(c.text);
        // id is reset for each row and only checked where the row expects success.
        uint32_t id = 0;
        EXPECT_EQ(box::pageId(c.text, &id), c.ok);
        if (c.ok) {
            EXPECT_EQ(id, c.id);
        }
    }
}

} // namespace
