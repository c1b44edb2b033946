#include "loglevel.h"
#include "fifo_wait.h"

#include "vgfixture/board_root.h"
#include "vgfixture/syslog_capture.h"

#include <gtest/gtest.h>
#include <csignal>
#include <sys/stat.h>
#include <syslog.h>

namespace {

// A mask that no case below expects, to see whether the module changed it.
const int kUntouched = LOG_UPTO(LOG_WARNING);

// What stands at the level file's path besides a file with a text (or nothing).
enum class Odd { None, Fifo, LinkToKmsg };

struct StartCase {
    const char *name;
    const char *file;     // content of the level file, nullptr: no file
    bool syslogdRuns;     // "/var/run/syslogd.pid" present
    uint32_t mask;        // mask afterwards
    const char *fileAfter;
    int announced;        // priority of "[Log level for modemd set to N]", -1: none
    Odd odd = Odd::None;  // instead of the file: a FIFO, or a link to /proc/kmsg (a
                          // regular file to fstat whose read waits for a kernel message)
};

// Puts what a case names at the level file's path; false (with the reason in why) when a
// link to /proc/kmsg cannot be tried here.
bool putLevelFile(const vgfix::BoardRoot &root, const char *text, Odd odd, std::string *why)
{
    const std::string path = root.at("/etc/ploverlog.cfg");
    ::unlink(path.c_str());
    switch (odd) {
    case Odd::None:
        if (text != nullptr)
            root.write("/etc/ploverlog.cfg", text);
        return true;
    case Odd::Fifo:
        root.fifo("/etc/ploverlog.cfg");
        return true;
    case Odd::LinkToKmsg:
        if (!why->empty() || !kmsgDrained(why))
            return false;
        root.link("/etc/ploverlog.cfg", "/proc/kmsg");
        return true;
    }
    return false;
}

// The level file's path is still a FIFO, or still the link, as the case put it.
bool leftAsPut(const vgfix::BoardRoot &root, Odd odd)
{
    struct stat st;
    if (::lstat(root.at("/etc/ploverlog.cfg").c_str(), &st) != 0)
        return false;
    return odd == Odd::Fifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode);
}

} // namespace

TEST(LogLevel, StartReadsOrAppendsTheProgramsLine)
{
    const uint32_t all = 0xFFFFFFFFu;
    const StartCase cases[] = {
        {"no file", nullptr, true, 0x01, "modemd 0\n", -1},
        {"level 0", "modemd 0\n", true, 0x01, "modemd 0\n", -1},
        {"level 7", "modemd 7\n", true, 0xFF, "modemd 7\n", LOG_DEBUG},
        {"level 7, no syslogd", "modemd 7\n", false, 0xFF, "modemd 7\n", -1},
        {"level 31", "modemd 31\n", true, all, "modemd 31\n", LOG_DEBUG},
        {"level 32", "modemd 32\n", true, all, "modemd 32\n", LOG_DEBUG},
        // Its announcement at debug priority is held back by the unchanged mask.
        {"level 63 wraps to mask 0", "modemd 63\n", true, uint32_t(kUntouched), "modemd 63\n",
         -1},
        {"ident inside a longer word comes first", "xmodemd 3\nmodemd 6\n", true, 0x0F,
         "xmodemd 3\nmodemd 6\n", LOG_ERR},
        {"other programs only", "surveyor 5\n", true, 0x01, "surveyor 5\nmodemd 0\n", -1},
        {"last line without LF", "surveyor 5", true, 0x01, "surveyor 5\nmodemd 0\n", -1},
        {"ident alone", "modemd\n", true, 0x01, "modemd\nmodemd 0\n", -1},
        {"level after a tab", "modemd\t4\n", true, 0x01, "modemd\t4\nmodemd 0\n", -1},
        {"level -1", "modemd -1\n", true, 0x01, "modemd -1\nmodemd 0\n", -1},
        // A file that cannot be opened or read (and is never waited on): the mask stays,
        // nothing is appended, and the program goes on.
        {"a FIFO", nullptr, true, uint32_t(kUntouched), nullptr, -1, Odd::Fifo},
        {"a link to /proc/kmsg", nullptr, true, uint32_t(kUntouched), nullptr, -1, Odd::LinkToKmsg},
    };
    vgfix::SyslogCapture capture;
    std::string noKmsg;
    for (const StartCase &c : cases) {
        SCOPED_TRACE(c.name);
        vgfix::BoardRoot root("dir /etc");
        if (!putLevelFile(root, c.file, c.odd, &noKmsg))
            continue;
        if (c.syslogdRuns)
            root.write("/var/run/syslogd.pid", "1\n");
        ::setlogmask(kUntouched);
        capture.clear();

        bool waited = false;
        callPastKmsg([] { loglevel_init(); return 0; }, waited);
        EXPECT_FALSE(waited);

        EXPECT_EQ(c.mask, uint32_t(::setlogmask(0)));
        if (c.odd == Odd::None) {
            EXPECT_EQ(c.fileAfter, root.read("/etc/ploverlog.cfg"));
        } else {
            EXPECT_TRUE(leftAsPut(root, c.odd));
        }
        // A line logged afterwards shows that the log is open and the capture works.
        ::syslog(LOG_EMERG, "probe");
        ASSERT_TRUE(capture.waitFor("probe"));
        auto announced = capture.matching("[Log level for modemd set to");
        if (c.announced < 0) {
            EXPECT_TRUE(announced.empty());
        } else {
            ASSERT_EQ(1u, announced.size());
            EXPECT_EQ(c.announced, announced[0].priority);
            EXPECT_EQ("modemd", announced[0].ident);
            EXPECT_EQ(LOG_USER >> 3, announced[0].facility);
        }
    }
    ::setlogmask(LOG_UPTO(LOG_DEBUG));
    if (!noKmsg.empty())
        GTEST_SKIP() << "the row of /proc/kmsg did not run: " << noKmsg;
}

