// The hawk core, the card files and the ports with the system log captured.
#include "modemd.h"
#include "hawk_fixture.h"
#include "modemd_test_util.h"
#include "modem_sim.h"
#include "fifo_wait.h"

#include "vgfixture/board_root.h"
#include "vgfixture/namespaces.h"
#include "vgfixture/syslog_capture.h"
#include "vgfixture/wwan_board.h"

#include <gtest/gtest.h>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Fixture for the hawk tests: it adds log lookups and a fork runner to the common root-only
// set-up, and its tear-down closes the syslog connection the base set-up opened.
struct Hawk : mdtest::HawkFixture {
    void SetUp() override
    {
        mdtest::HawkFixture::SetUp();
        // GTEST_SKIP in the base only leaves the base's SetUp, so the test is marked skipped but
        // this body would go on; the check keeps any later step from running without root.
        if (IsSkipped())
            return;
    }
    // closelog and resetting an empty unique_ptr are both harmless, so this also holds when the
    // base set-up skipped before opening the log or making the capture.
    void TearDown() override
    {
        ::closelog();
        cap.reset();
    }
    // True when at least one captured line matches text.
    bool logged(const std::string &text) { return !cap->matching(text).empty(); }
    // The message text of each captured line, in capture order, without its priority.
    std::vector<std::string> messages()
    {
        std::vector<std::string> out;
        for (const auto &l : cap->lines())
            out.push_back(l.message);
        return out;
    }
    // Runs fn in a child process; returns its exit status (-1 when killed).
    int inChild(const std::function<void()> &fn)
    {
        // The child runs fn and exits 0 unless fn ends the process itself; for example a fatal
        // log_message ends it with status 1, which the parent reads back through WEXITSTATUS.
        pid_t pid = ::fork();
        if (pid == 0) {
            fn();
            ::_exit(0);
        }
        int st = 0;
        ::waitpid(pid, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
};

// A zeroed card whose port and network lists are empty rings (each head points to itself), so list
// walks and card_free find nothing; fd -1 means no device is open, and sim -2 is the value
// card_init is expected to leave as well.
wwan_card *newCard(int index, const char *model, uint32_t modes = OPER_MODE_PPP)
{
    wwan_card *c = static_cast<wwan_card *>(zalloc(sizeof(wwan_card)));
    c->index = static_cast<uint8_t>(index);
    c->ports.next = c->ports.prev = &c->ports;
    c->networks.next = c->networks.prev = &c->networks;
    c->fd = -1;
    c->sim = -2;
    std::snprintf(c->name, sizeof c->name, "wwan%d", index);
    std::snprintf(c->model, sizeof c->model, "%s", model);
    c->oper_modes = modes;
    return c;
}

// A scripted operation table: results and call counts of the slots the tests drive.
struct Script {
    // Each case resets this with Script(), so the counts start at zero and the results default to
    // success.
    int openResult = 0, setupResult = 0;
    int opens = 0, closes = 0, setups = 0;
    std::vector<int> types; // enumerate: type by port index (255 past the end)
};
// The operation slots are plain functions with no user pointer, so what they return and count
// lives in this global.
Script script;

// The open and setup slots count each call and return the scripted result; the close slot counts
// and always succeeds.
int sOpen(wwan_card *) { ++script.opens; return script.openResult; }
int sClose(wwan_card *) { ++script.closes; return 0; }
int sRead(wwan_card *) { return -1; }
int sSetup(wwan_card *) { ++script.setups; return script.setupResult; }
// A negative port index fails; past the end of types the port gets 255, and type 0 is reported as
// a failed enumeration. For example, types {255, 255, 4, 1, 2} gives the port at index 3 type 1.
int sEnumerate(wwan_card *, card_port *p)
{
    if (p->port_index < 0)
        return -1;
    p->port_type = static_cast<size_t>(p->port_index) < script.types.size()
                       ? script.types[static_cast<size_t>(p->port_index)] : 255;
    return p->port_type == 0 ? -1 : 0;
}
// The remaining slots all fail, so a path that reaches them gets -1.
int sFail(wwan_card *) { return -1; }
int sHayes(wwan_card *, at_request *) { return -1; }
int sItem(wwan_card *, int, at_request *) { return -1; }
int sArgs(wwan_card *, char **, at_request *) { return -1; }
// Positional table: the slots the tests drive get the scripted functions above, and every other
// slot gets a failing one.
const modem_ops scripted = {1, sOpen, sClose, sRead, sRead, sEnumerate, sFail, sSetup, sHayes,
                            sItem, sItem, sArgs, sArgs, sArgs, sArgs, sArgs, sArgs};

} // namespace

// Five checks on log_message: a 5000-character message is cut to 4095, debug keeps LOG_DEBUG at
// verbosity 0 and is raised to LOG_INFO at verbosity 1, a percent-laden argument is printed
// verbatim, and a first argument of 1 ends the process.
TEST_F(Hawk, LogMessageCutsRaisesDebugUnderVerboseAndEndsOnFatal)
{
    std::string longText(5000, 'a');
    log_message(0, LOG_WARNING, "%s", longText.c_str());
    log_message(0, LOG_DEBUG, "quiet %d", 1);
    modemd_globals.verbosity = 1;
    log_message(0, LOG_DEBUG, "loud %d", 2);
    log_message(0, LOG_INFO, nullptr);
    log_message(0, LOG_ERR, "%s", "100%s of %d");
    // Waits for delivery of the verbose line before any match is read from the capture.
    ASSERT_TRUE(cap->waitFor("loud 2"));
    auto a = cap->matching("aaaa");
    ASSERT_EQ(1u, a.size());
    EXPECT_EQ(4095u, a[0].message.size());
    EXPECT_EQ(LOG_DEBUG, cap->matching("quiet 1")[0].priority);
    EXPECT_EQ(LOG_INFO, cap->matching("loud 2")[0].priority);
    EXPECT_TRUE(logged("100%s of %d"));
    // Run in a child because the fatal call ends the process; its exit status must be 1.
    EXPECT_EQ(1, inChild([] { log_message(1, LOG_CRIT, "fatal %s", "line"); }));
    ASSERT_TRUE(cap->waitFor("fatal line"));
    EXPECT_EQ(LOG_CRIT, cap->matching("fatal line")[0].priority);
}

// Each row writes the card's type, slot and modes into the board root and expects the logged line.
// Only rows whose message begins "wwan0: found" succeed, and "QMI PPP" leaves QMI alone in
// oper_modes.
TEST_F(Hawk, CardInitStepsAndGtm689EndsAtItsTable)
{
    vgfix::BoardRoot root;
    struct Case { const char *type; const char *slot; const char *modes; const char *message; };
    const Case cases[] = {
        {"", "0", "PPP", "card0: cannot read type"},
        {"xz100", "0", "PPP", "wwan0: unknown card family for xz100"},
        {"mc7710", "-1", "PPP", "wwan0: invalid slot -1"},
        {"mc7710", "0", "serial", "invalid oper modes for card0"},
        {"mc7710", "1", "QMI PPP", "wwan0: found mc7710 on slot 1 (QMI)"},
    };
    for (const Case &c : cases) {
        cap->clear();
        root.sysinfo("wwan0/type", c.type);
        root.sysinfo("wwan0/slot", c.slot);
        root.sysinfo("wwan0/operModes", c.modes);
        wwan_card *card = nullptr;
        int r = card_init(0, &card);
        // 12 is the length of "wwan0: found", so the prefix alone picks the expected result of 0
        // or -1.
        EXPECT_EQ(std::strncmp(c.message, "wwan0: found", 12) == 0 ? 0 : -1, r) << c.type;
        EXPECT_TRUE(cap->waitFor(c.message, 1000)) << c.message;
        if (r == 0) {
            EXPECT_EQ(OPER_MODE_QMI, card->oper_modes);
            EXPECT_EQ(1, card->slot);
            EXPECT_EQ(-2, card->sim);
            EXPECT_EQ(&ops_mc7710, card->ops);
        }
        card_free(card);
    }
    wwan_card *none = nullptr;
    // Index 6 is refused before any sysinfo is read.
    EXPECT_EQ(-1, card_init(6, &none));
    EXPECT_TRUE(cap->waitFor("index 6 is out of range", 1000));

    cap->clear();
    root.sysinfo("wwan0/type", "gtm689");
    // The slot and modes from the last row are still in the root; gtm689's table lacks functions,
    // so card_init ends the process with status 1.
    EXPECT_EQ(1, inChild([] { wwan_card *c = nullptr; card_init(0, &c); }));
    ASSERT_TRUE(cap->waitFor("wwan0: bogus op functions for gtm689"));
    std::vector<std::string> seen;
    for (const std::string &m : messages()) {
        if (m.find("function is not defined") != std::string::npos || m.find("bogus") != std::string::npos)
            seen.push_back(m);
    }
    // Each undefined slot is logged in this order before the final bogus line.
    EXPECT_EQ((std::vector<std::string>{"read function is not defined", "write function is not defined",
                                        "reset function is not defined", "setup function is not defined",
                                        "wwan0: bogus op functions for gtm689"}),
              seen);
}

// Thirty passes each clean the directory and then write the next URC file. Only URC-9 to URC-29
// are left, so the cleans removed URC-0 to URC-8 and the foreign name junk, while the dot file
// .keep is untouched.
TEST_F(Hawk, UrcFilesKeepTheNewest21AndDropForeignNames)
{
    vgfix::BoardRoot root;
    wwan_card *card = newCard(0, "mc7710");
    root.mkdirs("/tmp/status/modemd/card0/urc");
    root.write("/tmp/status/modemd/card0/urc/junk", "x");
    root.write("/tmp/status/modemd/card0/urc/.keep", "x");
    for (unsigned i = 0; i < 30; ++i) {
        card->urc_count = i;
        urc_files_clean(card);
        // The name comes from urc_count and the stamp; a count of 9 gives "URC-9-" followed by the
        // stamp, matching the expected set.
        root.write(std::string("/tmp/status/modemd/card0/urc/") + urc_file_name(card, "20261214120000"), "RING");
    }
    std::set<std::string> names;
    DIR *d = ::opendir(root.at("/tmp/status/modemd/card0/urc").c_str());
    ASSERT_NE(nullptr, d);
    while (struct dirent *de = ::readdir(d)) {
        if (std::strcmp(de->d_name, ".") != 0 && std::strcmp(de->d_name, "..") != 0)
            names.insert(de->d_name);
    }
    ::closedir(d);
    std::set<std::string> want = {".keep"};
    for (int i = 9; i <= 29; ++i)
        want.insert("URC-" + std::to_string(i) + "-20261214120000");
    EXPECT_EQ(want, names);
    EXPECT_TRUE(logged("deleting junk"));
    EXPECT_TRUE(logged("deleting URC-8-20261214120000"));
    card_free(card);
}

TEST_F(Hawk, FrameLogLinesAreVisibleAndTheFileIsPrivate)
{
    vgfix::BoardRoot root;
    root.mkdirs("/var/log");
    wwan_card *card = newCard(1, "mc7710");
    // A frame line is the direction, a space, the bytes with CR shown as backslash-r, and a
    // newline.
    EXPECT_STREQ("< AT+CPIN=\"1234\"\\r\n", frame_log_line('<', "AT+CPIN=\"1234\"\r", 15));
    frame_log_append(card, '<', "AT+CPIN=\"1234\"\r", 15);
    frame_log_append(card, '>', "\r\nOK\r\n", 6);
    frame_log_append(card, '>', "", 0);
    // The zero-length frame added nothing, so the file holds just the two lines.
    EXPECT_EQ("< AT+CPIN=\"1234\"\\r\n> \\r\\nOK\\r\\n\n", root.read("/var/log/wwan1-frames.log"));
    struct stat st;
    ASSERT_EQ(0, ::stat(root.at("/var/log/wwan1-frames.log").c_str(), &st));
    // Only the owner may read or write the frame log.
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_STREQ("/tmp/status/modemd/card1/alive", card_alive_path(1));
    EXPECT_STREQ("/etc/nvstatus/modemd/card1/tech", card_tech_path(1));
    card_free(card);
}

// The frame log is written only as a regular file: a FIFO at its path (with or without a
// reader) is a log that cannot be opened, never waited on (the card's worker would stop)
// and never written into.
TEST_F(Hawk, AFrameLogThatIsNoRegularFileIsNeverWaitedOn)
{
    vgfix::BoardRoot root;
    root.mkdirs("/var/log");
    wwan_card *card = newCard(1, "mc7710");
    const std::string log = root.at("/var/log/wwan1-frames.log");
    // Both runs replace the log with a FIFO: one with no reader and one held open by a nonblocking
    // reader.
    for (bool withReader : {false, true}) {
        SCOPED_TRACE(withReader ? "a FIFO with a reader" : "a FIFO nobody holds");
        ::unlink(log.c_str());
        root.fifo("/var/log/wwan1-frames.log");
        const int reader = withReader ? ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        bool waited = false;
        callPastFifo(log, [&] {
            frame_log_append(card, '<', "AT\r", 3);
            return 0;
        }, waited);
        // The append must return without having waited on the FIFO.
        EXPECT_FALSE(waited);
        struct stat st;
        // lstat shows the path is still the FIFO, so the append did not replace it with a file.
        ASSERT_EQ(0, ::lstat(log.c_str(), &st));
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        if (reader >= 0) {
            char buf[32];
            // With no writer left, a read of 0 means the FIFO was empty; bytes from the append
            // would come back here instead.
            EXPECT_EQ(0, ::read(reader, buf, sizeof buf)) << "something went into the FIFO";
            ::close(reader);
        }
    }
    card_free(card);
}

TEST_F(Hawk, DefaultSimsLines)
{
    vgfix::BoardRoot root(R"(
        sysinfo wwan0/slot = 0
        sysinfo wwan1/slot = 1
        sysinfo sim0/slot = 0
        sysinfo sim1/slot = 1
    )");
    struct Case { const char *file; int card; int result; int sim; int tech; std::vector<std::string> msgs; };
    // Row 2 logs the malformed line and the out-of-range tech and ends at sim 0, tech 6. Row 3
    // rejects wwan4 and sim 7 and takes sim -1, tech 2. Row 4 keeps the first wwan0 line. Row 5
    // has no wwan0 line, fails and leaves both outputs at -9.
    const Case cases[] = {
        {"# comment\nwwan0 = sim 1, stype 6\n", 0, 0, 1, 6, {}},
        {"garbage\nwwan0 = sim 0, stype 9\nwwan0 = sim 0, stype -1\n", 0, 0, 0, 6,
         {"malformed line 1 in /etc/default/sims", "invalid tech specified at line 2 in /etc/default/sims"}},
        {"#c\n#c\nwwan4 = sim 0, stype 1\nwwan0 = sim 7, stype 1\nwwan0 = sim -1, stype 2\n", 0, 0, -1, 2,
         {"invalid card specified at line 3 in /etc/default/sims",
          "invalid sim specified at line 4 in /etc/default/sims"}},
        {"wwan1 = sim 0, stype 0\nwwan0 = sim 1, stype 3\nwwan0 = sim 0, stype 0\n", 0, 0, 1, 3, {}},
        {"wwan1 = sim 0, stype 0\n", 0, -1, -9, -9, {"no SIM settings found"}},
    };
    for (const Case &c : cases) {
        cap->clear();
        root.write("/etc/default/sims", c.file);
        int sim = -9, tech = -9;
        EXPECT_EQ(c.result, sims_default_read(c.card, &sim, &tech)) << c.file;
        EXPECT_EQ(c.sim, sim) << c.file;
        EXPECT_EQ(c.tech, tech) << c.file;
        for (const std::string &m : c.msgs)
            EXPECT_TRUE(cap->waitFor(m, 1000)) << m;
    }
    // A file that cannot be opened or read gives no settings, at once: none, a FIFO, or a
    // link to /proc/kmsg (a regular file to fstat whose read waits for a kernel message).
    enum Put { Missing, Fifo, LinkToKmsg };
    const struct {
        const char *name;
        Put put;
    } unreadable[] = {{"no file", Missing}, {"a FIFO", Fifo}, {"a link to /proc/kmsg", LinkToKmsg}};
    std::string noKmsg;
    for (const auto &u : unreadable) {
        SCOPED_TRACE(u.name);
        // When the /proc/kmsg row cannot run, kmsgDrained puts the reason in noKmsg and the row is
        // passed over; the test is then skipped at its end, after the other rows ran.
        if (u.put == LinkToKmsg && !kmsgDrained(&noKmsg))
            continue;
        cap->clear();
        ::unlink(root.at("/etc/default/sims").c_str());
        if (u.put == Fifo)
            root.fifo("/etc/default/sims");
        else if (u.put == LinkToKmsg)
            root.link("/etc/default/sims", "/proc/kmsg");
        int sim = -9, tech = -9;
        bool waited = false;
        // An unreadable file fails at once and leaves sim and tech untouched.
        EXPECT_EQ(-1, callPastKmsg([&] { return sims_default_read(0, &sim, &tech); }, waited));
        EXPECT_FALSE(waited);
        EXPECT_EQ(-9, sim);
        EXPECT_EQ(-9, tech);
        EXPECT_TRUE(cap->waitFor("cannot open /etc/default/sims", 1000));
    }
    ::unlink(root.at("/etc/default/sims").c_str());
    if (!noKmsg.empty())
        GTEST_SKIP() << "the row of /proc/kmsg did not run: " << noKmsg;
}

// Table-driven passes of card_check over the failure count: 3 reopens the card, a failing setup or
// open also resets it, 4 does nothing, and 5 resets without a reopen.
TEST_F(Hawk, FailurePolicyReopensAndResets)
{
    vgfix::BoardRoot root;
    // The card's ports (an open adds them before the table's open runs).
    std::string usb = vgfix::usbDevice(root, 0, 21);
    vgfix::ttyUsbPort(root, usb, 0, 0);
    vgfix::ttyUsbPort(root, usb, 1, 0);
    wwan_card *card = newCard(0, "scripted");
    card->ops = &scripted;
    card->sim = -1; // a setup without SIM
    // The reset itself: no power cycle on this slot, and the table's reset fails, so it
    // closes nothing more (its own tests are elsewhere).
    root.write("/proc/pcie0/power", "unsupported\n");
    struct Case { int failures; int openResult; int setupResult; int opens; int closes; bool reset; };
    const Case cases[] = {
        {2, 0, 0, 0, 0, false},
        {3, 0, 0, 1, 1, false},
        {3, 0, -1, 1, 1, true},  // a failing setup requests a reset
        {3, -1, 0, 1, 2, true},  // a failing open requests a reset in the same pass
        {4, 0, 0, 0, 0, false},
        {5, 0, 0, 0, 0, true},
    };
    for (const Case &c : cases) {
        cap->clear();
        script = Script();
        // Port index 0 is the application port and index 1 the modem port, for the two ttys made
        // above.
        script.types = {PORT_APPLICATION, PORT_MODEM};
        script.openResult = c.openResult;
        script.setupResult = c.setupResult;
        card->failures = c.failures;
        // Cleared so that no earlier row's flags carry into this pass.
        card->flags = 0;
        card_check(card);
        EXPECT_EQ(c.opens, script.opens) << c.failures;
        EXPECT_EQ(c.closes, script.closes) << c.failures;
        EXPECT_EQ(c.reset, logged("wwan0: resetting scripted")) << c.failures << "/" << c.openResult;
        // After every pass, the reset request flag is clear again.
        EXPECT_EQ(0u, card->flags & CARD_FLAG_RESET_REQUESTED);
    }
    EXPECT_TRUE(logged("wwan0: resetting after 5 failures"));
    card_free(card);
}

namespace {
int reads = 0;
// Counts each call and reads up to 16 bytes: 0 when bytes came, -1 on end of file or error.
int countRead(wwan_card *card)
{
    ++reads;
    char b[16];
    return ::read(card->fd, b, sizeof b) > 0 ? 0 : -1;
}
} // namespace

TEST_F(Hawk, PollServesAReadyCardOnceAndWaitsHalfASecondOtherwise)
{
    modem_ops ops = scripted;
    ops.read = countRead;
    wwan_card *card = newCard(0, "scripted");
    card->ops = &ops;
    int p[2];
    ASSERT_EQ(0, ::pipe(p));
    card->fd = p[0];
    ASSERT_EQ(3, ::write(p[1], "abc", 3));
    reads = 0;
    // The three bytes fit one 16-byte read, so the ready card is served by a single call.
    card_poll(card);
    EXPECT_EQ(1, reads);
    auto t0 = std::chrono::steady_clock::now();
    // Nothing is left in the pipe, so this poll reads nothing and returns only after the wait; 450
    // ms leaves slack under half a second.
    card_poll(card);
    EXPECT_EQ(1, reads);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(450));
    ::close(p[0]);
    ::close(p[1]);
    card->fd = -1;
    card_free(card);
}

