// Serial port test on a pty: "/dev/ttyS1" of the temporary root is a link to the slave of
// a pty pair whose master is the test's: a loop-back plug, a silent peer or other answers.
#include "tc_fixture.h"
#include "tc_uart.h"

#include "ptyfix.h"
#include "vgfixture/board_root.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>

using tctest::run;

namespace {

// g_applied holds the last termios passed to the writer and g_applies counts the calls. Both are
// reset by UartLine and again before each case.
struct termios g_applied;
int g_applies = 0;

// Settings are recorded and then really applied, so the pty keeps them and lineNow can read them
// back.
int recordingWriter(int fd, const struct termios &t)
{
    g_applied = t;
    ++g_applies;
    return ::tcsetattr(fd, TCSANOW, &t);
}

// The recorded settings of each apply, and the pty's own afterwards.
class UartLine {
public:
    // Members are built in declaration order, root, pty and then link, so the link to the slave is
    // placed in an existing root. The writer is installed and the count reset only after that.
    UartLine() : link(root.at("/dev/ttyS1"), pty)
    {
        tc_uart_set_termios_writer(recordingWriter);
        g_applies = 0;
    }
    // Uninstalling the writer keeps later tests from being recorded into the globals.
    ~UartLine() { tc_uart_set_termios_writer(nullptr); }
    struct termios lineNow() const
    {
        struct termios t;
        // The slave is opened separately, so the pty's current settings are read whatever the tool
        // left open.
        int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
        ::tcgetattr(fd, &t);
        ::close(fd);
        return t;
    }
    speed_t lineSpeed() const
    {
        struct termios t = lineNow();
        return ::cfgetospeed(&t);
    }
    vgfix::BoardRoot root;
    ptyfix::PtyPair pty;
    ptyfix::PtyLink link;
};

// Rebuilds the tool's receive line: each byte as "0x%02X " after the label. For example, "ab"
// gives "com recbuf: 0x61 0x62 \r\n". hex holds the five characters plus the terminator.
std::string dump(const std::string &bytes)
{
    std::string s = "com recbuf: ";
    char hex[8];
    for (unsigned char c : bytes) {
        std::snprintf(hex, sizeof hex, "0x%02X ", c);
        s += hex;
    }
    return s + "\r\n";
}

// The usage text that follows every refused word list.
std::string help()
{
    return "UART Test Help.\r\n"
           "Options:\r\n"
           "    -r [serialno] [cmd] [optional1] [optional2]\r\n"
           "       serialno:  0..9\r\n"
           "       cmd:       [readwrite|config|baud|databit|parity|stopbit]\r\n"
           "       optional1: baudrate: 300, 1200, 2400, 9600, 19200, 38400, \r\n"
           "                            57600, 115200,230400 (only for cmd:baud)\r\n"
           "                  databit:  8, 7, 6, 5 (only for cmd:databit)\r\n"
           "                  parity:   0, 1, 2 (none, odd, even parity, only for cmd:parity)\r\n"
           "                  stopbit:  1, 2 (only for cmd:stopbit)\r\n"
           "                  flow:     0, 1, 2 (only for cmd:flow)\r\n"
           "                  timeout:  second (only with cmd:readwrite)\r\n"
           "       optional2: \"message\" (only with cmd:readwrite)\r\n"
           "examples:\r\n"
           "  1) uart 1 read write test timeout 2 seconds with \"default message\"\r\n"
           "     kvtestcase -r 0 readwrite 2\r\n"
           "  2) uart 1 read write test timeout 2 seconds by input message\r\n"
           "     kvtestcase -r 0 readwrite 2 \"testing...\"\r\n"
           "  3) uart 1 config use default 115200,8N1,noflowcontrol\r\n"
           "     kvtestcase -r 0 config\r\n"
           "  4) uart 1 set baud rate 115200\r\n"
           "     kvtestcase -r 0 baud 115200\r\n"
           "  5) uart 1 set 8 databit\r\n"
           "     kvtestcase -r 0 databit 8\r\n"
           "  6) uart 1 set no parity\r\n"
           "     kvtestcase -r 0 parity 0\r\n"
           "  7) uart 1 set one stop bit\r\n"
           "     kvtestcase -r 0 stopbit 1\r\n"
           "  8) uart 1 set no flow control\r\n"
           "     kvtestcase -r 0 flow 0\r\n";
}

// Every run on port 1 begins with this line.
const std::string kOpen = "Opening device: /dev/ttyS1\r\n";

bool endsWith(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

TEST(Uart, SettingsOfEachCommand)
{
    UartLine l;
    EXPECT_EQ(kOpen + "getattr: 0\r\n", run({"-r", "1", "config"}).out);
    EXPECT_EQ(5, g_applies);
    // The speed bits are masked out because they live in c_cflag. What remains must be exactly
    // CS8, CREAD and CLOCAL: no parity, one stop bit and no hardware flow.
    EXPECT_EQ(static_cast<tcflag_t>(CS8 | CREAD | CLOCAL), g_applied.c_cflag & ~static_cast<tcflag_t>(CBAUD | CBAUDEX));
    EXPECT_EQ(static_cast<tcflag_t>(IGNPAR), g_applied.c_iflag);
    EXPECT_EQ(0u, g_applied.c_lflag);
    EXPECT_EQ(0u, g_applied.c_oflag);
    // VMIN 0 and VTIME 0 make a read return at once with whatever bytes are waiting.
    EXPECT_EQ(0, g_applied.c_cc[VMIN]);
    EXPECT_EQ(0, g_applied.c_cc[VTIME]);
    EXPECT_EQ(B115200, ::cfgetospeed(&g_applied));
    EXPECT_EQ(B115200, l.lineSpeed());

    // Each command changes its own field only.
    const struct {
        const char *cmd;
        const char *value;
        // The bits each command must set and the bits it must leave clear, in c_cflag and c_iflag.
        tcflag_t cflagSet, cflagClear, iflagSet, iflagClear;
    } cases[] = {
        {"databit", "7", CS7, CSIZE & ~CS7, 0, 0},
        {"databit", "5", CS5, CSIZE & ~CS5, 0, 0},
        {"databit", "9", CS8, 0, 0, 0},
        {"parity", "1", PARENB | PARODD, 0, 0, 0},
        {"parity", "2", PARENB, PARODD, 0, 0},
        {"parity", "0", 0, PARENB | PARODD, 0, 0},
        {"stopbit", "2", CSTOPB, 0, 0, 0},
        {"stopbit", "1", 0, CSTOPB, 0, 0},
        {"flow", "1", 0, CRTSCTS, IXON | IXOFF, 0},
        {"flow", "2", CRTSCTS, 0, 0, IXON | IXOFF},
        {"flow", "0", 0, CRTSCTS, 0, IXON | IXOFF},
    };
    for (const auto &c : cases) {
        g_applies = 0;
        EXPECT_EQ(kOpen, run({"-r", "1", c.cmd, c.value}).out) << c.cmd << c.value;
        // Each single-field command applies the settings exactly once, unlike config.
        ASSERT_EQ(1, g_applies) << c.cmd;
        EXPECT_EQ(c.cflagSet, g_applied.c_cflag & c.cflagSet) << c.cmd << c.value;
        EXPECT_EQ(0u, g_applied.c_cflag & c.cflagClear) << c.cmd << c.value;
        EXPECT_EQ(c.iflagSet, g_applied.c_iflag & c.iflagSet) << c.cmd << c.value;
        EXPECT_EQ(0u, g_applied.c_iflag & c.iflagClear) << c.cmd << c.value;
        // The rest of the configured settings stay.
        EXPECT_EQ(static_cast<tcflag_t>(CREAD | CLOCAL), g_applied.c_cflag & (CREAD | CLOCAL));
        // The 115200 from config stays through every field change.
        EXPECT_EQ(B115200, ::cfgetospeed(&g_applied));
    }
    // What the pty itself keeps of them.
    run({"-r", "1", "stopbit", "2"});
    run({"-r", "1", "flow", "2"});
    // Both the stop bits and the hardware flow set by the two runs above are still in force on the
    // pty.
    struct termios now = l.lineNow();
    EXPECT_TRUE(now.c_cflag & CSTOPB);
    EXPECT_TRUE(now.c_cflag & CRTSCTS);

    // 4800 is not on the accepted list, so both speeds become 9600. That warning line ends with a
    // bare "\n".
    EXPECT_EQ(kOpen + "getattr: 0\r\nBaudrate not supported, using 9600\n",
              run({"-r", "1", "baud", "4800"}).out);
    EXPECT_EQ(B9600, ::cfgetospeed(&g_applied));
    EXPECT_EQ(B9600, ::cfgetispeed(&g_applied));
    EXPECT_EQ(static_cast<tcflag_t>(CS8 | CREAD | CLOCAL), g_applied.c_cflag & ~static_cast<tcflag_t>(CBAUD | CBAUDEX));
    EXPECT_EQ(B9600, l.lineSpeed());
    // Each accepted speed prints only the open and getattr lines, and the pty takes that speed.
    for (const auto &b : {std::make_pair("300", B300), std::make_pair("57600", B57600),
                          std::make_pair("230400", B230400), std::make_pair("2400", B2400)}) {
        EXPECT_EQ(kOpen + "getattr: 0\r\n", run({"-r", "1", "baud", b.first}).out);
        EXPECT_EQ(b.second, l.lineSpeed()) << b.first;
    }
}

TEST(Uart, LoopBackThroughThePlug)
{
    UartLine l;
    run({"-r", "1", "config"});
    // The plug sends every byte the tool writes straight back, so the received text equals the
    // sent one and the verdict is OK.
    ptyfix::EchoPlug plug(l.pty);
    auto r = run({"-r", "1", "readwrite", "2"});
    EXPECT_EQ(0u, r.out.find(kOpen + "tx: default message\r\n")) << r.out;
    EXPECT_TRUE(endsWith(r.out, dump("default message") + "OK\r\n")) << r.out;

    r = run({"-r", "1", "readwrite", "2", "testing..."});
    EXPECT_EQ(0u, r.out.find(kOpen + "tx: testing...\r\n")) << r.out;
    EXPECT_TRUE(endsWith(r.out, dump("testing...") + "OK\r\n")) << r.out;
}

TEST(Uart, SilentPartialAndOtherAnswers)
{
    UartLine l;
    run({"-r", "1", "config"});
    {
        // Nothing comes back: only the label, and FAILED after the time-out.
        auto r = run({"-r", "1", "readwrite", "1"});
        EXPECT_EQ(kOpen + "tx: default message\r\ncom recbuf: \r\nFAILED\r\n", r.out);
        // The sent message still reached the master, 15 bytes within 1000 ms.
        EXPECT_EQ("default message", l.pty.read(15, 1000));
    }
    {
        // Only the first 7 bytes, "default", come back: a partial echo gives ERROR.
        ptyfix::EchoPlug plug(l.pty, ptyfix::EchoPlug::FirstBytes, 7);
        auto r = run({"-r", "1", "readwrite", "1"});
        EXPECT_TRUE(endsWith(r.out, dump("default") + "ERROR\r\n")) << r.out;
    }
    {
        // A complete other line ends the wait without a verdict.
        ptyfix::EchoPlug plug(l.pty, ptyfix::EchoPlug::Answer, 0, "garbage\r\n");
        auto r = run({"-r", "1", "readwrite", "2"});
        EXPECT_TRUE(endsWith(r.out, dump("garbage\r\n"))) << r.out;
        EXPECT_EQ(std::string::npos, r.out.find("OK"));
        EXPECT_EQ(std::string::npos, r.out.find("ERROR"));
        EXPECT_EQ(std::string::npos, r.out.find("FAILED"));
    }
    {
        // A full buffer ends the wait; 256 bytes are shown, no more.
        ptyfix::EchoPlug plug(l.pty, ptyfix::EchoPlug::Answer, 0, std::string(300, 'a'));
        auto r = run({"-r", "1", "readwrite", "2"});
        // The 300-byte answer fills the tool's buffer, so only 256 bytes appear in the receive
        // line.
        EXPECT_TRUE(endsWith(r.out, dump(std::string(256, 'a')))) << r.out;
        EXPECT_EQ(std::string::npos, r.out.find("FAILED"));
        // Reads the master for 100 ms before the plug goes out of scope.
        l.pty.readFor(100);
    }
}

TEST(Uart, WriteAndRead)
{
    UartLine l;
    run({"-r", "1", "config"});
    // An explicit message is sent as given. Without one, "default message" is sent. In both cases
    // the only output is the open line.
    EXPECT_EQ(kOpen, run({"-r", "1", "write", "hello"}).out);
    EXPECT_EQ("hello", l.pty.read(5, 2000));
    EXPECT_EQ(kOpen, run({"-r", "1", "write"}).out);
    EXPECT_EQ("default message", l.pty.read(15, 2000));

    // The text is already waiting on the line before read starts. It contains the word "expected",
    // so the verdict is OK.
    ASSERT_TRUE(l.pty.write("expected text"));
    auto r = run({"-r", "1", "read", "1", "expected"});
    EXPECT_TRUE(endsWith(r.out, dump("expected text") + "OK\r\n")) << r.out;
    // With nothing waiting, the one-second read gives the empty receive line and FAILED.
    EXPECT_EQ(kOpen + "com recbuf: \r\nFAILED\r\n", run({"-r", "1", "read", "1"}).out);
}

TEST(Uart, RefusedWordsAndMissingPort)
{
    UartLine l;
    const std::string empty = "Error: uart test: parameters cannot be empty!\r\n" + help();
    // A missing or non-numeric port number is refused before any device is opened.
    EXPECT_EQ("Error: uart test: device number incorrect!\r\n" + help(), run({"-r", "x"}).out);
    EXPECT_EQ("Error: uart test: device number incorrect!\r\n" + help(), run({"-r"}).out);
    // Once a number is given the port is opened first. A missing or unknown command, or a missing
    // value, then gives the empty-parameters error.
    EXPECT_EQ(kOpen + empty, run({"-r", "1"}).out);
    EXPECT_EQ(kOpen + empty, run({"-r", "1", "blink"}).out);
    EXPECT_EQ(kOpen + empty, run({"-r", "1", "readwrite"}).out);
    EXPECT_EQ(kOpen + empty, run({"-r", "1", "baud"}).out);
    EXPECT_EQ(kOpen + empty, run({"-r", "1", "flow"}).out);
    EXPECT_EQ(kOpen + "Error: uart test: 4th parameters cannot be empty!\r\n" + help(),
              run({"-r", "1", "read"}).out);
    // No refused word list reached the settings writer.
    EXPECT_EQ(0, g_applies);
    // The root has no "/dev/ttyS7", so opening fails with the system's "No such file or directory"
    // text.
    EXPECT_EQ("Opening device: /dev/ttyS7\r\n"
              "Cannot open uart port, cause: No such file or directory\r\n"
              "Open /dev/ttyS7 failed\r\n",
              run({"-r", "7", "config"}).out);
    // A port number past the int range is clamped, not wrapped.
    EXPECT_EQ(0u, run({"-r", "99999999999", "config"}).out.find("Opening device: /dev/ttyS2147483647\r\n"));
}
