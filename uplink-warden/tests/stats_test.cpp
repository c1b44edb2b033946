// Traffic statistics: the counter-file parser on fixture texts, sampling on the fake clock,
// totals across restarts and "reset-stats" through the notify FIFO. Portable: also run
// under qemu-ppc, where the 64-bit counters meet a 32-bit target.
#include "stats.h"
#include "uw_fixture.h"

#include <cstdio>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

using uwtest::Fixture;
using uwtest::world;

namespace {

// The two header lines of the counter file. The parser must skip both, and every parse case and
// the counters() helper append interface lines after them.
const char kHeader[] =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
    "drop fifo colls carrier compressed\n";

// One parse case: the interface lines, the name asked for, and the expected return (0 when found,
// -1 otherwise). It also holds rx and tx, checked only when the return is 0, and the one message
// expected at error priority.
struct ParseCase {
    const char *name;
    const char *lines; // after the two header lines
    const char *ifname;
    int rc;
    uint64_t rx, tx;
    const char *logged; // nullptr: nothing at error priority
};

} // namespace

TEST(StatsParse, FixtureTexts)
{
    // "64-bit values" puts UINT64_MAX in rx and 4294967297 (2^32 + 1) in tx, so narrowing either
    // to 32 bits changes the result. "A count beyond 64 bits" uses UINT64_MAX + 1, which must be
    // rejected as malformed rather than wrapped to 0.
    const ParseCase cases[] = {
        {"plain line", "    lo:    1234      10    0    0    0     0          0         0     "
                       "5678      10    0    0    0     0       0          0\n",
         "lo", 0, 1234, 5678, nullptr},
        {"64-bit values", "  eth1: 18446744073709551615 5 0 0 0 0 0 0 4294967297 3 0 0 0 0 0 0\n",
         "eth1", 0, UINT64_MAX, 4294967297ull, nullptr},
        {"a name that begins another comes first",
         " eth10:     777       1    0    0    0     0          0         0      888       1    0"
         "    0    0     0       0          0\n"
         "  eth1:     111       1    0    0    0     0          0         0      222       1    0"
         "    0    0     0       0          0\n",
         "eth1", 0, 111, 222, nullptr},
        {"the longer name is not taken for the shorter",
         " eth10:     777 1 0 0 0 0 0 0 888 1 0 0 0 0 0 0\n", "eth1", -1, 0, 0,
         "interface eth1 not found in /proc/net/dev"},
        {"no blank after the colon", "ppp0:5000000000 9 0 0 0 0 0 0 6000000000 9 0 0 0 0 0 0\n",
         "ppp0", 0, 5000000000ull, 6000000000ull, nullptr},
        {"tabs and a CR", "\twan0:\t42\t1\t0\t0\t0\t0\t0\t0\t43\t1\t0\t0\t0\t0\t0\t0\r\n", "wan0",
         0, 42, 43, nullptr},
        {"interface missing", "    lo: 1 1 0 0 0 0 0 0 1 1 0 0 0 0 0 0\n", "eth0", -1, 0, 0,
         "interface eth0 not found in /proc/net/dev"},
        {"line cut short", "  eth0: 1 1 0 0 0 0 0 0\n", "eth0", -1, 0, 0,
         "malformed line of interface eth0 in /proc/net/dev"},
        {"a count beyond 64 bits", "  eth0: 18446744073709551616 1 0 0 0 0 0 0 1 1 0 0 0 0 0 0\n",
         "eth0", -1, 0, 0, "malformed line of interface eth0 in /proc/net/dev"},
        {"a count that is no number", "  eth0: -5 1 0 0 0 0 0 0 1 1 0 0 0 0 0 0\n", "eth0", -1, 0,
         0, "malformed line of interface eth0 in /proc/net/dev"},
        {"last line without LF", "  eth0: 9 1 0 0 0 0 0 0 8 1 0 0 0 0 0 0", "eth0", 0, 9, 8,
         nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogSink log;
        std::string text = std::string(kHeader) + c.lines;
        // fmemopen gives stats_parse a FILE over the in-memory text with no file on disk. The
        // const_cast only satisfies its signature, since the "r" mode never writes the buffer.
        FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
        ASSERT_NE(f, nullptr);
        // Seeding 7 means a success that left rx or tx unwritten fails the check, because no case
        // expects 7.
        uint64_t rx = 7, tx = 7;
        EXPECT_EQ(stats_parse(f, c.ifname, &rx, &tx), c.rc);
        std::fclose(f);
        if (c.rc == 0) {
            EXPECT_EQ(rx, c.rx);
            EXPECT_EQ(tx, c.tx);
        }
        // An expected message must be logged at LOG_ERR and be the only line. A case with no
        // message must log nothing at all.
        if (c.logged != nullptr) {
            EXPECT_EQ(log.priority(c.logged), LOG_ERR) << log.all();
            EXPECT_EQ(log.lines.size(), 1u) << log.all();
        } else {
            EXPECT_TRUE(log.lines.empty()) << log.all();
        }
    }
}

namespace {

// Points uw_stats_source at a file in the temp root, so counters() decides what stats_sample
// reads. TearDown restores the real path before the base teardown, so later tests see the default.
class Stats : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        source = root.at("/proc-net-dev");
        uw_stats_source = source.c_str();
    }
    void TearDown() override
    {
        uw_stats_source = "/proc/net/dev";
        Fixture::TearDown();
    }
    // The counter file with one line per interface.
    void counters(const std::vector<std::tuple<std::string, uint64_t, uint64_t>> &ifs)
    {
        // Each line puts the rx byte count in the first field and the tx byte count in the ninth,
        // with the packet fields fixed at 10.
        std::string text = kHeader;
        for (const auto &i : ifs)
            text += "  " + std::get<0>(i) + ": " + std::to_string(std::get<1>(i)) +
                    " 10 0 0 0 0 0 0 " + std::to_string(std::get<2>(i)) + " 10 0 0 0 0 0 0\n";
        root.write("/proc-net-dev", text);
    }
    std::string file(const std::string &link, const std::string &name)
    {
        std::string p = std::string(UPLINK_NVSTATUS_DIR "/") + link + "/" + name;
        return root.exists(p) ? root.read(p) : std::string("<none>");
    }
    std::string source;
};

} // namespace

