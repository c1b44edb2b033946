// Serial port test: configures one of the board's serial ports through the terminal
// interface and checks it with a loop-back (a message written and read back within a
// time-out, the bytes shown in hexadecimal, "OK", "ERROR" or "FAILED").
#include "kvtestcase.h"
#include "tc_run.h"
#include "tc_uart.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/select.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

// Sent by readwrite and write, and expected back by read, whenever the command line gives no text
// of its own.
const char kDefaultMessage[] = "default message";

// Hook shared by every settings change; it stays null until tc_uart_set_termios_writer installs
// one, so a normal run writes the settings to the port itself.
TcTermiosWriter g_writer = nullptr;

// Every settings path, uart_configure and each changeField setter, ends here, so an installed hook
// receives the complete termios struct after each single change, and its return value becomes that
// setter's result.
int apply(int fd, const struct termios &t)
{
    if (g_writer != nullptr)
        return g_writer(fd, t);
    return ::tcsetattr(fd, TCSANOW, &t);
}

void uart_test_usage()
{
    static const char *const kLines[] = {
        "UART Test Help.\r\n",
        "Options:\r\n",
        "    -r [serialno] [cmd] [optional1] [optional2]\r\n",
        "       serialno:  0..9\r\n",
        "       cmd:       [readwrite|config|baud|databit|parity|stopbit]\r\n",
        "       optional1: baudrate: 300, 1200, 2400, 9600, 19200, 38400, \r\n",
        "                            57600, 115200,230400 (only for cmd:baud)\r\n",
        "                  databit:  8, 7, 6, 5 (only for cmd:databit)\r\n",
        "                  parity:   0, 1, 2 (none, odd, even parity, only for cmd:parity)\r\n",
        "                  stopbit:  1, 2 (only for cmd:stopbit)\r\n",
        "                  flow:     0, 1, 2 (only for cmd:flow)\r\n",
        "                  timeout:  second (only with cmd:readwrite)\r\n",
        "       optional2: \"message\" (only with cmd:readwrite)\r\n",
        "examples:\r\n",
        "  1) uart 1 read write test timeout 2 seconds with \"default message\"\r\n",
        "     kvtestcase -r 0 readwrite 2\r\n",
        "  2) uart 1 read write test timeout 2 seconds by input message\r\n",
        "     kvtestcase -r 0 readwrite 2 \"testing...\"\r\n",
        "  3) uart 1 config use default 115200,8N1,noflowcontrol\r\n",
        "     kvtestcase -r 0 config\r\n",
        "  4) uart 1 set baud rate 115200\r\n",
        "     kvtestcase -r 0 baud 115200\r\n",
        "  5) uart 1 set 8 databit\r\n",
        "     kvtestcase -r 0 databit 8\r\n",
        "  6) uart 1 set no parity\r\n",
        "     kvtestcase -r 0 parity 0\r\n",
        "  7) uart 1 set one stop bit\r\n",
        "     kvtestcase -r 0 stopbit 1\r\n",
        "  8) uart 1 set no flow control\r\n",
        "     kvtestcase -r 0 flow 0\r\n",
    };
    for (const char *l : kLines)
        tc_printf("%s", l);
}

int emptyParameters()
{
    tc_printf("Error: uart test: parameters cannot be empty!\r\n");
    uart_test_usage();
    return -1;
}

// Only the nine listed rates map to a speed constant. Any other number, e.g. 4800, 0 or a word
// that parsed to 0, prints a notice and yields 9600, so "baud" never refuses a value.
speed_t speedOf(int bps)
{
    switch (bps) {
    case 300: return B300;
    case 1200: return B1200;
    case 2400: return B2400;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default:
        tc_printf("Baudrate not supported, using 9600\n");
        return B9600;
    }
}

