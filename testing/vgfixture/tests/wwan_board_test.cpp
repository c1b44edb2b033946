/*
 * Exercises the board fixture by building tty class trees, board files, the SIM driver FIFO, a
 * recording FIFO and device nodes under a fresh BoardRoot, then reading them back the way the
 * daemon does. Each test makes its own root, so no state passes between tests. The device-node
 * test runs only as root and calls privateMounts before it makes the root.
 */
#include "vgfixture/board_root.h"
#include "vgfixture/namespaces.h"
#include "vgfixture/wwan_board.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns the whole file as a string; the tests rely on a missing file coming back as an empty
// string, as for ttyUSB6's absent wwan_index.
std::string readAbs(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Reads a file relative to the tty's class entry after a chdir, as the daemon does.
std::string readFromTty(const TempRoot &root, const std::string &tty,
                        const std::string &rel)
{
    // chdir changes the whole process, so the old directory is saved and restored; if the chdir
    // fails, out stays empty and the caller's expectation fails instead of reading a relative path
    // from the wrong place.
    char cwd[PATH_MAX];
    EXPECT_NE(nullptr, ::getcwd(cwd, sizeof cwd));
    std::string out;
    if (::chdir(root.at("/sys/class/tty/" + tty).c_str()) == 0)
        out = readAbs(rel);
    EXPECT_EQ(0, ::chdir(cwd));
    return out;
}

} // namespace

