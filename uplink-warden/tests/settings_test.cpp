// The settings reader: line format, numbers, includes, limits and table growth.
#include "settings.h"
#include "log_sink.h"
#include "temp_root.h"
#include "fifo_wait.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Each Dir owns a fresh TempRoot; put writes a file under /cfg and returns its full path, the form
// settings_read takes.
struct Dir {
    TempRoot root;
    std::string put(const std::string &name, const std::string &content)
    {
        root.write("/cfg/" + name, content);
        return root.at("/cfg/" + name);
    }
};

// number is the numeric value the reader stored, -1 when the value is not a number in range; it is
// not checked when value is nullptr.
struct Expect {
    const char *key;
    const char *value; // nullptr: absent
    int32_t number;
};

} // namespace

TEST(Settings, LineFormatTable)
{
    // Blanks are dropped anywhere in a key and before a value, but kept at the value's end ("apn =
    // internet " gives "internet "); "true" and "false" read as 1 and 0, "yes" as -1.
    struct Case {
        const char *name;
        const char *file;
        std::vector<Expect> expect;
    } cases[] = {
        {"blanks in the key dropped, trailing blanks of the value kept", "apn = internet \n",
         {{"apn", "internet ", -1}}},
        {"blanks inside the key", " a p n\t=x\n", {{"apn", "x", -1}}},
        {"comment only in column 1", "#a=1\n #x=1\n", {{"#a", nullptr, 0}, {"#x", "1", 1}}},
        {"two '=' keep the second", "user=a=b\n", {{"user", "a=b", -1}}},
        {"numbers", "a=+3\nb=3x\nc=99999999999\nd=false\ne=0\nf=true\ng=-12\nh=yes\n",
         {{"a", "+3", 3}, {"b", "3x", -1}, {"c", "99999999999", -1}, {"d", "false", 0},
          {"e", "0", 0}, {"f", "true", 1}, {"g", "-12", -12}, {"h", "yes", -1}}},
        {"32-bit limits give -1", "max=2147483647\nmin=-2147483648\nbelow=2147483646\n",
         {{"max", "2147483647", -1}, {"min", "-2147483648", -1}, {"below", "2147483646", 2147483646}}},
        {"a later key wins", "mode=ppp\nmode=qmi\n", {{"mode", "qmi", -1}}},
        {"empty key or value adds nothing", "=1\nk=\nk2=   \nnoequals\n\n",
         {{"k", nullptr, 0}, {"k2", nullptr, 0}, {"noequals", nullptr, 0}}},
        {"CR ends a line", "k=v\r\nj=w\rrest\n", {{"k", "v", -1}, {"j", "w", -1}}},
        {"high-bit bytes dropped", "k\xc3\xa4y=v\xff" "al\n", {{"ky", "val", -1}}},
        {"sign alone is no number", "s=+\n", {{"s", "+", -1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Dir d;
        // A value is a number only if all of it is an optional sign and digits strictly inside the
        // 32-bit range: 2147483646 reads, while 2147483647, -2147483648 and 99999999999 give -1,
        // like "3x" and a lone "+".
        settings_table *t = settings_read(d.put("f", c.file).c_str());
        ASSERT_NE(t, nullptr);
        for (const auto &e : c.expect) {
            // settings_get returns null for a key the file did not add: "=1", "k=", "k2=   " and
            // "noequals" add nothing, and a line with '#' in column 1 is a comment.
            settings_entry *got = settings_get(t, e.key);
            if (e.value == nullptr) {
                EXPECT_EQ(got, nullptr) << e.key;
                continue;
            }
            ASSERT_NE(got, nullptr) << e.key;
            EXPECT_STREQ(got->value, e.value);
            EXPECT_EQ(got->number, e.number) << e.key;
        }
        // Each table is freed before the next case, which also gets its own Dir.
        settings_free(t);
    }
}

TEST(Settings, FailingFilesLogTheirLine)
{
    const std::string k255(255, 'k'), v255(255, 'v');
    struct Case {
        const char *name;
        std::string file;
        const char *message; // nullptr: the file reads
    } cases[] = {
        {"missing final LF", "a=1\nb=2", "non-terminated entry at line 2"},
        {"1023-character line", std::string(1020, ' ') + "k=1\n", "non-terminated entry at line 1"},
        {"1022 characters and LF", std::string(1019, ' ') + "k=1\n", nullptr},
        {"1022 characters and LF read", "k=" + std::string(1020, 'x') + "\n",
         "max. value length exceeded at line 1"},
        {"255-character key and value", k255 + "=" + v255 + "\n", nullptr},
        {"256-character key", k255 + "k=1\n", "max. key length exceeded at line 1"},
        {"256-character value", "k=" + v255 + "v\n", "max. value length exceeded at line 1"},
        {"a last comment line without LF is skipped", "a=1\n#x", nullptr},
    };
    // Line limit: 1019 blanks plus "k=1" is 1022 characters and an LF, which reads; one more blank
    // makes 1023 and the line counts as non-terminated. Keys and values hold up to 255 characters;
    // 256 fails.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Dir d;
        LogSink log;
        settings_table *t = settings_read(d.put("f", c.file).c_str());
        if (c.message == nullptr) {
            EXPECT_NE(t, nullptr) << log.all();
        } else {
            EXPECT_EQ(t, nullptr);
            // A failing file gives no table and logs its message, with the line number, at
            // LOG_ERR.
            EXPECT_EQ(log.priority(c.message), LOG_ERR) << log.all();
        }
        // settings_free is reached here with a null t as well.
        settings_free(t);
    }
    LogSink log;
    // A file that cannot be opened and a null name both give null, each with its own log line.
    EXPECT_EQ(settings_read("/nonexistent/uplink/common"), nullptr);
    EXPECT_TRUE(log.has("unable to open /nonexistent/uplink/common"));
    EXPECT_EQ(settings_read(nullptr), nullptr);
    EXPECT_TRUE(log.has("no config file given"));
    Dir d;
    // The longest allowed key and value read back whole.
    settings_table *t = settings_read(d.put("f", k255 + "=" + v255 + "\n").c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(settings_get(t, k255.c_str())->value, v255.c_str());
    settings_free(t);
}

TEST(Settings, IncludesByRelativeAndAbsoluteNames)
{
    Dir d;
    // Relative include names are resolved against the directory of the including file: "include
    // one" in sub/main opens sub/one.
    d.put("sub/one", "a=1\nshared=one\n");
    d.put("sub/two", "b=2\n");
    std::string abs = d.put("abs", "c=3\nshared=abs\n");
    // Entries apply in line order, so "shared" is set by one, then main, then abs, and abs wins;
    // "last", after the includes, is still read.
    d.put("sub/main", "include one\ninclude two\nshared=main\ninclude " + abs + "\nlast=1\n");
    settings_table *t = settings_read(d.root.at("/cfg/sub/main").c_str());
    ASSERT_NE(t, nullptr);
    for (const char *k : {"a", "b", "c", "last"})
        EXPECT_NE(settings_get(t, k), nullptr) << k;
    EXPECT_STREQ(settings_get(t, "shared")->value, "abs");
    settings_free(t);

    // A missing included file fails the including file.
    LogSink log;
    // The error names the missing file at its resolved path /cfg/nothere, beside bad.
    EXPECT_EQ(settings_read(d.put("bad", "a=1\ninclude nothere\n").c_str()), nullptr);
    EXPECT_TRUE(log.has("unable to open " + d.root.at("/cfg/nothere")));
}

// Only regular files are read: a FIFO where a settings file or an included file is expected
// cannot be opened (rather than holding the reader up until something writes into it), and
// neither can a directory. A link to a file that is regular but makes a read wait
// (/proc/kmsg) cannot be read: it fails the same way at once.
TEST(Settings, NothingButARegularFileIsReadAndNothingIsWaitedOn)
{
    enum Kind { Fifo, Directory, LinkToKmsg };
    struct Case {
        const char *name;
        const char *top;    // the file read
        const char *broken; // the name that cannot be read
        Kind kind;
    } cases[] = {
        {"FIFO as the file", "broken", "broken", Fifo},
        {"FIFO as an included file", "main", "broken", Fifo},
        {"directory as the file", "broken", "broken", Directory},
        {"link to /proc/kmsg as the file", "broken", "broken", LinkToKmsg},
        {"link to /proc/kmsg as an included file", "main", "broken", LinkToKmsg},
    };
    // noKmsg stays empty while the /proc/kmsg rows can run; once kmsgDrained fails, the test ends
    // skipped with its text.
    std::string noKmsg;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A /proc/kmsg row runs only when kmsgDrained returns true, and every later one is skipped
        // once noKmsg holds text.
        if (c.kind == LinkToKmsg && (!noKmsg.empty() || !kmsgDrained(&noKmsg)))
            continue;
        Dir d;
        // main includes broken between two entries, so rows whose top is main reach the broken
        // name through an include.
        d.put("main", "a=1\ninclude broken\nb=2\n");
        const std::string broken = d.root.at(std::string("/cfg/") + c.broken);
        // The broken name becomes a FIFO, a directory or a symlink to /proc/kmsg; each call
        // returns 0 on success.
        ASSERT_EQ(c.kind == Fifo        ? ::mkfifo(broken.c_str(), 0600)
                  : c.kind == Directory ? ::mkdir(broken.c_str(), 0700)
                                        : ::symlink("/proc/kmsg", broken.c_str()),
                  0);
        LogSink log;
        bool waited = false;
        auto read = [&] { return settings_read(d.root.at(std::string("/cfg/") + c.top).c_str()); };
        settings_table *t =
            c.kind == LinkToKmsg ? callPastKmsg(read, waited) : callPastFifo(broken, read, waited);
        // The helper sets waited; it must stay false, matching the rule that nothing is waited on.
        EXPECT_FALSE(waited);
        EXPECT_EQ(t, nullptr);
        settings_free(t);
        // The error names the broken path, even when it was reached from main.
        EXPECT_EQ(log.priority("unable to open " + broken), LOG_ERR) << log.all();
    }
    if (!noKmsg.empty())
        GTEST_SKIP() << "the rows of /proc/kmsg did not run: " << noKmsg;
}

TEST(Settings, IncludeLoopsDepthAndLongNamesFail)
{
    Dir d;
    {
        LogSink log;
        // A file that includes itself is stopped by the nesting limit of 8, reported at the
        // include's line.
        EXPECT_EQ(settings_read(d.put("self", "include self\n").c_str()), nullptr);
        EXPECT_TRUE(log.has("includes nested deeper than 8 at line 1")) << log.all();
    }
    {
        LogSink log;
        // ping and pong include each other; that loop also ends at the depth limit.
        d.put("ping", "include pong\n");
        EXPECT_EQ(settings_read(d.put("pong", "x=1\ninclude ping\n").c_str()), nullptr);
        EXPECT_TRUE(log.has("includes nested deeper than 8")) << log.all();
    }
    // A chain of eight nested includes reads; nine fail.
    for (int i = 1; i <= 9; ++i)
        d.put("n" + std::to_string(i), i < 9 ? "include n" + std::to_string(i + 1) + "\n" : "deep=1\n");
    {
        // n1 to n8 each include the next, eight nested includes, and n9 holds "deep=1"; n0 adds a
        // ninth level, which fails.
        settings_table *t = settings_read(d.root.at("/cfg/n1").c_str());
        ASSERT_NE(t, nullptr);
        EXPECT_NE(settings_get(t, "deep"), nullptr);
        settings_free(t);
        LogSink log;
        EXPECT_EQ(settings_read(d.put("n0", "include n1\n").c_str()), nullptr);
        EXPECT_TRUE(log.has("includes nested deeper than 8")) << log.all();
    }
    {
        LogSink log;
        // A 512-character include name is rejected with its line number.
        EXPECT_EQ(settings_read(d.put("long", "include " + std::string(512, 'n') + "\n").c_str()),
                  nullptr);
        EXPECT_TRUE(log.has("include name too long at line 1")) << log.all();
    }
}

TEST(Settings, TableGrowsAndReusesTheLowestFreeSlot)
{
    settings_table *t = settings_new();
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(settings_add(t, ("k" + std::to_string(i)).c_str(), "v"), 0);
    // The table starts with room for 64 entries and grows by 64 when full: the 65th add makes it
    // 128.
    EXPECT_EQ(t->size, 64);
    ASSERT_EQ(settings_add(t, "k64", "v"), 0);
    EXPECT_EQ(t->size, 128);
    // Slots fill in order, so k64 lands in slot 64.
    EXPECT_EQ(settings_get(t, "k64")->slot, 64);
    EXPECT_EQ(settings_remove(t, "k10"), 0);
    EXPECT_EQ(settings_remove(t, "k20"), 0);
    // Removing a key already gone returns -1; used falls from 65 to 63.
    EXPECT_EQ(settings_remove(t, "k10"), -1);
    EXPECT_EQ(t->used, 63);
    ASSERT_EQ(settings_add(t, "new", "1"), 0);
    // The lowest free slot is reused: 10 rather than 20.
    EXPECT_EQ(settings_get(t, "new")->slot, 10);
    // Adding an existing key replaces its value in its slot and adds no entry.
    ASSERT_EQ(settings_add(t, "k5", "replaced"), 0);
    EXPECT_EQ(settings_get(t, "k5")->slot, 5);
    EXPECT_STREQ(settings_get(t, "k5")->value, "replaced");
    for (int i = 100; i < 166; ++i)
        ASSERT_EQ(settings_add(t, ("k" + std::to_string(i)).c_str(), "v"), 0);
    // 64 entries in use plus 66 new ones make 130, past 128, so the table grows once more to 192.
    EXPECT_EQ(t->size, 192);
    EXPECT_EQ(t->used, 130);
    for (int i = 0; i < 64; ++i) {
        if (i == 10 || i == 20)
            continue;
        EXPECT_NE(settings_get(t, ("k" + std::to_string(i)).c_str()), nullptr) << i;
    }
    // The empty key is never found.
    EXPECT_EQ(settings_get(t, ""), nullptr);
    settings_free(t);
}
