// The GNSS test as a whole, in a child process: standard input a pty, standard output a
// pipe, and a fake GNSS daemon in the test on a port the kernel chose on 127.0.0.1 that
// negotiates Telnet options and sends sentences in random chunk sizes.
#include "tc_fixture.h"
#include "tc_gps.h"

#include "vgfixture/board_root.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Flushes standard output before leaving because _exit skips stdio flushing, so text the child
// printed but still held in its buffer would otherwise never reach the pipe. It is handed to
// tc::setExiter in the child and also ends the child after tc_main returns.
void childExit(int status)
{
    std::fflush(stdout);
    ::_exit(status);
}

// Collects exactly n bytes. Each read asks only for the bytes still missing, so nothing past n is
// taken from the descriptor. The timeout applies to each wait, not to the whole call. It returns
// false on a timeout, end of file or a read error, and out may then hold a partial answer.
bool readExactly(int fd, size_t n, Bytes &out, int timeoutMs = 5000)
{
    out.clear();
    while (out.size() < n) {
        struct pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        unsigned char buf[256];
        ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
        if (r <= 0)
            return false;
        out.insert(out.end(), buf, buf + r);
    }
    return true;
}

// Sends the whole buffer in one call and fails the assertion on a short send. MSG_NOSIGNAL means a
// peer that has already closed gives an error instead of SIGPIPE in the test process.
void sendAll(int fd, const Bytes &b)
{
    ASSERT_EQ(static_cast<ssize_t>(b.size()), ::send(fd, b.data(), b.size(), MSG_NOSIGNAL));
}

// Sends text in chunks of 1 to 40 bytes with short pauses.
void sendChunks(int fd, const std::string &text, unsigned seed)
{
    // The fixed seed makes the chunk boundaries the same on every run. For example, rng() % 40 ==
    // 12 gives a 13-byte chunk, capped at what is left of the text. The 1 ms pause gives the
    // receiver a chance to read the chunks separately.
    std::mt19937 rng(seed);
    for (size_t at = 0; at < text.size();) {
        size_t n = std::min<size_t>(1 + rng() % 40, text.size() - at);
        ASSERT_EQ(static_cast<ssize_t>(n), ::send(fd, text.data() + at, n, MSG_NOSIGNAL));
        at += n;
        ::usleep(1000);
    }
}

// The result of one child run. status stays -1 when setup fails or the child did not exit
// normally. restored compares the terminal flags before and after the run.
struct Flow {
    int status = -1;
    std::string out;
    bool gotRequest = false;
    bool restored = false;
    std::string port;
};

