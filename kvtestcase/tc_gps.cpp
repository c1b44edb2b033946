// GNSS receiver test: antenna power, the GNSS daemon's settings and restart, and a small
// Telnet client on the daemon's port that asks for raw sentences and prints the signal
// strengths and positions of the satellites in view.
#include "kvtestcase.h"
#include "tc_gps.h"
#include "tc_run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
// Session state shared by the Telnet decoder, the option handlers and the main loop; gps_test
// zeroes it before each connection.
__attribute__((visibility("default"))) struct GpsTelnet G;
// Sentence text carried over between reads; it is kept NUL-terminated at gpsMsgLen so strchr and
// strncmp stop inside it.
__attribute__((visibility("default"))) char gpsMsgBuffer[GPS_MSG_SIZE];
__attribute__((visibility("default"))) int gpsMsgLen;
}

namespace {

// Telnet command codes; WILL to DONT are consecutive (251 to 254), which lets gps_telnet_rx spot
// an option request with one range test.
const unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
const unsigned char OPT_ECHO = 1, OPT_SGA = 3;
const char kEscapeIs[] = "\r\nEscape character is ";

/* ---------------------------------------------------------------------------------- */
/* Telnet                                                                              */
/* ---------------------------------------------------------------------------------- */

void putIac2(unsigned char cmd, unsigned char opt)
{
    // When fewer than three bytes are left, the queued replies are sent first, so a reply never
    // writes past the end of the queue.
    if (G.replylen + 3 > static_cast<int>(sizeof G.reply))
        gps_flush_reply();
    G.reply[G.replylen++] = IAC;
    G.reply[G.replylen++] = cmd;
    G.reply[G.replylen++] = opt;
}

void setTerminal(const struct termios &t)
{
    // Terminal changes are skipped until gps_test has saved the console settings.
    if (G.haveTerminal)
        ::tcsetattr(0, TCSADRAIN, &t);
}

// The console mode that follows the remote-echo flag.
void setConsoleMode()
{
    // mode 0 is the start state, 1 is character mode (raw console) and 2 is line mode (saved
    // console); character mode is reached only from 0, so once in line mode a later echo flag
    // changes nothing.
    if (G.flags & GPS_FLAG_ECHO) {
        if (G.mode == 0) {
            G.mode = 1;
            tc_printf("\r\nEntering character mode%s'^]'.\r\n", kEscapeIs);
            setTerminal(G.raw);
        }
    } else if (G.mode != 2) {
        G.mode = 2;
        tc_printf("\r\nEntering line mode%s'^C'.\r\n", kEscapeIs);
        setTerminal(G.saved);
    }
}

void optionEcho()
{
    // Local echo is never offered, so a DO is answered WONT; a DONT needs no answer.
    if (G.wish == DO) {
        putIac2(WONT, OPT_ECHO);
        return;
    }
    if (G.wish == DONT)
        return;
    if (G.flags & GPS_FLAG_ECHO) {
        if (G.wish == WILL)
            return;
    } else if (G.wish == WONT) {
        return;
    }
    // In line mode the flag stays as it is, but the reply still reports it; with the flag clear, a
    // WILL ECHO sets it, sends DO ECHO and switches to character mode.
    if (G.mode != 2)
        G.flags ^= GPS_FLAG_ECHO;
    putIac2((G.flags & GPS_FLAG_ECHO) ? DO : DONT, OPT_ECHO);
    setConsoleMode();
    tc_printf("\r\n");
}

void optionSga()
{
    if (G.flags & GPS_FLAG_SGA) {
        if (G.wish == WILL)
            return;
    } else if (G.wish == WONT) {
        return;
    }
    // Only WILL and WONT are compared with the flag, so a DO or DONT for this option also toggles
    // it and gets a DO or DONT back.
    G.flags ^= GPS_FLAG_SGA;
    putIac2((G.flags & GPS_FLAG_SGA) ? DO : DONT, OPT_SGA);
}

void optionOther(unsigned char opt)
{
    // Other options are declined: WILL gets DONT, DO gets WONT, and WONT or DONT get no reply.
    if (G.wish == WILL)
        putIac2(DONT, opt);
    else if (G.wish == DO)
        putIac2(WONT, opt);
}

/* ---------------------------------------------------------------------------------- */
/* Sentences                                                                           */
/* ---------------------------------------------------------------------------------- */

struct Satellite {
    // Each field is -1 when its sentence field is empty.
    int number, elevation, azimuth, strength;
};

// A decimal field (-1 when empty).
int fieldValue(const char *from, const char *to)
{
    // Reads an optional minus sign and the leading digits before to; growth stops past 100000000,
    // so long fields cannot overflow. "45" gives 45, "12.5" gives 12, "-" gives 0, and an empty
    // field gives -1.
    if (from == to)
        return -1;
    long v = 0;
    bool neg = false;
    const char *p = from;
    if (*p == '-') {
        neg = true;
        ++p;
    }
    for (; p < to && *p >= '0' && *p <= '9'; ++p) {
        if (v < 100000000)
            v = v * 10 + (*p - '0');
    }
    return static_cast<int>(neg ? -v : v);
}

// Drops consumed text from the front, keeping the last five characters.
void dropConsumed(int consumed)
{
    // With gpsMsgLen 100, consumed 60 drops 60 bytes and leaves 40; consumed 98 is limited to 95,
    // which leaves 5.
    int drop = gpsMsgLen > 5 ? gpsMsgLen - 5 : 0;
    if (consumed < drop)
        drop = consumed;
    if (drop <= 0)
        return;
    std::memmove(gpsMsgBuffer, gpsMsgBuffer + drop, static_cast<size_t>(gpsMsgLen - drop));
    gpsMsgLen -= drop;
    gpsMsgBuffer[gpsMsgLen] = '\0';
}

// Appends to the buffer (one byte stays for the terminator). When the text does not fit,
// the oldest text up to the last "$" goes; a tail longer than the buffer is cut.
void appendBounded(const char *data, int len)
{
    const int cap = GPS_MSG_SIZE - 1;
    if (len <= 0)
        return;
    if (gpsMsgLen + len > cap) {
        std::string all(gpsMsgBuffer, static_cast<size_t>(gpsMsgLen));
        all.append(data, static_cast<size_t>(len));
        size_t keep = all.rfind('$');
        // The tail from the last "$" is kept when it fits; with no "$", or a tail longer than cap,
        // the last cap bytes are kept instead.
        if (keep == std::string::npos || all.size() - keep > static_cast<size_t>(cap))
            keep = all.size() - static_cast<size_t>(cap);
        const size_t n = all.size() - keep;
        std::memcpy(gpsMsgBuffer, all.data() + keep, n);
        gpsMsgLen = static_cast<int>(n);
    } else {
        std::memcpy(gpsMsgBuffer + gpsMsgLen, data, static_cast<size_t>(len));
        gpsMsgLen += len;
    }
    gpsMsgBuffer[gpsMsgLen] = '\0';
}

// Prints the strengths on one line and the elevation and azimuth pairs on the next, in the order
// the satellites were stored.
void printGroup(const Satellite *sats, int count)
{
    if (count == 0) {
        tc_printf("searching...\n");
        return;
    }
    tc_printf("strength: ");
    for (int i = 0; i < count; ++i)
        tc_printf("<%d> ", sats[i].strength);
    tc_printf("\nlocation: ");
    for (int i = 0; i < count; ++i)
        tc_printf("<%d, %d> ", sats[i].elevation, sats[i].azimuth);
    tc_printf("\n");
}

// The saved console mode is restored first, so raw mode does not outlast the program.
[[noreturn]] void gps_exit(int status)
{
    setTerminal(G.saved);
    tc::exitProgram(status);
}

// The handler only sets a flag; the main loop tests it after each wait.
void onSigint(int)
{
    G.interrupted = 1;
}

bool writeAllSock(int sock, const unsigned char *p, size_t n)
{
    while (n > 0) {
        // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE; EINTR
        // retries, while any other failure or a zero-byte send returns false.
        ssize_t w = ::send(sock, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// %s takes "active" or "passive" and %d the port; gps_test's 32 spare bytes cover at most 7 plus 5
// characters less the 4 format characters.
const char kGpsdSettings[] = "GPSD_MODE=standalone\n"
                             "GPSD_INTERVAL=1\n"
                             "GPSD_ACCURACY=15\n"
                             "GPSD_SUPL=\n"
                             "GPSD_APN=\n"
                             "GPSD_STATUS=1\n"
                             "GPSD_ATYPE=%s\n"
                             "GPSD_PORT=%d\n"
                             "GPSD_CMODE=0\n"
                             "GPSD_ALLOWED=\n"
                             "GPSD_TIME=0\n";

} // namespace

void gps_flush_reply()
{
    // The queue is emptied even when there is no socket or the send fails, so stale replies are
    // never sent later.
    if (G.replylen > 0 && G.sock >= 0)
        writeAllSock(G.sock, G.reply, static_cast<size_t>(G.replylen));
    G.replylen = 0;
}

// Copies data bytes to out, which needs room for len bytes, and returns their count; IAC IAC gives
// one 255 byte. Subnegotiation from SB to IAC SE and other commands are dropped, and option
// requests go to the handlers, whose replies wait for gps_flush_reply. G.state lasts across calls,
// so a command split between reads is still decoded.
int gps_telnet_rx(const unsigned char *in, int len, unsigned char *out)
{
    int n = 0;
    for (int i = 0; i < len; ++i) {
        const unsigned char c = in[i];
        switch (G.state) {
        case TS_DATA:
            if (c == IAC)
                G.state = TS_IAC;
            else
                out[n++] = c;
            break;
        case TS_IAC:
            if (c == IAC) {
                out[n++] = c;
                G.state = TS_DATA;
            } else if (c == SB) {
                G.state = TS_SUB;
            } else if (c >= WILL && c <= DONT) {
                G.wish = c;
                G.state = TS_OPT;
            } else {
                G.state = TS_DATA;
            }
            break;
        case TS_OPT:
            if (c == OPT_ECHO)
                optionEcho();
            else if (c == OPT_SGA)
                optionSga();
            else
                optionOther(c);
            G.state = TS_DATA;
            break;
        case TS_SUB:
            if (c == IAC)
                G.state = TS_SUB_IAC;
            break;
        case TS_SUB_IAC:
            G.state = c == SE ? TS_DATA : TS_SUB;
            break;
        default:
            G.state = TS_DATA;
            break;
        }
    }
    return n;
}

void gps_parse(const char *data, int len)
{
    appendBounded(data, len);
    Satellite sats[20];
    int count = 0;
    int consumed = 0;
    int i = 0;
    while (i < gpsMsgLen) {
        // Only "$GPGS" starts are examined; any other text is stepped over one byte at a time.
        if (std::strncmp(gpsMsgBuffer + i, "$GPGS", 5) != 0) {
            ++i;
            continue;
        }
        // Another "$GPGS" sentence, such as $GPGSA, marks its start in consumed as text that may
        // be dropped.
        if (gpsMsgBuffer[i + 5] != 'V') {
            consumed = i;
            ++i;
            continue;
        }
        const char *start = gpsMsgBuffer + i;
        const char *star = std::strchr(start, '*');
        // Without a '*' the sentence is incomplete and stays in the buffer for a later read.
        if (star == nullptr) {
            ++i;
            continue;
        }
        const char *p = std::strchr(start, ',');
        int fields[3] = {-1, -1, -1};
        int f = 0;
        if (p != nullptr && p < star) {
            ++p;
            // total, number, in view, then four fields per satellite
            int slot = 0;
            Satellite cur = {-1, -1, -1, -1};
            // After the three header fields, every four values make one satellite, and a short
            // group that ends at the '*' is stored too; only satellites whose strength is above 0
            // are kept, up to 20 per group.
            while (p <= star && count < 20) {
                const char *e = p;
                while (e < star && *e != ',')
                    ++e;
                const int v = fieldValue(p, e);
                if (f < 3) {
                    fields[f++] = v;
                } else {
                    int *dst[] = {&cur.number, &cur.elevation, &cur.azimuth, &cur.strength};
                    *dst[slot++] = v;
                    if (slot == 4 || e == star) {
                        if (cur.strength > 0)
                            sats[count++] = cur;
                        cur = {-1, -1, -1, -1};
                        slot = 0;
                    }
                }
                if (e == star)
                    break;
                p = e + 1;
            }
        }
        const int starAt = static_cast<int>(star - gpsMsgBuffer);
        // The header is total messages then message number, so "$GPGSV,3,1,..." is not last:
        // scanning moves past it while its satellites stay in sats for the rest of the group.
        if (fields[0] != fields[1]) {
            i = starAt;
            continue;
        }
        // After the last message the buffer is cut at its '*', the group is printed, and scanning
        // restarts at 0 because dropConsumed moved the text.
        consumed = starAt;
        dropConsumed(consumed);
        consumed = 0;
        printGroup(sats, count);
        count = 0;
        i = 0;
    }
    dropConsumed(consumed);
    // The line is printed after each batch of received data, whether or not a group was complete.
    tc_printf("searching...\n");
}

int gps_test(int argc, char **argv)
{
    const char *w1 = tc_word(argc, argv, 2);
    const char *w2 = w1 != nullptr ? tc_word(argc, argv, 3) : nullptr;
    if (w1 != nullptr && std::strcmp(w1, "set") == 0) {
        if (w2 == nullptr) {
            tc_printf("Error:  gps test: antenna power mode cannot be empty\r\n");
            return -1;
        }
        if (tc::echo("/proc/sysinfo/gnss0/antenna-power", w2) != 0) {
            tc_printf("Error:  gps test: write /proc/sysinfo/gnss0/antenna-power failed\r\n");
            return -1;
        }
        return 0;
    }
    int port = 2947;
    if (w1 != nullptr) {
        // The port must be digits within 1..65535, so "0" and "70000" are refused.
        if (!tc::isDigits(w1, 5) || std::atoi(w1) < 1 || std::atoi(w1) > 65535) {
            tc_printf("%s: bad port number\n", w1);
            return -1;
        }
        port = std::atoi(w1);
    }
    const char *antenna = w2 != nullptr && std::strcmp(w2, "active") == 0 ? "active" : "passive";
    char settings[sizeof kGpsdSettings + 32];
    std::snprintf(settings, sizeof settings, kGpsdSettings, antenna, port);
    {
        // A failed open leaves the old settings in place and gives no message.
        FILE *f = std::fopen(tc::path("/etc/default/gpsd0").c_str(), "we");
        if (f != nullptr) {
            std::fputs(settings, f);
            std::fclose(f);
        }
    }
    tc::shell("/etc/init.d/gpsd stop; /etc/init.d/gpsd boot");
    tc::sleepMs(2000);

    std::memset(&G, 0, sizeof G);
    // sock starts at -1 so gps_flush_reply sends nothing before the socket exists.
    G.sock = -1;
    // Without a terminal on standard input, the test ends with status 1 before it connects.
    if (::tcgetattr(0, &G.saved) != 0)
        tc::exitProgram(1);
    G.raw = G.saved;
    ::cfmakeraw(&G.raw);
    G.haveTerminal = 1;

    const char *host = "127.0.0.1";
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *res = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr) {
        tc_printf("%s: Unkonwn host\n", host);
        gps_exit(1);
    }
    struct sockaddr_in sa;
    std::memcpy(&sa, res->ai_addr, sizeof sa);
    ::freeaddrinfo(res);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    G.sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (G.sock < 0) {
        tc_printf("Unable to connect to remote host: %s\n", std::strerror(errno));
        tc_printf("Connection closed by foreign host.\r\n");
        gps_exit(1);
    }
    int one = 1;
    ::setsockopt(G.sock, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    if (::connect(G.sock, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0)
        tc_printf("Unable to connect to remote host: %s\n", std::strerror(errno));

    // SIGINT is taken only while waiting, so one that arrives between two waits is not
    // lost until the next event.
    sigset_t intr, waitMask;
    ::sigemptyset(&intr);
    ::sigaddset(&intr, SIGINT);
    ::sigprocmask(SIG_BLOCK, &intr, &waitMask);
    ::sigdelset(&waitMask, SIGINT);
    struct sigaction act;
    std::memset(&act, 0, sizeof act);
    act.sa_handler = onSigint;
    ::sigaction(SIGINT, &act, nullptr);

    static const unsigned char kRaw[] = {'r', '=', '1', '\r', '\n'};
    writeAllSock(G.sock, kRaw, sizeof kRaw);

    for (;;) {
        fd_set rd;
        FD_ZERO(&rd);
        FD_SET(0, &rd);
        FD_SET(G.sock, &rd);
        // With no timeout, the wait lasts until input, socket data or a signal; SIGINT is
        // unblocked only for the duration of the wait.
        int r = ::pselect(G.sock + 1, &rd, nullptr, nullptr, nullptr, &waitMask);
        // An interrupt wins over descriptors that became ready at the same time (then it
        // is still pending: the wait returned without taking it).
        sigset_t pending;
        ::sigpending(&pending);
        if (G.interrupted || ::sigismember(&pending, SIGINT) == 1)
            gps_exit(0);
        // An error or a zero return waits one second and tries again.
        if (r <= 0) {
            tc::sleepMs(1000);
            continue;
        }
        if (FD_ISSET(0, &rd)) {
            unsigned char in[128];
            ssize_t n = ::read(0, in, sizeof in);
            if (n <= 0)
                gps_exit(0);
            // 0x1d is Ctrl-], the escape named in the mode messages; any other typed input is read
            // and discarded.
            if (std::memchr(in, 0x1d, static_cast<size_t>(n)) != nullptr)
                gps_exit(0);
        }
        if (FD_ISSET(G.sock, &rd)) {
            ssize_t n = ::read(G.sock, G.rxbuf, sizeof G.rxbuf);
            if (n <= 0) {
                tc_printf("Connection closed by foreign host.\r\n");
                gps_exit(1);
            }
            G.rxlen = static_cast<int>(n);
            // gps_telnet_rx never writes more bytes than it reads, so data is as large as rxbuf.
            unsigned char data[sizeof G.rxbuf];
            int d = gps_telnet_rx(G.rxbuf, G.rxlen, data);
            // Option replies queued during decoding are sent before the text is parsed.
            gps_flush_reply();
            if (d > 0)
                gps_parse(reinterpret_cast<const char *>(data), d);
        }
    }
}