// Builds raw mode from nothing instead of editing the current settings. All four flag words are
// overwritten, so parity, stop bits and flow control set earlier are lost, which is why "config"
// calls this first and the field setters after it. The tcgetattr result is only printed; the
// settings are applied even if it failed.
int uart_configure(int fd, int bps)
{
    struct termios t;
    // Zeroed first so that the fields tcgetattr would have filled are zero, not stack contents, if
    // that call fails.
    std::memset(&t, 0, sizeof t);
    int rc = ::tcgetattr(fd, &t);
    tc_printf("getattr: %d\r\n", rc);
    t.c_iflag = IGNPAR;
    t.c_oflag = 0;
    t.c_cflag = CS8 | CREAD | CLOCAL;
    t.c_lflag = 0;
    // With both zero, a read returns at once with whatever is buffered, possibly nothing; the
    // waiting is left to select in uart_read_back.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    const speed_t s = speedOf(bps);
    ::cfsetispeed(&t, s);
    ::cfsetospeed(&t, s);
    return apply(fd, t);
}

// Reads the settings, lets change() alter one field, applies them at once.
template <typename F> int changeField(int fd, F change)
{
    // If the current settings cannot be read, nothing is applied and -1 is returned, so change()
    // never works on an uninitialised struct.
    struct termios t;
    if (::tcgetattr(fd, &t) != 0)
        return -1;
    change(t);
    return apply(fd, t);
}

int uart_parity(int fd, int value)
{
    return changeField(fd, [value](struct termios &t) {
        // 1 is odd parity, 2 is even, and every other value, 0 and negatives included, turns
        // parity off. The even case sets PARENB and clears PARODD together, so an earlier odd
        // setting does not remain.
        if (value == 1)
            t.c_cflag |= PARENB | PARODD;
        else if (value == 2)
            t.c_cflag = (t.c_cflag | PARENB) & ~static_cast<tcflag_t>(PARODD);
        else
            t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD);
    });
}

int uart_databits(int fd, int value)
{
    return changeField(fd, [value](struct termios &t) {
        tcflag_t size = value == 5 ? CS5 : value == 6 ? CS6 : value == 7 ? CS7 : CS8;
        // CSIZE is a multi-bit field, so the old size is masked out before the new one is ORed in;
        // ORing alone would merge the two patterns. Values other than 5, 6 and 7 give 8 bits.
        t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | size;
    });
}

int uart_stopbits(int fd, int value)
{
    return changeField(fd, [value](struct termios &t) {
        if (value == 2)
            t.c_cflag |= CSTOPB;
        else
            t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    });
}

int uart_flow(int fd, int value)
{
    return changeField(fd, [value](struct termios &t) {
        // 1 turns on XON/XOFF in both directions and 2 turns on RTS/CTS. Each value also clears
        // the other mode, so 0 or any unlisted value leaves no flow control at all.
        if (value == 1)
            t.c_iflag |= IXON | IXOFF;
        else
            t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
        if (value == 2)
            t.c_cflag |= CRTSCTS;
        else
            t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    });
}

// Bytes are printed as numbers, not as text, so NULs and line ends show like any other byte; e.g.
// "OK" prints as "label: 0x4F 0x4B ". A count of 0 still prints the label line.
void uart_dump(const char *label, const unsigned char *bytes, size_t count)
{
    std::string line = std::string(label) + ": ";
    char hex[8];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(hex, sizeof hex, "0x%02X ", bytes[i]);
        line += hex;
    }
    line += "\r\n";
    tc_printf("%s", line.c_str());
}

long long msSince(const struct timespec &start)
{
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative and is added, not borrowed. Start 1.9 s and now 3.1 s
    // give 2000 + (100000000 - 900000000) / 1000000 = 1200 ms.
    return static_cast<long long>(now.tv_sec - start.tv_sec) * 1000LL +
           (now.tv_nsec - start.tv_nsec) / 1000000L;
}