// Five ttys hang on the USB device with devnum 21 and get port indexes 0 to 4 in name order.
// ttyUSB2 of device 22, ttyS0 and the dot-named .ttyUSB1 are not the card's.
TEST_F(Hawk, PortsOnTheTtyClass)
{
    vgfix::BoardRoot root;
    std::string usb = vgfix::usbDevice(root, 0, 21);
    for (int n = 5; n <= 9; ++n)
        vgfix::ttyUsbPort(root, usb, n, 0);
    std::string other = vgfix::usbDevice(root, 1, 22);
    vgfix::ttyUsbPort(root, other, 2, 1);
    vgfix::ttyOther(root, "ttyS0");
    vgfix::ttyOther(root, ".ttyUSB1");

    wwan_card *card = newCard(0, "scripted", OPER_MODE_PPP);
    card->ops = &scripted;
    script = Script();
    // Index 2 becomes the GPS link, index 3 the application link (ttyUSB8) and index 4 the modem
    // link; the 255 ports become spare5 and spare6, named after their tty numbers.
    script.types = {255, 255, 4, 1, 2};
    ASSERT_EQ(0, card_ports_add(card));
    std::vector<std::pair<std::string, int>> got;
    for (list_node *n = card->ports.next; n != &card->ports; n = n->next) {
        card_port *p = reinterpret_cast<card_port *>(n);
        got.push_back({p->name, p->port_index});
        EXPECT_EQ(21, p->devnum);
    }
    EXPECT_EQ((std::vector<std::pair<std::string, int>>{
                  {"ttyUSB5", 0}, {"ttyUSB6", 1}, {"ttyUSB7", 2}, {"ttyUSB8", 3}, {"ttyUSB9", 4}}),
              got);
    char target[512];
    ssize_t n = ::readlink(root.at("/dev/modemd0/app").c_str(), target, sizeof target - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(root.at("/dev/ttyUSB8"), std::string(target, static_cast<size_t>(n)));
    EXPECT_TRUE(root.exists("/dev/modemd0/modem"));
    EXPECT_TRUE(root.exists("/dev/modemd0/gps"));
    EXPECT_TRUE(root.exists("/dev/modemd0/spare5"));
    EXPECT_TRUE(root.exists("/dev/modemd0/spare6"));
    EXPECT_STREQ("/dev/modemd0/spare5", card_port_find(card, PORT_SPARE)->link);
    EXPECT_STREQ("ttyUSB8", card_port_find(card, PORT_APPLICATION)->name);
    EXPECT_TRUE(logged("wwan0: ttyUSB8 is of type 'Application'"));
    // With the card's ttys on devnum 21, asking with 0 or 20 gives 1, and asking with 21 gives 0.
    EXPECT_EQ(1, card_tty_present(card, 0));
    EXPECT_EQ(0, card_tty_present(card, 21));
    EXPECT_EQ(1, card_tty_present(card, 20));
    card_links_remove(card);
    EXPECT_TRUE(list_empty(&card->ports));
    EXPECT_FALSE(root.exists("/dev/modemd0/app"));

    // PPP without a modem port fails; DIRECTIP alone does not need one.
    script.types = {255, 255, 4, 1, 255};
    // Index 4 is now 255, so PPP has no modem port and the scan fails.
    EXPECT_EQ(-1, card_ports_add(card));
    EXPECT_TRUE(logged("wwan0: no modem device linked"));
    EXPECT_TRUE(logged("wwan0: enumeration failed"));
    card_links_remove(card);
    card->oper_modes = OPER_MODE_DIRECTIP;
    EXPECT_EQ(0, card_ports_add(card));
    card_links_remove(card);
    // No port has type 1, so there is no application port and the scan fails.
    script.types = {255, 255, 4, 2, 255};
    EXPECT_EQ(-1, card_ports_add(card));
    EXPECT_TRUE(logged("wwan0: no app device linked"));
    card_links_remove(card);

    // A QMI card gets its GNSS port.
    card->oper_modes = OPER_MODE_QMI;
    // QMI adds the nmea0 GNSS port, with 999 as its tty number and devnum, linked to /dev/nmea0.
    script.types = {255, 255, 1, 255, 255};
    ASSERT_EQ(0, card_ports_add(card));
    card_port *gps = card_port_find(card, PORT_GPS);
    ASSERT_NE(nullptr, gps);
    EXPECT_STREQ("nmea0", gps->name);
    EXPECT_EQ(999, gps->tty_number);
    EXPECT_EQ(999, gps->devnum);
    n = ::readlink(root.at("/dev/modemd0/gps").c_str(), target, sizeof target - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(root.at("/dev/nmea0"), std::string(target, static_cast<size_t>(n)));
    card_links_remove(card);

    // A tty of the card without a readable devnum fails the whole scan.
    ::unlink((usb + "/devnum").c_str());
    card->oper_modes = OPER_MODE_PPP;
    EXPECT_EQ(-1, card_ports_add(card));
    EXPECT_TRUE(logged("wwan0: unable to find devnum for ttyUSB"));
    EXPECT_TRUE(logged("wwan0: unable to add tty"));
    card_links_remove(card);
    card_free(card);
}

TEST_F(Hawk, TtyHsWithoutIndexBelongsToCardZeroAndNoTtyClassFails)
{
    vgfix::BoardRoot root;
    std::string usb = vgfix::usbDevice(root, 0, 4);
    // ttyHS0 has no interface index and still joins card 0; ttyHS1 with index 1 does not, so card
    // 0 gets no spare port.
    vgfix::ttyHsPort(root, usb, 0, -1, "Application");
    vgfix::ttyHsPort(root, usb, 1, 1, "Modem");
    wwan_card *card0 = newCard(0, "scripted", OPER_MODE_DIRECTIP);
    card0->ops = &scripted;
    script = Script();
    script.types = {1};
    ASSERT_EQ(0, card_ports_add(card0));
    EXPECT_STREQ("ttyHS0", card_port_find(card0, PORT_APPLICATION)->name);
    EXPECT_EQ(4, card_port_find(card0, PORT_APPLICATION)->devnum);
    EXPECT_EQ(nullptr, card_port_find(card0, PORT_SPARE));
    // tty_devnum reads the devnum of the tty's USB device, and -1 for a tty that does not exist.
    EXPECT_EQ(4, tty_devnum("ttyHS1"));
    EXPECT_EQ(-1, tty_devnum("ttyHS9"));
    card_free(card0);

    vgfix::BoardRoot empty;
    wwan_card *card = newCard(0, "scripted");
    card->ops = &scripted;
    // A root with no /sys/class/tty fails the scan; once the class exists but is empty, the scan
    // fails with "no ttys found".
    EXPECT_EQ(-1, card_ports_add(card));
    EXPECT_TRUE(logged("no tty sysfs"));
    EXPECT_EQ(-1, card_tty_present(card, 0));
    empty.mkdirs("/sys/class/tty");
    EXPECT_EQ(-1, card_ports_add(card));
    EXPECT_TRUE(logged("wwan0: no ttys found"));
    card_free(card);
}

// The simulated modem drops off and returns on a new devnum 1.5 s after power is written.
// card_wait must not take the old devnum as the card's return, so it logs "not yet back" while
// waiting.
TEST_F(Hawk, CardWaitIgnoresTheOldDevnumUntilTheCardReturns)
{
    vgfix::BoardRoot root;
    modemsim::SimOptions o;
    o.model = "mc7710";
    o.backDelayMs = 1500;
    modemsim::ModemSim sim(root, o);
    wwan_card *card = newCard(0, "mc7710");
    const int old = sim.devnum();
    EXPECT_EQ(0, card_tty_present(card, old));
    sim.drop();
    EXPECT_EQ(0, card_tty_present(card, 0));
    // Writing "active" to the power file brings the simulated modem back after backDelayMs.
    root.write("/proc/pcie0/power", "active\n"); // back after 1.5 s
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(0, card_wait(card, old));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    EXPECT_NE(old, sim.devnum());
    EXPECT_TRUE(logged("wwan0: mc7710 came back"));
    EXPECT_TRUE(logged("wwan0: mc7710 is not yet back"));
    card_free(card);
}
