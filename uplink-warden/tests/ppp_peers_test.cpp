// The generated PPP files against the real peers: pppd's own option parser (dry run) and
// chat against the modem simulator.
#include "ppp.h"
#include "uw_fixture.h"
#include "modem_sim.h"
#include "vgfixture/namespaces.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Family codes passed to dialer(). The Chat cases expect kMc509 to dial with plain ATD, send
// ATS7=60 and skip the +CGDCONT line, while kOther and kGtm dial with ATDTT and kGtm also sends
// AT_OCHAP=1.
const uint32_t kMpn = 0x200008, kMc509 = 0x100004, kGtm = 0x10001, kOther = 0x80004;

// status is the child's exit code, or -1 when the pipe could not be made or the child ended other
// than by exiting; output holds only what the child wrote to standard error.
struct Ran {
    int status;
    std::string output;
};

// Runs a program with standard input and output on dev (or /dev/null) and standard error
// into the result.
Ran run(const std::vector<std::string> &argv, const std::string &dev = "")
{
    // The pipe carries the child's standard error. If it cannot be made, no child is started and
    // {-1, ""} comes back.
    int pipeFd[2];
    if (::pipe(pipeFd) != 0)
        return {-1, ""};
    pid_t pid = ::fork();
    if (pid == 0) {
        // O_NOCTTY keeps a terminal device, such as the simulated modem port, from becoming the
        // child's controlling terminal.
        int io = ::open(dev.empty() ? "/dev/null" : dev.c_str(), O_RDWR | O_NOCTTY);
        ::dup2(io, 0);
        ::dup2(io, 1);
        ::dup2(pipeFd[1], 2);
        // execv wants a null-terminated char* array and does no PATH search, so argv[0] must be a
        // full path. If exec fails, _exit(127) ends the child before it could run the parent's
        // test code.
        std::vector<char *> v;
        for (auto &a : argv)
            v.push_back(const_cast<char *>(a.c_str()));
        v.push_back(nullptr);
        ::execv(v[0], v.data());
        ::_exit(127);
    }
    ::close(pipeFd[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    // read sees EOF only once every write end is closed. That is why the parent closes its own
    // copy first; the child's copy closes when it exits.
    while ((n = ::read(pipeFd[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    ::close(pipeFd[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// The link is always wanlink0, so ppp_write_dialer produces /etc/ppp/peers/wanlink0 and
// wanlink0-chat, which the tests read. Fields not set here stay zero.
ppp_dialer dialer(uint32_t family, const char *device)
{
    ppp_dialer d{};
    d.link = "wanlink0";
    d.interface = "ppp0";
    d.device = device;
    d.family = family;
    d.number = "*99#";
    d.apn = "internet";
    return d;
}

class PppPeers : public uwtest::Fixture {};

// Covers 4 families × 4 auth values × 4 flag values, 64 files in all. Bit 0 picks the long number
// and credentials that contain spaces. Bit 1 turns on every optional option. Status 4 together
// with a "/dev/ppp" message means pppd got past option parsing.
TEST_F(PppPeers, PppdParsesEveryOptionsFile)
{
    // The device must exist for pppd; a pty master does.
    const std::string options = root.at("/etc/ppp/peers/wanlink0");
    for (uint32_t family : {kMpn, kMc509, kGtm, kOther}) {
        for (int auth = 0; auth <= 3; ++auth) {
            for (int flags = 0; flags < 4; ++flags) {
                ppp_dialer d = dialer(family, "/dev/ptmx");
                d.auth = auth;
                d.number = flags & 1 ? "0800123" : "*99#";
                d.debug = flags & 2;
                d.hdrcomp = d.softcomp = d.isdn = d.negdns = flags & 2;
                d.maxfail = flags & 2 ? 5 : 0;
                d.mtu = flags & 2 ? 1400 : 0;
                d.address = flags & 2 ? "10.1.2.3" : "";
                d.user = flags & 1 ? "user name" : "";
                d.password = flags & 1 ? "pass word" : "";
                ASSERT_EQ(ppp_write_dialer(d), 0) << log.all();
                Ran r = run({"/usr/sbin/pppd", "file", options, "dryrun"});
                // The trace is set after the run, so any failing expectation prints the file that
                // was generated.
                SCOPED_TRACE(root.read("/etc/ppp/peers/wanlink0"));
                EXPECT_EQ(r.status, 4) << r.output;
                EXPECT_NE(r.output.find("/dev/ppp"), std::string::npos) << r.output;
                EXPECT_EQ(r.output.find("unrecognized option"), std::string::npos) << r.output;
            }
        }
    }
}

// Each credential mixes quotes, backslashes and "#". If the file did not quote it as a single
// word, pppd would read a "plugin" or "connect" option from it, and "plugin" would then show up in
// the output.
TEST_F(PppPeers, HostileCredentialsStayOneWord)
{
    const std::string options = root.at("/etc/ppp/peers/wanlink0");
    for (const char *hostile : {"a\" plugin /x.so \"", "x\\\" plugin /x.so #", "\" connect /bin/false"}) {
        SCOPED_TRACE(hostile);
        ppp_dialer d = dialer(kOther, "/dev/ptmx");
        d.user = hostile;
        d.password = hostile;
        ASSERT_EQ(ppp_write_dialer(d), 0);
        Ran r = run({"/usr/sbin/pppd", "file", options, "dryrun"});
        EXPECT_EQ(r.status, 4) << r.output;
        EXPECT_EQ(r.output.find("plugin"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("unrecognized option"), std::string::npos) << r.output;
    }
}

class Chat : public uwtest::Fixture {
protected:
    void SetUp() override
    {
        vgfix::privateMounts();
        uwtest::Fixture::SetUp();
    }
    // Writes the dialer files with debug on and runs chat on the simulated modem port, with a
    // 5-second timeout. The simulator lives only inside this call, so the commands it received are
    // copied into the member before it is destroyed.
    Ran chat(uint32_t family, const std::string &rule)
    {
        modemsim::SimOptions o;
        o.card = 0;
        modemsim::ModemSim sim(root, o);
        if (!rule.empty())
            sim.addRule(rule);
        ppp_dialer d = dialer(family, "/dev/ttyUSB0");
        d.debug = 1;
        EXPECT_EQ(ppp_write_dialer(d), 0);
        Ran r = run({"/usr/sbin/chat", "-v", "-s", "-t", "5", "-f",
                     root.at("/etc/ppp/peers/wanlink0-chat")},
                    sim.devPath(modemsim::PortRole::Modem));
        commands = sim.commands();
        return r;
    }
    std::vector<std::string> commands;
};

TEST_F(Chat, ReachesConnectOrAbortsOnBusy)
{
    // Each rule makes the simulator answer the dial command with the given final result. chat is
    // expected to exit 0 on CONNECT and 4 on BUSY.
    const struct {
        const char *name;
        uint32_t family;
        const char *rule;
        int status;
        const char *dial;
    } cases[] = {
        {"connect", kOther, "ATD.* => ; final=CONNECT", 0, "ATDTT*99#"},
        {"busy", kOther, "ATD.* => ; final=BUSY", 4, "ATDTT*99#"},
        {"mc509", kMc509, "ATD.* => ; final=CONNECT", 0, "ATD*99#"},
        {"gtm", kGtm, "ATD.* => ; final=CONNECT", 0, "ATDTT*99#"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Ran r = chat(c.family, c.rule);
        EXPECT_EQ(r.status, c.status) << r.output;
        ASSERT_FALSE(commands.empty()) << r.output;
        EXPECT_EQ(commands.front(), "AT&F");
        EXPECT_EQ(commands.back(), c.dial) << r.output;
        if (c.family == kMc509)
            EXPECT_NE(std::find(commands.begin(), commands.end(), "ATS7=60"), commands.end());
        if (c.family == kGtm)
            EXPECT_NE(std::find(commands.begin(), commands.end(), "AT_OCHAP=1"), commands.end());
        if (c.family != kMc509)
            EXPECT_NE(std::find(commands.begin(), commands.end(),
                                "AT+CGDCONT=1,\"IP\",\"internet\",,0,"),
                      commands.end());
    }
}

} // namespace
