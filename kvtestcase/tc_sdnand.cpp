// SD card pin test (the SD interface's pins as GPIO outputs, all high or all low) and the
// NAND bad-block scan over the first five flash partitions.
#include "kvtestcase.h"
#include "tc_run.h"

#include "kx_mtd.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

// Each call here treats a return of 0 as success.
int tc_gpio_echo(const char *test, const std::string &boardPath, const std::string &text,
                 bool isExport);

namespace {

// Pins 240 to 247 inclusive: eight GPIOs.
const int kFirstPin = 240;
const int kLastPin = 247;

// Exports and directions are done at most once per run.
bool g_exported = false;
bool g_directed = false;

const char kSdTest[] = "mmc/sd test";

std::string pinDir(int n)
{
    return "/sys/class/gpio/gpio" + std::to_string(n);
}

bool sd_export()
{
    // The flag is set before the loop, so a failed export is not tried again in the same run.
    if (g_exported)
        return true;
    g_exported = true;
    bool ok = true;
    for (int n = kFirstPin; n <= kLastPin; ++n)
        ok = tc_gpio_echo(kSdTest, "/sys/class/gpio/export", std::to_string(n), true) == 0 && ok;
    return ok;
}

bool sd_direction_out()
{
    if (g_directed)
        return true;
    g_directed = true;
    bool ok = true;
    for (int n = kFirstPin; n <= kLastPin; ++n)
        ok = tc_gpio_echo(kSdTest, pinDir(n) + "/direction", "out", false) == 0 && ok;
    return ok;
}

// Unlike export and direction, the values are written on every call.
bool sd_set_all(bool high)
{
    bool ok = true;
    for (int n = kFirstPin; n <= kLastPin; ++n)
        ok = tc_gpio_echo(kSdTest, pinDir(n) + "/value", high ? "1" : "0", false) == 0 && ok;
    return ok;
}

void sd_test_usage()
{
    static const char *const kLines[] = {
        "MMC/SD Test Help.\r\n",
        "Options:\r\n",
        "     -s 1     set all mmc/sd related pins to all high\r\n",
        "     -s 0     set all mmc/sd related pins to all low\r\n",
        "examples:\r\n",
        "1)set all the mmc/sd pins to high\r\n",
        "     kvtestcase -s 1\r\n",
        "2)set all the mmc/sd pins to low\r\n",
        "     kvtestcase -s 0\r\n",
    };
    for (const char *l : kLines)
        tc_printf("%s", l);
}

// The board's first Ethernet MAC address text (the last line of cat's output, which is
// copied into "/tmp/eth_mac0.txt" and left behind there), or -1 when the copy cannot be
// made.
int nand_device_id(std::string &id)
{
    // If cat fails, its output is empty, the copy is still written, and the id stays empty.
    id.clear();
    const tc::Run r = tc::exec({"cat", tc::path("/proc/sysinfo/bd/0/eth_mac0")});
    if (tc::writeAnew("/tmp/eth_mac0.txt", r.out) != 0) {
        tc_printf("Error:  bad block scan test: cannot find the device id (eth0 MAC "
                  "address)\r\n");
        return -1;
    }
    // Pieces are at most 199 bytes and the last one wins, so the id is the last line.
    for (const std::string &piece : tc::fgetsPieces(r.out, 200))
        id = piece;
    // A short text must not carry its line end into the report file's name.
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r'))
        id.pop_back();
    return 0;
}

// The first 17 characters with ":" turned into "_".
std::string nand_id_to_name(const std::string &id)
{
    // "00:11:22:33:44:55" becomes "00_11_22_33_44_55".
    std::string name = id.substr(0, 17);
    for (char &c : name) {
        if (c == ':')
            c = '_';
    }
    return name;
}

} // namespace

// Clears the once-per-run flags, so the next sd_test exports and sets directions again.
void sd_reset_run_state()
{
    g_exported = false;
    g_directed = false;
}

int sd_test(int argc, char **argv)
{
    const char *w = tc_word(argc, argv, 2);
    if (w == nullptr) {
        tc_printf("Error:  mmc/sd test: parameter cannot be empty!\r\n");
        sd_test_usage();
        return -1;
    }
    // Only exactly "1" or "0" is accepted.
    if (std::strcmp(w, "1") != 0 && std::strcmp(w, "0") != 0) {
        tc_printf("Error:  pcie test: cmd \"%s\", not found!!\r\n\r\n", w);
        sd_test_usage();
        return -1;
    }
    const bool high = w[0] == '1';
    // The mux is switched first, then export, direction and value. Each step runs even after an
    // earlier one failed, and the results are combined.
    bool ok = tc_gpio_echo(kSdTest, "/dev/kv_mmc_iomux", "gpio", false) == 0;
    ok = sd_export() && ok;
    ok = sd_direction_out() && ok;
    ok = sd_set_all(high) && ok;
    if (!ok)
        return -1;
    tc_printf(high ? "\n\n all sd buses related pins are all HIGH!\r\n"
                   : "\n\n all sd buses related pins are all LOW!\r\n");
    return 0;
}

int nand_scan(int, char **)
{
    std::string id;
    // The result is not checked: an empty id gives the report name "/tmp/.txt".
    nand_device_id(id);
    const std::string report = "/tmp/" + nand_id_to_name(id) + ".txt";
    FILE *out = tc::createAnew(report);
    if (out == nullptr) {
        tc_printf("create %s failed\r\n", report.c_str());
        return -1;
    }
    tc_printf("NAND bad block:\n");
    std::fprintf(out, "%s\r\n", "NAND bad block:");
    mtd::Backend &flash = mtd::backend();
    uint64_t base = 0;
    int total = 0;
    // Partitions mtd0 to mtd4. base adds up the partition sizes, so addresses read as if the
    // partitions were joined. With mtd0 of 0x100000 bytes, a bad block at 0x20000 in mtd1 prints
    // as 00120000.
    for (int i = 0; i <= 4; ++i) {
        const std::string dev = "/dev/mtd" + std::to_string(i);
        int h = flash.open(tc::path(dev));
        if (h < 0) {
            tc_printf("open %s failed\r\n", dev.c_str());
            std::fclose(out);
            return -1;
        }
        mtd::Info info;
        // If info fails, the partition is skipped and base does not grow, so the addresses of
        // later partitions come out lower.
        if (flash.info(h, info) == 0) {
            // An erase size of 0 would never advance.
            for (uint64_t off = 0; info.erasesize > 0 && off < info.size;
                 off += info.erasesize) {
                // Only a result of 1 counts. Other results, errors included, are passed over.
                if (flash.isBad(h, off) == 1) {
                    ++total;
                    tc_printf("    %08" PRIx64 "\n", base + off);
                    std::fprintf(out, "    %08" PRIx64 "\r\n", base + off);
                }
            }
            base += info.size;
        }
        flash.close(h);
    }
    tc_printf("Total bad block: %d\r\n", total);
    tc_printf("NAND bad block scan finished!! output write to %s\r\n", report.c_str());
    std::fprintf(out, "Total bad block: %d\r\n", total);
    // A write failure shows up only at fclose, after the totals were already printed.
    if (std::fclose(out) != 0) {
        tc_printf("Error:  bad block scan test: write %s failed\r\n", report.c_str());
        return -1;
    }
    return 0;
}
