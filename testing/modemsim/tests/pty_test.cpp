// A small termios client on the simulated nodes, as the daemons open them.
#include "modem_sim.h"

#include "vgfixture/board_root.h"
#include "vgfixture/namespaces.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace modemsim;

namespace {

// Opens a simulated node the way a daemon would: without making it the controlling tty,
// non-blocking, and in raw mode at 115200. fd stays -1 when the open fails, and every test checks
// that.
class Client {
public:
    explicit Client(const std::string &path)
    {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) {
            struct termios t;
            ::tcgetattr(fd, &t);
            ::cfmakeraw(&t);
            // With VMIN and VTIME both 0, a read returns at once with whatever is buffered, which
            // matches the non-blocking open.
            t.c_cc[VMIN] = 0;
            t.c_cc[VTIME] = 0;
            ::cfsetspeed(&t, B115200);
            ::tcsetattr(fd, TCSANOW, &t);
        }
    }
    ~Client()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // A failed ASSERT here only returns from send() and does not end the test; a short write
    // counts as a failure.
    void send(const std::string &s) { ASSERT_EQ(static_cast<ssize_t>(s.size()), ::write(fd, s.data(), s.size())); }
    // Reads until the text contains `until` or timeoutMs passed; each read is kept apart.
    std::string readUntil(const std::string &until, int timeoutMs = 3000,
                          std::vector<std::string> *reads = nullptr)
    {
        std::string all;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Polls in 20 ms slices until the deadline. An empty `until` never matches, so it drains
        // everything that arrives within the timeout.
        while (std::chrono::steady_clock::now() < end) {
            struct pollfd p = {fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char b[8192];
            ssize_t n = ::read(fd, b, sizeof b);
            // A read of 0 or -1, as after a hangup, is kept in lastRead and lastErrno. lastRead
            // starts at 1, so a value of 0 or less shows that a read ended this way.
            if (n <= 0) {
                lastRead = n;
                lastErrno = errno;
                break;
            }
            all.append(b, static_cast<size_t>(n));
            if (reads)
                reads->push_back(std::string(b, static_cast<size_t>(n)));
            if (!until.empty() && all.find(until) != std::string::npos)
                break;
        }
        return all;
    }
    int fd = -1;
    ssize_t lastRead = 1;
    int lastErrno = 0;
};

// Private mounts are set up once for the whole suite, and each test is skipped when not running as
// root.
struct PtyTest : ::testing::Test {
    static void SetUpTestSuite() { vgfix::privateMounts(); }
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "ptys on board nodes need root";
    }
};

} // namespace