TEST(WwanBoard, TtyClassNamesCardAndDevnumInsideTheRoot)
{
    vgfix::BoardRoot root;
    // Card 1 with devnum 7: ttyUSB5 gets wwan_index 1, while ttyUSB6 gets a negative index and so
    // no wwan_index file.
    std::string usb = vgfix::usbDevice(root, 1, 7);
    vgfix::ttyUsbPort(root, usb, 5, 1);
    vgfix::ttyUsbPort(root, usb, 6, -1);
    std::string hs = vgfix::usbDevice(root, 0, 3);
    vgfix::ttyHsPort(root, hs, 0, 0, "Application");
    vgfix::ttyHsPort(root, hs, 1, -1, "");
    vgfix::ttyOther(root, "ttyS0");

    // The class entry resolves to .../usb7/if5/ttyUSB5/tty/ttyUSB5, and four levels up from there
    // is usb7, so devnum reads 7.
    EXPECT_EQ("7\n", readFromTty(root, "ttyUSB5", "../../../../devnum"));
    // "device" is the ../.. link from the tty directory back to the port directory, where ttyUSB
    // ports keep wwan_index.
    EXPECT_EQ("1\n", readAbs(root.at("/sys/class/tty/ttyUSB5/device/wwan_index")));
    EXPECT_EQ("", readAbs(root.at("/sys/class/tty/ttyUSB6/device/wwan_index")));
    // A ttyHS tty directory sits one level shallower (usb3/if0/tty/ttyHS0), so three levels up
    // reach devnum.
    EXPECT_EQ("3\n", readFromTty(root, "ttyHS0", "../../../devnum"));
    EXPECT_EQ("0\n", readAbs(root.at("/sys/class/tty/ttyHS0/wwan_index")));
    EXPECT_EQ("Application\n", readAbs(root.at("/sys/class/tty/ttyHS0/hsotype")));
    // ttyHS1 was given a negative index and an empty hsotype, so neither file exists.
    EXPECT_FALSE(root.exists("/sys/class/tty/ttyHS1/wwan_index"));
    struct stat st;
    // lstat, unlike stat, does not follow the class entry, so this checks that the entry itself is
    // a symbolic link.
    ASSERT_EQ(0, ::lstat(root.at("/sys/class/tty/ttyUSB5").c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(root.exists("/sys/class/tty/ttyS0"));

    // ttyRemove drops only the class link; the USB device tree stays until usbDeviceRemove deletes
    // it.
    vgfix::ttyRemove(root, "ttyUSB5");
    vgfix::usbDeviceRemove(usb);
    EXPECT_FALSE(root.exists("/sys/class/tty/ttyUSB5"));
    EXPECT_FALSE(root.exists("/sys/devices/wwan1/usb7"));
}

TEST(WwanBoard, BoardFiles)
{
    vgfix::BoardRoot root;
    // serviceTypes is left at its empty default, so no serviceTypes file is written.
    vgfix::wwanCard(root, 0, "mc7710", 2, "PPP DIRECTIP");
    vgfix::simSlot(root, 1, 2, true);
    vgfix::pcieSlot(root, 2, "inactive", "unsupported");
    vgfix::progressMarker(root, "startup");
    vgfix::gnssDevice(root, "ttyUSB2");
    EXPECT_EQ("mc7710\n", root.read("/proc/sysinfo/wwan0/type"));
    EXPECT_EQ("2\n", root.read("/proc/sysinfo/wwan0/slot"));
    EXPECT_EQ("PPP DIRECTIP\n", root.read("/proc/sysinfo/wwan0/operModes"));
    EXPECT_EQ("2\n", root.read("/proc/sysinfo/sim1/slot"));
    EXPECT_EQ("1\n", root.read("/proc/sysinfo/sim1/state"));
    EXPECT_EQ("inactive\n", root.read("/proc/pcie2/power"));
    EXPECT_EQ("unsupported\n", root.read("/proc/pcie2/perst"));
    EXPECT_TRUE(root.exists("/tmp/progress/startup"));
    EXPECT_EQ("/dev/ttyUSB2\n", root.read("/tmp/status/gnss0/device"));
}

TEST(WwanBoard, SimDriverFifoNeverEndsAndCarriesReports)
{
    vgfix::BoardRoot root;
    vgfix::SimDriverFifo sim(root);
    // The fixture holds its own read-write descriptor, so this reader always finds a writer;
    // without one, an empty FIFO would read as end of file.
    int fd = ::open(root.at("/dev/sim").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    char buf[64];
    // No report yet: EAGAIN, not end of file.
    EXPECT_EQ(-1, ::read(fd, buf, sizeof buf));
    EXPECT_EQ(EAGAIN, errno);
    // Bits are written in hex with "%x\n", so 0x3 arrives as "3\n".
    sim.report(0x3);
    ssize_t n = ::read(fd, buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_EQ("3\n", std::string(buf, static_cast<size_t>(n)));
    ::close(fd);
}

TEST(WwanBoard, FifoRecorderCollectsLinesFromManyWriters)
{
    vgfix::BoardRoot root;
    vgfix::FifoRecorder notify(root, "/tmp/status/uplink-warden/notify");
    // Each writer opens, writes and closes; the recorder's own write end keeps a closing writer
    // from ending the reads, so both lines are collected.
    for (const char *text : {"wanlink0 activate\n", "wanlink1 deactivate\n"}) {
        int fd = ::open(root.at("/tmp/status/uplink-warden/notify").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_GT(::write(fd, text, std::strlen(text)), 0);
        ::close(fd);
    }
    // Waits for the later line, which means the earlier one has already been read.
    EXPECT_TRUE(notify.waitForLine("wanlink1 deactivate", 2000));
    EXPECT_EQ((std::vector<std::string>{"wanlink0 activate", "wanlink1 deactivate"}),
              notify.lines());
    // A line that never arrives makes the wait give up after 50 ms and return false.
    EXPECT_FALSE(notify.waitForLine("never", 50));
}

TEST(WwanBoard, DeviceNodes)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "device nodes and bind mounts need root";
    // Must come before BoardRoot so the bind mount below is made in the private mount namespace.
    vgfix::privateMounts();
    vgfix::BoardRoot root;
    // A pty pair: the bind node on the slave path must behave as the real slave.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(0, ::grantpt(master));
    ASSERT_EQ(0, ::unlockpt(master));
    vgfix::bindNode(root, "/dev/ttyUSB3", ::ptsname(master));
    int slave = ::open(root.at("/dev/ttyUSB3").c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // Bytes written through the bound path come out of the master, which shows the node is the pty
    // itself.
    EXPECT_EQ(2, ::write(slave, "hi", 2));
    char buf[8];
    EXPECT_EQ(2, ::read(master, buf, sizeof buf));
    ::close(slave);
    ::close(master);
    vgfix::unbindNode(root, "/dev/ttyUSB3");
    EXPECT_FALSE(root.exists("/dev/ttyUSB3"));

    // The node gets /dev/null's device numbers, so opening it succeeds.
    vgfix::cdcWdm(root, 1);
    int wdm = ::open(root.at("/dev/cdc-wdm1").c_str(), O_RDWR);
    EXPECT_GE(wdm, 0);
    ::close(wdm);
    // No driver serves this node's major, so the open fails even though the node exists.
    vgfix::deadNode(root, "/dev/ttyUSB9");
    EXPECT_EQ(-1, ::open(root.at("/dev/ttyUSB9").c_str(), O_RDWR | O_NONBLOCK));
}
