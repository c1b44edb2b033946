// Production system information: one item of the board's production data per run.
#include "kvtestcase.h"
#include "tc_run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Directory of the board description items. bd() appends an item name to it, so "hwver0" reads
// "/proc/sysinfo/bd/0/hwver0".
const char kBd[] = "/proc/sysinfo/bd/0/";

// Reads at most max bytes of the board file into text. A trailing line feed is dropped
// (only a line feed: a value without one keeps its last character). false after printing
// the open error.
bool readValue(const std::string &boardPath, size_t max, std::string &text)
{
    // The path goes through tc::path, so under tests it lands below $ROUTER_ROOT. The error
    // message still names the board path, not the mapped one.
    int fd = ::open(tc::path(boardPath).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        tc_printf("Error: psi test: open \"%s\" failed\r\n", boardPath.c_str());
        return false;
    }
    // The buffer starts as max NULs and is filled in place. The loop retries on EINTR and stops at
    // end of file or on a read error. A read error is not reported: the bytes read so far are
    // kept.
    std::string buf(max, '\0');
    size_t got = 0;
    while (got < max) {
        ssize_t n = ::read(fd, &buf[got], max - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    // Cuts the buffer to the bytes read, so the unused NUL padding does not stay in the text.
    buf.resize(got);
    // Text ends at the first NUL, as a C string read would.
    size_t nul = buf.find('\0');
    if (nul != std::string::npos)
        buf.resize(nul);
    // "V1.2\n" becomes "V1.2". With "V1.2\r\n" only the line feed goes and the "\r" stays.
    if (!buf.empty() && buf.back() == '\n')
        buf.pop_back();
    text = buf;
    return true;
}

// Reads one board description item, at most max bytes, and fails like readValue does.
bool bd(const char *name, size_t max, std::string &text)
{
    return readValue(std::string(kBd) + name, max, text);
}

// Decimal with strtoll: leading blanks are skipped and reading stops at the first non-digit, so
// "12abc" gives 12. A text without digits gives 0.
long long number(const std::string &text)
{
    return std::strtoll(text.c_str(), nullptr, 10);
}

// Prints the label on one line and up to 512 bytes of the file on the next. It returns -1 when the
// open fails, with the error already printed by readValue.
int psi_print_file(const char *boardPath, const char *label)
{
    std::string text;
    if (!readValue(boardPath, 512, text))
        return -1;
    tc_printf("psi test: %s:\r\n%s\r\n", label, text.c_str());
    return 0;
}

// Only the first 21 bytes of /proc/version are read and printed; the rest of the text is never
// shown.
int psi_os()
{
    std::string text;
    if (!readValue("/proc/version", 21, text))
        return -1;
    tc_printf("psi test: operating system: %s\r\n", text.c_str());
    return 0;
}

// The value of a "key : value" line: from the second character after the colon to the end
// of the line (at most 31 characters), without the line end.
void takeValue(const char *line, std::string &value)
{
    // Without a colon the value is left as it was. One character after the colon is skipped (the
    // blank of "key : value"), so "cpu : ARM\n" gives "ARM". A colon at the end of the line gives
    // an empty value.
    const char *colon = std::strchr(line, ':');
    if (colon == nullptr)
        return;
    const char *v = colon + 1;
    if (*v != '\0')
        ++v;
    // strnlen caps the value at 31 characters before the line end is stripped.
    std::string s(v, ::strnlen(v, 31));
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    value = s;
}

// Only the first 200 bytes of /proc/cpuinfo are read, so a key on a later line is never seen and
// prints empty.
int psi_cpu()
{
    const std::string cpuinfo = "/proc/cpuinfo";
    int fd = ::open(tc::path(cpuinfo).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        tc_printf("Error: psi test: open \"%s\" failed\r\n", cpuinfo.c_str());
        return -1;
    }
    char head[200];
    size_t got = 0;
    while (got < sizeof head) {
        ssize_t n = ::read(fd, head + got, sizeof head - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);

    // The copy in "/tmp/tmp.txt" is left behind; the values come from the bytes read.
    const std::string work = "/tmp/tmp.txt";
    const std::string text(head, got);
    // The copy must be written before anything is parsed. If it cannot be made, the test fails
    // even though the bytes are already in memory.
    if (tc::writeAnew(work, text) != 0) {
        tc_printf("Error: psi test: open \"%s\" failed\r\n", work.c_str());
        return -1;
    }
    std::string cpu, revision, platform, clock;
    // Pieces hold at most 34 bytes, so a longer line is split and its tail is matched as a line of
    // its own. strstr finds a key anywhere in the piece and is case-sensitive. "cpu" is checked
    // first. A later piece with the same key overwrites the earlier value.
    for (const std::string &piece : tc::fgetsPieces(text, 35)) {
        const char *line = piece.c_str();
        if (std::strstr(line, "cpu") != nullptr)
            takeValue(line, cpu);
        else if (std::strstr(line, "revision") != nullptr)
            takeValue(line, revision);
        else if (std::strstr(line, "platform") != nullptr)
            takeValue(line, platform);
        else if (std::strstr(line, "clock") != nullptr)
            takeValue(line, clock);
    }
    // A key that was not found prints as an empty field between the separators.
    tc_printf("psi test: processor information: %s / %s %s / %s\r\n", platform.c_str(),
              cpu.c_str(), revision.c_str(), clock.c_str());
    return 0;
}

void psi_test_usage()
{
    static const char *const kHead[] = {
        "Production System Information Test Help.\r\n",
        "Options:\r\n",
        "     -psi hwver               get the hardware version\r\n",
        "     -psi type                get the product type\r\n",
        "     -psi pcbsn               get the PCB serial number\r\n",
        "     -psi sn                  get the serial number of the equipment\r\n",
        "     -psi date                get the production date of the board\r\n",
        "     -psi swver               get the linux version of current testing image\r\n",
        "     -psi ubver               get the UBoot version\r\n",
        "     -psi splver              get the SPL version\r\n",
        "     -psi ram                 get the size of RAM in MB\r\n",
        "     -psi flash               get the size of NAND Flash in MB\r\n",
        "     -psi cpu                 get the information of processor\r\n",
        "     -psi clk                 get the clock frequency of processor\r\n",
        "     -psi os                  get the information of operating system\r\n",
        "     -psi phy0                get the ethernet PHY0 configuration\r\n",
        "     -psi phy1                get the ethernet PHY1 configuration\r\n",
        "     -psi mod0                get the infromation of module slot 0\r\n",
        "     -psi mod1                get the infromation of module slot 1\r\n",
        "     -psi mod2                get the infromation of module slot 2\r\n",
    };
    // These three slot lines are printed only on type 8 hardware, matching the kSlotsType8 lookup
    // in psi_test.
    static const char *const kType8[] = {
        "     -psi mod3                get the infromation of module slot 3\r\n",
        "     -psi mod4                get the infromation of module slot 4\r\n",
        "     -psi mod5                get the infromation of module slot 5\r\n",
    };
    static const char *const kTail[] = {
        "     -psi dio                 get the DIO port assignment\r\n",
        "     -psi serial              get the serial port assignment\r\n",
        "     -psi sim                 get the SIM configuration\r\n",
        "     -psi led                 get the LED configuration\r\n",
        "     -psi usbhost             get the USB host configuration\r\n",
        "\r\n",
        "examples:\r\n",
        "1)get serial number\r\n",
        "     kvtestcase -psi sn\r\n",
        "2)get product type\r\n",
        "     kvtestcase -psi type\r\n",
        "\r\n",
    };
    for (const char *l : kHead)
        tc_printf("%s", l);
    if (tc_kvhw() == 8) {
        for (const char *l : kType8)
            tc_printf("%s", l);
    }
    for (const char *l : kTail)
        tc_printf("%s", l);
}

// Maps a command word to a description file that is printed as it stands, under a label.
struct DescItem {
    const char *word;
    const char *file;
    const char *label;
};

const DescItem kSlots[] = {
    {"phy0", "/proc/sysinfo/pd/phy0", "PHY0"},
    {"phy1", "/proc/sysinfo/pd/phy1", "PHY1"},
    {"mod0", "/proc/sysinfo/pd/module0", "MOD0"},
    {"mod1", "/proc/sysinfo/pd/module1", "MOD1"},
    {"mod2", "/proc/sysinfo/pd/module2", "MOD2"},
};
// Slots 3 to 5, looked up only when tc_kvhw() reports 8.
const DescItem kSlotsType8[] = {
    {"mod3", "/proc/sysinfo/pd/module3", "MOD3"},
    {"mod4", "/proc/sysinfo/pd/module4", "MOD4"},
    {"mod5", "/proc/sysinfo/pd/module5", "MOD5"},
};
// Board entries, looked up only when tc_kvhw() is not 8.
const DescItem kBoard[] = {
    {"dio", "/proc/sysinfo/pd/dio", "DIO"},
    {"serial", "/proc/sysinfo/pd/serial", "Serial"},
    {"sim", "/proc/sysinfo/pd/sim", "SIM"},
    {"led", "/proc/sysinfo/pd/led", "LED"},
    {"usbhost", "/proc/sysinfo/pd/usbhost", "USB Host"},
};

// Items printed as they are read, from the board description (boardItem) or from a file.
struct ValueItem {
    const char *word;
    // Name of an item under kBd, or nullptr to read file instead.
    const char *boardItem;
    const char *file;
    // Most bytes read from the item or file.
    size_t max;
    const char *label;
};

const ValueItem kValues[] = {
    {"pcbsn", "manufacturer_id0", nullptr, 50, "pcb sn"},
    {"date", "proddate0", nullptr, 50, "production date (YYYYMMDD)"},
    {"ubver", nullptr, "/proc/sysinfo/ubootVersion", 30, "UBoot version"},
    {"splver", nullptr, "/proc/sysinfo/splVersion", 30, "SPL version"},
};
// Sizes in bytes in the board description, printed in MB.
const ValueItem kSizes[] = {
    {"ram", "ram_size0", nullptr, 30, "Size of RAM"},
    {"flash", "flash_size0", nullptr, 30, "Size of NAND Flash"},
};

// When both sources are set, boardItem is used and file is ignored.
bool readItem(const ValueItem &v, std::string &text)
{
    return v.boardItem != nullptr ? bd(v.boardItem, v.max, text) : readValue(v.file, v.max, text);
}

} // namespace

// Words are tried in a fixed order: the named words first, then kValues, kSizes, "cpu", "clk",
// "os", then the slot and board tables. The first match returns 0 or -1.
int psi_test(int argc, char **argv)
{
    const char *item = tc_word(argc, argv, 2);
    if (item == nullptr) {
        psi_test_usage();
        return -1;
    }
    const std::string w = item;
    std::string a, b, c;
    if (w == "hwver") {
        // If hwver0 fails to open, hwrel0 is not read, because || stops at the first failure.
        if (!bd("hwver0", 50, a) || !bd("hwrel0", 50, b))
            return -1;
        // hwver0 "2" and hwrel0 "10" print "2.10". A text that is not a number prints as 0.
        tc_printf("psi test: hw version:\t %d.%d\r\n", static_cast<int>(number(a)),
                  static_cast<int>(number(b)));
        return 0;
    }
    if (w == "sn") {
        if (!bd("eth_mac0", 50, a))
            return -1;
        std::string sn;
        // The serial number is the MAC text without its colons, at most 29 characters:
        // "00:11:22:33:44:55" gives "001122334455".
        for (char ch : a) {
            if (ch != ':' && sn.size() < 29)
                sn += ch;
        }
        tc_printf("psi test: product sn:\t %s\r\n", sn.c_str());
        return 0;
    }
    if (w == "type") {
        if (!bd("prod_compatibility0", 50, a) || !bd("prod_name0", 50, b))
            return -1;
        tc_printf("psi test: product type:\t %s %s\r\n", a.c_str(), b.c_str());
        return 0;
    }
    if (w == "swver") {
        if (!readValue("/proc/sysinfo/releaseVersion", 50, a) ||
            !readValue("/proc/sysinfo/releaseDate", 50, b))
            return -1;
        tc_printf("psi test: sw ver of current testing linux image:\t %s(%s)\r\n", a.c_str(),
                  b.c_str());
        return 0;
    }
    for (const ValueItem &v : kValues) {
        if (w != v.word)
            continue;
        if (!readItem(v, a))
            return -1;
        tc_printf("psi test: %s:\t %s\r\n", v.label, a.c_str());
        return 0;
    }
    for (const ValueItem &v : kSizes) {
        if (w != v.word)
            continue;
        if (!readItem(v, a))
            return -1;
        // The byte count is divided down with integer division: "268435456" prints 256 MB, and any
        // remainder below 1 MB is dropped.
        tc_printf("psi test: %s:\t %d MB\r\n", v.label, static_cast<int>(number(a) / 1048576));
        return 0;
    }
    if (w == "cpu")
        return psi_cpu();
    if (w == "clk") {
        if (!bd("cpu_core_clk0", 30, a) || !bd("cpu_base_clk0", 30, b) ||
            !bd("cpu_bus_clk0", 30, c))
            return -1;
        // The line end is part of joined, so the format string carries none.
        std::string joined = a + "/" + b + "/" + c + " \r\n";
        tc_printf("psi test: CPU clock (core/base/bus):\t%s", joined.c_str());
        return 0;
    }
    if (w == "os")
        return psi_os();
    for (const DescItem &d : kSlots) {
        if (w == d.word)
            return psi_print_file(d.file, d.label);
    }
    if (tc_kvhw() == 8) {
        // Type 8 boards have six module slots and no other description entries here.
        for (const DescItem &d : kSlotsType8) {
            if (w == d.word)
                return psi_print_file(d.file, d.label);
        }
        // On type 8 an unmatched word returns here: no message and no usage are printed, and
        // kBoard is not consulted.
        return -1;
    }
    for (const DescItem &d : kBoard) {
        if (w == d.word)
            return psi_print_file(d.file, d.label);
    }
    // Reached only on hardware other than type 8, after every table missed.
    tc_printf("Error:  psi test: cmd \"%s\", not found!!\r\n\r\n", item);
    psi_test_usage();
    return -1;
}
