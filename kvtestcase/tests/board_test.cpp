// Board data tests: production system information, USB devices and the NAND bad-block
// scan, each against a fixture tree in a temporary root.
#include "tc_fixture.h"

#include "kx_mtd.h"
#include "vgfixture/board_root.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using tctest::run;

namespace {

// Board files for the psi items. manufacturer_id0 has an empty value and ubootVersion has no line
// end, feeding the empty-value and no-line-end cases. module1 and pd/dio are left out so their
// items fail to open, and /tmp is where the cpu item makes its work file.
const char kPsiTree[] = R"(
  file /proc/sysinfo/bd/0/hwver0 = 2\n
  file /proc/sysinfo/bd/0/hwrel0 = 5\n
  file /proc/sysinfo/bd/0/eth_mac0 = 00:11:22:33:44:55\n
  file /proc/sysinfo/bd/0/prod_compatibility0 = KV-100\n
  file /proc/sysinfo/bd/0/prod_name0 = Router\n
  file /proc/sysinfo/bd/0/manufacturer_id0 =
  file /proc/sysinfo/bd/0/proddate0 = 20240131\n
  file /proc/sysinfo/bd/0/ram_size0 = 268435456\n
  file /proc/sysinfo/bd/0/flash_size0 = 134742016\n
  file /proc/sysinfo/bd/0/cpu_core_clk0 = 800000000\n
  file /proc/sysinfo/bd/0/cpu_base_clk0 = 400000000\n
  file /proc/sysinfo/bd/0/cpu_bus_clk0 = 200000000\n
  file /proc/sysinfo/releaseVersion = 4.2.1\n
  file /proc/sysinfo/releaseDate = 2024-01-31\n
  file /proc/sysinfo/ubootVersion = 2013.01
  file /proc/sysinfo/splVersion = 1.2\n
  file /proc/sysinfo/pd/phy0 = port0: 100M\nport1: 1G\n
  file /proc/sysinfo/pd/phy1 = none\n
  file /proc/sysinfo/pd/module0 = wwan lte\n
  file /proc/sysinfo/pd/module4 = wlan\n
  file /proc/sysinfo/pd/sim = 2 slots, 100% present\n
  file /proc/version = Linux version 3.12.0-kv (build@host) #1\n
  file /proc/cpuinfo = processor\t: 0\ncpu\t\t: e500v2\nclock\t\t: 800.000000MHz\nrevision\t: 5.1 (pvr 8021 1051)\nbogomips\t: 100.00\ntimebase\t: 50000000\nplatform\t: P1020 RDB\nmodel\t\t: KV\n
  dir /tmp
)";

// Expected -psi help text. type8 adds the mod3 to mod5 lines, which kvhw 08 shows and 09 and 12 do
// not.
std::string psiHelp(bool type8)
{
    std::string h =
        "Production System Information Test Help.\r\n"
        "Options:\r\n"
        "     -psi hwver               get the hardware version\r\n"
        "     -psi type                get the product type\r\n"
        "     -psi pcbsn               get the PCB serial number\r\n"
        "     -psi sn                  get the serial number of the equipment\r\n"
        "     -psi date                get the production date of the board\r\n"
        "     -psi swver               get the linux version of current testing image\r\n"
        "     -psi ubver               get the UBoot version\r\n"
        "     -psi splver              get the SPL version\r\n"
        "     -psi ram                 get the size of RAM in MB\r\n"
        "     -psi flash               get the size of NAND Flash in MB\r\n"
        "     -psi cpu                 get the information of processor\r\n"
        "     -psi clk                 get the clock frequency of processor\r\n"
        "     -psi os                  get the information of operating system\r\n"
        "     -psi phy0                get the ethernet PHY0 configuration\r\n"
        "     -psi phy1                get the ethernet PHY1 configuration\r\n"
        "     -psi mod0                get the infromation of module slot 0\r\n"
        "     -psi mod1                get the infromation of module slot 1\r\n"
        "     -psi mod2                get the infromation of module slot 2\r\n";
    if (type8)
        h += "     -psi mod3                get the infromation of module slot 3\r\n"
             "     -psi mod4                get the infromation of module slot 4\r\n"
             "     -psi mod5                get the infromation of module slot 5\r\n";
    h += "     -psi dio                 get the DIO port assignment\r\n"
         "     -psi serial              get the serial port assignment\r\n"
         "     -psi sim                 get the SIM configuration\r\n"
         "     -psi led                 get the LED configuration\r\n"
         "     -psi usbhost             get the USB host configuration\r\n"
         "\r\n"
         "examples:\r\n"
         "1)get serial number\r\n"
         "     kvtestcase -psi sn\r\n"
         "2)get product type\r\n"
         "     kvtestcase -psi type\r\n"
         "\r\n";
    return h;
}

} // namespace

