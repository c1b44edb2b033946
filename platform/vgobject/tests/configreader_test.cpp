#include "vgobject/configreader.h"

#include "temp_root.h"
#include "fifo_wait.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(ConfigReader, FileSyntax)
{
    TempRoot root;
    root.write("/etc/test.cfg",
               "# comment = not a key\n"
               "   # indented comment=x\n"
               "\n"
               "plain=value\n"
               "  spaced \t=\t  value with blanks  \r\n"
               "empty=\n"
               "hash=abc#def\n"
               "equals=a=b\n"
               "no equals sign\n"
               "=no key\n"
               "twice=first\n"
               "twice=second\n"
               "node.0.spi=1f\n"
               "node.12.spi=200\n"
               "num=-42\n"
               "bad=12x\n"
               "huge=99999999999\n"
               "last=no newline");
    ConfigReader r;
    ASSERT_TRUE(r.load(root.at("/etc/test.cfg").c_str(), 16));
    struct Case {
        const char *key, *value;
    } cases[] = {
        {"plain", "value"}, {"spaced", "value with blanks"}, {"empty", ""}, {"hash", "abc#def"},
        {"equals", "a=b"},  {"twice", "second"},             {"last", "no newline"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(c.value, r.getString(c.key, String("DEFAULT")).buffer()) << c.key;
    EXPECT_STREQ("DEFAULT", r.getString("# comment", String("DEFAULT")).buffer());
    EXPECT_STREQ("DEFAULT", r.getString("missing", String("DEFAULT")).buffer());
    EXPECT_FALSE(r.has("no equals sign"));
    EXPECT_STREQ("1f", r.getString("node.%d.spi", 0, String()).buffer());
    EXPECT_STREQ("200", r.getString("node.%d.spi", 12, String()).buffer());
    EXPECT_STREQ("none", r.getString("node.%d.spi", 1, String("none")).buffer());
    EXPECT_STREQ("none", r.getString("node.%s.%n.spi", 1, String("none")).buffer()); // no format
    EXPECT_EQ(-42, r.getInt("num", 5));
    EXPECT_EQ(5, r.getInt("bad", 5));
    EXPECT_EQ(5, r.getInt("huge", 5));
    EXPECT_EQ(5, r.getInt("empty", 5));
    EXPECT_EQ(5, r.getInt("missing", 5));
    EXPECT_EQ(200, r.getInt("node.%d.spi", 12, 5));
}

// A file that cannot be read leaves no keys, and none is waited on: a missing file, a
// directory, a FIFO (opening it would wait for a writer). A link to /proc/kmsg (regular to
// fstat, but its read waits for the next kernel message) is tried on anchor-host itself
// (startup_test.py): a reader that waits there reads on as long as lines come, so only a
// process can be ended.
TEST(ConfigReader, MissingFileLeavesNoKeys)
{
    TempRoot root;
    root.write("/a.cfg", "k=v\n");
    const std::string fifo = root.at("/fifo.cfg");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const struct {
        const char *name;
        std::string path;
    } cases[] = {
        {"missing", root.at("/missing.cfg")},
        {"directory", root.path()},
        {"FIFO", fifo},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ConfigReader r;
        ASSERT_TRUE(r.load(root.at("/a.cfg").c_str()));
        bool waited = false;
        EXPECT_FALSE(callPastFifo(c.path, [&] { return r.load(c.path.c_str()); }, waited));
        EXPECT_FALSE(waited);
        EXPECT_FALSE(r.has("k"));
    }
    ConfigReader r;
    EXPECT_FALSE(r.load(static_cast<const char *>(nullptr)));
}