// A decimal word as an int, clamped to the int range (atoi's reading without its overflow).
int number(const char *word)
{
    // strtoll stops at the first non-digit, so "2x" is 2 and "abc" is 0. The lower clamp is
    // -2147483647, one above INT_MIN.
    long long v = std::strtoll(word, nullptr, 10);
    if (v > 2147483647LL)
        v = 2147483647LL;
    if (v < -2147483647LL)
        v = -2147483647LL;
    return static_cast<int>(v);
}

bool isLineEnd(unsigned char c)
{
    return c == '\r' || c == '\n';
}

// Works with byte counts only: a full buffer has no terminator.
int uart_read_back(int fd, int timeoutSeconds, const char *expected)
{
    // Returns the byte count when the time-out passes, the text matches, the 256-byte buffer fills
    // or two line ends arrive in a row. It returns a negative value when select fails, and 0 on
    // end of file or on a read error other than EAGAIN and EINTR. Only the time-out and match
    // cases print a verdict.
    unsigned char buf[256];
    std::memset(buf, 0, sizeof buf);
    size_t count = 0;
    const size_t expectedLen = std::strlen(expected);
    // A zero or negative time-out becomes 0 ms, so select only polls: bytes already waiting are
    // still read, otherwise FAILED prints at once. E.g. 2 seconds gives 2000 ms; the LL keeps
    // large counts from overflowing int.
    const long long totalMs = timeoutSeconds > 0 ? timeoutSeconds * 1000LL : 0;
    struct timespec start;
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        // The time left carries over from one wait to the next.
        long long left = totalMs - msSince(start);
        if (left < 0)
            left = 0;
        struct timeval tv;
        tv.tv_sec = static_cast<time_t>(left / 1000);
        tv.tv_usec = static_cast<suseconds_t>((left % 1000) * 1000);
        fd_set rd;
        FD_ZERO(&rd);
        FD_SET(fd, &rd);
        int r = ::select(fd + 1, &rd, nullptr, nullptr, &tv);
        if (r < 0) {
            tc_printf("error occurred on select fd, %d\r\n", r);
            return r;
        }
        // Time ran out: the bytes so far are shown. ERROR means something came but never matched;
        // FAILED means nothing came at all.
        if (r == 0) {
            uart_dump("com recbuf", buf, count);
            tc_printf(count > 0 ? "ERROR\r\n" : "FAILED\r\n");
            return static_cast<int>(count);
        }
        ssize_t n = ::read(fd, buf + count, sizeof buf - count);
        // An EAGAIN after reported readiness, or a read cut short by a signal, is retried with
        // whatever time remains.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // End of file or any other read error ends with 0 and no message, the same result as a
        // time-out with nothing received.
        if (n <= 0)
            return 0;
        count += static_cast<size_t>(n);
        uart_dump("com recbuf", buf, count);
        // This is a prefix test: the reply must begin with the expected text, and trailing bytes
        // are allowed. With "default message" (15 bytes), a first read of 10 bytes keeps waiting,
        // and 17 bytes starting with those 15 give OK.
        if (count >= expectedLen && std::memcmp(buf, expected, expectedLen) == 0) {
            tc_printf("OK\r\n");
            return static_cast<int>(count);
        }
        if (count == sizeof buf)
            return static_cast<int>(count);
        if (count > 1 && isLineEnd(buf[count - 1]) && isLineEnd(buf[count - 2]))
            return static_cast<int>(count);
    }
}

// Writes the whole string even when the port takes it in parts. The port is non-blocking, so a
// full buffer gives EAGAIN and the loop waits up to 2 s for room. Any other error, or a failed
// wait, stops with the bytes written so far; an empty string gives 0.
ssize_t writeText(int fd, const char *text)
{
    size_t len = std::strlen(text), done = 0;
    while (done < len) {
        ssize_t w = ::write(fd, text + done, len - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno == EAGAIN) {
            fd_set wr;
            FD_ZERO(&wr);
            FD_SET(fd, &wr);
            struct timeval tv = {2, 0};
            if (::select(fd + 1, nullptr, &wr, nullptr, &tv) <= 0)
                break;
            continue;
        }
        if (w <= 0)
            break;
        done += static_cast<size_t>(w);
    }
    return static_cast<ssize_t>(done);
}

} // namespace