TEST(Psi, ItemsByHardwareType)
{
    const std::string notFound9 = "Error:  psi test: cmd \"mod4\", not found!!\r\n\r\n" + psiHelp(false);
    // These cases pin several worked values. hwver joins hwver0 and hwrel0 as 2.5; sn is the MAC
    // with its colons dropped; type joins prod_compatibility0 and prod_name0. ram is 268435456 /
    // 1048576 = 256 MB. flash is 134742016 bytes, 128.5 MiB, printed as 128, so the fraction is
    // cut; clk joins the three clocks with '/'. On kvhw 08 mod4 is an item, while 09 reports it
    // unknown with the short help. On 08, sim, usbhost and unknown words print nothing at all. A
    // missing file is named by its board path.
    const struct {
        const char *item;
        const char *kvhw;
        std::string out;
    } cases[] = {
        {"hwver", "09", "psi test: hw version:\t 2.5\r\n"},
        {"sn", "09", "psi test: product sn:\t 001122334455\r\n"},
        {"type", "12", "psi test: product type:\t KV-100 Router\r\n"},
        // An empty file is an empty value.
        {"pcbsn", "09", "psi test: pcb sn:\t \r\n"},
        {"date", "08", "psi test: production date (YYYYMMDD):\t 20240131\r\n"},
        {"swver", "09", "psi test: sw ver of current testing linux image:\t 4.2.1(2024-01-31)\r\n"},
        // A value without a line end keeps its last character.
        {"ubver", "09", "psi test: UBoot version:\t 2013.01\r\n"},
        {"splver", "09", "psi test: SPL version:\t 1.2\r\n"},
        {"ram", "09", "psi test: Size of RAM:\t 256 MB\r\n"},
        {"flash", "12", "psi test: Size of NAND Flash:\t 128 MB\r\n"},
        {"cpu", "09",
         "psi test: processor information: P1020 RDB / e500v2 5.1 (pvr 8021 1051) / "
         "800.000000MHz\r\n"},
        {"clk", "09",
         "psi test: CPU clock (core/base/bus):\t800000000/400000000/200000000 \r\n"},
        {"os", "09", "psi test: operating system: Linux version 3.12.0-\r\n"},
        {"phy0", "09", "psi test: PHY0:\r\nport0: 100M\nport1: 1G\r\n"},
        {"phy1", "08", "psi test: PHY1:\r\nnone\r\n"},
        {"mod0", "12", "psi test: MOD0:\r\nwwan lte\r\n"},
        {"mod4", "08", "psi test: MOD4:\r\nwlan\r\n"},
        {"mod4", "09", notFound9},
        {"sim", "09", "psi test: SIM:\r\n2 slots, 100% present\r\n"},
        {"sim", "08", ""},
        {"usbhost", "08", ""},
        {"nothing", "08", ""},
        {"nothing", "12", "Error:  psi test: cmd \"nothing\", not found!!\r\n\r\n" + psiHelp(false)},
        {"mod1", "09", "Error: psi test: open \"/proc/sysinfo/pd/module1\" failed\r\n"},
        {"dio", "12", "Error: psi test: open \"/proc/sysinfo/pd/dio\" failed\r\n"},
    };
    // Each case gets a fresh root, so one case's kvhw and work files never reach the next.
    for (const auto &c : cases) {
        vgfix::BoardRoot root(kPsiTree);
        root.write("/proc/sysinfo/kvhw", c.kvhw);
        auto r = run({"-psi", c.item});
        // The exit code is 0 even where the output is an error; only the text tells the cases
        // apart.
        EXPECT_EQ(0, r.rc);
        EXPECT_EQ(c.out, r.out) << c.item << " on " << c.kvhw;
    }
}

