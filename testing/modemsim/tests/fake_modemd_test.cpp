/*
 * Tests a fake modem server and the modem simulator, both in-process and as separate programs.
 * Small helpers act as clients: a Unix-socket client for the server and control sockets, and a
 * raw-mode tty client for the simulated nodes. The first test drives a FakeModemd directly through
 * its rules, connections, alive file and records. The second starts the simulator twice and the
 * fake server once as child processes, waits for each to print "ready", and talks to their nodes
 * and sockets. It then reads back transcripts over the control sockets and reads the records file
 * left after shutdown.
 */
#include "fake_modemd.h"
#include "modem_sim.h"

#include "vgfixture/board_root.h"
#include "vgfixture/namespaces.h"

#include <gtest/gtest.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace modemsim;

namespace {

int connectTo(const std::string &path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un a;
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    // The path is cut to fit sun_path with one byte to spare, so the memset above leaves it
    // zero-terminated.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    // On failure the descriptor is closed and -1 returned, so callers only check the sign.
    if (::connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends one command and waits up to timeoutMs for one answer; "<none>" without one,
// "<closed>" when the server closed the connection.
std::string exchange(int fd, const std::string &cmd, int timeoutMs = 2000)
{
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE in
    // the test process; a partial send counts as a failure.
    if (::send(fd, cmd.data(), cmd.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(cmd.size()))
        return "<send failed>";
    struct pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return "<none>";
    char b[4096];
    // A single recv returns only what is buffered at that moment, at most 4096 bytes, so an answer
    // that arrives in several segments comes back cut short.
    ssize_t n = ::recv(fd, b, sizeof b, 0);
    // Both an orderly close (0) and a receive error (negative) are reported as "<closed>".
    if (n <= 0)
        return "<closed>";
    return std::string(b, static_cast<size_t>(n));
}

} // namespace

TEST(FakeModemd, RuleKindsAliveFileAndRecords)
{
    vgfix::BoardRoot root;
    // Constructing the fake for card 2 already places its socket under the board root and writes
    // "1\n" to the alive file, as the two checks below show.
    FakeModemd fake(root, 2);
    EXPECT_EQ(root.at("/var/run/modemd2/server"), fake.socketPath());
    EXPECT_EQ("1\n", root.read("/tmp/status/modemd/card2/alive"));
    // A rule names the command word and a pattern, then an action after "=>"; escaped \r\n in the
    // rule text become CR LF in the answer, as the expected text in the table shows.
    fake.addRule("hayes AT\\+CSQ => ok \\r\\n+CSQ: 9,99\\r\\n\\r\\nOK\\r\\n");
    // "busy 2" answers BUSY to the next two matching commands only; the third is answered
    // normally, which is checked after the table.
    fake.addRule("hayes AT\\+COPS=\\? => busy 2");
    fake.addRule("hayes AT\\+CIMI => error");
    fake.addRule("scan => silent");
    // The 400 ms delay is longer than the 100 ms the case below waits, so the answer lands during
    // a later exchange.
    fake.addRule("gps => ok ; delay=400");
    fake.addRule("reset => close");

    int fd = connectTo(fake.socketPath());
    ASSERT_GE(fd, 0);
    struct Case { std::string cmd, answer; int timeoutMs; };
    // All cases share one connection and run in order, so the order matters: the two BUSY entries
    // use up the busy count, and the delayed "gps on" answer shifts into the following exchange.
    // AT+CGSN has no rule, so its answer is not taken from the rules.
    const Case cases[] = {
        {"init tester", "OK", 2000},
        {"hayes 'AT+CSQ' 5", "OK\r\n+CSQ: 9,99\r\n\r\nOK\r\n", 2000},
        {"hayes 'AT+COPS=?' 120", "BUSY", 2000},
        {"hayes 'AT+COPS=?' 120", "BUSY", 2000},
        {"hayes 'AT+CIMI'", "ERROR", 2000},
        {"hayes 'AT+CGSN'", "OKAT+CGSN\r\r\n356789012345678\r\n\r\nOK\r\n", 2000},
        {"scan", "<none>", 200},
        {"gps on", "<none>", 100},   // answered after the client gave up...
        {"suspend", "OK", 2000},     // ...so the late answer is read here
        {"init", "ERROR", 2000},
        {"hayes", "ERROR", 2000},
    };
    // The command is streamed into the failure message, so a mismatch names the case that failed.
    for (const Case &c : cases)
        EXPECT_EQ(c.answer, exchange(fd, c.cmd, c.timeoutMs)) << c.cmd;
    // After the BUSY answers ran out, the engine answers the scan command.
    std::string scan = exchange(fd, "hayes 'AT+COPS=?' 120");
    EXPECT_NE(std::string::npos, scan.find("+COPS: (2,\"Alpha Alpha\""));
    std::string late = exchange(fd, "resume");
    EXPECT_EQ("OK", late);

    // setup: the alive file goes away for a while.
    fake.setupAliveGapMs = 300;
    // With setupAliveGapMs at 300, the alive file is already gone when "OK" arrives and returns
    // later; the wait allows up to 30 s.
    EXPECT_EQ("OK", exchange(fd, "setup -1 -1"));
    EXPECT_FALSE(root.exists("/tmp/status/modemd/card2/alive"));
    EXPECT_TRUE(vgfix::waitUntil([&] { return root.exists("/tmp/status/modemd/card2/alive"); }, 30000));

    // A second client; "reset" closes its connection.
    int fd2 = connectTo(fake.socketPath());
    ASSERT_GE(fd2, 0);
    // The "close" action drops the connection without an answer, so recv sees 0.
    EXPECT_EQ("<closed>", exchange(fd2, "reset"));
    ::close(fd2);

    // The first connection sent fourteen commands and the second sent one; the check only sets a
    // lower bound on the number of records.
    auto recs = fake.records();
    ASSERT_GE(recs.size(), 14u);
    EXPECT_EQ("init tester", recs[0].text);
    // The name from "init tester" stays with later records of that connection; the second
    // connection never sent init and is recorded as "client1".
    EXPECT_EQ("tester", recs[0].client);
    EXPECT_EQ("tester", recs[1].client);
    EXPECT_EQ(0, recs[1].connection);
    EXPECT_EQ("reset", recs.back().text);
    EXPECT_EQ(1, recs.back().connection);
    EXPECT_EQ("client1", recs.back().client);
    // A closing rule is recorded with the answer "<close>".
    EXPECT_EQ("<close>", recs.back().answer);
    EXPECT_LE(recs[0].when, recs[1].when);
    // connections() counts every accepted connection, while clientNames() lists only the names
    // given by init.
    EXPECT_EQ(2u, fake.connections());
    EXPECT_EQ((std::vector<std::string>{"tester"}), fake.clientNames());

    fake.setAlive(false);
    EXPECT_FALSE(root.exists("/tmp/status/modemd/card2/alive"));
    ::close(fd);

    // A connection closed by a rule while a late answer is pending: the answer never
    // reaches the next client, which may get the same descriptor number.
    int fd3 = connectTo(fake.socketPath());
    ASSERT_GE(fd3, 0);
    // The 50 ms wait leaves the 400 ms gps answer pending when reset closes the connection.
    EXPECT_EQ("<none>", exchange(fd3, "gps on", 50));
    EXPECT_EQ("<closed>", exchange(fd3, "reset"));
    ::close(fd3);
    int fd4 = connectTo(fake.socketPath());
    ASSERT_GE(fd4, 0);
    struct pollfd p = {fd4, POLLIN, 0};
    // Waiting 600 ms, longer than the rule's delay, and seeing nothing shows that the pending
    // answer was dropped along with its connection.
    EXPECT_EQ(0, ::poll(&p, 1, 600));
    EXPECT_EQ("OK", exchange(fd4, "init next"));
    ::close(fd4);
}

namespace {

// Runs a program with its stdout piped back and treats it as started once "ready" appears. stop()
// sends SIGTERM and reaps the child; the destructor stops it if it is still running.
struct Child {
    pid_t pid = -1;
    int out = -1;
    bool start(const std::vector<std::string> &argv)
    {
        int p[2];
        if (::pipe(p) != 0)
            return false;
        pid = ::fork();
        // In the child, stdout is redirected to the pipe; execv uses argv[0] as the path with no
        // PATH search, and 127 is the exit code when exec fails.
        if (pid == 0) {
            ::dup2(p[1], 1);
            std::vector<char *> a;
            for (const std::string &s : argv)
                a.push_back(const_cast<char *>(s.c_str()));
            a.push_back(nullptr);
            ::execv(a[0], a.data());
            ::_exit(127);
        }
        ::close(p[1]);
        // The parent closes the write end so that read sees EOF once the child exits, which ends
        // the loop below.
        out = p[0];
        // Waits for "ready".
        std::string got;
        char b[64];
        struct pollfd pf = {out, POLLIN, 0};
        // Output is gathered across reads because "ready" may arrive split; the loop also stops
        // after 5 s with no data or on EOF.
        while (got.find("ready") == std::string::npos && ::poll(&pf, 1, 5000) > 0) {
            ssize_t n = ::read(out, b, sizeof b);
            if (n <= 0)
                break;
            got.append(b, static_cast<size_t>(n));
        }
        return got.find("ready") != std::string::npos;
    }
    int stop()
    {
        // A child that was never started or is already stopped gives -1, so the destructor after
        // an explicit stop() neither kills nor waits again.
        if (pid <= 0)
            return -1;
        ::kill(pid, SIGTERM);
        int st = 0;
        ::waitpid(pid, &st, 0);
        ::close(out);
        pid = -1;
        // The result follows the shell convention of 128 plus the signal number, so the 0 expected
        // in the test means the program exited normally on SIGTERM.
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    ~Child() { stop(); }
};

// The reply is everything read until the server closes, so the control server must close after
// answering or this read blocks.
std::string control(const std::string &sock, const std::string &line)
{
    int fd = connectTo(sock);
    if (fd < 0)
        return "<no control>";
    std::string l = line + "\n";
    ssize_t n = ::write(fd, l.data(), l.size());
    (void)n;
    std::string out;
    char b[4096];
    ssize_t r;
    while ((r = ::read(fd, b, sizeof b)) > 0)
        out.append(b, static_cast<size_t>(r));
    ::close(fd);
    return out;
}

// Opens a node without taking it as controlling tty and sets raw mode. It then polls in 50 ms
// slices for up to 3 s until "OK\r\n" or "ERROR" appears in the collected text.
std::string talk(const std::string &dev, const std::string &cmd)
{
    int fd = ::open(dev.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return "<no device>";
    struct termios t;
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    std::string c = cmd + "\r";
    ssize_t n = ::write(fd, c.data(), c.size());
    (void)n;
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (out.find("OK\r\n") == std::string::npos && out.find("ERROR") == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
        struct pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char b[1024];
            ssize_t r = ::read(fd, b, sizeof b);
            if (r <= 0)
                break;
            out.append(b, static_cast<size_t>(r));
        }
    }
    ::close(fd);
    return out;
}

} // namespace

// Two simulated modems on a two-card board and a fake server, as programs, driven from
// the test and read back through their transcripts and records.
TEST(ModemTooling, TwoCardBoardWithProgramsAndAFakeServer)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "ptys on board nodes need root";
    vgfix::privateMounts();
    vgfix::BoardRoot root;
    // Echo is off for card 0, so its answers start with CR LF. Card 1 keeps echo, and its AT+CGMI
    // answer starts with the command. The PIN set for the SIM makes AT+CPIN? report SIM PIN.
    root.write("/scenario0", "echo off\nsim 0 pin=0000 number=+4917000\nrule AT\\+CSQ => +CSQ: 31,99\n");
    // As the exchange below shows, the "ok" action puts OK directly before the rule's text.
    root.write("/rules1", "# card 1\nhayes AT\\+CSQ => ok +CSQ: 7,99\n");
    Child sim0, sim1, fake;
    ASSERT_TRUE(sim0.start({MODEM_SIM_EXE, "--root", root.path(), "--card", "0:mc7710",
                            "--scenario", root.at("/scenario0")}));
    ASSERT_TRUE(sim1.start({MODEM_SIM_EXE, "--root", root.path(), "--card", "1:em820"}));
    ASSERT_TRUE(fake.start({FAKE_MODEMD_EXE, "--root", root.path(), "--card", "1", "--rules",
                            root.at("/rules1")}));

    // Each simulator writes its model name to its card's sysinfo type file when it starts.
    EXPECT_EQ("mc7710\n", root.read("/proc/sysinfo/wwan0/type"));
    EXPECT_EQ("em820\n", root.read("/proc/sysinfo/wwan1/type"));
    // mc7710: application port is the fourth; em820: the fifth.
    EXPECT_EQ("\r\n+CSQ: 31,99\r\n\r\nOK\r\n", talk(root.at("/dev/ttyUSB3"), "AT+CSQ"));
    EXPECT_EQ("\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n", talk(root.at("/dev/ttyUSB3"), "AT+CPIN?"));
    EXPECT_EQ("AT+CGMI\r\r\nhuawei\r\n\r\nOK\r\n", talk(root.at("/dev/ttyUSB9"), "AT+CGMI"));

    int fd = connectTo(root.at("/var/run/modemd1/server"));
    ASSERT_GE(fd, 0);
    EXPECT_EQ("OK", exchange(fd, "init cell-warden"));
    EXPECT_EQ("OK+CSQ: 7,99", exchange(fd, "hayes 'AT+CSQ'"));
    ::close(fd);

    const std::string ctl0 = root.at("/.modem-sim/card0.sock");
    std::string t0 = control(ctl0, "transcript");
    EXPECT_NE(std::string::npos, t0.find("command AT+CSQ")) << t0;
    EXPECT_NE(std::string::npos, t0.find("command AT+CPIN?"));
    // The "commands" reply lists one command per line and ends with an empty line.
    EXPECT_EQ("AT+CSQ\nAT+CPIN?\n\n", control(ctl0, "commands"));
    EXPECT_NE(std::string::npos,
              control(root.at("/.modem-sim/card1.sock"), "transcript").find("command AT+CGMI"));
    // The devnum is taken before drop so the check after back can show that it changed.
    std::string devnum = control(ctl0, "devnum");
    EXPECT_EQ("OK\n", control(ctl0, "drop"));
    EXPECT_FALSE(root.exists("/dev/ttyUSB3"));
    EXPECT_EQ("OK\n", control(ctl0, "back"));
    EXPECT_NE(devnum, control(ctl0, "devnum"));
    EXPECT_TRUE(root.exists("/dev/ttyUSB3"));
    // A 0 from each program means it exited normally on SIGTERM.
    EXPECT_EQ(0, sim0.stop());
    EXPECT_EQ(0, sim1.stop());
    EXPECT_EQ(0, fake.stop());
    // Stopping the simulator removes its node.
    EXPECT_FALSE(root.exists("/dev/ttyUSB3"));
    std::string recs = root.read("/.fake-modemd/card1.records");
    // Judging by the expected text, the records file keeps '|'-separated fields for connection
    // index, client name, command and answer.
    EXPECT_NE(std::string::npos, recs.find("|0|cell-warden|hayes 'AT+CSQ'|OK+CSQ: 7,99")) << recs;
}
