// port-weld: joins two serial devices. Every byte that arrives on one is written to the
// other, in both directions; when a device fails both are closed, and after three seconds
// they are opened again. Messages go to standard output, one line per message.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <syslog.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

enum Level { Fatal, Error, Info, Debug };

bool g_debug = false;

// Writes the whole text in one call where the system allows it.
void writeOut(const char *text, size_t len)
{
    while (len > 0) {
        ssize_t w = ::write(1, text, len);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        text += w;
        len -= static_cast<size_t>(w);
    }
}

__attribute__((format(printf, 2, 3))) void message(Level level, const char *fmt, ...)
{
    if (level == Debug && !g_debug)
        return;
    char text[4096];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    const char *prefix = level == Fatal ? "FATAL: " : level == Error ? "ERROR: " : "";
    char line[4096 + 16];
    int n = std::snprintf(line, sizeof line, "%s%s\n", prefix, text);
    writeOut(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
    if (level == Fatal)
        std::exit(1);
}

// SIGTERM and SIGINT: the message is built without stdio (signal context).
void onSignal(int sig)
{
    char line[64] = "ERROR: received signal ";
    size_t n = std::strlen(line);
    char digits[12];
    int d = 0;
    unsigned v = static_cast<unsigned>(sig);
    do {
        digits[d++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && d < 11);
    while (d > 0)
        line[n++] = digits[--d];
    const char tail[] = ", terminating\n";
    std::memcpy(line + n, tail, sizeof tail - 1);
    n += sizeof tail - 1;
    ssize_t w = ::write(1, line, n);
    (void)w;
    ::_exit(1);
}

struct Speed {
    const char *text;
    speed_t value;
};

const Speed kSpeeds[] = {
    {"230400", B230400}, {"115200", B115200}, {"57600", B57600}, {"38400", B38400},
    {"19200", B19200},   {"9600", B9600},     {"4800", B4800},   {"1200", B1200},
    {"600", B600},       {"300", B300},
};

speed_t parseSpeed(const char *text)
{
    for (const Speed &s : kSpeeds) {
        if (std::strcmp(text, s.text) == 0)
            return s.value;
    }
    message(Fatal, "invalid speed '%s'", text);
    return B115200;
}

void usage(const char *prog)
{
    std::printf("Usage: %s [options] <dev1> <dev2>\n\n"
                "    --speed1 <speed>  baudrate for dev1\n"
                "    --speed2 <speed>  baudrate for dev2\n"
                "    -d                do debugging\n"
                "\n",
                prog);
    std::fflush(stdout);
    std::exit(1);
}

int openDevice(const char *path, speed_t speed)
{
    message(Debug, "opening %s", path);
    int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        message(Fatal, "unable to open device %s", path);
    struct termios t;
    std::memset(&t, 0, sizeof t);
    t.c_cflag = CS8 | CREAD | CLOCAL;
    t.c_iflag = IGNPAR;
    t.c_oflag = 0;
    t.c_lflag = 0;
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0)
        message(Fatal, "unable to set speed");
    if (::tcsetattr(fd, TCSANOW, &t) != 0)
        message(Fatal, "unable to set serial attributes");
    return fd;
}

// One direction of the bridge: bytes read from the source that the target has not taken
// yet. The source is not read again until they are all written, so nothing is dropped and
// a far side that stops reading slows the near side down instead.
struct Direction {
    int from;
    int to;
    int number; // of the source device, for messages
    char buf[4096];
    size_t len = 0;
    size_t off = 0;
};

// Writes what the target takes now; false when the target failed.
bool drain(Direction &d)
{
    while (d.off < d.len) {
        ssize_t w = ::write(d.to, d.buf + d.off, d.len - d.off);
        if (w > 0) {
            d.off += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno == EAGAIN)
            return true;
        message(Error, "unable to write to fd%d", d.number == 1 ? 2 : 1);
        return false;
    }
    d.len = d.off = 0;
    return true;
}

// Reads one block from the source and writes it on; false when the bridge ends.
bool move(Direction &d)
{
    ssize_t n;
    do {
        n = ::read(d.from, d.buf, sizeof d.buf);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EAGAIN)
        return true;
    if (n <= 0) {
        message(Error, "no data on fd%d", d.number);
        return false;
    }
    d.len = static_cast<size_t>(n);
    d.off = 0;
    return drain(d);
}

void bridge(int fd1, int fd2)
{
    static Direction one, two;
    one.from = fd1;
    one.to = fd2;
    one.number = 1;
    one.len = one.off = 0;
    two.from = fd2;
    two.to = fd1;
    two.number = 2;
    two.len = two.off = 0;
    for (;;) {
        struct pollfd p[2];
        p[0].fd = fd1;
        p[0].events = static_cast<short>((one.len == 0 ? POLLIN : 0) | (two.len ? POLLOUT : 0));
        p[1].fd = fd2;
        p[1].events = static_cast<short>((two.len == 0 ? POLLIN : 0) | (one.len ? POLLOUT : 0));
        p[0].revents = p[1].revents = 0;
        int r = ::poll(p, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return;
        const short gone = POLLHUP | POLLERR | POLLNVAL;
        // Pending bytes first, then every readable device, dev1 first. A hang-up or an
        // error counts as readable: the read then ends the bridge.
        if (two.len != 0 && (p[0].revents & (POLLOUT | gone)) && !drain(two))
            return;
        if (one.len != 0 && (p[1].revents & (POLLOUT | gone)) && !drain(one))
            return;
        for (int i = 0; i < 2; ++i) {
            Direction &d = i == 0 ? one : two;
            const short rev = p[i].revents;
            if (!(rev & (POLLIN | gone)))
                continue;
            if (d.len != 0) {
                // Hung up while its last block still waits for the other side: nothing
                // more can come from it, and waiting here would spin.
                if (rev & gone) {
                    message(Error, "no data on fd%d", d.number);
                    return;
                }
                continue;
            }
            if (!move(d))
                return;
        }
    }
}

void pause3s()
{
    struct timespec ts = {3, 0};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

} // namespace

int main(int argc, char **argv)
{
    const char *prog = argv[0];
    speed_t speed1 = B115200, speed2 = B115200;
    static const struct option kLong[] = {
        {"speed1", required_argument, nullptr, '1'},
        {"speed2", required_argument, nullptr, '2'},
        {nullptr, 0, nullptr, 0},
    };
    int c;
    while ((c = ::getopt_long(argc, argv, "1:2:dh", kLong, nullptr)) != -1) {
        switch (c) {
        case '1':
            speed1 = parseSpeed(optarg);
            break;
        case '2':
            speed2 = parseSpeed(optarg);
            break;
        case 'd':
            g_debug = true;
            break;
        default:
            usage(prog);
        }
    }
    if (argc - optind != 2)
        usage(prog);
    const char *dev1 = argv[argc - 2];
    const char *dev2 = argv[argc - 1];

    ::openlog("port-weld", LOG_PID, LOG_DAEMON);
    struct sigaction act;
    std::memset(&act, 0, sizeof act);
    act.sa_handler = onSignal;
    ::sigaction(SIGTERM, &act, nullptr);
    ::sigaction(SIGINT, &act, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    message(Info, "bridging %s and %s", dev1, dev2);
    for (;;) {
        int fd1 = openDevice(dev1, speed1);
        int fd2 = openDevice(dev2, speed2);
        message(Debug, "briding data now");
        bridge(fd1, fd2);
        message(Error, "poll failed, closing devices");
        ::close(fd1);
        ::close(fd2);
        pause3s();
    }
}
