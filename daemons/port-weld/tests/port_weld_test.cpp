// port-weld as a process between two pty pairs: the bridge both ways, flow, speeds,
// messages, unplug and replug, and signals.
#include "ptyfix.h"
#include "temp_root.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A running port-weld with its standard output collected.
class Weld {
public:
    explicit Weld(const std::vector<std::string> &args)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            std::vector<std::string> store = {"port-weld"};
            store.insert(store.end(), args.begin(), args.end());
            std::vector<char *> argv;
            for (std::string &s : store)
                argv.push_back(&s[0]);
            argv.push_back(nullptr);
            ::execv(PORT_WELD_BIN, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        fd_ = out[0];
        reader_ = std::thread([this] {
            char buf[1024];
            ssize_t n;
            while ((n = ::read(fd_, buf, sizeof buf)) > 0) {
                std::lock_guard<std::mutex> l(mu_);
                out_.append(buf, static_cast<size_t>(n));
            }
        });
    }
    ~Weld()
    {
        if (status_ == -2) {
            ::kill(pid_, SIGKILL);
            wait(5000);
        }
        if (reader_.joinable())
            reader_.join();
        ::close(fd_);
    }
    std::string out()
    {
        std::lock_guard<std::mutex> l(mu_);
        return out_;
    }
    bool waitOutput(const std::string &text, int ms = 5000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (out().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // The exit status, or -2 while it still runs after ms.
    int wait(int ms)
    {
        if (status_ != -2)
            return status_;
        for (int i = 0; i <= ms / 10; ++i) {
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                // Everything it printed is in once the pipe is at its end.
                if (reader_.joinable())
                    reader_.join();
                return status_;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -2;
    }
    pid_t pid() const { return pid_; }
    // User plus system time in clock ticks.
    long cpuTicks() const
    {
        std::ifstream f("/proc/" + std::to_string(pid_) + "/stat");
        std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        size_t rp = all.rfind(')');
        if (rp == std::string::npos)
            return -1;
        std::istringstream in(all.substr(rp + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && in >> field; ++i) {
            if (i == 14)
                utime = std::stol(field);
            if (i == 15)
                stime = std::stol(field);
        }
        return utime + stime;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    int status_ = -2;
    std::mutex mu_;
    std::string out_;
    std::thread reader_;
};

std::string pattern(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = static_cast<char>(rng() & 0xff);
    return s;
}

struct Lines {
    TempRoot root;
    ptyfix::PtyPair a, b;
    ptyfix::PtyLink la{root.at("/dev/ttyA"), a};
    ptyfix::PtyLink lb{root.at("/dev/ttyB"), b};
};

// Started and bridging: a probe byte written on line A comes out of line B. Until the
// program has opened both lines, a probe may wait on the line or be lost, so it is sent again
// now and then, each time a byte of its own. Once any probe came through, no more are sent and
// the last one is awaited: the bridge keeps the order, so when the last one is read no probe
// is left to arrive ahead of the test's data.
bool ready(Lines &l)
{
    for (int i = 1; i <= 200; ++i) {
        const char last = static_cast<char>(i);
        if (!l.a.write(std::string(1, last), 1000))
            return false;
        std::string got = l.b.read(1, 50);
        if (got.empty())
            continue;
        while (got != std::string(1, last)) {
            got = l.b.read(1, 30000);
            if (got.empty())
                return false;
        }
        return true;
    }
    return false;
}

} // namespace

TEST(PortWeld, UsageAndStatuses)
{
    const std::string usage = std::string("Usage: port-weld [options] <dev1> <dev2>\n\n") +
                              "    --speed1 <speed>  baudrate for dev1\n"
                              "    --speed2 <speed>  baudrate for dev2\n"
                              "    -d                do debugging\n\n";
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"/dev/null"}, {}, {"-h"}, {"-h", "a", "b"}, {"a", "b", "c"}, {"-x", "a", "b"}}) {
        Weld w(args);
        EXPECT_EQ(1, w.wait(5000));
        EXPECT_EQ(usage, w.out()) << args.size();
    }
    Weld bad({"--speed1", "2400", "/dev/null", "/dev/null"});
    EXPECT_EQ(1, bad.wait(5000));
    EXPECT_EQ("FATAL: invalid speed '2400'\n", bad.out());
    Weld bad2({"-2", "115201", "/dev/null", "/dev/null"});
    EXPECT_EQ(1, bad2.wait(5000));
    EXPECT_EQ("FATAL: invalid speed '115201'\n", bad2.out());

    TempRoot root;
    Weld missing({root.at("/dev/none"), "/dev/null"});
    EXPECT_EQ(1, missing.wait(5000));
    EXPECT_EQ("bridging " + root.at("/dev/none") + " and /dev/null\nFATAL: unable to open device " +
                  root.at("/dev/none") + "\n",
              missing.out());
    // /dev/null is no terminal: its settings cannot be applied.
    Weld notTty({"/dev/null", "/dev/null"});
    EXPECT_EQ(1, notTty.wait(5000));
    EXPECT_EQ("bridging /dev/null and /dev/null\nFATAL: unable to set serial attributes\n",
              notTty.out());
}

TEST(PortWeld, SpeedsAndLineSettings)
{
    const struct {
        std::vector<std::string> opts;
        speed_t s1, s2;
    } cases[] = {
        {{}, B115200, B115200},
        {{"--speed1", "9600", "-2", "230400"}, B9600, B230400},
        {{"-1", "300", "--speed2", "57600"}, B300, B57600},
    };
    for (const auto &c : cases) {
        Lines l;
        std::vector<std::string> args = c.opts;
        args.push_back(l.la.path());
        args.push_back(l.lb.path());
        Weld w(args);
        ASSERT_TRUE(ready(l)) << w.out();
        for (int i = 0; i < 2; ++i) {
            int fd = ::open((i == 0 ? l.a : l.b).slavePath().c_str(), O_RDWR | O_NOCTTY);
            struct termios t;
            ASSERT_EQ(0, ::tcgetattr(fd, &t));
            ::close(fd);
            EXPECT_EQ(i == 0 ? c.s1 : c.s2, ::cfgetospeed(&t));
            EXPECT_EQ(i == 0 ? c.s1 : c.s2, ::cfgetispeed(&t));
            EXPECT_EQ(static_cast<tcflag_t>(CS8 | CREAD | CLOCAL), t.c_cflag & (CSIZE | CREAD | CLOCAL | PARENB | CSTOPB | CRTSCTS));
            EXPECT_EQ(static_cast<tcflag_t>(IGNPAR), t.c_iflag);
            EXPECT_EQ(0u, t.c_lflag);
            EXPECT_EQ(0u, t.c_oflag & OPOST);
            EXPECT_EQ(0, t.c_cc[VMIN]);
            EXPECT_EQ(0, t.c_cc[VTIME]);
        }
        EXPECT_TRUE(w.waitOutput("\n", 2000));
        EXPECT_EQ("bridging " + l.la.path() + " and " + l.lb.path() + "\n", w.out());
    }
}

TEST(PortWeld, BothDirectionsByteExact)
{
    Lines l;
    Weld w({"-d", l.la.path(), l.lb.path()});
    ASSERT_TRUE(ready(l));
    EXPECT_TRUE(w.waitOutput("briding data now\n"));
    EXPECT_EQ("bridging " + l.la.path() + " and " + l.lb.path() + "\nopening " + l.la.path() +
                  "\nopening " + l.lb.path() + "\nbriding data now\n",
              w.out());
    const std::string ab = pattern(64 * 1024, 1), ba = pattern(64 * 1024, 2);
    std::string gotB, gotA;
    std::thread rb([&] { gotB = l.b.read(ab.size(), 5000); });
    std::thread ra([&] { gotA = l.a.read(ba.size(), 5000); });
    std::thread wa([&] { l.a.write(ab); });
    ASSERT_TRUE(l.b.write(ba));
    wa.join();
    rb.join();
    ra.join();
    EXPECT_TRUE(gotB == ab) << gotB.size();
    EXPECT_TRUE(gotA == ba) << gotA.size();
}

TEST(PortWeld, ProbesSentBeforeTheStartStayOutOfTheData)
{
    // Probes written while the program does not run yet wait on the line and come through
    // together once it does; the test's data that follows must still come out alone.
    Lines l;
    bool up = false;
    std::thread probe([&] { up = ready(l); });
    std::this_thread::sleep_for(300ms);
    Weld w({l.la.path(), l.lb.path()});
    probe.join();
    ASSERT_TRUE(up) << w.out();
    ASSERT_TRUE(l.a.write("data"));
    EXPECT_EQ("data", l.b.read(4, 5000));
}

TEST(PortWeld, SlowFarSideLosesNothing)
{
    Lines l;
    Weld w({l.la.path(), l.lb.path()});
    ASSERT_TRUE(ready(l));
    // The far side does not read at all while 256 KiB are sent, then reads slowly.
    const std::string data = pattern(256 * 1024, 3);
    std::thread writer([&] { l.a.write(data, 30000); });
    std::this_thread::sleep_for(300ms);
    ptyfix::SlowReader slow(l.b, 8192, 5ms);
    writer.join();
    for (int i = 0; i < 1000 && slow.size() < data.size(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(slow.take() == data);
    EXPECT_EQ(std::string::npos, w.out().find("ERROR")) << w.out();
}

TEST(PortWeld, SecondDeviceGetsThroughWhileFirstIsSaturated)
{
    Lines l;
    Weld w({l.la.path(), l.lb.path()});
    ASSERT_TRUE(ready(l));
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        const std::string block(4096, 'x');
        while (!stop)
            l.a.write(block, 100);
    });
    std::thread drainB([&] {
        while (!stop)
            l.b.readFor(20);
    });
    std::this_thread::sleep_for(200ms);
    std::string got;
    for (int i = 0; i < 20; ++i) {
        const std::string msg = "msg" + std::to_string(i) + ";";
        ASSERT_TRUE(l.b.write(msg));
        got += l.a.read(msg.size(), 2000);
    }
    stop = true;
    flood.join();
    drainB.join();
    std::string expect;
    for (int i = 0; i < 20; ++i)
        expect += "msg" + std::to_string(i) + ";";
    EXPECT_EQ(expect, got);
}

TEST(PortWeld, HangUpReplugAndUnplug)
{
    Lines l;
    Weld w({l.la.path(), l.lb.path()});
    ASSERT_TRUE(ready(l));
    l.a.hangUp();
    ASSERT_TRUE(w.waitOutput("ERROR: poll failed, closing devices\n"));
    EXPECT_NE(std::string::npos, w.out().find("ERROR: no data on fd1\n"));
    // Near-zero CPU while it waits to reopen.
    const long before = w.cpuTicks();
    std::this_thread::sleep_for(1000ms);
    EXPECT_LE(w.cpuTicks() - before, 5);

    // A new device behind the same link within the three seconds.
    ptyfix::PtyPair a2;
    l.la.repoint(a2);
    bool up = false;
    for (int i = 0; i < 400 && !up; ++i) {
        a2.write("!", 1000);
        up = l.b.read(1, 20) == "!";
    }
    ASSERT_TRUE(up) << w.out();
    ASSERT_TRUE(l.b.write("back"));
    EXPECT_EQ("back", a2.read(4, 2000));

    // The second device hangs up; its link is gone for good: the reopen is fatal.
    l.b.hangUp();
    l.lb.remove();
    ASSERT_TRUE(w.waitOutput("ERROR: no data on fd2\n"));
    EXPECT_EQ(1, w.wait(6000));
    const std::string fatal = "FATAL: unable to open device " + l.lb.path() + "\n";
    ASSERT_GE(w.out().size(), fatal.size());
    EXPECT_EQ(fatal, w.out().substr(w.out().size() - fatal.size()));
}

TEST(PortWeld, Signals)
{
    for (int sig : {SIGTERM, SIGINT}) {
        Lines l;
        Weld w({l.la.path(), l.lb.path()});
        ASSERT_TRUE(ready(l));
        ::kill(w.pid(), sig);
        EXPECT_EQ(1, w.wait(5000));
        EXPECT_NE(std::string::npos,
                  w.out().find("ERROR: received signal " + std::to_string(sig) + ", terminating\n"))
            << w.out();
    }
}
