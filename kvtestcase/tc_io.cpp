// LED, digital I/O and GPIO tests: the front-panel LEDs through the kernel's LED class, the
// two digital outputs and inputs through the board's DIO driver, and up to three GPIO
// output pins through the GPIO class.
#include "kvtestcase.h"
#include "tc_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The LED and DIO paths are opened through tc::path; the GPIO pin files are built under kGpioDir
// by gpio_test.
const char kLedDir[] = "/sys/devices/platform/leds-gpio/leds/";
const char kProcDio[] = "/proc/dio";
const char kDevDio[] = "/dev/dio";
const char kGpioDir[] = "/sys/class/gpio/";
const char kGpioExport[] = "/sys/class/gpio/export";

/* ---------------------------------------------------------------------------------- */
/* LEDs                                                                                */
/* ---------------------------------------------------------------------------------- */

void led_test_usage()
{
    static const char *const kLines[] = {
        "LED Test Help.\r\n",
        "Options:\r\n",
        "output test, led: led 0~6. color: 1:red, 2:green\r\n",
        "    -l [led:color] [brightness]\r\n",
        "        led:        0-6\r\n",
        "        color:      1-2\r\n",
        "        brightness: 0  set to OFF\r\n",
        "                    1  set to ON\r\n",
        "    -l  all\r\n",
        "        scan all and self test \r\n",
        "    -l  set [color]\r\n",
        "        set all to color\r\n",
        "examples:\r\n",
        "1) turn on led 2, red\r\n",
        "\tkvtestcase -l 2:1 1\r\n",
        "2) scan all leds and test on/off\r\n",
        "\tkvtestcase -l all\r\n",
        "3) set all leds to color green (1:red, 2:green, default:off)\r\n",
        "\tkvtestcase -l set 2\r\n",
    };
    for (const char *l : kLines)
        tc_printf("%s", l);
}

// path is a real path. The value, or -1 when the file cannot be opened or written.
int led_write(const std::string &path, int value)
{
    // The "e" in the mode is the glibc extension that opens the file with O_CLOEXEC.
    FILE *f = std::fopen(path.c_str(), "we");
    if (f == nullptr) {
        tc_printf("cannot open file to writ\r\n");
        return -1;
    }
    // The number sits in the stdio buffer until fclose, so a value the driver rejects usually
    // shows up only as a failing fclose; that check is what reports it.
    std::fprintf(f, "%d", value);
    if (std::fclose(f) != 0) {
        tc_printf("Error:  led test: write %s failed\r\n", tc::shown(path).c_str());
        return -1;
    }
    // Every value written here is 0 or more, so a caller tells success from the -1 failure by sign
    // alone.
    return value;
}

// The LED entries of the LED directory (names not starting with "."), sorted; false when
// the directory cannot be opened.
bool ledEntries(std::vector<std::string> &names)
{
    // names is only appended to, so callers pass an empty vector.
    DIR *d = ::opendir(tc::path(kLedDir).c_str());
    if (d == nullptr)
        return false;
    while (struct dirent *e = ::readdir(d)) {
        // Skips ".", ".." and any other name starting with a dot.
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    }
    ::closedir(d);
    // readdir returns entries in no fixed order; sorting makes the scan visit the LEDs in the same
    // order on every run.
    std::sort(names.begin(), names.end());
    return true;
}

bool isLed(const std::string &name)
{
    // Matches the names led_test builds, "status:<color>" for LED 0 and "ind<n>:<color>" for the
    // others; entries with neither part are skipped by the scan and by set.
    return name.find("ind") != std::string::npos || name.find("status") != std::string::npos;
}

// One character from standard input (nothing more happens at its end).
void waitKey()
{
    char c;
    ssize_t n;
    do {
        // Retried only when interrupted; at end of input or on an error it returns at once, so
        // without a keyboard the scan runs straight through.
        n = ::read(0, &c, 1);
    } while (n < 0 && errno == EINTR);
}