TEST(Psi, HelpAndMissingFiles)
{
    vgfix::BoardRoot root(kPsiTree);
    root.write("/proc/sysinfo/kvhw", "08");
    // The bare -psi word prints the help, with its module lines chosen by kvhw.
    EXPECT_EQ(psiHelp(true), run({"-psi"}).out);
    root.write("/proc/sysinfo/kvhw", "12");
    EXPECT_EQ(psiHelp(false), run({"-psi"}).out);

    // The second file of an item missing: the error names it and nothing else is printed.
    ::unlink(root.at("/proc/sysinfo/bd/0/hwrel0").c_str());
    EXPECT_EQ("Error: psi test: open \"/proc/sysinfo/bd/0/hwrel0\" failed\r\n",
              run({"-psi", "hwver"}).out);
    // The MAC text and a serial number longer than the buffers.
    root.write("/proc/sysinfo/bd/0/eth_mac0", std::string(80, 'a') + "\n");
    // An 80-character MAC text yields 29 characters of serial number. A 60-character product name
    // yields 50 characters after the compatibility word.
    EXPECT_EQ("psi test: product sn:\t " + std::string(29, 'a') + "\r\n",
              run({"-psi", "sn"}).out);
    root.write("/proc/sysinfo/bd/0/prod_name0", std::string(60, 'n'));
    EXPECT_EQ("psi test: product type:\t KV-100 " + std::string(50, 'n') + "\r\n",
              run({"-psi", "type"}).out);
}

TEST(Psi, CpuLeavesItsWorkFileAndReadsOnly200Bytes)
{
    vgfix::BoardRoot root(kPsiTree);
    // platform beyond the first 200 bytes is not seen.
    root.write("/proc/cpuinfo", "cpu\t\t: e300c4\n" + std::string(200, '#') + "\nplatform\t: X\n");
    // With only the cpu line inside the first 200 bytes, the platform, revision and clock print
    // empty around it.
    EXPECT_EQ("psi test: processor information:  / e300c4  / \r\n", run({"-psi", "cpu"}).out);
    // The work file stays behind, cut to exactly 200 bytes.
    EXPECT_EQ(200u, root.read("/tmp/tmp.txt").size());
    // Without a /tmp the work file cannot be made.
    vgfix::BoardRoot bare;
    bare.write("/proc/cpuinfo", "cpu : x\n");
    EXPECT_EQ("Error: psi test: open \"/tmp/tmp.txt\" failed\r\n", run({"-psi", "cpu"}).out);
}

namespace {

// Device 1-1.1 holds an interface directory, 1-1.1:1.0, which find's 1-1.* pattern matches and
// usb_find drops. 1-1.2 has no manufacturer file, and its product holds printf conversions that
// must print as written. usb1 and usb2 feed the hub scan; the 1-1 directory has no "usb" in its
// name, so the scan passes over it.
const char kUsbTree[] = R"(
  file /sys/bus/usb/devices/usb1/1-1/1-1.1/idVendor = 0af0\n
  file /sys/bus/usb/devices/usb1/1-1/1-1.1/manufacturer = Option N.V.\n
  file /sys/bus/usb/devices/usb1/1-1/1-1.1/idProduct = 6971\n
  file /sys/bus/usb/devices/usb1/1-1/1-1.1/product = Globetrotter HSUPA Modem\n
  file /sys/bus/usb/devices/usb1/1-1/1-1.1/1-1.1:1.0/product = interface\n
  file /sys/bus/usb/devices/usb1/1-1/1-1.2/idVendor = 1199\n
  file /sys/bus/usb/devices/usb1/1-1/1-1.2/idProduct = 68a3\n
  file /sys/bus/usb/devices/usb1/1-1/1-1.2/product = 50%s Modem %d\n
  file /sys/bus/usb/devices/usb1/idVendor = 1d6b\n
  file /sys/bus/usb/devices/usb1/product = EHCI Host Controller\n
  file /sys/bus/usb/devices/usb2/idVendor = 1d6b\n
  dir /sys/bus/usb/devices/1-1
)";

