// The AT engine against a simulated card: commands and answers on the application port,
// failures, URCs with the incoming-call event, frame log and URC files, spare ports.
#include "at_engine.h"
#include "modemd.h"
#include "hawk_fixture.h"
#include "modemd_test_util.h"
#include "vgevents.h"
#include "modem_sim.h"

#include "vgfixture/board_root.h"
#include "vgfixture/event_reader.h"
#include "vgfixture/namespaces.h"
#include "vgfixture/syslog_capture.h"

#include <gtest/gtest.h>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <poll.h>
#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using modemsim::PortRole;

// Each test builds its own card through open(); TearDown closes the card's descriptor and frees
// the card only when a test made one, then closes syslog and drops the capture that logged()
// searches.
struct AtEngine : mdtest::HawkFixture {
    void SetUp() override
    {
        mdtest::HawkFixture::SetUp();
        if (IsSkipped())
            return;
    }
    void TearDown() override
    {
        // The descriptor is -1 when a test closed it itself, so only a live descriptor is closed
        // here.
        if (card != nullptr) {
            if (card->fd >= 0)
                ::close(card->fd);
            card_free(card);
        }
        ::closelog();
        cap.reset();
    }
    bool logged(const std::string &text) { return !cap->matching(text).empty(); }

    // A card record whose application port is the simulator's, opened by the engine.
    void open(modemsim::ModemSim &sim, const char *model = "mc7710")
    {
        // The record is zeroed and both list heads point at themselves (empty circular lists)
        // before addPort appends to them; fd starts at -1 so TearDown never closes descriptor 0.
        card = static_cast<wwan_card *>(zalloc(sizeof(wwan_card)));
        card->ports.next = card->ports.prev = &card->ports;
        card->networks.next = card->networks.prev = &card->networks;
        card->fd = -1;
        std::snprintf(card->name, sizeof card->name, "wwan0");
        std::snprintf(card->model, sizeof card->model, "%s", model);
        card->ops = &ops_mc7710;
        app = addPort(sim.ttyName(static_cast<size_t>(sim.portIndex(PortRole::App))), PORT_APPLICATION);
        card->fd = tty_open_port(card, app);
        ASSERT_GE(card->fd, 0);
    }
    card_port *addPort(const std::string &name, int type)
    {
        card_port *p = static_cast<card_port *>(zalloc(sizeof(card_port)));
        std::snprintf(p->name, sizeof p->name, "%s", name.c_str());
        p->port_type = type;
        list_add_tail(&p->node, &card->ports);
        return p;
    }
    // Waits up to ms milliseconds for input on the card's descriptor; poll returns 0 on timeout
    // and -1 on error, so only a ready descriptor gives true.
    bool readable(int ms)
    {
        struct pollfd p = {card->fd, POLLIN, 0};
        return ::poll(&p, 1, ms) == 1;
    }

    wwan_card *card = nullptr;
    card_port *app = nullptr;
};

