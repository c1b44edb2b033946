// uplink-warden as a process, in a network namespace and a temp root of its own.
#include "uplink_daemon.h"
#include "fifo_wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *kExe = UPLINK_WARDEN_EXE;

} // namespace

TEST(Daemon, HelpPrintsTheUsageAndExitsOne)
{
    uwharness::Daemon d(kExe);
    d.start({"-h"});
    EXPECT_EQ(d.wait(), 1);
    EXPECT_EQ(d.stderrText(), "Usage: uplink-warden [options]\n");
}

TEST(Daemon, WithoutTheCommonFileItDoesNotStart)
{
    uwharness::Daemon d(kExe);
    d.start();
    EXPECT_EQ(d.wait(), 1);
    EXPECT_TRUE(d.waitLog(d.root.at("/etc/uplink-warden/common") + " not found"));
    EXPECT_TRUE(d.waitLog("unable to initialize"));
    EXPECT_EQ(d.syslog.matching("unable to initialize").at(0).priority, 2);
    EXPECT_EQ(d.syslog.matching("unable to initialize").at(0).ident, "uplink-warden");
}

TEST(Daemon, BogusCommonFileOrNameServerFailsStartUp)
{
    for (const char *common : {"area=mobile", "dns0=300.1.1.1\n"}) {
        SCOPED_TRACE(common);
        uwharness::Daemon d(kExe);
        d.config("common", common);
        d.start();
        EXPECT_EQ(d.wait(), 1);
        EXPECT_TRUE(d.waitLog("unable to initialize"));
    }
}

TEST(Daemon, StartUpRemovesTheDefaultRouteAndWritesTheCommonNameServers)
{
    uwharness::Daemon d(kExe);
    d.config("common", "dns0=10.0.0.53\ndns1=10.0.0.54\n");
    d.root.stub("/usr/sbin/ip", "");
    d.root.stub("/usr/local/sbin/nameserver-changed", "");
    d.start();
    ASSERT_TRUE(d.waitLog("ready to rumble")) << d.stderrText();
    EXPECT_TRUE(d.waitLog("routing has been initialized"));
    EXPECT_EQ(d.root.calls("/usr/sbin/ip"),
              (std::vector<std::vector<std::string>>{{"route", "del", "default"}}));
    EXPECT_EQ(d.root.read("/tmp/resolv.conf"), "nameserver 10.0.0.53\nnameserver 10.0.0.54\n");
    EXPECT_EQ(d.root.calls("/usr/local/sbin/nameserver-changed").size(), 1u);
    EXPECT_EQ(d.stop(), 0);
}

TEST(Daemon, ResolverFileThatCannotBeWrittenEndsStartUp)
{
    uwharness::Daemon d(kExe);
    d.config("common", "dns0=10.0.0.53\n");
    d.root.dir("/tmp/resolv.conf"); // a directory: neither read nor written as a file
    d.start();
    EXPECT_EQ(d.wait(), 1);
    EXPECT_TRUE(d.waitLog("nameservers are not applied"));
    EXPECT_TRUE(d.waitLog("unable to initialize resolver"));
    EXPECT_EQ(d.syslog.matching("unable to initialize resolver").at(0).priority, 2);
}

TEST(Daemon, PublishesLinksServesTheFifoAndStopsOnSigterm)
{
    uwharness::Daemon d(kExe);
    d.config("common", "area=mobile\n");
    d.config("wanlink0", "type=wwan\nenabled=0\ninterface=ppp0\nprio=1\n");
    d.config("wanlink2", "type=eth\ninterface=eth1\nprio=2\n");
    d.config("wanlink3", "type=bogus\ninterface=eth1\nprio=2\n");
    // Left from an earlier run: a hotlink and a FIFO with a line queued.
    d.root.dir("/tmp/status/uplink-warden");
    d.root.link("/tmp/status/uplink-warden/hotlink", "wanlink5");
    const std::string fifo = d.root.at("/tmp/status/uplink-warden/notify");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int old = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(old, 0);
    const char queued[] = "wanlink0 deactivate\n";
    ASSERT_EQ(write(old, queued, sizeof queued - 1), ssize_t(sizeof queued - 1));

    d.events(); // the event FIFO exists before the start
    d.start({"-d"});
    ASSERT_TRUE(d.waitLog("ready to rumble")) << d.stderrText();
    close(old);
    EXPECT_TRUE(d.waitLog("starting up"));
    EXPECT_TRUE(d.waitStatus("wanlink0/type", "wwan"));
    EXPECT_TRUE(d.waitStatus("wanlink0/state", "disabled"));
    EXPECT_TRUE(d.waitStatus("wanlink2/state", "down")); // written before the type refused it
    EXPECT_TRUE(d.waitLog("wanlink0: link is disabled"));
    // The Ethernet type refuses a link without its mode.
    EXPECT_TRUE(d.waitLog("wanlink2: no mode configured"));
    EXPECT_TRUE(d.waitLog("wanlink2: unable to add link"));
    EXPECT_TRUE(d.waitLog("wanlink3: unknown type 'bogus'"));
    EXPECT_TRUE(d.waitHotlink("")); // the one left from the earlier run is gone
    EXPECT_TRUE(d.exists("notify"));
    struct stat st;
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    EXPECT_TRUE(d.root.exists("/etc/nvstatus/uplink-warden"));

    ASSERT_TRUE(d.notify("wanlink9 activate"));
    EXPECT_TRUE(d.waitLog("cannot find notified link 'wanlink9'"));
    ASSERT_TRUE(d.notify("garbage"));
    EXPECT_TRUE(d.waitLog("garbage received on notify fifo"));
    EXPECT_TRUE(d.syslog.matching("received notification").empty());

    EXPECT_EQ(d.stop(), 0);
    EXPECT_TRUE(d.waitLog("got signal 15, going down"));
    EXPECT_TRUE(d.waitLog("shutting down notify fifo"));
    EXPECT_TRUE(d.waitLog("removing all wanlinks"));
    EXPECT_TRUE(d.waitLog("exiting"));
    EXPECT_FALSE(d.exists("notify"));
    EXPECT_TRUE(d.waitStatus("notify", ""));
    // No link came up or went down: no event.
    EXPECT_TRUE(d.events().drain().empty());
    // Directories of links that were never in the table stay.
    EXPECT_EQ(d.status("wanlink0/state"), "disabled");
}