bool led_scan_all()
{
    // Prints the configured directory, not the tc::path form that is opened below.
    tc_printf("chk led device: %s\r\n", kLedDir);
    std::vector<std::string> names;
    if (!ledEntries(names))
        return false;
    const std::string dir = tc::path(kLedDir);
    for (const std::string &n : names) {
        tc_printf("device name: %s\r\n", n.c_str());
        if (!isLed(n))
            continue;
        const std::string b = dir + n + "/brightness";
        // A read-only open checks that the brightness file exists before the two writes; an entry
        // without it is reported and skipped.
        FILE *probe = std::fopen(b.c_str(), "re");
        if (probe == nullptr) {
            tc_printf("cannot open file to writ\r\n");
            continue;
        }
        std::fclose(probe);
        // Each LED is lit and held until a key, then switched off and held again, so the tester
        // sees both states in turn.
        led_write(b, 7);
        waitKey();
        led_write(b, 0);
        waitKey();
    }
    // True when the directory listed any entry at all, LED or not; led_test prints "There is no
    // LED devices" only for false.
    return !names.empty();
}

bool led_set_all(const char *color)
{
    std::vector<std::string> names;
    if (!ledEntries(names))
        return false;
    const std::string dir = tc::path(kLedDir);
    bool seen = false;
    for (const std::string &n : names) {
        if (!isLed(n))
            continue;
        seen = true;
        // The color is matched as part of the entry name: with "green", "ind2:green" gets 1 and
        // "ind2:red" gets 0; a null color switches every LED off.
        int on = color != nullptr && n.find(color) != std::string::npos ? 1 : 0;
        led_write(dir + n + "/brightness", on);
    }
    // Whether any LED matched; led_test does not look at it.
    return seen;
}

/* ---------------------------------------------------------------------------------- */
/* Digital I/O                                                                         */
/* ---------------------------------------------------------------------------------- */

void dio_test_usage()
{
    static const char *const kLines[] = {
        "DIO Test Help.\r\n",
        "Options:\r\n",
        "    -d [inout] [value]\r\n",
        "       inout:   [input|output]\r\n",
        "                input:  in1 and in2\r\n",
        "                output: out1 and out2\r\n",
        "       value:   0 (set [output] to LOW)\r\n",
        "                1 (set [output] to HIGH)\r\n",
        "examples:\r\n",
        "1) set digital io out2 to HIGH\r\n",
        "    kvtestcase -d out2 1\r\n",
        "2) read the digital io in1 status (High or Low)\r\n",
        "    kvtestcase -d in1\r\n",
    };
    for (const char *l : kLines)
        tc_printf("%s", l);
}