TEST_F(AtEngine, CommandCompleteAtItsFinalResultWithTheEcho)
{
    vgfix::BoardRoot root;
    modemsim::ModemSim sim(root, modemsim::SimOptions{});
    sim.addRule("AT\\+CSQ => +CSQ: 17,99");
    open(sim);
    // Preset to 2 so that the check below shows a successful command resets the failure count to
    // 0.
    card->failures = 2;
    auto t0 = Clock::now();
    // The timeout is 10 s, but the answer must come within 2 s: completion is seen at the final
    // result, not at the timeout.
    const char *answer = at_run(card, "AT+CSQ", 10);
    ASSERT_NE(nullptr, answer);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
    std::string a = answer;
    // The echo "AT+CSQ\r" opens the answer at offset 0, ahead of the +CSQ line and the OK.
    EXPECT_EQ(0u, a.find("AT+CSQ\r")) << a;
    EXPECT_NE(std::string::npos, a.find("+CSQ: 17,99")) << a;
    EXPECT_NE(std::string::npos, a.find("\nOK")) << a;
    EXPECT_EQ(0, card->failures);
    EXPECT_EQ(nullptr, card->pending_request);
    EXPECT_GE(sim.waitFor(modemsim::Kind::Command, "AT+CSQ"), 0);

    // A caller's shorter guard (60 s around an SMS) stays pending across a command.
    ::signal(SIGALRM, [](int) {});
    ::alarm(60);
    ASSERT_NE(nullptr, at_run(card, "AT+CSQ", 10));
    // alarm(0) cancels the pending alarm and returns the seconds it had left; 58 to 60 left of 60
    // shows the caller's alarm kept running through the command.
    unsigned left = ::alarm(0);
    EXPECT_GE(left, 58u);
    EXPECT_LE(left, 60u);
    // A longer one is replaced by the 300-second guard for the step and then restored.
    ::alarm(400);
    // With 400 s pending, 398 to 400 s left afterwards shows the caller's alarm came back after
    // the step.
    ASSERT_NE(nullptr, at_run(card, "AT+CSQ", 10));
    left = ::alarm(0);
    EXPECT_GE(left, 398u);
    EXPECT_LE(left, 400u);
    ::signal(SIGALRM, SIG_DFL);

    // Refused before anything is written.
    EXPECT_EQ(nullptr, at_run(card, "AT+COPS=\"\xc4\"", 3));
    // The command holds a byte above 0x7f, which at_append refuses, so nothing reaches the card.
    EXPECT_TRUE(logged("wwan0: invalid serial command"));
    // One command at a time.
    at_request other{};
    at_request_build(&other, "AT");
    // A different request planted as pending makes at_hayes refuse the new one with -1.
    card->pending_request = &other;
    EXPECT_EQ(-1, at_hayes(card, &other));
    EXPECT_TRUE(logged("wwan0: still processing a command"));
    // Cleared so that TearDown and later calls see no pending request.
    card->pending_request = nullptr;
}

TEST_F(AtEngine, EchoOffWaitsTheWholeTimeoutAndStillSucceeds)
{
    vgfix::BoardRoot root;
    modemsim::SimOptions o;
    // Without the echo at_complete never reports completion (see the AtComplete cases), so the
    // engine reads until the timeout runs out.
    o.echo = false;
    modemsim::ModemSim sim(root, o);
    open(sim);
    at_request b{};
    ASSERT_EQ(0, at_request_build(&b, "AT+CSQ"));
    b.timeout = 0; // below 3 means 3
    auto t0 = Clock::now();
    EXPECT_EQ(0, at_hayes(card, &b));
    auto took = Clock::now() - t0;
    // 2.9 s to 4.5 s confirms the 3-second floor for the timeout of 0.
    EXPECT_GE(took, std::chrono::milliseconds(2900));
    EXPECT_LT(took, std::chrono::milliseconds(4500));
    // at_hayes still returned 0 and the text holds the OK, although at_complete calls the
    // echo-less answer incomplete.
    EXPECT_EQ(0, at_complete(&b));
    EXPECT_NE(std::string::npos, std::string(b.text).find("OK"));
    EXPECT_TRUE(logged("wwan0: still reading"));
}

TEST_F(AtEngine, FullFrameBufferFailsWithoutCountingAFailure)
{
    vgfix::BoardRoot root;
    modemsim::ModemSim sim(root, modemsim::SimOptions{});
    // The rule's answer overruns the engine's frame buffer, as the logged line below shows.
    sim.addRule("AT\\+BIG => +BIG: 1 ; oversize=5000");
    open(sim);
    EXPECT_EQ(nullptr, at_run(card, "AT+BIG", 5));
    EXPECT_TRUE(logged("wwan0: frame buffer exhausted"));
    EXPECT_TRUE(logged("can't read from wwan0"));
    // An exhausted frame buffer fails the command but leaves the failure count at 0.
    EXPECT_EQ(0, card->failures);
}

TEST_F(AtEngine, HangUpAndClosedDescriptorCountFailures)
{
    vgfix::BoardRoot root;
    modemsim::ModemSim sim(root, modemsim::SimOptions{});
    open(sim);
    ASSERT_NE(nullptr, at_run(card, "AT", 3));
    sim.hangUp();
    EXPECT_EQ(nullptr, at_run(card, "AT", 3));
    EXPECT_GE(card->failures, 1);
    // Depending on when the hang-up lands, either the read or the write fails first.
    EXPECT_TRUE(logged("wwan0: read failed at -1 (Input/output error)") ||
                logged("wwan0: unable to write to card"));

    // A closed descriptor fails at once.
    ::close(card->fd);
    card->fd = -1;
    int before = card->failures;
    auto t0 = Clock::now();
    EXPECT_EQ(nullptr, at_run(card, "AT", 10));
    // A 10 s timeout, yet under 500 ms: a descriptor of -1 fails without waiting, and exactly one
    // failure is counted.
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_EQ(before + 1, card->failures);
}

