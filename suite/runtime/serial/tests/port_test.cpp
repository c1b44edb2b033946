// Port objects on a pseudo-terminal: opening by device number or path, terminal settings
// applied and restored, line control, transmit modes, breaks and the driver-framed port's
// private requests (answered by the recording fake).
#include "serial_env.h"
#include "temp_root.h"

#include <sys/stat.h>

namespace {

class Port : public SerialEnv {
protected:
    void SetUp() override
    {
        SerialEnv::SetUp();
        ASSERT_TRUE(pty.ok());
    }
    // Points the settings of port id at the pty's slave path before opening, so kxSccOpen uses
    // that path instead of building one from the device number. Judging by the tests' case names,
    // variant 0 is the basic port and 1 the driver-framed one.
    int openPty(uint32_t id, int variant)
    {
        kxSccSetDevName(kxSccSettings(id), pty.slave.c_str());
        return kxSccOpen(id, variant);
    }
    // Counts entries of KX_FD_SIGNAL that hold a descriptor (fd >= 0). The tests compare this
    // before and after open and close to see that a port takes exactly one slot and gives it back.
    int usedSlots() const
    {
        int n = 0;
        for (int i = 0; i < KX_FD_SIGNAL.count; i++)
            if (KX_FD_SIGNAL.pfd[i].fd >= 0)
                n++;
        return n;
    }
    Pty pty;
};

TEST_F(Port, OpenChoosesTheDeviceAndReleasesWhatItHeld)
{
    TempRoot root;
    root.mkdirs("/dev");
    // Links /dev/ttyS2 under the temporary root to the pty slave, so device number 2 resolves to
    // the pty while /dev/ttyS1 and /dev/ttyS4 stay missing.
    ASSERT_EQ(::symlink(pty.slave.c_str(), root.at("/dev/ttyS2").c_str()), 0);
    SccSettings_S *s = kxSccSettings(0);
    const int fds = openDescriptors();
    const int slots = usedSlots();
    const struct termios before = pty.attrs();

    // An empty name makes open derive the path from devIndex: 2 gives "/dev/ttyS2".
    kxSccSetDevName(s, "");
    s->devIndex = 2;
    ASSERT_EQ(kxSccOpen(0, 0), 0);
    EXPECT_STREQ(s->devName, "/dev/ttyS2");
    kxSerialPort *first = kxSccPort(0);
    ASSERT_NE(first, nullptr);
    EXPECT_GE(first->fd, 0);
    // The open port holds exactly one more descriptor and one more signal slot than before.
    EXPECT_EQ(openDescriptors(), fds + 1);
    EXPECT_EQ(usedSlots(), slots + 1);

    // A second open replaces the first port completely; the name copy went with the
    // first object, so the path comes from the device number again.
    ASSERT_EQ(kxSccOpen(0, 0), 0);
    EXPECT_STREQ(s->devName, "/dev/ttyS2");
    // The counts are still one above the start, so replacing the port closed the first descriptor
    // and freed its slot.
    EXPECT_EQ(openDescriptors(), fds + 1);
    EXPECT_EQ(usedSlots(), slots + 1);
    EXPECT_EQ(kxSccClose(0), 0);
    EXPECT_EQ(kxSccPort(0), nullptr);
    // Close also frees the name copy, leaving devName null.
    EXPECT_EQ(s->devName, nullptr);
    EXPECT_EQ(openDescriptors(), fds);
    EXPECT_EQ(usedSlots(), slots);

    // Each case is opened with a null name so the path comes from devIndex. The empty log text
    // matches any capture, so the first case checks only its result (-2). A missing link gives -3.
    // Port type 1 on a basic port also gives -3, after an init error line.
    struct Case {
        const char *name;
        uint8_t devIndex;
        uint8_t portType;
        int result;
        const char *log;
    } cases[] = {
        {"device number 4", 4, 0, -2, ""},
        {"missing device", 1, 0, -3, "Serial device /dev/ttyS1 can not be open.\n"},
        {"RS485 on a basic port", 2, 1, -3, "Serial device /dev/ttyS2 can not be open.\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        kxSccSetDevName(s, nullptr);
        s->devIndex = c.devIndex;
        s->portType = c.portType;
        KxLogCapture cap;
        EXPECT_EQ(kxSccOpen(0, 0), c.result);
        EXPECT_NE(cap.text.find(c.log), std::string::npos) << cap.text;
        if (c.portType == 1) {
            // rfind with position 0 checks that the capture starts with the init error prefix,
            // i.e. the init error is logged before the open failure.
            EXPECT_EQ(cap.text.rfind("SCC[/dev/ttyS2] init error:", 0), 0u) << cap.text;
        }
        // A half-open port is released by the next close.
        EXPECT_EQ(kxSccClose(0), 0);
        EXPECT_EQ(openDescriptors(), fds);
        // Resets the port type so later cases and open calls run as a basic port.
        s->portType = 0;
    }
    // The port that failed before reading the terminal settings wrote none back.
    struct termios after = pty.attrs();
    // Only the control flags and output speed are compared. A port that failed before reading the
    // settings must not have written anything back to the pty.
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

TEST_F(Port, TerminalSettingsAppliedAndRestored)
{
    const struct termios before = pty.attrs();
    // A pseudo-terminal refuses 7-bit characters and parity (and an emulated one may not
    // carry the fastest rates): those cases keep the settings in the fake instead,
    // starting from the pty's own record.
    struct Case {
        const char *name;
        bool onPty;
        uint32_t rate;
        uint8_t dataBits, stopBits, flow;
        uint32_t parity;
        uint16_t breakChars;
        speed_t speed;
        tcflag_t size;
        tcflag_t cflagOn, cflagOff;
        bool brkint;
    } cases[] = {
        {"8N2 with RTS/CTS", true, 9600, 8, 1, 1, 0, 4, B9600, CS8, CSTOPB | CRTSCTS, PARENB, true},
        {"8N1 without break signalling", true, 115200, 8, 0, 0, 0, 0, B115200, CS8, 0, PARENB | CSTOPB | CRTSCTS, false},
        {"rate out of range", true, 250, 8, 0, 0, 0, 4, B19200, CS8, 0, PARENB, true},
        {"fast rate", false, 1500000, 8, 0, 2, 0, 4, B1500000, CS8, 0, PARENB | CRTSCTS, true},
        {"7O2 with RTS/CTS", false, 9600, 7, 1, 1, 1, 4, B9600, CS7, PARENB | PARODD | CSTOPB | CRTSCTS, 0, true},
        {"8E1", false, 57600, 8, 0, 0, 2, 0, B57600, CS8, PARENB, PARODD | CSTOPB | CRTSCTS, false},
        {"5 data bits give 8", false, 19200, 5, 0, 0, 0, 4, B19200, CS8, 0, PARENB, true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        SccSettings_S *s = kxSccSettings(0);
        kxSccSetDefaults(s);
        s->bitRate = c.rate;
        s->dataBits = c.dataBits;
        s->stopBits = c.stopBits;
        s->flow = c.flow;
        s->parity = c.parity;
        s->breakChars = c.breakChars;
        KxFakeSerialDevice &f = useFake();  // modem lines of a pty go to the fake
        // With scriptAttrs on, the port's terminal-attribute calls read and write f.attrs instead
        // of the pty.
        f.scriptAttrs = !c.onPty;
        // Seeds the fake with the pty's real record, so the restore check after close compares
        // with the same baseline in both modes.
        f.attrs = before;
        ASSERT_EQ(openPty(0, 0), 0);
        ASSERT_EQ(kxSccInit(0), 0);
        struct termios t = c.onPty ? pty.attrs() : f.attrs;
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ(t.c_cflag & c.cflagOn, c.cflagOn);
        EXPECT_EQ(t.c_cflag & c.cflagOff, 0u);
        EXPECT_EQ((t.c_iflag & BRKINT) != 0, c.brkint);
        // The port must leave the line in raw mode: no canonical input, echo or signals, no input
        // translation or software flow control, parity errors ignored and no output processing.
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHOK | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_iflag & (INPCK | ISTRIP | ICRNL | IXON), 0u);
        EXPECT_NE(t.c_iflag & IGNPAR, 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        // VMIN and VTIME of 0 make a read return at once with whatever is available.
        EXPECT_EQ(t.c_cc[VMIN], 0);
        EXPECT_EQ(t.c_cc[VTIME], 0);

        ASSERT_EQ(kxSccClose(0), 0);
        struct termios after = c.onPty ? pty.attrs() : f.attrs;
        // Close must restore every flag set and the speed exactly as found before open.
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
        f.scriptAttrs = false;
    }

    // A device that refuses the line settings fails the set-up with its error text.
    KxFakeSerialDevice &f = useFake();
    kxSccSetDefaults(kxSccSettings(0));
    f.scriptAttrs = true;
    ASSERT_EQ(openPty(0, 0), 0);
    // The failure is set after open, so open succeeds and only init's attempt to apply settings is
    // refused with -1.
    f.attrResult = -1;
    KxLogCapture cap;
    EXPECT_EQ(kxSccInit(0), -4);
    EXPECT_EQ(cap.text, "SCC[" + pty.slave + "] init error:Invalid argument\n");
    cap.clear();
    kxSccClose(0);
    // Close tries to write the saved settings back, fails in the same way and logs that failure
    // separately.
    EXPECT_EQ(cap.text, "SCC[" + pty.slave + "] tcsetattr error:Invalid argument\n");
}

TEST_F(Port, LineControlAtInit)
{
    using R = KxSerialRequest;
    // For the basic variant, expect holds (ioctl request, modem bits). For the driver-framed one
    // it holds words 0 and 1 of each SET_LINE record, i.e. the line selector and its new state.
    // flowAfter is the flow setting left after init: port type 1 forces it to 0.
    struct Case {
        const char *name;
        int variant;
        uint8_t flow, portType;
        // Basic port: modem requests (request, bits); driver-framed: line records.
        std::vector<std::pair<unsigned long, unsigned long>> expect;
        uint8_t flowAfter;
    } cases[] = {
        {"basic, envelope raises RTS", 0, 2, 0, {{TIOCMBIS, TIOCM_RTS}, {TIOCMBIC, TIOCM_DTR}}, 2},
        {"basic, no handshake drops RTS", 0, 0, 0, {{TIOCMBIC, TIOCM_RTS}, {TIOCMBIC, TIOCM_DTR}}, 0},
        {"basic, RTS/CTS drops RTS", 0, 1, 0, {{TIOCMBIC, TIOCM_RTS}, {TIOCMBIC, TIOCM_DTR}}, 1},
        {"framed, envelope raises RTS", 1, 2, 0, {{0, 1}, {2, 0}}, 2},
        {"framed, RS485 forces handshake off", 1, 1, 1, {{0, 0}, {2, 0}}, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        KxFakeSerialDevice &f = useFake();
        f.requests.clear();
        SccSettings_S *s = kxSccSettings(0);
        kxSccSetDefaults(s);
        s->flow = c.flow;
        s->portType = c.portType;
        ASSERT_EQ(openPty(0, c.variant), 0);
        // Clears what open sent, so only the requests made by init are compared.
        f.requests.clear();
        ASSERT_EQ(kxSccInit(0), 0);
        EXPECT_EQ(s->flow, c.flowAfter);
        std::vector<std::pair<unsigned long, unsigned long>> got;
        if (c.variant == 0) {
            for (auto &r : f.Of(R::MODEM))
                got.push_back({r.request, r.value});
        } else {
            for (auto &r : f.Of(R::DRIVER, KX_ULVO_SET_LINE))
                got.push_back({r.words[0], r.words[1]});
        }
        EXPECT_EQ(got, c.expect);

        // Flushing raises RTS again.
        f.requests.clear();
        EXPECT_EQ(kxSccFlush(0), 0);
        if (c.variant == 0) {
            ASSERT_EQ(f.Of(R::MODEM).size(), 1u);
            EXPECT_EQ(f.Of(R::MODEM)[0].request, static_cast<unsigned long>(TIOCMBIS));
        } else {
            ASSERT_EQ(f.Of(R::DRIVER, KX_ULVO_SET_LINE).size(), 1u);
            EXPECT_EQ(f.Of(R::DRIVER, KX_ULVO_SET_LINE)[0].words[1], 1u);
        }
        f.requests.clear();
        kxSccClose(0);
        // Only port type 1 hands a PORT_TYPE record back at close, and its word 6 is 0.
        if (c.portType == 1) {
            // The port type is handed back to the driver at close.
            auto pt = f.Of(R::DRIVER, KX_ULVO_PORT_TYPE);
            ASSERT_EQ(pt.size(), 1u);
            EXPECT_EQ(pt[0].words[6], 0u);
        }
    }
}

TEST_F(Port, ModemLinesRead)
{
    KxFakeSerialDevice &f = useFake();
    ASSERT_EQ(openPty(0, 0), 0);
    ASSERT_EQ(openPty(1, 1), 0);
    // The same pty is opened twice, as basic port 0 and framed port 1. basicLines is the modem bit
    // mask the fake reports. lines[1] and lines[3] are its DCD and DSR states for the framed port.
    // A result of -1 makes all four getters return -1. The RTS bit in the second case shows that
    // other bits do not leak into DCD or DSR.
    struct Case {
        int basicLines;
        uint32_t dcd, dsr;      // line states of the driver-framed port
        int result;
        int want[4];            // basic DCD, basic DSR, framed DCD, framed DSR
    } cases[] = {
        {TIOCM_CAR, 1, 0, 0, {1, 0, 1, 0}},
        {TIOCM_DSR | TIOCM_RTS, 0, 1, 0, {0, 1, 0, 1}},
        {0, 0, 0, 0, {0, 0, 0, 0}},
        {TIOCM_CAR, 1, 1, -1, {-1, -1, -1, -1}},
    };
    for (auto &c : cases) {
        f.modemLines = c.basicLines;
        f.modemResult = c.result;
        f.driverResult = c.result;
        f.lines[1] = c.dcd;
        f.lines[3] = c.dsr;
        EXPECT_EQ(kxSccGetDcd(0), c.want[0]);
        EXPECT_EQ(kxSccGetDsr(0), c.want[1]);
        EXPECT_EQ(kxSccGetDcd(1), c.want[2]);
        EXPECT_EQ(kxSccGetDsr(1), c.want[3]);
    }
    f.driverResult = 0;
    f.modemResult = 0;

    KxLogCapture cap;
    // Both line-state calls accept only certain signals. Any other signal returns -1 with a fixed
    // log line.
    EXPECT_EQ(kxSccPort(1)->SetLineState(TIOCM_CAR), -1);
    EXPECT_EQ(cap.text, "Set / Clr LineState - wrong signal selected\n");
    cap.clear();
    EXPECT_EQ(kxSccPort(1)->GetLineState(TIOCM_RTS), -1);
    EXPECT_EQ(cap.text, "GetLineState - wrong signal selected\n");
}

TEST_F(Port, TransmitModes)
{
    struct Case {
        const char *name;
        // blocking 0 is the non-blocking mode. outQueue is what the fake says is already queued in
        // the driver, and outQueueResult makes that query fail. steps are scripted write results,
        // negative for errno. For example, 30, 0, -EAGAIN, 25, 1000 writes 30 and then 25 bytes,
        // and the last step takes the remaining 45. A partial write of 10 followed by -EIO or 0
        // leaves 90 of 100 bytes and ends in a timeout.
        uint32_t blocking;
        int outQueue, outQueueResult;
        std::deque<int> steps;
        uint16_t size;
        int result;
        bool allWritten;
        const char *log;
    } cases[] = {
        {"fits the driver", 0, 100, 0, {}, 100, 0, true, ""},
        {"no room: discarded", 0, 4000, 0, {}, 100, -2, false, "Tx buffer full - packet is discarded\n "},
        {"failed queue query counts as -1", 0, 0, -1, {}, 1000, 0, true, "Error reading output buffer len"},
        {"partial writes resume", 1, 0, 0, {30, 0, -EAGAIN, 25, 1000}, 100, 0, true, ""},
        {"first write fails", 1, 0, 0, {-EIO}, 100, -1, false,
         "kxSccTx error(5): 'Input/output error' (packet is discarded)\n "},
        {"line stuck after a partial write", 1, 0, 0, {10, -EIO}, 100, -1, false, "kxSccTx timeout: 90 of 100"},
        {"line takes nothing", 1, 0, 0, {10, 0}, 100, -1, false, "kxSccTx timeout: 90 of 100"},
        {"empty frame", 0, 0, 0, {}, 0, 0, true, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        KxFakeSerialDevice &f = useFake();
        f.scriptWrites = true;
        f.writeSteps = c.steps;
        f.written.clear();
        f.outQueue = c.outQueue;
        f.outQueueResult = c.outQueueResult;
        ASSERT_EQ(openPty(0, 0), 0);
        kxSccSetTxBlocking(0, c.blocking);
        std::string payload;
        // A byte pattern of i*7, truncated to char, so a reordered or dropped byte shows in the
        // comparison.
        for (int i = 0; i < c.size; i++)
            payload.push_back(static_cast<char>(i * 7));
        DBuf frame;
        frame.Clear();
        // A zero-size frame is sent without any allocated data.
        if (c.size) {
            ASSERT_NE(frame.Alloc(c.size), nullptr);
            std::memcpy(frame.data, payload.data(), c.size);
        }
        KxLogCapture cap;
        EXPECT_EQ(kxSccTx(0, &frame), c.result);
        EXPECT_NE(cap.text.find(c.log), std::string::npos) << cap.text;
        uint32_t counts[14];
        kxSccGetCounts(0, counts);
        // Counter 12 counts frames that were sent and counter 13 frames that were discarded. An
        // empty frame succeeds but adds to neither.
        if (c.allWritten) {
            EXPECT_EQ(f.written, payload);
            EXPECT_EQ(counts[12], c.size ? 1u : 0u);
            EXPECT_EQ(counts[13], 0u);
        } else {
            EXPECT_EQ(counts[12], 0u);
            EXPECT_EQ(counts[13], 1u);
        }
        // The buffer is freed on every path, failures included, so the pool is empty after each
        // case.
        EXPECT_EQ(kxDBufCount(), 0u) << "the frame is always taken";
        kxSccClose(0);
        f.outQueueResult = 0;
        f.scriptWrites = false;
    }
}

TEST_F(Port, Breaks)
{
    using R = KxSerialRequest;
    // value is 10 bits per 8N1 character. For example, 4 characters at 19200 bit/s take 2.08 ms,
    // giving 2. A given length of 100 characters at 9600 bit/s replaces the default and gives 104
    // ms. The framed port rounds up to tenths: 104 ms becomes 2, and 960 characters at 9600 bit/s
    // (1000 ms) become 10. With neither length set, no break is sent.
    struct Case {
        const char *name;
        int variant;
        uint32_t rate;
        uint16_t breakChars, chars;
        bool sent;
        unsigned long value;        // ms (basic) or tenths of a second (driver-framed)
    } cases[] = {
        {"default length, 19200 8N1", 0, 19200, 4, 0, true, 2},
        {"given length", 0, 9600, 4, 100, true, 104},
        {"no length at all", 0, 9600, 0, 0, false, 0},
        {"framed: 2 ms is one tenth", 1, 19200, 4, 0, true, 1},
        {"framed: 104 ms rounds up", 1, 9600, 4, 100, true, 2},
        {"framed: one second", 1, 9600, 0, 960, true, 10},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        KxFakeSerialDevice &f = useFake();
        SccSettings_S *s = kxSccSettings(0);
        kxSccSetDefaults(s);
        s->bitRate = c.rate;
        s->breakChars = c.breakChars;
        ASSERT_EQ(openPty(0, c.variant), 0);
        f.requests.clear();
        EXPECT_EQ(kxSccSendBreak(0, c.chars), 0);
        auto got = f.Of(c.variant == 0 ? R::BREAK_MS : R::BREAK_DECI);
        ASSERT_EQ(got.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(got[0].value, c.value);
        }
        kxSccClose(0);
    }

    // With the monitor on, the break is traced; a failing driver call is reported.
    KxFakeSerialDevice &f = useFake();
    kxSccSetDefaults(kxSccSettings(0));
    // The fourth field is the monitor's output descriptor; here it is standard output.
    MonSet_S mon = {'h', 0x7FFFFFFF, 0, 1};
    kxSccSetMon(0, &mon);
    ASSERT_EQ(openPty(0, 1), 0);
    f.breakResult = -1;
    KxLogCapture cap;
    // A failing driver call is only logged: SendBreak still returns 0. The trace shows the default
    // 4 characters as 2 ms.
    EXPECT_EQ(kxSccSendBreak(0, 0), 0);
    EXPECT_NE(cap.text.find("com-tx " + pty.slave + " n:0 l:4\n"), std::string::npos) << cap.text;
    EXPECT_NE(cap.text.find("\nSending BREAK 4 chars 2ms\n"), std::string::npos);
    EXPECT_NE(cap.text.find("SendBreak  err:-1\n"), std::string::npos);
}

// Reads what the port wrote into its monitor descriptor.
std::string drainPipe(int fd)
{
    std::string out;
    char buf[512];
    ssize_t r;
    // The read end is non-blocking, so an empty pipe ends the loop with -1 instead of waiting. It
    // also ends at end of file.
    while ((r = ::read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(r));
    return out;
}

TEST_F(Port, BasicIdleInterval)
{
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    ::fcntl(pipefd[0], F_SETFL, O_NONBLOCK);
    struct Case {
        // The interval is idle characters times 10 bits over the rate, in whole ms. 20 characters
        // at 9600 give 20.8 → 20, and 100 at 300 give 3333. 3 characters at 115200 (0.26 ms) still
        // give 1 ms. Idle 0 reports OFF and leaves a 1000 ms timer.
        uint32_t rate;
        uint16_t idle;
        uint32_t interval;
        const char *text;
    } cases[] = {
        {9600, 20, 20, "\nidle:20chars i.e.:20ms\nbit rate:9600bps\n"},
        {115200, 3, 1, "\nidle:3chars i.e.:1ms\nbit rate:115200bps\n"},
        {300, 100, 3333, "\nidle:100chars i.e.:3333ms\nbit rate:300bps\n"},
        {19200, 0, 1000, "\nidle:OFF\nbit rate:19200bps\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.rate);
        useFake();
        SccSettings_S *s = kxSccSettings(0);
        kxSccSetDefaults(s);
        s->bitRate = c.rate;
        s->idleChars = c.idle;
        MonSet_S mon = {'a', 0x7FFFFFFF, 0, pipefd[1]};
        kxSccSetMon(0, &mon);
        ASSERT_EQ(openPty(0, 0), 0);
        KxLogCapture cap;
        ASSERT_EQ(kxSccInit(0), 0);
        EXPECT_EQ(kxTimerGetIntervalMs(kxSccIdleTimer(0)->Id()), c.interval);
        EXPECT_NE(cap.text.find("init  " + pty.slave + " n:0 l:0\n"), std::string::npos) << cap.text;
        EXPECT_EQ(drainPipe(pipefd[0]), c.text);
        kxSccClose(0);
    }
    ::close(pipefd[0]);
    ::close(pipefd[1]);
}

TEST_F(Port, FramedPortDriverRequests)
{
    using R = KxSerialRequest;
    KxFakeSerialDevice &f = useFake();
    // The fake starts with FIFO control 0x0F. After Start it reads 0xCF, so Start added the
    // receive trigger bits 0xC0 and kept the low bits.
    f.fcr = 0x0F;
    f.idleAnswer = {0, 0, 3, 4, 0, 12000000};
    f.counts[0] = 11;
    f.counts[10] = 99;
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    ::fcntl(pipefd[0], F_SETFL, O_NONBLOCK);
    SccSettings_S *s = kxSccSettings(0);
    s->bitRate = 230400;
    s->flow = 2;
    MonSet_S mon = {'h', 0x7FFFFFFF, 0, pipefd[1]};
    kxSccSetMon(0, &mon);

    // Open hands over the handshake mode; Start switches framing on and loads the FIFO
    // control value with the receive trigger bits.
    KxLogCapture cap;
    ASSERT_EQ(openPty(0, 1), 0);
    auto hs = f.Of(R::DRIVER, KX_ULVO_HSHAKE);
    ASSERT_EQ(hs.size(), 1u);
    EXPECT_EQ(hs[0].value, 2u);
    auto framing = f.Of(R::DRIVER, KX_ULVO_FRAMING);
    ASSERT_EQ(framing.size(), 1u);
    EXPECT_EQ(framing[0].value, 1u);
    EXPECT_EQ(f.fcr, 0xCFu);

    // Init: the idle time goes to the driver as a record; the bit rate above 115200 sets
    // the transmit trigger bit, loaded with the frame size.
    s->idleChars = 20;
    s->bitRate = 19200;
    ASSERT_EQ(kxSccInit(0), 0);
    auto idle = f.Of(R::DRIVER, KX_ULVO_SET_IDLE);
    ASSERT_EQ(idle.size(), 1u);
    EXPECT_EQ(idle[0].words[0], 0u);
    // 20 characters at 19200 bit/s is 10.4166 ms. The record carries it as 10416000, i.e. whole
    // microseconds times 1000. The monitor line echoes the jiffy figures from the fake's
    // idleAnswer.
    EXPECT_EQ(idle[0].words[1], 10416000u);
    EXPECT_EQ(drainPipe(pipefd[0]),
              "\nidle:20chars i.e.:10.416000ms -> 3 jif (12.000000ms) 4 jif_cho\nbit rate:19200bps\n");
    // At 19200 bit/s the transmit trigger field (0x30) stays clear.
    EXPECT_EQ(kxSccPort(0)->fcrShadow, 0xC0);
    s->bitRate = 230400;
    ASSERT_EQ(kxSccPort(0)->SetRate(), 0);
    EXPECT_EQ(kxSccPort(0)->fcrShadow & 0x30, 0x10);
    kxSccSetMtu(0, 100);
    // Setting the MTU loads the control value, which now shows 0xC0 for receive and 0x10 for
    // transmit on top of the low bits.
    EXPECT_EQ(f.fcr, 0xDFu);
    EXPECT_EQ(kxSccGetMtu(0), 100);
    s->bitRate = 115200;
    ASSERT_EQ(kxSccPort(0)->SetRate(), 0);
    // At exactly 115200 bit/s the rate is not above the limit, so the transmit trigger bit is
    // cleared again.
    EXPECT_EQ(kxSccPort(0)->fcrShadow & 0x30, 0);

    // Receive FIFO levels: the trigger query only reports, the setter applies.
    struct Level {
        uint16_t level;
        int bytes;
    } trig[] = {{0, 14}, {1, 1}, {3, 1}, {4, 4}, {7, 4}, {8, 8}, {9, 8}, {13, 8}, {14, 14}, {200, 14}};
    for (auto &t : trig)
        EXPECT_EQ(kxSccFifoTrigger(0, t.level), t.bytes) << t.level;
    // The setter accepts only 1, 4, 8 and 14 (bits 0x00, 0x40, 0x80, 0xC0). Any other level, such
    // as 2, is stored as 14.
    struct Set {
        uint8_t level, stored;
        uint32_t bits;
    } sets[] = {{1, 1, 0x00}, {4, 4, 0x40}, {8, 8, 0x80}, {2, 14, 0xC0}, {14, 14, 0xC0}};
    for (auto &st : sets) {
        kxSccSetRxFifoLevel(0, st.level);
        EXPECT_EQ(kxSccGetRxFifoLevel(0), st.stored);
        EXPECT_EQ(f.fcr & 0xC0, st.bits) << int(st.level);
    }

    uint32_t counts[14];
    // Counter 12 comes from the port's own txFrames, while counters 0 and 10 come from the
    // driver's counts.
    kxSccPort(0)->txFrames = 5;
    EXPECT_EQ(kxSccGetCounts(0, counts), 0);
    EXPECT_EQ(counts[0], 11u);
    EXPECT_EQ(counts[10], 99u);
    EXPECT_EQ(counts[12], 5u);

    // Failing driver calls are reported with their result.
    f.driverResult = -22;
    cap.clear();
    kxSccSetRxFifoLevel(0, 4);
    // The setter first reads the FIFO control, so one failure logs both the read error and the
    // value it saw.
    EXPECT_EQ(cap.text, "GetFcr err:-22\nFCRg:0 (e:-22)\n");
    cap.clear();
    EXPECT_EQ(kxSccGetCounts(0, counts), -22);
    EXPECT_EQ(cap.text, "GetKernelCounts err:-22\n");
    cap.clear();
    kxSccPort(0)->SetHshake(1);
    EXPECT_EQ(cap.text, "SetHshake err:-22\n");
    f.driverResult = 0;

    // Close: framing off.
    f.requests.clear();
    // Close must send exactly one FRAMING record, switching framing off with value 0.
    kxSccClose(0);
    framing = f.Of(R::DRIVER, KX_ULVO_FRAMING);
    ASSERT_EQ(framing.size(), 1u);
    EXPECT_EQ(framing[0].value, 0u);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
}

} // namespace