// The expected block for each device: each attribute name, then the file's text with its own \n,
// then one closing \r\n. kDev2 has no manufacturer lines.
const std::string kDev1 =
    "Get information of /sys/bus/usb/devices/usb1/1-1/1-1.1\r\n"
    "idVendor:\r\n0af0\nmanufacturer:\r\nOption N.V.\nidProduct:\r\n6971\n"
    "product:\r\nGlobetrotter HSUPA Modem\n\r\n";
const std::string kDev2 =
    "Get information of /sys/bus/usb/devices/usb1/1-1/1-1.2\r\n"
    "idVendor:\r\n1199\nidProduct:\r\n68a3\nproduct:\r\n50%s Modem %d\n\r\n";
// The first line usb_find prints for each of the three roots; a case appends its port word or *.
const std::string kChk1 = "chk sub device: /sys/bus/usb/devices/usb1/1-1, port: 1-1.";
const std::string kChk2 = "chk sub device: /dev/bus/usb/devices/usb1/1-1, port: 1-1.";
const std::string kChk3 = "chk sub device: /proc/bus/usb/devices/usb1/1-1, port: 1-1.";

std::string usbHelp()
{
    return "USB Test Help.\r\n"
           "USB get information\r\n"
           "Options:\r\n"
           "    -u [method]\r\n"
           "    -u [method] [portno] [product_name]\r\n"
           "       method:       [hub|scan|port]\r\n"
           "       portno:       port number for method <port>\r\n"
           "       product_name: product name to be check at <portno>\r\n"
           "examples:\r\n"
           "  1) USB scan (high level scan and display info)\r\n"
           "     kvtestcase -u scan\r\n"
           "  2) USB get specific port 1 information\r\n"
           "     kvtestcase -u port 1\r\n"
           "  3) USB check specific port 1 with \"product name\"\r\n"
           "     kvtestcase -u port 1 \"Globetrotter HSUPA Modem\"\r\n"
           "  4) USB scan hub information\r\n"
           "     kvtestcase -u hub\r\n";
}

} // namespace