int openRetry(const char *boardPath, int flags)
{
    int fd;
    do {
        // O_CLOEXEC is always added; the open is repeated only when a signal interrupted it.
        fd = ::open(tc::path(boardPath).c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

ssize_t readAt0(int fd, char *buf, size_t len)
{
    ssize_t n;
    do {
        // pread at offset 0 rereads the file from its start without moving the file offset, which
        // lets dio_proc_read poll one descriptor again and again.
        n = ::pread(fd, buf, len, 0);
    } while (n < 0 && errno == EINTR);
    // A file that cannot seek fails with ESPIPE and is then read from its current position
    // instead.
    if (n < 0 && errno == ESPIPE) {
        do {
            n = ::read(fd, buf, len);
        } while (n < 0 && errno == EINTR);
    }
    return n;
}

bool writeAll(int fd, const char *buf, size_t len)
{
    size_t done = 0;
    while (done < len) {
        ssize_t w = ::write(fd, buf + done, len - done);
        if (w < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as failure so the loop cannot spin forever.
        if (w <= 0)
            return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

// -1 when "/proc/dio" cannot be opened (the caller falls back to "/dev/dio"), -2 when the
// command could not be written, 0 done.
int dio_proc_set(int output, bool high)
{
    // -1 comes only from this open, so dio_test falls back to /dev/dio only when the proc file is
    // missing; a failed write (-2) is reported and not retried there.
    int fd = openRetry(kProcDio, O_RDWR);
    if (fd < 0)
        return -1;
    char cmd[16];
    // Gives "OUT1 on", "OUT2 off" and the like, at most 8 characters in 16 bytes; any output
    // number other than 1 selects OUT2.
    int n = std::snprintf(cmd, sizeof cmd, "%s %s", output == 1 ? "OUT1" : "OUT2",
                          high ? "on" : "off");
    bool ok = writeAll(fd, cmd, static_cast<size_t>(n));
    // An interrupted close is not counted as a failed write.
    if (::close(fd) != 0 && errno != EINTR)
        ok = false;
    if (!ok) {
        tc_printf("Error:  dio test: write %s failed\r\n", kProcDio);
        return -2;
    }
    return 0;
}

int dio_dev_set(int output, bool high)
{
    int fd = openRetry(kDevDio, O_RDWR);
    if (fd < 0) {
        tc_printf("open %s failed\r\n", kDevDio);
        return -1;
    }
    unsigned char buf[256];
    // A read-modify-write: both output bits live in the first byte of the device's data.
    ssize_t n = readAt0(fd, reinterpret_cast<char *>(buf), sizeof buf);
    if (n <= 0) {
        // Nothing read: writing back would set the outputs from whatever the buffer held.
        tc_printf("Error:  dio test: read %s failed\r\n", kDevDio);
        ::close(fd);
        return -1;
    }
    // OUT1 is 0x20 and OUT2 is 0x10; only that bit changes. Example: 0x30 read with OUT1 set low
    // is written back as 0x10.
    const unsigned char bit = output == 1 ? 0x20 : 0x10;
    if (high)
        buf[0] = static_cast<unsigned char>(buf[0] | bit);
    else
        buf[0] = static_cast<unsigned char>(buf[0] & ~bit);
    ::lseek(fd, 0, SEEK_SET);
    // Exactly the n bytes read are written back, so bytes past the first keep their values.
    bool ok = writeAll(fd, reinterpret_cast<const char *>(buf), static_cast<size_t>(n));
    if (::close(fd) != 0 && errno != EINTR)
        ok = false;
    if (!ok) {
        tc_printf("Error:  dio test: write %s failed\r\n", kDevDio);
        return -1;
    }
    return 0;
}

bool dioHolds(int fd, int input)
{
    char text[101];
    // At most 100 bytes, so text[n] stays inside the 101-byte buffer; a failed read leaves empty
    // text, which reads as low.
    ssize_t n = readAt0(fd, text, 100);
    text[n > 0 ? n : 0] = '\0';
    // High only when "IN1 on" or "IN2 on" appears in the text.
    return std::strstr(text, input == 1 ? "IN1 on" : "IN2 on") != nullptr;
}

int dio_proc_read(int input)
{
    int fd = openRetry(kProcDio, O_RDONLY);
    if (fd < 0)
        return -1;
    bool state = dioHolds(fd, input);
    int stable = 0, changes = 0;
    // Debounce: a level is accepted once 3 samples 20 ms apart agree with it; each flip restarts
    // the count, and after 10 flips the last sampled level is reported. Example: steady high is
    // reported after 3 samples, 60 ms.
    while (stable < 3 && changes < 10) {
        tc::sleepMs(20);
        if (dioHolds(fd, input) == state) {
            ++stable;
        } else {
            state = !state;
            ++changes;
            stable = 0;
        }
    }
    ::close(fd);
    tc_printf("dio test: read in%d level: %s\r\n", input, state ? "HIGH" : "LOW");
    // 0 whenever the file opened; unreadable text has already counted as low.
    return 0;
}

int dio_dev_read(int input)
{
    int fd = openRetry(kDevDio, O_RDONLY);
    if (fd < 0) {
        tc_printf("open %s failed\r\n", kDevDio);
        return -1;
    }
    unsigned char buf[256];
    ssize_t n = readAt0(fd, reinterpret_cast<char *>(buf), sizeof buf);
    ::close(fd);
    if (n <= 0) {
        tc_printf("read %s failed\r\n", kDevDio);
        return -1;
    }
    // IN1 is 0x80 and IN2 is 0x40 of the first byte.
    const unsigned char bit = input == 1 ? 0x80 : 0x40;
    tc_printf("dio test: read in%d level: %s\r\n", input, (buf[0] & bit) ? "HIGH" : "LOW");
    return 0;
}

/* ---------------------------------------------------------------------------------- */
/* GPIO                                                                                */
/* ---------------------------------------------------------------------------------- */

void gpio_test_usage()
{
    static const char *const kLines[] = {
        "GPIO Test Help.\r\n",
        "Options:\r\n",
        "          [gpio_pin]  gpio output test, (1, 2 or 3)\r\n",
        "                 for [gpio_pin], it can test\r\n",
        "                       0   set [output] to LOW  \r\n",
        "                       1   set [output] to HIGH \r\n",
        "examples:\r\n",
        "1) kvtestcase -g 1 1\r\n",
        "2) kvtestcase -g 2 0 \r\n",
        ("remark: GPIO3 is available on hardware type 9 only, the other boards have GPIO1 "
         "and GPIO2\r\n"),
    };
    for (const char *l : kLines)
        tc_printf("%s", l);
}

} // namespace

// Shared with the SD pin test: "echo <text> > <file>" with an "Error:" line naming the
// file when the write fails. An export of a pin that is exported already is refused by the
// kernel (EBUSY) and counts as done.
int tc_gpio_echo(const char *test, const std::string &boardPath, const std::string &text,
                 bool isExport)
{
    if (tc::echo(boardPath, text) == 0)
        return 0;
    // errno left by tc::echo decides: only an export treats EBUSY as done.
    if (isExport && errno == EBUSY)
        return 0;
    tc_printf("Error:  %s: write \"%s\" to %s failed\r\n", test, text.c_str(),
              boardPath.c_str());
    return -1;
}

int led_test(int argc, char **argv)
{
    // The third word is looked up only when the second exists.
    const char *w1 = tc_word(argc, argv, 2);
    const char *w2 = w1 != nullptr ? tc_word(argc, argv, 3) : nullptr;
    if (w1 == nullptr) {
        tc_printf("Error:  led test: 2nd parameter cannot be empty!\r\n");
        led_test_usage();
        return -1;
    }
    if (std::strcmp(w1, "all") == 0) {
        if (!led_scan_all())
            tc_printf("There is no LED devices\r\n");
        return 0;
    }
    if (std::strcmp(w1, "set") == 0) {
        const char *color = nullptr;
        if (w2 != nullptr && std::strcmp(w2, "1") == 0)
            color = "red";
        else if (w2 != nullptr && std::strcmp(w2, "2") == 0)
            color = "green";
        led_set_all(color);
        return 0;
    }
    // Accepts exactly "<led>:<color>" with led '0' to '6' and color '1' or '2'.
    const bool led = std::strlen(w1) == 3 && w1[0] >= '0' && w1[0] <= '6' && w1[1] == ':' &&
                     (w1[2] == '1' || w1[2] == '2');
    if (led) {
        if (w2 == nullptr) {
            tc_printf("Error:  led test: 3rd parameter cannot be empty!\r\n");
            led_test_usage();
            return -1;
        }
        if (std::strcmp(w2, "0") == 0 || std::strcmp(w2, "1") == 0) {
            std::string path = tc::path(kLedDir);
            // Example: "2:1" gives "<dir>ind2:red/brightness" and "0:2" gives
            // "<dir>status:green/brightness".
            path += w1[0] == '0' ? std::string("status") : std::string("ind") + w1[0];
            path += w1[2] == '1' ? ":red" : ":green";
            path += "/brightness";
            // w2 is "0" or "1" here, so w2[0] - '0' is the brightness 0 or 1.
            if (led_write(path, w2[0] - '0') < 0)
                return -1;
            tc_printf("led test: set \"%s, %s\", DONE!!\r\n", w1, w2);
            return 0;
        }
    }
    tc_printf("Error:  led test: cmd \"%s, %s\", not found!!\r\n\r\n", w1,
              w2 != nullptr ? w2 : "(null)");
    led_test_usage();
    return -1;
}

int dio_test(int argc, char **argv)
{
    const char *w1 = tc_word(argc, argv, 2);
    const char *w2 = w1 != nullptr ? tc_word(argc, argv, 3) : nullptr;
    const bool out1 = w1 != nullptr && std::strcmp(w1, "out1") == 0;
    const bool out2 = w1 != nullptr && std::strcmp(w1, "out2") == 0;
    // An output word needs a value; an input word needs none.
    if (w1 == nullptr || ((out1 || out2) && w2 == nullptr)) {
        tc_printf("Error:  dio test: parameters cannot be empty!\r\n");
        dio_test_usage();
        return -1;
    }
    if ((out1 || out2) && (std::strcmp(w2, "0") == 0 || std::strcmp(w2, "1") == 0)) {
        const int output = out1 ? 1 : 2;
        const bool high = w2[0] == '1';
        // /proc/dio is tried first; /dev/dio only when that open failed.
        int r = dio_proc_set(output, high);
        if (r == -1)
            r = dio_dev_set(output, high);
        if (r != 0)
            return -1;
        tc_printf("dio test: OUT%d set to %s. \r\n", output, high ? "HIGH" : "LOW");
        return 0;
    }
    if (!out1 && !out2 && (std::strcmp(w1, "in1") == 0 || std::strcmp(w1, "in2") == 0)) {
        // "in1" or "in2" gives input 1 or 2.
        const int input = w1[2] - '0';
        if (dio_proc_read(input) == -1)
            return dio_dev_read(input);
        return 0;
    }
    tc_printf("Error:  dio test: cmd \"%s, %s\", not found!!\r\n\r\n", w1,
              w2 != nullptr ? w2 : "(null)");
    dio_test_usage();
    return -1;
}

int gpio_test(int argc, char **argv)
{
    const char *pin = tc_word(argc, argv, 2);
    const char *value = pin != nullptr ? tc_word(argc, argv, 3) : nullptr;
    if (pin == nullptr || value == nullptr) {
        tc_printf("Error:  gpio test: parameters cannot be empty!\r\n");
        gpio_test_usage();
        return -1;
    }
    const bool pinOk = std::strcmp(pin, "1") == 0 || std::strcmp(pin, "2") == 0 ||
                       (std::strcmp(pin, "3") == 0 && tc_kvhw() == 9);
    const bool valueOk = std::strcmp(value, "0") == 0 || std::strcmp(value, "1") == 0;
    if (!pinOk || !valueOk) {
        tc_printf("Error:  gpio test: cmd \"%s, %s\", not found!!\r\n\r\n", pin, value);
        gpio_test_usage();
        return -1;
    }
    const std::string number = std::string("1") + pin; // 11, 12 or 13
    const std::string dir = std::string(kGpioDir) + "gpio" + number;
    const char *name = "gpio test";
    // Export, direction and value run in this order; each call sits left of && so it runs even
    // after an earlier step failed, reports its own error, and any failure makes the result -1.
    bool ok = tc_gpio_echo(name, kGpioExport, number, true) == 0;
    ok = tc_gpio_echo(name, dir + "/direction", "out", false) == 0 && ok;
    ok = tc_gpio_echo(name, dir + "/value", value, false) == 0 && ok;
    if (!ok)
        return -1;
    tc_printf("gpio test: GPIO%s set to %s. \r\n", pin, value[0] == '1' ? "HIGH" : "LOW");
    return 0;
}