TEST_F(Stats, SamplesAddDeltasAndRatesFollowTheFakeClock)
{
    wan_link *l = add(0, "type=eth\ninterface=eth0\nprio=1\n");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(file("wanlink0", "rxrate"), "0\n");
    EXPECT_EQ(file("wanlink0", "txrate"), "0\n");
    EXPECT_EQ(file("wanlink0", "rx"), "<none>");

    // The first sample takes the interface's whole counters.
    counters({{"eth0", 4000000000ull, 500}});
    // Uptime starts at 1000 and the link was added then. The expected rates imply the first
    // interval is measured from there: 4000000000 / 4 = 1000000000 and 500 / 4 = 125.
    advance(4);
    stats_sample(l);
    EXPECT_EQ(file("wanlink0", "rx"), "4000000000\n");
    EXPECT_EQ(file("wanlink0", "tx"), "500\n");
    EXPECT_EQ(file("wanlink0", "rxrate"), "1000000000\n");
    EXPECT_EQ(file("wanlink0", "txrate"), "125\n");

    // 6000 bytes in six seconds.
    counters({{"eth0", 4000006000ull, 500}});
    advance(6);
    stats_sample(l);
    EXPECT_EQ(file("wanlink0", "rx"), "4000006000\n");
    // 6000 bytes over 6 seconds gives 1000. tx did not move, so its rate drops to 0.
    EXPECT_EQ(file("wanlink0", "rxrate"), "1000\n");
    EXPECT_EQ(file("wanlink0", "txrate"), "0\n");

    // No traffic: the files stay, the sample time moves on.
    advance(6);
    stats_sample(l);
    EXPECT_EQ(file("wanlink0", "rxrate"), "1000\n");
    counters({{"eth0", 4000006600ull, 800}});
    // 600 bytes and 300 bytes over 3 seconds give 200 and 100. Had the idle sample kept the old
    // time, the span would be 9 seconds and rxrate 66.
    advance(3);
    stats_sample(l);
    EXPECT_EQ(file("wanlink0", "rxrate"), "200\n");
    EXPECT_EQ(file("wanlink0", "txrate"), "100\n");
    EXPECT_EQ(file("wanlink0", "tx"), "800\n");

    // Two samples within the same second: totals move, no rate (no division by zero).
    counters({{"eth0", 4000006700ull, 800}});
    // The clock is not advanced here, so the interval is 0 seconds.
    stats_sample(l);
    EXPECT_EQ(file("wanlink0", "rx"), "4000006700\n");
    EXPECT_EQ(file("wanlink0", "rxrate"), "200\n");
}

TEST_F(Stats, ReCreatedInterfaceIsScrambledAndCountsNothingForThatInterval)
{
    wan_link *l = add(0, "type=eth\ninterface=ppp0\nprio=1\n");
    counters({{"ppp0", 9000, 3000}});
    stats_sample(l);
    LogSink log;
    counters({{"ppp0", 100, 5000}}); // redialled: the kernel counters start again
    advance(6);
    // Both counters fell below the previous reading. The message lists new < old for rx, then for
    // tx, and no delta is added to the totals.
    stats_sample(l);
    EXPECT_EQ(log.priority("wanlink0: scrambled rx/tx values (100 < 9000, 5000 < 3000)"), LOG_ERR)
        << log.all();
    EXPECT_EQ(file("wanlink0", "rx"), "9000\n");
    EXPECT_EQ(file("wanlink0", "tx"), "3000\n");
    counters({{"ppp0", 700, 5600}});
    advance(6);
    // The scrambled sample took 100/5000 as the new baseline, so only 600 bytes are added each way
    // (9000 + 600, 3000 + 600). Over the 12 seconds since the last good sample, 600 / 12 gives an
    // rxrate of 50.
    stats_sample(l);
    EXPECT_EQ(file("wanlink0", "rx"), "9600\n");
    EXPECT_EQ(file("wanlink0", "tx"), "3600\n");
    // The scrambled sample kept its time: the rate spans both intervals.
    EXPECT_EQ(file("wanlink0", "rxrate"), "50\n");
}