// Runs "kvtestcase -gps <words>" in a child. With listen set, the fake daemon accepts one
// connection, checks the raw-output request and runs the scenario (connection, pty master,
// child pid); the words' "PORT" is replaced by its port.
Flow runGps(std::vector<std::string> words, bool listen, bool terminal,
            const std::function<void(int, int, int, int)> &scenario)
{
    Flow f;
    int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(lfd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
        ::getsockname(lfd, reinterpret_cast<sockaddr *>(&sa), &len) != 0)
        return f;
    const std::string port = std::to_string(ntohs(sa.sin_port));
    f.port = port;
    // The port number is known in both branches, so a "PORT" word can be replaced even when no one
    // listens on it.
    if (listen)
        ::listen(lfd, 1);
    else
        ::close(lfd); // nobody there: the connection is refused
    for (std::string &w : words) {
        if (w == "PORT")
            w = port;
    }

    // The slave end stays open in the parent so its termios can be read after the child has gone.
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return f;
    // This snapshot is taken before the fork, so it holds the terminal state before the program
    // could change it.
    struct termios before;
    ::tcgetattr(slave, &before);
    int out[2];
    if (::pipe(out) != 0)
        return f;
    pid_t pid = ::fork();
    if (pid == 0) {
        // Without a terminal, standard input comes from /dev/null, so the program sees a
        // non-terminal input.
        int in = terminal ? slave : ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out[1], 1);
        ::close(out[0]);
        tc::setExiter(childExit);
        // The sleeper returns at once, so any sleep the program asks for through tc costs no time
        // in the test.
        tc::setSleeper([](int, void *) {}, nullptr);
        tc_set_sink(nullptr, nullptr);
        // argv points into store. This stays valid because store is not changed after the loop,
        // and the list ends with nullptr as tc_main's argv convention expects.
        std::vector<std::string> store = {"kvtestcase", "-gps"};
        store.insert(store.end(), words.begin(), words.end());
        std::vector<char *> argv;
        for (std::string &s : store)
            argv.push_back(&s[0]);
        argv.push_back(nullptr);
        tc_main(static_cast<int>(store.size()), argv.data());
        // Reached only if tc_main returns. It ensures the forked child never goes on into the
        // parent's test code.
        childExit(0);
    }
    ::close(out[1]);
    if (listen) {
        struct pollfd p = {lfd, POLLIN, 0};
        // If the child does not connect within 5 seconds, the scenario is not run at all, and
        // gotRequest stays false.
        if (::poll(&p, 1, 5000) == 1) {
            int c = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
            Bytes req;
            // The request must be exactly the five bytes r=1 CR LF. Fewer bytes or different bytes
            // leave gotRequest false.
            f.gotRequest = readExactly(c, 5, req) && req == Bytes{'r', '=', '1', '\r', '\n'};
            scenario(c, master, slave, pid);
            ::close(c);
        }
        ::close(lfd);
    } else {
        scenario(-1, master, slave, pid);
    }
    // Collect the output until the child has gone.
    for (;;) {
        struct pollfd p = {out[0], POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            break;
        char buf[4096];
        ssize_t r = ::read(out[0], buf, sizeof buf);
        if (r <= 0)
            break;
        f.out.append(buf, static_cast<size_t>(r));
    }
    ::close(out[0]);
    int st = 0;
    // Polls for up to 500 × 10 ms = 5 s. A child still running after that is killed with SIGKILL
    // and reaped with a blocking wait, so no zombie is left behind.
    for (int i = 0; i < 500 && ::waitpid(pid, &st, WNOHANG) == 0; ++i)
        ::usleep(10000);
    if (::waitpid(pid, &st, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &st, 0);
    }
    f.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    struct termios after;
    ::tcgetattr(slave, &after);
    // Only the local, input and output mode flags are compared; control flags and special
    // characters are not checked.
    f.restored = after.c_lflag == before.c_lflag && after.c_iflag == before.c_iflag &&
                 after.c_oflag == before.c_oflag;
    ::close(master);
    ::close(slave);
    return f;
}

// Telnet command byte values as used in the byte lists below.
const int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;

const std::string kGroup =
    "$GPGSV,3,1,09,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45*75\r\n"
    "$GPGSV,3,2,09,15,05,062,00,18,54,203,,20,15,085,32,22,60,142,38*7A\r\n"
    "$GPGSV,3,3,09,24,23,312,00*4F\r\n";
const std::string kGroupOut =
    "strength: <46> <41> <39> <45> <32> <38> \n"
    "location: <40, 83> <17, 308> <7, 344> <22, 228> <15, 85> <60, 142> \n";

// Counts as raw only when both canonical input and echo are off on the slave.
bool rawNow(int slave)
{
    struct termios t;
    ::tcgetattr(slave, &t);
    return (t.c_lflag & ICANON) == 0 && (t.c_lflag & ECHO) == 0;
}

} // namespace

