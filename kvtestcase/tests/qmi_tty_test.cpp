// The modem AT test on a terminal device, against the modem simulator on a pty: the card's
// AT link "/dev/modemd%d/modem" is a link in the temporary root to the simulator's
// application port.
#include "tc_fixture.h"
#include "tc_modem.h"

#include "modem_sim.h"
#include "vgfixture/board_root.h"
#include "vgfixture/namespaces.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using modemsim::Kind;
using modemsim::ModemSim;
using modemsim::PortRole;
using modemsim::SimOptions;
using tctest::run;

namespace {

// Counts the sleeps by length; sleeps 1 ms for each so that a pty answer still has time.
struct SleepCount {
    std::map<int, int> byMs;
    tctest::FakeSleep<std::function<void(int)>> seam{[this](int ms) {
        ++byMs[ms];
        ::usleep(1000);
    }};
};

struct Card {
    explicit Card(const std::string &model)
    {
        SimOptions o;
        o.card = 0;
        o.model = model;
        sim.reset(new ModemSim(root, o));
        root.dir("/dev/modemd0");
        root.link("/dev/modemd0/modem", sim->devPath(PortRole::App));
    }
    vgfix::BoardRoot root;
    std::unique_ptr<ModemSim> sim;
};

struct QmiTty : ::testing::Test {
    static void SetUpTestSuite() { vgfix::privateMounts(); }
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "ptys on board nodes need root";
    }
    void TearDown() override { tc_set_modem_bits(nullptr); }
};

const char *kTimeout = "\r\nError: get responds from modem timeout!!\r\n";

} // namespace

TEST_F(QmiTty, IdentityByManufacturer)
{
    struct Case {
        const char *model, *method, *out;
    };
    const std::vector<Case> cases = {
        {"mc7710", "imei", "IMEI of module:\t 356789012345678\r\n"},
        {"mc7710", "sn", "SN of module:\t A1B2C3D4E5\r\n"},
        {"mc7710", "version", "Software version of module:\t MC7710 SWI9200X_03.05.10.02\r\n"},
        {"em820", "sn", "SN of module:\t  A1B2C3D4E5\r\n"},
        {"me909", "sn", "Error: get SN failed!\r\n"}, // "Huawei": only lower case is known
        {"gtm689", "sn", "Error: no SN info found!\r\n"},
        {"mpn200", "sn", "Error: get SN failed!\r\n"},
    };
    for (const Case &c : cases) {
        Card card(c.model);
        auto r = run({"-q", "0", c.method});
        EXPECT_EQ(0, r.rc);
        EXPECT_EQ(c.out, r.out) << c.model << " " << c.method;
    }
}

TEST_F(QmiTty, LateSplitAnswersAndErrorBeforeOk)
{
    Card card("mc7710");
    // An answer in three pieces after a delay is collected over several reads.
    card.sim->addRule("AT\\+CGSN => 356789012345678 ; delay=150 pieces=3 gap=60");
    auto r = run({"-q", "0", "imei"});
    EXPECT_EQ("IMEI of module:\t 356789012345678\r\n", r.out);

    // ERROR ahead of OK: the answer is taken from the line after the ERROR line, and the
    // model is the next line of that.
    card.sim->addRule("AT\\+GMM => ERROR | first | MODEL-X");
    r = run({"-q", "0", "version"});
    EXPECT_EQ("Software version of module:\t MODEL-X SWI9200X_03.05.10.02\r\n", r.out);

    // ERROR alone: no OK, the failure line.
    card.sim->addRule("AT\\+CGMR => ; final=ERROR");
    r = run({"-q", "0", "version"});
    EXPECT_EQ("Error: get software version of module failed!\r\n", r.out);
}

TEST_F(QmiTty, FreeCommandAndSilence)
{
    Card card("mc7710");
    card.sim->addRule("AT\\+FOO=1 => +FOO: 7");
    auto r = run({"-q", "/dev/ttyUSB3", "AT+FOO=1"});
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ("<- AT+FOO=1\r\r\n+FOO: 7\r\n\r\nOK\r\n\r\n", r.out);

    // A command longer than the command buffer is refused, nothing is sent.
    std::string longCmd = "AT" + std::string(97, 'X');
    r = run({"-q", "0", longCmd});
    EXPECT_EQ("Error:  qmi test: AT command longer than 98 characters!\r\n", r.out);
    r = run({"-q", "0", "AT" + std::string(96, 'Y')});
    EXPECT_EQ(0u, r.out.find("<- AT" + std::string(96, 'Y') + "\r"));
    for (const std::string &c : card.sim->commands())
        EXPECT_EQ(std::string::npos, c.find("XXX"));

    // A module that never answers: 25 passes, each ending after two empty reads.
    card.sim->silent(true);
    SleepCount sleeps;
    r = run({"-q", "0", "ATI"});
    EXPECT_EQ(std::string(kTimeout) + "<- \r\n", r.out);
    EXPECT_EQ(50, sleeps.byMs[100]);
    EXPECT_EQ(1u, sleeps.byMs.size());
    ASSERT_GE(card.sim->waitFor(Kind::Command, "ATI"), 0);
}

