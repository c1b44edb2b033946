// The modem AT test on a terminal device: talks AT straight to a card's AT link of modemd
// or to any device path, without a modemd worker.
#include "kvtestcase.h"
#include "tc_modem.h"
#include "tc_run.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <regex.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// Ends text in place at its first CR or LF and returns the same pointer. A text with neither stays
// unchanged, because strcspn then points at the existing NUL.
char *tc_cut_line(char *text)
{
    text[std::strcspn(text, "\r\n")] = '\0';
    return text;
}

char *tc_next_line(char *text)
{
    // Line feeds followed by another CR or LF are skipped. "ERROR\r\n\r\nX" returns "X". A final
    // "\n" returns the empty string after it. Without any line feed the text itself is returned.
    for (char *p = std::strchr(text, '\n'); p; p = std::strchr(p + 1, '\n')) {
        if (p[1] != '\r' && p[1] != '\n')
            return p + 1;
    }
    return text;
}

char *tty_ok_answer(char *answer)
{
    char *ok = std::strstr(answer, "OK");
    if (!ok)
        return nullptr;
    // Truncates the answer in place right after the first "OK", so the ERROR search only sees text
    // before it.
    ok[2] = '\0';
    char *err = std::strstr(answer, "ERROR");
    // An ERROR before the OK makes the result the text after the ERROR line instead of the whole
    // answer.
    if (err)
        return tc_next_line(err);
    return answer;
}

namespace {

int ioctlModemBits(int fd)
{
    int bits = 0;
    if (::ioctl(fd, TIOCMGET, &bits) < 0)
        return -1;
    return bits;
}

// Source of the line state bits used by clearToSend. tc_set_modem_bits replaces it, and nullptr
// restores the ioctl.
TcModemBits g_modemBits = ioctlModemBits;

// With the non-blocking port, a silent pass ends after two empty reads 100 ms apart, about 200 ms.
// So 25 passes wait about 5 s in all for a pattern.
constexpr int kPasses = 25;
// 31 polls with 30 sleeps of 100 ms in between wait up to about 3 s for CTS.
constexpr int kCtsTests = 31;
constexpr size_t kCommandSize = 100;

bool clearToSend(int fd)
{
    for (int i = 0; i < kCtsTests; ++i) {
        int bits = g_modemBits(fd);
        // A failed read of the bits counts as not clear, and polling goes on.
        if (bits >= 0 && (bits & TIOCM_CTS))
            return true;
        if (i + 1 < kCtsTests)
            tc::sleepMs(100);
    }
    return false;
}

} // namespace

void tc_set_modem_bits(TcModemBits reader)
{
    g_modemBits = reader ? reader : ioctlModemBits;
}

// answer must hold TTY_ANSWER_SIZE bytes. The return value is the answer length, or -1 when the
// pattern does not compile or the command cannot be sent. With no pattern, all passes run and no
// timeout message is printed.
int tty_at_command(int fd, const char *command, char *answer, const char *pattern)
{
    answer[0] = '\0';
    const bool withPattern = pattern && *pattern;
    regex_t re;
    if (withPattern && ::regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB) != 0) {
        std::fprintf(stderr, "Programming error: modem answer %s is not a valid regepr\r\n",
                     pattern);
        return -1;
    }
    // Frees the compiled pattern on every return path once regcomp has succeeded.
    struct Free {
        regex_t *r;
        ~Free()
        {
            if (r)
                ::regfree(r);
        }
    } freeRe{withPattern ? &re : nullptr};

    ::tcflush(fd, TCIOFLUSH);
    struct termios t;
    // If the settings cannot be read, the CTS wait is skipped and the command is written directly.
    const bool haveSettings = ::tcgetattr(fd, &t) == 0;

    if (command && *command) {
        if (haveSettings && (t.c_cflag & CRTSCTS) && !clearToSend(fd)) {
            tc_printf("Error: modem is not clear to send!!\n");
            tc::sleepMs(2000);
            return -1;
        }
        ssize_t n = ::write(fd, command, std::strlen(command));
        // Only a write of zero or fewer bytes counts as a failure. Zero bytes is reported as
        // "nothing written".
        if (n <= 0) {
            const char *why = n < 0 ? std::strerror(errno) : "nothing written";
            tc_printf("Error: could not send character %s, cause: %s\n", command, why);
            tc::sleepMs(2000);
            return -1;
        }
    }

    // One byte is kept back for the terminator written after each read.
    const size_t cap = TTY_ANSWER_SIZE - 1;
    size_t len = 0;
    answer[0] = '\0';
    for (int pass = 0; pass < kPasses; ++pass) {
        int empties = 0;
        while (len < cap) {
            ssize_t n = ::read(fd, answer + len, cap - len);
            if (n > 0) {
                len += static_cast<size_t>(n);
                answer[len] = '\0';
                empties = 0;
                continue;
            }
            // Nothing now (or the device hung up): wait a little, then try once more.
            tc::sleepMs(100);
            if (++empties >= 2)
                break;
        }
        // The pattern is matched against everything received so far, once per pass.
        if (withPattern && ::regexec(&re, answer, 0, nullptr, 0) == 0)
            return static_cast<int>(std::strlen(answer));
    }
    if (withPattern)
        tc_printf("\r\nError: get responds from modem timeout!!\r\n");
    // On a timeout the caller still gets the partial answer and its length.
    return static_cast<int>(std::strlen(answer));
}