TEST(GpsFlow, NegotiatesPrintsAndEndsOnCtrlBracket)
{
    vgfix::BoardRoot root("stub /etc/init.d/gpsd\ndir /etc/default");
    bool raw = false;
    Bytes answers;
    // The daemon offers WILL 1 and WILL 3, asks DO 24 and sends a subnegotiation for option 24. It
    // then expects nine answer bytes: DO 1, DO 3 and WONT 24, with no answer to the
    // subnegotiation. It sends two groups in seed-3 chunks, waits for raw mode, and writes 0x1d
    // (^]) to end the session. The 100 ms pause lets the child read the sentences before the
    // escape byte arrives.
    auto f = runGps({"PORT", "active"}, true, true, [&](int c, int master, int slave, int) {
        sendAll(c, {IAC, WILL, 1, IAC, WILL, 3, IAC, DO, 24, IAC, SB, 24, 1, IAC, SE});
        readExactly(c, 9, answers);
        sendChunks(c, kGroup + kGroup, 3);
        vgfix::waitUntil([&] { return rawNow(slave); }, 5000);
        raw = rawNow(slave);
        ::usleep(100000);
        ASSERT_EQ(1, ::write(master, "\x1d", 1));
    });
    EXPECT_TRUE(f.gotRequest);
    EXPECT_EQ((Bytes{IAC, DO, 1, IAC, DO, 3, IAC, WONT, 24}), answers);
    EXPECT_TRUE(raw);
    EXPECT_EQ(0, f.status);
    EXPECT_TRUE(f.restored);
    EXPECT_EQ(0u, f.out.find("\r\nEntering character mode\r\nEscape character is '^]'.\r\n\r\n"))
        << f.out;
    size_t groups = 0;
    // Counts non-overlapping copies of the group output; two groups were sent, so two are
    // expected.
    for (size_t p = 0; (p = f.out.find(kGroupOut, p)) != std::string::npos; p += kGroupOut.size())
        ++groups;
    EXPECT_EQ(2u, groups) << f.out;

    // The settings file carries the antenna word "active" and the kernel-chosen port, and the init
    // script is called with stop and then boot.
    EXPECT_EQ("GPSD_MODE=standalone\nGPSD_INTERVAL=1\nGPSD_ACCURACY=15\nGPSD_SUPL=\nGPSD_APN=\n"
              "GPSD_STATUS=1\nGPSD_ATYPE=active\nGPSD_PORT=" +
                  f.port + "\nGPSD_CMODE=0\nGPSD_ALLOWED=\nGPSD_TIME=0\n",
              root.read("/etc/default/gpsd0"));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"stop"}, {"boot"}}),
              root.calls("/etc/init.d/gpsd"));
}

TEST(GpsFlow, SettingsFileAndDefaults)
{
    vgfix::BoardRoot root("stub /etc/init.d/gpsd\ndir /etc/default");
    // The daemon closes at once without offering any option. The output is therefore only the
    // closing line, with no mode banner, and the exit status is 1.
    auto f = runGps({"PORT"}, true, true, [&](int c, int, int, int) {
        ::shutdown(c, SHUT_RDWR);
    });
    EXPECT_EQ(1, f.status);
    EXPECT_EQ("Connection closed by foreign host.\r\n", f.out);
    EXPECT_TRUE(f.restored);
    const std::string s = root.read("/etc/default/gpsd0");
    // The file is checked in two parts because the port value sits between them. Without an
    // antenna word, ATYPE is passive.
    EXPECT_EQ(0u, s.find("GPSD_MODE=standalone\nGPSD_INTERVAL=1\nGPSD_ACCURACY=15\nGPSD_SUPL=\n"
                         "GPSD_APN=\nGPSD_STATUS=1\nGPSD_ATYPE=passive\nGPSD_PORT="));
    EXPECT_NE(std::string::npos, s.find("\nGPSD_CMODE=0\nGPSD_ALLOWED=\nGPSD_TIME=0\n"));
}

TEST(GpsFlow, PeerClosesInCharacterMode)
{
    vgfix::BoardRoot root("stub /etc/init.d/gpsd\ndir /etc/default");
    // The daemon offers only WILL 1, so the child enters character mode. It sends one group and
    // then returns, and runGps closes the connection. The output must contain the group and end
    // with the closing line.
    auto f = runGps({"PORT"}, true, true, [&](int c, int, int slave, int) {
        sendAll(c, {IAC, WILL, 1});
        Bytes a;
        readExactly(c, 3, a);
        vgfix::waitUntil([&] { return rawNow(slave); }, 5000);
        sendChunks(c, kGroup, 5);
        ::usleep(50000);
    });
    EXPECT_EQ(1, f.status);
    EXPECT_TRUE(f.restored);
    EXPECT_NE(std::string::npos, f.out.find(kGroupOut)) << f.out;
    const std::string tail = "Connection closed by foreign host.\r\n";
    ASSERT_GE(f.out.size(), tail.size());
    EXPECT_EQ(tail, f.out.substr(f.out.size() - tail.size()));
}