TEST(Daemon, SigintAndSigalrmStopItToo)
{
    for (int sig : {2, 14}) {
        SCOPED_TRACE(sig);
        uwharness::Daemon d(kExe);
        d.config("common", "");
        d.start();
        ASSERT_TRUE(d.waitLog("ready to rumble"));
        EXPECT_EQ(d.stop(sig), 0);
        EXPECT_TRUE(d.waitLog("got signal " + std::to_string(sig) + ", going down"));
    }
}

// A FIFO where a settings file is expected is a file that cannot be opened, never one the
// daemon waits on, and so is a link to a file that is regular but makes a read wait
// (/proc/kmsg): as `common` it ends the start-up, as a link file or a file a link file
// includes it makes that link be skipped, and the daemon runs with the others.
TEST(Daemon, ASettingsFileThatCannotBeReadIsNeverWaitedOn)
{
    const struct {
        const char *name;
        const char *file; // in "/etc/uplink-warden"
        bool kmsg;        // a link to /proc/kmsg there, else a FIFO
        bool starts;
    } cases[] = {
        {"common", "common", false, false},
        {"link file", "wanlink0", false, true},
        {"included file", "extra", false, true},
        {"common as a link to /proc/kmsg", "common", true, false},
        {"included file as a link to /proc/kmsg", "extra", true, true},
    };
    std::string noKmsg;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kmsg && (!noKmsg.empty() || !kmsgDrained(&noKmsg)))
            continue;
        uwharness::Daemon d(kExe);
        if (std::string(c.file) != "common")
            d.config("common", "");
        if (std::string(c.file) != "wanlink0")
            d.config("wanlink0", "include extra\ntype=wwan\nenabled=0\ninterface=ppp0\nprio=1\n");
        d.config("wanlink1", "type=wwan\nenabled=0\ninterface=ppp1\nprio=2\n");
        const std::string path = d.root.at(std::string("/etc/uplink-warden/") + c.file);
        if (c.kmsg)
            d.root.link(std::string("/etc/uplink-warden/") + c.file, "/proc/kmsg");
        else
            d.root.fifo(std::string("/etc/uplink-warden/") + c.file);
        d.start();
        EXPECT_TRUE(d.waitLog("unable to open " + path));
        if (!c.starts) {
            EXPECT_EQ(d.wait(), 1);
            EXPECT_TRUE(d.waitLog("unable to initialize"));
            continue;
        }
        const bool ready = d.waitLog("ready to rumble");
        EXPECT_TRUE(ready) << d.stderrText();
        if (!ready)
            continue;
        EXPECT_TRUE(d.waitLog("wanlink0: skipping due to bogus config"));
        EXPECT_TRUE(d.waitStatus("wanlink1/state", "disabled"));
        EXPECT_FALSE(d.exists("wanlink0"));
        EXPECT_EQ(d.stop(), 0);
        EXPECT_TRUE(d.waitLog("exiting"));
        struct stat st;
        EXPECT_TRUE(::lstat(path.c_str(), &st) == 0 &&
                    (c.kmsg ? S_ISLNK(st.st_mode) : S_ISFIFO(st.st_mode)));
    }
    if (!noKmsg.empty())
        GTEST_SKIP() << "the rows of /proc/kmsg did not run: " << noKmsg;
}
