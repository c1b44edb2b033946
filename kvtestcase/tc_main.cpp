// Entry of the test tool: hardware type, test table, general help, version line, factory
// reset, and the output function that every test shares.
#include "kvtestcase.h"
#include "tc_run.h"

#include "vgutils.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

extern "C" {
// C linkage and default visibility let code outside this file read the hardware type; it starts at
// 9 and tc_read_kvhw sets it before each test runs.
__attribute__((visibility("default"))) int KVHW = 9;
}

namespace {

const char kVersion[] = "1.0.20";

#if defined(__powerpc__)
const char kTarget[] = "powerpc";
#elif defined(__x86_64__)
const char kTarget[] = "x86-64";
#else
const char kTarget[] = "host";
#endif

void stdoutSink(const char *text, size_t len, void *)
{
    // Repeats until all bytes are out or fwrite writes nothing; the flush shows output at once
    // even when stdout is a pipe.
    size_t done = 0;
    while (done < len) {
        size_t w = std::fwrite(text + done, 1, len - done, stdout);
        if (w == 0)
            break;
        done += w;
    }
    std::fflush(stdout);
}

// Every tc_printf passes its text through this pair; tc_set_sink replaces it.
TcSink g_sink = stdoutSink;
void *g_sinkCtx = nullptr;

struct Entry {
    const char *word;
    int (*test)(int, char **);
};

// Compared exactly, in this order; the first match runs.
const Entry kTests[] = {
    {"-e", eth_test},    {"-l", led_test},   {"-g", gpio_test},       {"-d", dio_test},
    {"-m", modem_test},  {"-r", uart_test},  {"-u", usb_test},        {"-s", sd_test},
    {"-p", pcie_test},   {"-b", nand_scan},  {"-psi", psi_test},      {"-gps", gps_test},
    {"-q", qmi_test},    {"-V", tc_version}, {"-reset", tc_factory_reset},
};

} // namespace

extern "C" int tc_kvhw(void)
{
    return KVHW;
}

extern "C" int tc_printf(const char *fmt, ...)
{
    char small[512];
    va_list ap;
    va_start(ap, fmt);
    // One pass into the stack buffer suffices for text under 512 bytes; longer text gets a string
    // of n + 1 bytes and a second pass, with va_start again because the first pass used up ap.
    // Example: 600 characters take the second pass.
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    // A formatting error is returned as is and nothing reaches the sink.
    if (n < 0)
        return n;
    if (static_cast<size_t>(n) < sizeof small) {
        g_sink(small, static_cast<size_t>(n), g_sinkCtx);
        return n;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_start(ap, fmt);
    std::vsnprintf(&big[0], big.size(), fmt, ap);
    va_end(ap);
    g_sink(big.data(), static_cast<size_t>(n), g_sinkCtx);
    return n;
}

void tc_set_sink(TcSink sink, void *ctx)
{
    // A null sink restores stdout output and drops the context, so stdoutSink never receives an
    // old one.
    g_sink = sink != nullptr ? sink : stdoutSink;
    g_sinkCtx = sink != nullptr ? ctx : nullptr;
}

extern "C" void tc_usage(void)
{
    static const char *const kLines[] = {
        "Test Case.\r\n",
        "Usage:\n",
        "         kvtestcase [options]\n\n",
        "Options:\n",
        "         -h  this help\n",
        "         -b  NAND bad block scan\n",
        "         -e  eth test\n",
        "         -d  digital io test\n",
        "         -g  gpio test\n",
        "         -l  led test\n",
        "         -m  modem test\n",
        "         -u  usb test\n",
        "         -r  uart test\n",
        "         -s  sdcard test\n",
        "         -p  pcie bus test\n",
        "         -psi  production system information test\n",
        "         -gps  gps test\n",
        "         -q  qmi test\n",
        "         -V  print the version\n",
        "         -reset  factory reset device ignore the maintenance lock\n\n",
    };
    for (const char *l : kLines)
        tc_printf("%s", l);
}

void tc_read_kvhw()
{
    // Stays 9 unless the file starts with "08", "09" or "12".
    KVHW = 9;
    int fd = ::open(tc::path("/proc/sysinfo/kvhw").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char buf[11];
    // The zeroed 11-byte buffer with a read of at most 10 keeps the text terminated, so a short or
    // failed read compares as no match.
    std::memset(buf, 0, sizeof buf);
    ssize_t n;
    do {
        n = ::read(fd, buf, 10);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (std::strncmp(buf, "08", 2) == 0)
        KVHW = 8;
    else if (std::strncmp(buf, "09", 2) == 0)
        KVHW = 9;
    else if (std::strncmp(buf, "12", 2) == 0)
        KVHW = 12;
}

int tc_version(int, char **)
{
    tc_printf("Version %s (kvtestcase, C++17, %s build)\n", kVersion, kTarget);
    return 0;
}

int tc_factory_reset(int, char **)
{
    // The update backup and finished mark are removed and the reset mark created before the reboot
    // command runs.
    tc::shell("rm -rf /sticky/update/backup;rm -f /sticky/update/finished;"
              "touch /sticky/update/factory-reset");
    tc_printf("[factory-reset] Rebooting system\n\n");
    tc::exec({"/usr/local/sbin/system-reboot"}, false);
    return 0;
}

int tc_main(int argc, char **argv)
{
    if (argc < 2 || argv[1] == nullptr) {
        tc_usage();
        return -1;
    }
    // Read before dispatch so every test sees the board's type through tc_kvhw.
    tc_read_kvhw();
    for (const Entry &e : kTests) {
        if (std::strcmp(argv[1], e.word) == 0) {
            // The test's own result is dropped: a known word returns 0, and an unknown one prints
            // usage and also returns 0.
            e.test(argc, argv);
            return 0;
        }
    }
    tc_usage();
    return 0;
}