TEST_F(Stats, TotalsSurviveARestartAndAMissingInterfaceLeavesThem)
{
    // Totals written before add stand for a previous run. Both exceed 32 bits, and add must load
    // them back while resetting rxrate to 0.
    root.write(UPLINK_NVSTATUS_DIR "/wanlink2/rx", "123456789012345\n");
    root.write(UPLINK_NVSTATUS_DIR "/wanlink2/tx", "98765432109\n");
    root.write(UPLINK_NVSTATUS_DIR "/wanlink2/rxrate", "77\n");
    wan_link *l = add(2, "type=eth\ninterface=eth2\nprio=1\n");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->traffic.rx_total, 123456789012345ull);
    EXPECT_EQ(l->traffic.tx_total, 98765432109ull);
    EXPECT_EQ(file("wanlink2", "rxrate"), "0\n");

    LogSink log;
    counters({{"eth1", 5, 5}});
    stats_sample(l);
    // The counter file lacks eth2, so the sample logs an error and leaves the total untouched.
    EXPECT_EQ(log.priority("interface eth2 not found in /proc/net/dev"), LOG_ERR);
    EXPECT_EQ(file("wanlink2", "rx"), "123456789012345\n");

    counters({{"eth2", 10, 20}});
    stats_sample(l);
    // After a restart the first reading counts whole: 123456789012345 + 10 and 98765432109 + 20.
    EXPECT_EQ(file("wanlink2", "rx"), "123456789012355\n");
    EXPECT_EQ(file("wanlink2", "tx"), "98765432129\n");

    // Without the counter file at all.
    log.clear();
    // With the counter file gone, the open error is logged with its errno text and the totals
    // stay.
    unlink(source.c_str());
    stats_sample(l);
    EXPECT_TRUE(log.has("unable to open /proc/net/dev (No such file or directory)")) << log.all();
    EXPECT_EQ(file("wanlink2", "rx"), "123456789012355\n");
}

// Only the link set to LINK_STATE_UP is sampled. The other link keeps the state add gave it, gets
// no rx file, and its missing eth1 line logs nothing.
TEST_F(Stats, TheJobSamplesOnlyLinksThatAreUp)
{
    wan_link *up = add(0, "type=eth\ninterface=eth0\nprio=1\n");
    wan_link *down = add(1, "type=eth\ninterface=eth1\nprio=2\n");
    ASSERT_NE(down, nullptr);
    up->state = LINK_STATE_UP;
    counters({{"eth0", 300, 400}});
    LogSink log;
    stats_job();
    EXPECT_EQ(file("wanlink0", "rx"), "300\n");
    EXPECT_EQ(file("wanlink1", "rx"), "<none>");
    EXPECT_TRUE(log.lines.empty()) << log.all();
}

TEST_F(Stats, ResetStatsThroughTheFifo)
{
    wan_link *l = add(0, "type=eth\ninterface=eth0\nprio=1\n");
    counters({{"eth0", 5000, 6000}});
    stats_sample(l);
    ASSERT_EQ(file("wanlink0", "rx"), "5000\n");
    ASSERT_EQ(notify_create(), 0);
    // A non-blocking write-only open of a FIFO fails when no reader holds it. This open therefore
    // also depends on notify_create keeping a read end open.
    int fd = open(root.at(UPLINK_STATUS_DIR "/notify").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const char line[] = "wanlink0 reset-stats\n";
    ASSERT_EQ(write(fd, line, sizeof line - 1), ssize_t(sizeof line - 1));
    close(fd);
    // Counters move to 5500 before the FIFO is read. The expectations below show those 500 bytes
    // become the new baseline rather than part of the reset totals.
    counters({{"eth0", 5500, 6000}}); // traffic before the reset is read
    // A fixed wall time makes the "since" file predictable.
    world().wall = 1700001234;
    LogSink log;
    ASSERT_EQ(notify_read(1), 0);
    EXPECT_EQ(log.priority("wanlink0: resetting stats"), LOG_NOTICE);
    const time_t when = 1700001234;
    EXPECT_EQ(file("wanlink0", "since"), std::string(timeformat(&when)) + "\n");
    for (const char *f : {"rx", "tx", "rxrate", "txrate"})
        EXPECT_EQ(file("wanlink0", f), "0\n") << f;
    EXPECT_EQ(l->traffic.rx_total, 0u);

    // Only what came after the reset counts.
    counters({{"eth0", 5800, 6060}});
    advance(6);
    stats_sample(l);
    // 5800 - 5500 = 300 and 6060 - 6000 = 60 over 6 seconds give rates of 50 and 10.
    EXPECT_EQ(file("wanlink0", "rx"), "300\n");
    EXPECT_EQ(file("wanlink0", "tx"), "60\n");
    EXPECT_EQ(file("wanlink0", "rxrate"), "50\n");
    EXPECT_EQ(file("wanlink0", "txrate"), "10\n");
    notify_close();
}