TEST(Usb, ScanPortAndProductCheck)
{
    vgfix::BoardRoot root(kUsbTree);
    const struct {
        std::vector<std::string> words;
        std::string out;
    } cases[] = {
        {{"scan"}, kChk1 + "*\r\n" + kDev1 + kDev2},
        {{"port", "2"}, kChk1 + "2\r\n" + kDev2},
        {{"port", "1", "Globe"}, kChk1 + "1\r\nGlobetrotter HSUPA Modem\r\nMATCH\r\n"},
        {{"port", "1", "Globetrotter HSUPA Modem"},
         kChk1 + "1\r\nGlobetrotter HSUPA Modem\r\nMATCH\r\n"},
        // A product that differs fails this root; the other roots are asked in turn.
        {{"port", "2", "Globe"},
         kChk1 + "2\r\n50%s Modem %d\r\nMISMATCH\r\n" + kChk2 + "2\r\n" + kChk3 + "2\r\n" +
             "usb device not found\r\n"},
        {{"port", "3"}, kChk1 + "3\r\n" + kChk2 + "3\r\n" + kChk3 + "3\r\nusb device not found\r\n"},
        {{"port"}, "Error:  usb test: parameters cannot be empty!\r\n" + usbHelp()},
        {{}, "Error:  usb test: parameters cannot be empty!\r\n" + usbHelp()},
        // A port word that is no number never reaches the device search.
        {{"port", "1;touch /tmp/x"},
         "Error:  usb test: cmd \"port, 1;touch /tmp/x\", not found!!\r\n\r\n" + usbHelp()},
        {{"port", "*"}, "Error:  usb test: cmd \"port, *\", not found!!\r\n\r\n" + usbHelp()},
        {{"port", "-1"}, "Error:  usb test: cmd \"port, -1\", not found!!\r\n\r\n" + usbHelp()},
        {{"list", "1"}, "Error:  usb test: cmd \"list, 1\", not found!!\r\n\r\n" + usbHelp()},
        {{"list"}, "Error:  usb test: cmd \"list, (null)\", not found!!\r\n\r\n" + usbHelp()},
    };
    for (const auto &c : cases) {
        std::vector<std::string> words = {"-u"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        auto r = run(words);
        // Every case, errors included, is expected to exit with 0.
        EXPECT_EQ(0, r.rc);
        EXPECT_EQ(c.out, r.out) << words.size();
    }
    // The file named inside the rejected port word was never created.
    EXPECT_FALSE(root.exists("/tmp/x"));
}

TEST(Usb, FallsBackOverTheRootsAndScansHubs)
{
    vgfix::BoardRoot root(R"(
      file /proc/bus/usb/devices/usb1/1-1/1-1.3/product = Late Device\n
      file /proc/bus/usb/devices/usb3/idVendor = 1d6b\n
      dir /proc/bus/usb/devices/other
    )");
    // The /sys and /dev roots list nothing for port 3. The third root is then asked and shows the
    // device with its one product file.
    EXPECT_EQ(kChk1 + "3\r\n" + kChk2 + "3\r\n" + kChk3 +
                  "3\r\nGet information of /proc/bus/usb/devices/usb1/1-1/1-1.3\r\n"
                  "product:\r\nLate Device\n\r\n",
              run({"-u", "port", "3"}).out);
    // The /sys and /dev roots are absent here, so their scans fail and the third is tried. It
    // lists usb1, which exists only as the parent of the device directory, and usb3, but not
    // other. usb1 has no attribute files, so only its header and blank lines print. usb_hub_scan
    // adds one more blank line after each device.
    EXPECT_EQ("chk device: /sys/bus/usb/devices\r\nchk device: /dev/bus/usb/devices\r\n"
              "chk device: /proc/bus/usb/devices\r\n"
              "Get information of /proc/bus/usb/devices/usb1\r\n\r\n\r\n"
              "Get information of /proc/bus/usb/devices/usb3\r\nidVendor:\r\n1d6b\n\r\n\r\n",
              run({"-u", "hub"}).out);

    // With kUsbTree the first root succeeds, so the later roots are not asked.
    vgfix::BoardRoot hubs(kUsbTree);
    EXPECT_EQ("chk device: /sys/bus/usb/devices\r\n"
              "Get information of /sys/bus/usb/devices/usb1\r\nidVendor:\r\n1d6b\n"
              "product:\r\nEHCI Host Controller\n\r\n\r\n"
              "Get information of /sys/bus/usb/devices/usb2\r\nidVendor:\r\n1d6b\n\r\n\r\n",
              run({"-u", "hub"}).out);

    vgfix::BoardRoot empty;
    // No root opens, so all three are tried before the not-found line.
    EXPECT_EQ("chk device: /sys/bus/usb/devices\r\nchk device: /dev/bus/usb/devices\r\n"
              "chk device: /proc/bus/usb/devices\r\nusb device not found\r\n",
              run({"-u", "hub"}).out);
}

namespace {

// Five partitions of 1 MiB with 128 KiB erase blocks unless a case changes them.
struct Flash {
    mtd::TableBackend table;
    // Registers count partitions at the root's /dev/mtd0 onward, then makes this table the backend
    // the scan reads.
    Flash(const vgfix::BoardRoot &root, int count)
    {
        for (int i = 0; i < count; ++i) {
            mtd::TableBackend::Partition p;
            p.info.size = 0x100000;
            p.info.erasesize = 0x20000;
            table.add(root.at("/dev/mtd" + std::to_string(i)), p);
        }
        mtd::setBackend(&table);
    }
    // Unsets the backend so later tests do not reach this table.
    ~Flash() { mtd::setBackend(nullptr); }
    // Adds partition i again under the same path with the given data. Cases call it after
    // construction to vary one partition.
    void set(const vgfix::BoardRoot &root, int i, const mtd::TableBackend::Partition &p)
    {
        table.add(root.at("/dev/mtd" + std::to_string(i)), p);
    }
};

// The MAC names the report: its colons become underscores, giving /tmp/00_11_22_33_44_55.txt.
const char kMacTree[] = R"(
  file /proc/sysinfo/bd/0/eth_mac0 = 00:11:22:33:44:55\n
  dir /tmp
)";

} // namespace