TEST(GpsFlow, EndOfInputAndInterrupt)
{
    vgfix::BoardRoot root("stub /etc/init.d/gpsd\ndir /etc/default");
    // End of input on the terminal (line mode: the end-of-file character).
    auto eof = runGps({"PORT"}, true, true, [&](int, int master, int, int) {
        ::usleep(50000);
        // No option was negotiated, so the terminal is still in line mode, where 0x04 is the
        // end-of-file character. The child exits with 0 and prints nothing.
        ASSERT_EQ(1, ::write(master, "\x04", 1));
    });
    EXPECT_EQ(0, eof.status);
    EXPECT_TRUE(eof.restored);
    EXPECT_EQ("", eof.out);

    // Once the terminal is raw, SIGINT must still end the child with status 0 and restore the
    // terminal flags.
    auto intr = runGps({"PORT"}, true, true, [&](int c, int, int slave, int pid) {
        sendAll(c, {IAC, WILL, 1});
        Bytes a;
        readExactly(c, 3, a);
        vgfix::waitUntil([&] { return rawNow(slave); }, 5000);
        ::kill(pid, SIGINT);
    });
    EXPECT_EQ(0, intr.status) << intr.out;
    EXPECT_TRUE(intr.restored);
}

TEST(GpsFlow, RefusedConnectionBadPortAndNoTerminal)
{
    vgfix::BoardRoot root("stub /etc/init.d/gpsd\ndir /etc/default");
    // Nothing listens on the port, so the connect is refused and both lines are printed.
    auto refused = runGps({"PORT"}, false, true, [](int, int, int, int) {});
    EXPECT_EQ(1, refused.status);
    EXPECT_EQ("Unable to connect to remote host: Connection refused\n"
              "Connection closed by foreign host.\r\n",
              refused.out);
    EXPECT_TRUE(refused.restored);

    // With standard input from /dev/null, the run fails with status 1 and prints nothing.
    auto noTty = runGps({"PORT"}, false, false, [](int, int, int, int) {});
    EXPECT_EQ(1, noTty.status);
    EXPECT_EQ("", noTty.out);

    vgfix::BoardRoot fresh("stub /etc/init.d/gpsd\ndir /etc/default");
    // The rejected ports are: 0 and 65536 and 70000, which lie outside 1 to 65535; "29x", which
    // has trailing text; and "-1". None of them writes the settings file or calls the init script.
    for (const char *bad : {"0", "65536", "70000", "29x", "-1"}) {
        auto r = tctest::run({"-gps", bad});
        EXPECT_EQ(std::string(bad) + ": bad port number\n", r.out);
    }
    EXPECT_FALSE(fresh.exists("/etc/default/gpsd0"));
    EXPECT_TRUE(fresh.calls("/etc/init.d/gpsd").empty());
}

TEST(GpsFlow, AntennaPower)
{
    vgfix::BoardRoot root("dir /proc/sysinfo/gnss0\nstub /etc/init.d/gpsd");
    // The mode word is written to antenna-power with a newline, and words after it are ignored. A
    // missing mode gives the error line, and the gpsd script is never called.
    EXPECT_EQ("", tctest::run({"-gps", "set", "active"}).out);
    EXPECT_EQ("active\n", root.read("/proc/sysinfo/gnss0/antenna-power"));
    EXPECT_EQ("", tctest::run({"-gps", "set", "passive", "extra"}).out);
    EXPECT_EQ("passive\n", root.read("/proc/sysinfo/gnss0/antenna-power"));
    EXPECT_EQ("Error:  gps test: antenna power mode cannot be empty\r\n",
              tctest::run({"-gps", "set"}).out);
    EXPECT_TRUE(root.calls("/etc/init.d/gpsd").empty());
}