namespace {
int g_ctsTests = 0;
int g_ctsAfter = 0; // CTS comes on at this test (0: never)
int fakeBits(int)
{
    ++g_ctsTests;
    return (g_ctsAfter && g_ctsTests >= g_ctsAfter) ? (TIOCM_CTS | TIOCM_DSR) : TIOCM_DSR;
}

void hardwareFlow(const std::string &dev, bool on)
{
    int fd = ::open(dev.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    struct termios t;
    ASSERT_EQ(0, ::tcgetattr(fd, &t));
    if (on)
        t.c_cflag |= CRTSCTS;
    else
        t.c_cflag &= ~CRTSCTS;
    ASSERT_EQ(0, ::tcsetattr(fd, TCSANOW, &t));
    ASSERT_EQ(0, ::tcgetattr(fd, &t));
    ASSERT_EQ(on, (t.c_cflag & CRTSCTS) != 0);
    ::close(fd);
}
} // namespace

TEST_F(QmiTty, ClearToSendWait)
{
    Card card("mc7710");
    tc_set_modem_bits(fakeBits);
    const std::string dev = card.sim->devPath(PortRole::App);

    // Without hardware flow control the line bits are not looked at.
    g_ctsTests = 0;
    g_ctsAfter = 0;
    auto r = run({"-q", "0", "imei"});
    EXPECT_EQ("IMEI of module:\t 356789012345678\r\n", r.out);
    EXPECT_EQ(0, g_ctsTests);

    hardwareFlow(dev, true);
    {
        // CTS never comes: 31 tests 100 ms apart, the error line, a 2 s pause, nothing sent.
        SleepCount sleeps;
        size_t before = card.sim->commands().size();
        g_ctsTests = 0;
        r = run({"-q", "0", "AT+CSQ"});
        EXPECT_EQ("Error: modem is not clear to send!!\n<- \r\n", r.out);
        EXPECT_EQ(31, g_ctsTests);
        EXPECT_EQ(30, sleeps.byMs[100]);
        EXPECT_EQ(1, sleeps.byMs[2000]);
        EXPECT_EQ(before, card.sim->commands().size());
    }
    {
        // CTS on at the fourth test: sent after three waits.
        SleepCount sleeps;
        g_ctsTests = 0;
        g_ctsAfter = 4;
        r = run({"-q", "0", "imei"});
        EXPECT_EQ("IMEI of module:\t 356789012345678\r\n", r.out);
        EXPECT_EQ(4, g_ctsTests);
    }
    hardwareFlow(dev, false);
}

TEST_F(QmiTty, WordsPathsAndErrors)
{
    const std::string help = "QMI Test Help.\r\n"
                             "Options:\r\n"
                             "    -q [modem] [method]\r\n"
                             "       modem:         modemd number (0,1) or dev path (/dev/xxx)\r\n"
                             "       method:        [imei|sn|version|AT command]\r\n"
                             "\r\n"
                             "examples:\r\n"
                             "  1) get IMEI of modem 0\r\n"
                             "     kvtestcase -q 0 imei\r\n"
                             "  2) get software version of modem 1\r\n"
                             "     kvtestcase -q 1 version\r\n"
                             "  3) send AT command to /dev/ttyUSB2\r\n"
                             "     kvtestcase -q /dev/ttyUSB2 ATI\r\n"
                             "\r\n";
    Card card("mc7710");
    struct Case {
        std::vector<std::string> words;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"-q"}, "Error:  qmi test: parameters cannot be empty!\r\n" + help},
        {{"-q", "0"}, "Error:  qmi test: parameters cannot be empty!\r\n" + help},
        {{"-q", "1", "imei"}, "Error: failed to open \"/dev/modemd1/modem\" port!\r\n"},
        {{"-q", "/dev/ttyUSB9", "imei"}, "Error: failed to open \"/dev/ttyUSB9\" port!\r\n"},
        {{"-q", "x", "imei"}, "IMEI of module:\t 356789012345678\r\n"}, // reads as card 0
        {{"-q", "/dev/ttyUSB3", "imei"}, "IMEI of module:\t 356789012345678\r\n"},
        {{"-q", "0", "imsi"}, "Error:  qmi test: cmd \"imsi\" not found!!\r\n\r\n" + help},
        {{"-q", "0", "at+cgsn"}, "Error:  qmi test: cmd \"at+cgsn\" not found!!\r\n\r\n" + help},
    };
    for (const Case &c : cases) {
        auto r = run(c.words);
        EXPECT_EQ(0, r.rc);
        EXPECT_EQ(c.out, r.out) << c.words.size();
    }
}