TEST_F(PtyTest, EchoByteByByteAndSplitDelayedAnswers)
{
    vgfix::BoardRoot root;
    SimOptions o;
    o.card = 0;
    o.model = "mc7710";
    // firstTty 5 plus an App port index of 3 gives ttyUSB8.
    o.firstTty = 5;
    ModemSim sim(root, o);
    ASSERT_EQ(3, sim.portIndex(PortRole::App));
    EXPECT_EQ(root.at("/dev/ttyUSB8"), sim.devPath(PortRole::App));
    EXPECT_EQ("0\n", root.read("/sys/class/tty/ttyUSB8/device/wwan_index"));
    Client c(sim.devPath(PortRole::App));
    ASSERT_GE(c.fd, 0);

    // Byte by byte: the command is cut only at CR; the echo comes back as typed.
    for (char ch : std::string("AT+CSQ\r")) {
        // The 5 ms pauses let each byte arrive on its own, which tests that the command is only
        // cut at the CR.
        c.send(std::string(1, ch));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Echo is on by default, so the command comes back with its CR before the answer.
    EXPECT_EQ("AT+CSQ\r\r\n+CSQ: 20,99\r\n\r\nOK\r\n", c.readUntil("OK\r\n"));
    ASSERT_GE(sim.waitFor(Kind::Command, "AT+CSQ"), 0);

    c.send("ATE0\r");
    // ATE0 is itself still echoed; echo is off only from the next command.
    EXPECT_EQ("ATE0\r\r\nOK\r\n", c.readUntil("OK\r\n"));
    c.send("AT\r");
    EXPECT_EQ("\r\nOK\r\n", c.readUntil("OK\r\n"));

    // A split and delayed answer arrives in several reads, after the delay.
    sim.addRule("AT\\+CGSN => 356789012345678 ; delay=150 pieces=3 gap=60");
    std::vector<std::string> reads;
    auto t0 = std::chrono::steady_clock::now();
    c.send("AT+CGSN\r");
    EXPECT_EQ("\r\n356789012345678\r\n\r\nOK\r\n", c.readUntil("OK\r\n", 3000, &reads));
    // The lower bound follows from the rule: a 150 ms delay plus two 60 ms gaps between three
    // pieces is 270 ms; the check allows 250.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
    // Three reads match the three pieces only if each piece is read before the next one arrives.
    EXPECT_EQ(3u, reads.size());

    // A URC inside an answer, and one on its own.
    sim.urcInNextAnswer("+CUSD: 0,\"hello\",15");
    c.send("AT+CREG?\r");
    std::string a = c.readUntil("OK\r\n");
    // The URC comes before the answer's own lines, each framed in CR LF.
    EXPECT_EQ("\r\n+CUSD: 0,\"hello\",15\r\n\r\n+CREG: 0,0\r\n\r\nOK\r\n", a);
    sim.ring("+4917012345");
    // RING is followed by +CLIP with type 145 for a number starting with '+'.
    EXPECT_EQ("\r\nRING\r\n\r\n+CLIP: \"+4917012345\",145,,,,0\r\n", c.readUntil(",0\r\n"));
    c.send("AT+CLCC\r");
    // After the ring, the call is listed as incoming (direction 1, state 4) with the caller's
    // number.
    EXPECT_NE(std::string::npos, c.readUntil("OK\r\n").find("+CLCC: 1,1,4,0,0,\"+4917012345\",145"));
}

TEST_F(PtyTest, PinTriesDownToPukAndWrongPduLength)
{
    vgfix::BoardRoot root;
    SimOptions o;
    o.echo = false;
    ModemSim sim(root, o);
    Client c(sim.devPath(PortRole::App));
    ASSERT_GE(c.fd, 0);
    // Three wrong PINs each give +CME ERROR: 16, after which AT+CPIN? reports SIM PUK; the PUK
    // with a new PIN unlocks the card, and AT+CMGF=0 selects PDU mode.
    const std::pair<const char *, const char *> steps[] = {
        {"AT+CPIN=\"1111\"", "+CME ERROR: 16"}, {"AT+CPIN=\"1111\"", "+CME ERROR: 16"},
        {"AT+CPIN=\"1111\"", "+CME ERROR: 16"}, {"AT+CPIN?", "+CPIN: SIM PUK"},
        {"AT+CPIN=\"12345678\",\"1111\"", "OK"}, {"AT+CMGF=0", "OK"}};
    for (const auto &st : steps) {
        c.send(std::string(st.first) + "\r");
        std::string a = c.readUntil(st.second);
        EXPECT_NE(std::string::npos, a.find(st.second)) << st.first << ": " << a;
        // Draining for 30 ms keeps the rest of an answer from spilling into the next step's read.
        c.readUntil("", 30);
    }
    c.send("AT+CMGS=10\r");
    EXPECT_EQ("\r\n> ", c.readUntil("> "));
    // The PDU ends with Ctrl-Z (0x1a), and the length given to AT+CMGS does not match it, so the
    // card answers +CMS ERROR: 304.
    c.send("0011000B916407281553F80000AA0AE8329BFD4697D9EC37\x1a");
    EXPECT_EQ("\r\n+CMS ERROR: 304\r\n", c.readUntil("304\r\n"));
}

TEST_F(PtyTest, ResetPathsDropTheCardAndItReturnsWithANewDevnum)
{
    vgfix::BoardRoot root;
    SimOptions o;
    o.card = 1;
    o.model = "mc7710";
    // Each return after a drop comes 100 ms after the release.
    o.backDelayMs = 100;
    ModemSim sim(root, o);
    const int first = sim.devnum();
    // The sysfs path itself contains the devnum, so the file is found only under the current
    // number.
    EXPECT_EQ(std::to_string(first) + "\n",
              root.read("/sys/devices/wwan1/usb" + std::to_string(first) + "/devnum"));

    // Each path has a trigger that drops the card and a release that lets it return; for the reset
    // command, the release does nothing.
    struct Path { const char *name; std::function<void()> trigger; std::function<void()> release; };
    // The command path's lambda writes through `current`, which points to this round's client.
    Client *current = nullptr;
    const Path paths[] = {
        {"command", [&] { current->send("AT!RESET\r"); }, [] {}},
        {"power", [&] { root.write("/proc/pcie1/power", "inactive\n"); },
         [&] { root.write("/proc/pcie1/power", "active\n"); }},
        {"perst", [&] { root.write("/proc/pcie1/perst", "active\n"); },
         [&] { root.write("/proc/pcie1/perst", "inactive\n"); }},
    };
    int expect = first;
    for (const Path &p : paths) {
        SCOPED_TRACE(p.name);
        Client c(sim.devPath(PortRole::App));
        ASSERT_GE(c.fd, 0);
        current = &c;
        // The mark limits waitFor to events after it; otherwise the Bus events of earlier rounds
        // would match at once.
        size_t mark = sim.eventCount();
        p.trigger();
        ASSERT_GE(sim.waitFor(Kind::Bus, "off", 3000, mark), 0);
        EXPECT_FALSE(root.exists("/sys/class/tty/ttyUSB8"));
        EXPECT_FALSE(root.exists("/dev/ttyUSB8"));
        // The old descriptor is hung up: reads end, writes fail with EIO.
        c.readUntil("\x01", 500);
        EXPECT_LE(c.lastRead, 0);
        EXPECT_EQ(-1, ::write(c.fd, "AT\r", 3));
        EXPECT_EQ(EIO, errno);
        p.release();
        ASSERT_GE(sim.waitFor(Kind::Bus, "on devnum", 3000, mark), 0);
        // Each drop and return raises the devnum by one.
        ++expect;
        EXPECT_EQ(expect, sim.devnum());
        EXPECT_EQ(std::to_string(expect) + "\n",
                  root.read("/sys/devices/wwan1/usb" + std::to_string(expect) + "/devnum"));
        Client again(sim.devPath(PortRole::App));
        ASSERT_GE(again.fd, 0);
        again.send("AT\r");
        EXPECT_NE(std::string::npos, again.readUntil("OK\r\n").find("OK"));
    }
    // Both power and perst changes made in the loop rounds stay in the transcript.
    EXPECT_GE(sim.waitFor(Kind::Power, "inactive"), 0);
    EXPECT_GE(sim.waitFor(Kind::Perst, "active"), 0);
}

TEST_F(PtyTest, ReturnModesAndPowerOffAtStart)
{
    vgfix::BoardRoot root;
    // With power written inactive before construction, the card starts off the bus.
    root.write("/proc/pcie0/power", "inactive\n");
    root.write("/proc/pcie0/perst", "inactive\n");
    SimOptions o;
    o.comeBack = ReturnMode::SameDevnum;
    o.backDelayMs = 50;
    ModemSim sim(root, o);
    EXPECT_FALSE(sim.onBus());
    EXPECT_FALSE(root.exists("/sys/class/tty/ttyUSB3"));
    int before = sim.devnum();
    root.write("/proc/pcie0/power", "active\n");
    ASSERT_GE(sim.waitFor(Kind::Bus, "on devnum"), 0);
    // In SameDevnum mode the card returns with the number it had before.
    EXPECT_EQ(before, sim.devnum());
    EXPECT_TRUE(root.exists("/dev/ttyUSB3"));

    vgfix::BoardRoot root2;
    SimOptions n;
    n.comeBack = ReturnMode::Never;
    n.backDelayMs = 20;
    ModemSim never(root2, n);
    never.drop();
    root2.write("/proc/pcie0/power", "active\n");
    // In Never mode the card stays off even after power becomes active again, and this is logged
    // as "stays off".
    ASSERT_GE(never.waitFor(Kind::Bus, "stays off"), 0);
    EXPECT_FALSE(never.onBus());
}

TEST_F(PtyTest, SimSlotWritesFaultsAndNoise)
{
    vgfix::BoardRoot root;
    SimOptions o;
    o.echo = false;
    ModemSim sim(root, o);
    Client c(sim.devPath(PortRole::App));
    // Moving SIM 0 away leaves the card without a SIM.
    root.write("/proc/sysinfo/sim0/slot", "4\n");
    ASSERT_GE(sim.waitFor(Kind::SimSlot, "sim0=4"), 0);
    c.send("AT+CPIN?\r");
    EXPECT_EQ("\r\n+CME ERROR: 10\r\n", c.readUntil("10\r\n"));

    sim.silent(true);
    c.send("AT\r");
    // A silent card sends nothing, yet the waitFor below shows that the command was still received
    // and logged.
    EXPECT_EQ("", c.readUntil("OK", 300));
    ASSERT_GE(sim.waitFor(Kind::Command, "AT"), 0);
    sim.silent(false);

    // A card that stops reading: the writer's queue fills up (EAGAIN), and drains later.
    sim.stopReading(true);
    // The 4 MiB cap ends the loop even if the card kept reading; on a non-blocking descriptor a
    // full queue makes write fail with EAGAIN.
    std::string chunk(1024, 'x');
    size_t written = 0;
    ssize_t w;
    while (written < (1u << 22) && (w = ::write(c.fd, chunk.data(), chunk.size())) > 0)
        written += static_cast<size_t>(w);
    EXPECT_EQ(EAGAIN, errno);
    EXPECT_LT(written, 1u << 22);
    sim.stopReading(false);
    // POLLOUT within 3 s shows that the queue drained once reading was turned back on.
    struct pollfd out = {c.fd, POLLOUT, 0};
    ASSERT_EQ(1, ::poll(&out, 1, 3000));
    // The leading CR ends the queued run of 'x' bytes as a command of its own, so AT+CSQ is parsed
    // by itself.
    c.send("\rAT+CSQ\r");
    std::string late = c.readUntil("OK\r\n");
    EXPECT_NE(std::string::npos, late.find("+CSQ:"));

    Client spare(root.at("/dev/ttyUSB0"));
    ASSERT_GE(spare.fd, 0);
    // noise() writes raw bytes to port index 0, which is ttyUSB0 for this card.
    sim.noise(0, "garbage\x01\x02");
    EXPECT_EQ("garbage\x01\x02", spare.readUntil("\x02"));

    sim.hangUp();
    // After hangUp, reads end, so lastRead becomes 0 or less within 300 ms.
    spare.readUntil("\x03", 300);
    EXPECT_LE(spare.lastRead, 0);
}

// stopReading() holds from the moment it returns, also when it comes while the simulator's
// thread has already found the port readable: the command waits in the port, unread and
// unanswered, until reading is on again.
TEST_F(PtyTest, StopReadingHoldsFromTheMomentItReturns)
{
    // The simulator's thread stopped right after its wait found the command (outlives the
    // simulator, whose thread calls the hook).
    struct Hold {
        std::mutex m;
        std::condition_variable cv;
        // armed makes only the first readable wait park the thread; held tells the test the thread
        // is parked; released lets it go on.
        bool armed = true, held = false, released = false;
        // Counts every call of the hook, so the test can see that the thread went round its loop
        // again.
        int ends = 0;
        void release()
        {
            std::lock_guard<std::mutex> lock(m);
            released = true;
            cv.notify_all();
        }
    } hold;
    struct Release {
        Hold &h;
        ~Release() { h.release(); }
    } releaseAtEnd{hold};

    vgfix::BoardRoot root;
    SimOptions o;
    o.echo = false;
    ModemSim sim(root, o);
    Client c(sim.devPath(PortRole::App));
    ASSERT_GE(c.fd, 0);
    // The hook runs after each wait, with whether the port was readable. The first readable call
    // parks the thread under the mutex until it is released.
    sim.onWaitEnd([&hold](bool readable) {
        std::unique_lock<std::mutex> lock(hold.m);
        ++hold.ends;
        if (hold.armed && readable) {
            hold.armed = false;
            hold.held = true;
            hold.cv.notify_all();
            hold.cv.wait(lock, [&] { return hold.released; });
        }
        // Notifying after every call wakes the test's wait on the ends count.
        hold.cv.notify_all();
    });

    c.send("AT+CSQ\r");
    {
        std::unique_lock<std::mutex> lock(hold.m);
        ASSERT_TRUE(hold.cv.wait_for(lock, std::chrono::seconds(30), [&] { return hold.held; }));
    }
    // Reading is stopped while the thread already knows the port is readable but has not read yet.
    sim.stopReading(true);
    int ends = 0;
    {
        std::lock_guard<std::mutex> lock(hold.m);
        // The count is taken before the release, so a larger value later proves the thread has
        // finished one more pass.
        ends = hold.ends;
    }
    hold.release();
    // The thread went once round its loop after the held wait.
    {
        std::unique_lock<std::mutex> lock(hold.m);
        ASSERT_TRUE(hold.cv.wait_for(lock, std::chrono::seconds(30), [&] { return hold.ends > ends; }));
    }
    // Nothing was read: the command list is empty and the transcript holds no Received event.
    EXPECT_TRUE(sim.commands().empty());
    for (const Event &e : sim.transcript())
        EXPECT_FALSE(e.kind == Kind::Received) << "read: " << e.text;
    EXPECT_EQ("", c.readUntil("OK\r\n", 300));

    sim.stopReading(false);
    // Once reading is on again, the command still waiting in the port is read and answered.
    EXPECT_EQ("\r\n+CSQ: 20,99\r\n\r\nOK\r\n", c.readUntil("OK\r\n", 30000));
    ASSERT_GE(sim.waitFor(Kind::Command, "AT+CSQ"), 0);
}