TEST(Nand, NoBadBlock)
{
    vgfix::BoardRoot root(kMacTree);
    Flash flash(root, 5);
    auto r = run({"-b"});
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ("NAND bad block:\nTotal bad block: 0\r\n"
              "NAND bad block scan finished!! output write to /tmp/00_11_22_33_44_55.txt\r\n",
              r.out);
    // The console report starts its list with \n, while the file uses \r\n throughout.
    EXPECT_EQ("NAND bad block:\r\nTotal bad block: 0\r\n",
              root.read("/tmp/00_11_22_33_44_55.txt"));
    // Each block is asked about once: 0x100000 / 0x20000 = 8 blocks in each of 5 partitions gives
    // 40.
    EXPECT_EQ(5 * 8, flash.table.badBlockRequests());
    // Every partition opened was closed again.
    EXPECT_EQ(0, flash.table.openHandles());
}

TEST(Nand, AddressesRunAcrossPartitions)
{
    vgfix::BoardRoot root(kMacTree);
    Flash flash(root, 5);
    mtd::TableBackend::Partition second;
    second.info = {0x100000, 0x20000};
    second.bad = {0x20000};
    flash.set(root, 1, second);
    mtd::TableBackend::Partition third; // information refused: passed over, adds no size
    third.infoFails = true;
    flash.set(root, 2, third);
    mtd::TableBackend::Partition fifth;
    fifth.info = {0x200000, 0x40000};
    fifth.bad = {0, 0x1c0000, 0x200000 /* past the end: never asked */};
    flash.set(root, 4, fifth);
    auto r = run({"-b"});
    // Addresses are offsets into all partitions laid end to end. Partition 1 starts at 0x100000,
    // so its block at 0x20000 prints 00120000. Partition 2, whose information fails, adds no size,
    // and partition 3 adds 0x100000, so partition 4 starts at 0x300000. Its blocks at 0 and
    // 0x1c0000 print 00300000 and 004c0000, and 0x200000 equals its size.
    EXPECT_EQ("NAND bad block:\n    00120000\n    00300000\n    004c0000\nTotal bad block: 3\r\n"
              "NAND bad block scan finished!! output write to /tmp/00_11_22_33_44_55.txt\r\n",
              r.out);
    EXPECT_EQ("NAND bad block:\r\n    00120000\r\n    00300000\r\n    004c0000\r\n"
              "Total bad block: 3\r\n",
              root.read("/tmp/00_11_22_33_44_55.txt"));
    // eth_mac0.txt is the copy the scan read its name from.
    EXPECT_EQ("00:11:22:33:44:55\n", root.read("/tmp/eth_mac0.txt"));
}