TEST_F(AtEngine, IncomingCallRaisesOneEventWithTheCallerNumber)
{
    vgfix::BoardRoot root;
    vgfix::EventFifoReader events(root);
    modemsim::ModemSim sim(root, modemsim::SimOptions{});
    open(sim);
    // Card index 0 is the event's argument, checked below.
    card->index = 0;
    // 0 puts the last call event far back, so the first RING is not held back.
    card->last_call_event = 0;
    sim.ring("+4912345");
    ASSERT_TRUE(readable(3000));
    // RING and +CLIP may come in separate reads: each read is one URC.
    for (int i = 0; i < 2 && readable(500); ++i)
        EXPECT_EQ(0, at_read(card));
    // Waits up to 2 s for one event; exactly one shows that RING and +CLIP together raise a single
    // event.
    auto got = events.read(1, 2000);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(VGEVENT_CALL_INCOMING, got[0].id);
    EXPECT_EQ(0u, got[0].argument);
    EXPECT_EQ("+4912345", got[0].text);
    EXPECT_TRUE(logged("wwan0: URC is coming in"));
    EXPECT_GE(card->urc_count, 1u);

    // Another RING three seconds after the event: none.
    card->last_call_event = static_cast<int32_t>(jiffy()) - 3;
    // last_call_event was set 3 jiffies back, inside the engine's window, so this RING raises no
    // event within 300 ms.
    sim.ring("+4912345");
    ASSERT_TRUE(readable(3000));
    while (readable(500))
        at_read(card);
    EXPECT_TRUE(events.read(1, 300).empty());
}

TEST_F(AtEngine, DumpModeStoresUrcsAndLogsMaskedFrames)
{
    vgfix::BoardRoot root;
    // The frame log goes under /var/log and stored URCs under the card's urc directory; both must
    // exist beforehand.
    root.mkdirs("/var/log");
    root.mkdirs("/tmp/status/modemd/card0/urc");
    modemsim::ModemSim sim(root, modemsim::SimOptions{});
    open(sim);
    // Turns on the frame log for this process; the command's PIN is then checked to be masked in
    // it.
    modemd_globals.dump_frames = 1;
    ASSERT_NE(nullptr, at_run(card, "AT+CPIN=\"1234\"", 5));
    std::string frames = root.read("/var/log/wwan0-frames.log");
    // The PIN digits appear neither in the frame file (both "<" and ">" lines show ******) nor in
    // any syslog line.
    EXPECT_EQ(std::string::npos, frames.find("1234")) << frames;
    EXPECT_NE(std::string::npos, frames.find("< AT+CPIN=******")) << frames;
    EXPECT_NE(std::string::npos, frames.find("> AT+CPIN=******")) << frames;
    for (const auto &l : cap->lines())
        EXPECT_EQ(std::string::npos, l.message.find("1234")) << l.message;

    sim.urc("+CREG: 5");
    ASSERT_TRUE(readable(3000));
    EXPECT_EQ(0, at_read(card));
    EXPECT_TRUE(logged("wwan0: received URC (stored at /tmp/status/modemd/card0/urc/URC-0-"));
    DIR *d = ::opendir(root.at("/tmp/status/modemd/card0/urc").c_str());
    ASSERT_NE(nullptr, d);
    // Dot entries are skipped and the last remaining name kept; the directory should hold one
    // stored URC.
    std::string name;
    while (dirent *e = ::readdir(d))
        if (e->d_name[0] != '.')
            name = e->d_name;
    ::closedir(d);
    EXPECT_EQ(0u, name.find("URC-0-"));
    EXPECT_NE(std::string::npos, root.read("/tmp/status/modemd/card0/urc/" + name).find("+CREG: 5"));
}

