// cell-warden as a process: options, start-up without managed slots, and its signals.
#include "daemon_support.h"

#include "vgfixture/log_tap.h"

#include <gtest/gtest.h>

#include <syslog.h>

namespace {

void levelFile(const vgfix::BoardRoot &root)
{
    root.write("/etc/ploverlog.cfg", "cell-warden 7\n");
}

} // namespace

TEST(Daemon, HelpAndUnknownOptionsPrintTheUsageAndExitTwo)
{
    for (const char *opt : {"-h", "-?", "-x"}) {
        SCOPED_TRACE(opt);
        vgfix::BoardRoot root;
        cwtest::Warden w(root);
        w.start({opt});
        EXPECT_EQ(2, w.wait());
        const std::string exe = CELL_WARDEN_EXE;
        EXPECT_EQ("Usage: " + exe + " n  Example: " + exe + "\n", w.output());
        EXPECT_FALSE(root.exists("/var/run/cell-warden.pid"));
    }
}

// Slots without a module, with a module driven over QMI, or with a type no driver serves
// get no manager and no status directory; the start event fires once and, with nothing
// left to wait for, the daemon ends with 0.
TEST(Daemon, WithoutManagedSlotsItStartsOnceAndEnds)
{
    vgfix::LogTap log;
    struct Case {
        const char *name;
        const char *board;
    } cases[] = {
        {"no module", ""},
        {"QMI module", "sysinfo wwan0/type = me909s-120\nsysinfo wwan0/operModes = PPP,QMI\n"},
        {"unknown type", "sysinfo wwan1/type = xz42\nsysinfo wwan1/operModes = PPP\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        vgfix::BoardRoot root(c.board);
        root.dir("/var/run");
        levelFile(root);
        cwtest::Warden w(root);
        w.start({"-d"});
        EXPECT_EQ(0, w.wait());
        EXPECT_EQ(std::to_string(w.pid()) + "\n", root.read("/var/run/cell-warden.pid"));
        EXPECT_EQ(1u, log.count("Starting..."));
        auto lines = log.matching("installing signal handers");
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(LOG_ERR, lines[0].priority);
        EXPECT_EQ("cell-warden", lines[0].ident);
        EXPECT_FALSE(root.exists("/tmp/status/cell-warden/wwan0"));
        EXPECT_FALSE(root.exists("/tmp/status/cell-warden/wwan1"));
        EXPECT_EQ("", w.output());
    }
}

// The start event comes one second after start-up: the signals sent before it find the
// daemon in its loop.
TEST(Daemon, TerminationSignalsEndItWithZeroAndABrokenPipeDoesNot)
{
    vgfix::LogTap log;
    for (int sig : {SIGTERM, SIGINT, SIGALRM}) {
        SCOPED_TRACE(sig);
        log.clear();
        vgfix::BoardRoot root;
        levelFile(root);
        cwtest::Warden w(root);
        w.start();
        ASSERT_TRUE(log.waitFor("installing signal handers"));
        EXPECT_EQ(0, w.stop(sig));
        auto lines = log.matching("Terminating...");
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(LOG_NOTICE, lines[0].priority);
        EXPECT_EQ("cell-warden", lines[0].ident);
        EXPECT_EQ(w.pid(), lines[0].pid);
        EXPECT_FALSE(log.has("Starting..."));
    }
    log.clear();
    vgfix::BoardRoot root;
    levelFile(root);
    cwtest::Warden w(root);
    w.start();
    ASSERT_TRUE(log.waitFor("installing signal handers"));
    w.signal(SIGPIPE);
    ASSERT_TRUE(log.waitFor("received signal 13"));
    EXPECT_EQ(LOG_WARNING, log.matching("received signal 13")[0].priority);
    EXPECT_EQ(0, w.wait());
    EXPECT_EQ(1u, log.count("Starting..."));
}

// With a log level that leaves notices out, the handler's line is left out too.
TEST(Daemon, TerminationLineFollowsTheLogLevel)
{
    vgfix::LogTap log;
    vgfix::BoardRoot root;
    root.write("/etc/ploverlog.cfg", "cell-warden 3\n");
    cwtest::Warden w(root);
    w.start();
    ASSERT_TRUE(log.waitFor("installing signal handers"));
    EXPECT_EQ(0, w.stop(SIGTERM));
    EXPECT_FALSE(log.has("Terminating..."));
}