TEST(Nand, FewerPartitionsAndNoMac)
{
    vgfix::BoardRoot root(kMacTree);
    Flash flash(root, 3);
    auto r = run({"-b"});
    // The scan stops at the first partition that will not open, with no total and no finished
    // line.
    EXPECT_EQ("NAND bad block:\nopen /dev/mtd3 failed\r\n", r.out);
    // The report already holds its header when the scan stops.
    EXPECT_EQ("NAND bad block:\r\n", root.read("/tmp/00_11_22_33_44_55.txt"));
    // mtd0 to mtd2 were closed even though the scan ended early.
    EXPECT_EQ(0, flash.table.openHandles());

    // No MAC: the copy is empty and the report is /tmp/.txt.
    vgfix::BoardRoot noMac("dir /tmp");
    Flash flash2(noMac, 5);
    auto r2 = run({"-b"});
    EXPECT_EQ("NAND bad block:\nTotal bad block: 0\r\n"
              "NAND bad block scan finished!! output write to /tmp/.txt\r\n",
              r2.out);
    EXPECT_TRUE(noMac.exists("/tmp/.txt"));

    // No /tmp at all: neither the copy nor the report can be made.
    vgfix::BoardRoot bare;
    Flash flash3(bare, 5);
    // Both the MAC copy and the report fail. The report's name part is empty, as in the no-MAC
    // case.
    EXPECT_EQ("Error:  bad block scan test: cannot find the device id (eth0 MAC address)\r\n"
              "create /tmp/.txt failed\r\n",
              run({"-b"}).out);

    // A short MAC text keeps no line end in the file name.
    vgfix::BoardRoot shortMac("file /proc/sysinfo/bd/0/eth_mac0 = 00:11\\n\ndir /tmp");
    Flash flash4(shortMac, 5);
    run({"-b"});
    EXPECT_TRUE(shortMac.exists("/tmp/00_11.txt"));
}

// The work files and the bad-block report lie at fixed names in /tmp, which every user may
// write: a link that another user put at such a name beforehand is removed, never followed
// or written through, and the item still prints its value and leaves its own file behind.
TEST(WorkFiles, ALinkAnotherUserPutAtTheNameIsNeverWrittenThrough)
{
    const std::string scan =
        "NAND bad block:\nTotal bad block: 0\r\n"
        "NAND bad block scan finished!! output write to /tmp/00_11_22_33_44_55.txt\r\n";
    const struct {
        const char *file;
        std::vector<std::string> words;
        std::string out;
        std::string content; // empty: the whole /proc/cpuinfo (shorter than 200 bytes)
    } cases[] = {
        {"/tmp/tmp.txt", {"-psi", "cpu"},
         "psi test: processor information: P1020 RDB / e500v2 5.1 (pvr 8021 1051) / "
         "800.000000MHz\r\n",
         ""},
        {"/tmp/1.txt", {"-p", "mac"}, "pcie test: MAC address: 00:0b:6b:aa:bb:cc\r\n",
         "00:0b:6b:aa:bb:cc\n"},
        {"/tmp/eth_mac0.txt", {"-b"}, scan, "00:11:22:33:44:55\n"},
        {"/tmp/00_11_22_33_44_55.txt", {"-b"}, scan, "NAND bad block:\r\nTotal bad block: 0\r\n"},
    };
    // Every work file is tried with both link kinds in a fresh root. The wlan0 address serves the
    // -p mac item, and the flash table serves the -b scans.
    for (const auto &c : cases) {
        for (auto kind : {tctest::PlantedLink::Symbolic, tctest::PlantedLink::Hard}) {
            SCOPED_TRACE(std::string(c.file) +
                         (kind == tctest::PlantedLink::Symbolic ? ", symbolic link" : ", hard link"));
            vgfix::BoardRoot root(kPsiTree);
            root.write("/sys/devices/pci0000:00/0000:00:01.0/net/wlan0/address",
                       "00:0b:6b:aa:bb:cc\n");
            Flash flash(root, 5);
            tctest::PlantedLink link(root, c.file, kind);
            ASSERT_TRUE(link.planted());
            auto r = run(c.words);
            EXPECT_EQ(0, r.rc);
            EXPECT_EQ(c.out, r.out);
            // The file the planted link pointed at was left unchanged.
            EXPECT_TRUE(link.victimIntact());
            // The name now holds the item's own output.
            EXPECT_TRUE(link.fileHolds(c.content.empty() ? root.read("/proc/cpuinfo") : c.content));
        }
    }
}