TEST_F(AtEngine, OnlyCharacterDevicesOpenAndSparesAreFlushed)
{
    vgfix::BoardRoot root;
    modemsim::ModemSim sim(root, modemsim::SimOptions{});
    open(sim);
    // The link points at the working application tty, so only its file type can make the open
    // fail.
    ASSERT_EQ(0, ::symlink(root.at("/dev/" + std::string(app->name)).c_str(),
                           root.at("/dev/ttyLINK").c_str()));
    card_port *link = addPort("ttyLINK", PORT_SPARE);
    // A symbolic link is refused as not a character device, and a missing name fails at stat.
    EXPECT_EQ(-1, tty_open_port(card, link));
    EXPECT_TRUE(logged("wwan0: /dev/ttyLINK is not a chardev"));
    card_port *missing = addPort("ttyNONE", PORT_MODEM);
    EXPECT_EQ(-1, tty_open_port(card, missing));
    EXPECT_TRUE(logged("wwan0: cannot stat /dev/ttyNONE"));

    // The simulator may offer no spare port; its diagnostics port stands in for one then.
    int spare = sim.portIndex(PortRole::Spare);
    if (spare < 0)
        spare = sim.portIndex(PortRole::Diag);
    ASSERT_GE(spare, 0);
    std::string tty = sim.ttyName(static_cast<size_t>(spare));
    addPort(tty, PORT_SPARE);
    sim.noise(static_cast<size_t>(spare), "garbage!");
    ::usleep(200000);
    // The 200 ms sleep before this lets the noise reach the port; 8 bytes is the length of
    // "garbage!".
    spare_flush(card);
    EXPECT_TRUE(logged("wwan0: flushed " + tty + " (8 bytes)"));
}

// Each byte of a command is a write of its own: on a packet socket every write arrives as
// one packet.
TEST(AtWrite, EveryByteIsAWriteOfItsOwn)
{
    int sv[2];
    // SOCK_SEQPACKET keeps each write a packet of its own, so every recv of 1 byte shows the bytes
    // were written singly.
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv));
    wwan_card c{};
    c.fd = sv[0];
    std::snprintf(c.name, sizeof c.name, "wwan0");
    at_request b{};
    ASSERT_EQ(0, at_request_build(&b, "AT+CSQ"));
    c.pending_request = &b;
    // A successful write resets the failure count from 4 to 0.
    c.failures = 4;
    EXPECT_EQ(0, at_write(&c));
    EXPECT_EQ(0, c.failures);
    std::string got;
    char buf[16];
    ssize_t n;
    // MSG_DONTWAIT drains the packets already queued and stops when none is left.
    while ((n = ::recv(sv[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) {
        EXPECT_EQ(1, n);
        got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ("AT+CSQ\r", got);
    ::close(sv[0]);
    ::close(sv[1]);
}

// A card that stops reading under a caller's 2-second alarm: the alarm is kept (not
// replaced by the 300-second guard) and ends the hawk at 2 seconds.
TEST_F(AtEngine, StalledPortUnderAShortAlarmEndsTheHawk)
{
    vgfix::BoardRoot root;
    pid_t pid = ::fork();
    // The child sets up the stalled card and runs the hawk; the parent only times it and checks
    // how it ended.
    if (pid == 0) {
        // The child's own simulator: its thread lives on while the hawk ends.
        modemsim::ModemSim sim(root, modemsim::SimOptions{});
        open(sim);
        sim.stopReading(true);
        // Marks the process as the hawk and installs hawk_signal for SIGALRM, so the 2-second
        // alarm ends the process.
        modemd_is_hawk = 1;
        modemd_handle(SIGALRM, hawk_signal);
        ::alarm(2);
        // The 30 s command would run past the alarm; if at_run returned, the exit status would be
        // 3, not the 0 expected below.
        at_run(card, "AT+CSQ", 30);
        ::_exit(3);
    }
    auto t0 = Clock::now();
    int st = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &st, 0));
    auto took = Clock::now() - t0;
    ASSERT_TRUE(WIFEXITED(st));
    // Exit status 0 after 1.9 s to 4 s shows the 2-second alarm, not the 30 s timeout, ended the
    // child.
    EXPECT_EQ(0, WEXITSTATUS(st));
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::milliseconds(4000));
    // Signal 14 is SIGALRM on Linux.
    EXPECT_TRUE(cap->waitFor("got signal 14, going down", 2000));
}

} // namespace