void tty_test_usage()
{
    static const char *const lines[] = {
        "QMI Test Help.\r\n",
        "Options:\r\n",
        "    -q [modem] [method]\r\n",
        "       modem:         modemd number (0,1) or dev path (/dev/xxx)\r\n",
        "       method:        [imei|sn|version|AT command]\r\n",
        "\r\n",
        "examples:\r\n",
        "  1) get IMEI of modem 0\r\n",
        "     kvtestcase -q 0 imei\r\n",
        "  2) get software version of modem 1\r\n",
        "     kvtestcase -q 1 version\r\n",
        "  3) send AT command to /dev/ttyUSB2\r\n",
        "     kvtestcase -q /dev/ttyUSB2 ATI\r\n",
        "\r\n",
    };
    for (const char *l : lines)
        tc_printf("%s", l);
}

namespace {

// The card number of a modem word: decimal, as far as it reads ("x" is card 0).
long cardNumber(const char *word)
{
    // strtol reads decimal up to the first non-digit, and the value is clamped to the int range.
    errno = 0;
    long n = std::strtol(word, nullptr, 10);
    if (n > INT_MAX)
        n = INT_MAX;
    if (n < INT_MIN)
        n = INT_MIN;
    return n;
}

TcAtSide ttySide(int fd)
{
    // fd is captured by value; the length returned by tty_at_command is not passed on.
    return TcAtSide{[fd](const char *command, char *answer, const char *pattern) {
                        tty_at_command(fd, command, answer, pattern);
                    },
                    tty_ok_answer, false}; // only "huawei" in lower case
}

} // namespace

int qmi_test(int argc, char **argv)
{
    const char *modem = tc_word(argc, argv, 2);
    const char *method = modem ? tc_word(argc, argv, 3) : nullptr;
    if (!modem || !method) {
        tc_printf("Error:  qmi test: parameters cannot be empty!\r\n");
        tty_test_usage();
        return -1;
    }
    std::string device;
    // A "/dev/" word is used as the path (still mapped by tc::path). Any other word becomes a card
    // number, so "1" opens "/dev/modemd1/modem".
    if (std::strncmp(modem, "/dev/", 5) == 0) {
        device = modem;
    } else {
        char buf[64];
        std::snprintf(buf, sizeof buf, "/dev/modemd%ld/modem", cardNumber(modem));
        device = buf;
    }
    // O_NONBLOCK makes reads return at once, which is why tty_at_command polls with sleeps.
    // O_NOCTTY keeps the device from becoming the tool's controlling terminal.
    int fd = ::open(tc::path(device).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        tc_printf("Error: failed to open \"%s\" port!\r\n", device.c_str());
        return -1;
    }
    int rc;
    if (std::strcmp(method, "imei") == 0) {
        rc = tc_modem_imei(ttySide(fd));
    } else if (std::strcmp(method, "sn") == 0) {
        rc = tc_modem_sn(ttySide(fd));
    } else if (std::strcmp(method, "version") == 0) {
        rc = tc_modem_version(ttySide(fd));
    } else if (std::strncmp(method, "AT", 2) == 0) {
        char command[kCommandSize];
        // The command, "\r" and the NUL must fit in 100 bytes, so at most 98 characters are
        // allowed.
        if (std::strlen(method) > kCommandSize - 2) {
            tc_printf("Error:  qmi test: AT command longer than %zu characters!\r\n",
                      kCommandSize - 2);
            rc = -1;
        } else {
            std::snprintf(command, sizeof command, "%s\r", method);
            char answer[TTY_ANSWER_SIZE];
            // Reading stops once a line feed or "ERROR" has arrived.
            rc = tty_at_command(fd, command, answer, "(\n)|(ERROR)");
            tc_printf("<- %s\r\n", answer);
        }
    } else {
        tc_printf("Error:  qmi test: cmd \"%s\" not found!!\r\n\r\n", method);
        tty_test_usage();
        rc = -1;
    }
    ::close(fd);
    return rc;
}