TEST(LogLevel, MaskIsTheSameOnEveryMachine)
{
    const struct {
        int level;
        uint32_t mask;
    } cases[] = {
        {0, 0x1},          {2, 0x7},          {7, 0xFF},         {30, 0x7FFFFFFF},
        {31, 0xFFFFFFFF},  {32, 0xFFFFFFFF},  {62, 0xFFFFFFFF},  {63, 0},
        {64, 0x1},         {-1, 0},           {-2, 0xFFFFFFFF},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.mask, loglevel_mask(c.level)) << "level " << c.level;
}

TEST(LogLevel, SignalMarksRereadAndTheLoopAppliesIt)
{
    vgfix::SyslogCapture capture;
    vgfix::BoardRoot root("file /etc/ploverlog.cfg = modemd 7\\n");
    loglevel_init();
    ASSERT_EQ(0xFF, ::setlogmask(0));

    struct sigaction current;
    ASSERT_EQ(0, ::sigaction(SIGUSR1, nullptr, &current));
    EXPECT_EQ(&loglevel_signal, current.sa_handler);

    root.write("/etc/ploverlog.cfg", "cell-warden 7\nmodemd 2\n");
    capture.clear();
    ASSERT_EQ(0, ::raise(SIGUSR1));
    // The handler itself reads nothing.
    EXPECT_EQ(0xFF, ::setlogmask(0));
    EXPECT_EQ(1, loglevel_poll());
    EXPECT_EQ(0, loglevel_poll());
    EXPECT_EQ(0x07, ::setlogmask(0));
    auto announced = capture.matching("[loglevel for modemd set to 2]");
    ASSERT_EQ(1u, announced.size());
    EXPECT_EQ(LOG_CRIT, announced[0].priority);

    // Only priorities 0 to 2 pass now.
    ::syslog(LOG_INFO, "info line");
    ::syslog(LOG_CRIT, "critical line");
    ASSERT_TRUE(capture.waitFor("critical line"));
    EXPECT_TRUE(capture.matching("info line").empty());

    // A line without a level, no file at all, or a file that cannot be opened or read
    // (a FIFO, a link to /proc/kmsg: never waited on) changes nothing; level 0 is applied
    // without an announcement.
    const struct {
        const char *name;
        const char *file;
        int mask;
        Odd odd;
    } later[] = {
        {"no level", "modemd\n", 0x07, Odd::None},
        {"no file", nullptr, 0x07, Odd::None},
        {"a FIFO", nullptr, 0x07, Odd::Fifo},
        {"a link to /proc/kmsg", nullptr, 0x07, Odd::LinkToKmsg},
        {"level 0", "modemd 0\n", 0x01, Odd::None},
    };
    std::string noKmsg;
    for (const auto &l : later) {
        SCOPED_TRACE(l.name);
        if (!putLevelFile(root, l.file, l.odd, &noKmsg))
            continue;
        capture.clear();
        ASSERT_EQ(0, ::raise(SIGUSR1));
        bool waited = false;
        EXPECT_EQ(1, callPastKmsg([] { return loglevel_poll(); }, waited));
        EXPECT_FALSE(waited);
        EXPECT_EQ(l.mask, ::setlogmask(0));
        EXPECT_TRUE(capture.matching("[loglevel for").empty());
        if (l.odd != Odd::None) {
            EXPECT_TRUE(leftAsPut(root, l.odd));
        }
    }
    ::setlogmask(LOG_UPTO(LOG_DEBUG));
    if (!noKmsg.empty())
        GTEST_SKIP() << "the row of /proc/kmsg did not run: " << noKmsg;
}
