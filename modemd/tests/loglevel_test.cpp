#include "loglevel.h"

#include "vgfixture/board_root.h"
#include "vgfixture/syslog_capture.h"

#include <gtest/gtest.h>
#include <csignal>
#include <syslog.h>

namespace {

// A mask that no case below expects, to see whether the module changed it.
const int kUntouched = LOG_UPTO(LOG_WARNING);

struct StartCase {
    const char *name;
    const char *file;     // content of the level file, nullptr: no file
    bool syslogdRuns;     // "/var/run/syslogd.pid" present
    uint32_t mask;        // mask afterwards
    const char *fileAfter;
    int announced;        // priority of "[Log level for modemd set to N]", -1: none
};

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
    };
    vgfix::SyslogCapture capture;
    for (const StartCase &c : cases) {
        SCOPED_TRACE(c.name);
        vgfix::BoardRoot root("dir /etc");
        if (c.file != nullptr)
            root.write("/etc/ploverlog.cfg", c.file);
        if (c.syslogdRuns)
            root.write("/var/run/syslogd.pid", "1\n");
        ::setlogmask(kUntouched);
        capture.clear();

        loglevel_init();

        EXPECT_EQ(c.mask, uint32_t(::setlogmask(0)));
        EXPECT_EQ(c.fileAfter, root.read("/etc/ploverlog.cfg"));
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

    // A line without a level, or no file at all, changes nothing; level 0 is applied
    // without an announcement.
    const struct {
        const char *file;
        int mask;
    } later[] = {{"modemd\n", 0x07}, {nullptr, 0x07}, {"modemd 0\n", 0x01}};
    for (const auto &l : later) {
        if (l.file != nullptr)
            root.write("/etc/ploverlog.cfg", l.file);
        else
            ::unlink(root.at("/etc/ploverlog.cfg").c_str());
        capture.clear();
        ASSERT_EQ(0, ::raise(SIGUSR1));
        EXPECT_EQ(1, loglevel_poll());
        EXPECT_EQ(l.mask, ::setlogmask(0)) << (l.file ? l.file : "no file");
        EXPECT_TRUE(capture.matching("[loglevel for").empty());
    }
    ::setlogmask(LOG_UPTO(LOG_DEBUG));
}