void tc_uart_set_termios_writer(TcTermiosWriter w)
{
    g_writer = w;
}

// Words 2 to 5 are port, command, value and message, and each is looked up only when the one
// before it exists. Returns -1 for a bad port, a failed open, a missing value or an unknown
// command, and 0 otherwise, even when a setting or read-back failed.
int uart_test(int argc, char **argv)
{
    const char *port = tc_word(argc, argv, 2);
    const char *cmd = port != nullptr ? tc_word(argc, argv, 3) : nullptr;
    const char *value = cmd != nullptr ? tc_word(argc, argv, 4) : nullptr;
    const char *message = value != nullptr ? tc_word(argc, argv, 5) : nullptr;
    // Only the first character is checked. number() then reads the whole leading number, so "12"
    // opens /dev/ttyS12 and "3a" opens /dev/ttyS3.
    if (port == nullptr || port[0] < '0' || port[0] > '9') {
        tc_printf("Error: uart test: device number incorrect!\r\n");
        uart_test_usage();
        return -1;
    }
    char device[32];
    std::snprintf(device, sizeof device, "/dev/ttyS%d", number(port));
    tc_printf("Opening device: %s\r\n", device);
    // O_NOCTTY keeps the port from becoming the controlling terminal. O_NONBLOCK makes writes
    // return EAGAIN instead of blocking, which writeText handles.
    int fd = ::open(tc::path(device).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        tc_printf("Cannot open uart port, cause: %s\r\n", std::strerror(errno));
        tc_printf("Open %s failed\r\n", device);
        return -1;
    }
    int rc = 0;
    const std::string c = cmd != nullptr ? cmd : "";
    // Order matters: uart_configure overwrites every flag word, so the four setters must follow
    // it. Their values repeat its 8N1 without flow control, each applied as its own change.
    if (c == "config") {
        uart_configure(fd, 115200);
        uart_parity(fd, 0);
        uart_databits(fd, 8);
        uart_stopbits(fd, 1);
        uart_flow(fd, 0);
    } else if (c == "readwrite") {
        if (value == nullptr) {
            rc = emptyParameters();
        } else {
            const char *text = message != nullptr ? message : kDefaultMessage;
            tc_printf("tx: %s\r\n", text);
            // A partial write still goes on to read back, and the whole text is expected.
            if (writeText(fd, text) <= 0)
                tc_printf("write failed: %d\n\r\n", 0);
            else if (uart_read_back(fd, number(value), text) < 0)
                tc_printf("read back failed\r\n");
        }
    } else if (c == "write") {
        writeText(fd, value != nullptr ? value : kDefaultMessage);
    } else if (c == "read") {
        if (value == nullptr) {
            tc_printf("Error: uart test: 4th parameters cannot be empty!\r\n");
            uart_test_usage();
            rc = -1;
        } else {
            uart_read_back(fd, number(value), message != nullptr ? message : kDefaultMessage);
        }
    } else if (c == "baud" || c == "parity" || c == "databit" || c == "stopbit" || c == "flow") {
        if (value == nullptr) {
            rc = emptyParameters();
        } else {
            // A non-numeric value becomes 0. That gives no parity, no flow control, one stop bit
            // or 8 data bits; for baud it gives the 9600 fallback.
            const int v = number(value);
            if (c == "baud")
                uart_configure(fd, v);
            else if (c == "parity")
                uart_parity(fd, v);
            else if (c == "databit")
                uart_databits(fd, v);
            else if (c == "stopbit")
                uart_stopbits(fd, v);
            else
                uart_flow(fd, v);
        }
    } else {
        ::close(fd);
        return emptyParameters();
    }
    ::close(fd);
    return rc;
}
