/*
 * Builds the fake board for the fixture: plain files through TempRoot::write, sysfs-like
 * directories and relative links through local helpers, device nodes by mknod or bind mount, and
 * two FIFO classes. The tty helpers take the directory that usbDevice returns, so a card's USB
 * device must be created before its ports. Failures while creating things throw std::runtime_error
 * carrying errno's text, while the removal helpers ignore errors. FifoRecorder accumulates
 * everything it reads in data_, and each query drains the FIFO before answering.
 */
#include "wwan_board.h"
#include "board_root.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vgfix {

namespace {

[[noreturn]] void fail(const std::string &what)
{
    // Appends strerror(errno), so the text describes the most recent failing call.
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void writeAbs(const std::string &path, const std::string &content)
{
    // Creates the parent directories first, so callers can write deep paths in a single call.
    mkdirsAbs(path.substr(0, path.rfind('/')));
    // O_TRUNC makes a second write replace the earlier content instead of leaving stale bytes
    // after it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail("open " + path);
    ssize_t n = ::write(fd, content.data(), content.size());
    ::close(fd);
    // A short write counts as a failure, just like an error.
    if (n != static_cast<ssize_t>(content.size()))
        fail("write " + path);
}

void linkAbs(const std::string &path, const std::string &target)
{
    mkdirsAbs(path.substr(0, path.rfind('/')));
    ::unlink(path.c_str());
    if (::symlink(target.c_str(), path.c_str()) != 0)
        fail("symlink " + path);
}

// The class entry's relative target: from "<root>/sys/class/tty" to the device directory.
std::string classTarget(const TempRoot &root, const std::string &devDir)
{
    // Example: devDir "<root>/sys/devices/virtual/tty/ttyS0" gives
    // "../../devices/virtual/tty/ttyS0", which climbs from <root>/sys/class/tty back to
    // <root>/sys.
    std::string sys = root.path() + "/sys/";
    if (devDir.compare(0, sys.size(), sys) != 0)
        throw std::invalid_argument("tty device outside the root's /sys: " + devDir);
    return "../../" + devDir.substr(sys.size());
}

// nftw callback: with FTW_DEPTH, directories come after their contents, so remove finds them
// empty; a nonzero result stops the walk.
int rmEntry(const char *p, const struct stat *, int, struct FTW *)
{
    return ::remove(p);
}

} // namespace

std::string usbDevice(const TempRoot &root, int card, int devnum)
{
    // Example: card 1 and devnum 7 give <root>/sys/devices/wwan1/usb7, holding "7\n" in devnum.
    std::string dir = root.at("/sys/devices/wwan" + std::to_string(card) + "/usb" +
                              std::to_string(devnum));
    mkdirsAbs(dir);
    writeAbs(dir + "/devnum", std::to_string(devnum) + "\n");
    return dir;
}

void ttyUsbPort(const TempRoot &root, const std::string &usbDev, int number, int wwanIndex)
{
    std::string name = "ttyUSB" + std::to_string(number);
    // The interface directory uses the tty number, e.g. ttyUSB5 sits under if5/ttyUSB5, and the
    // tty directory under that at tty/ttyUSB5.
    std::string port = usbDev + "/if" + std::to_string(number) + "/" + name;
    std::string tty = port + "/tty/" + name;
    mkdirsAbs(tty);
    if (wwanIndex >= 0)
        writeAbs(port + "/wwan_index", std::to_string(wwanIndex) + "\n");
    // From the tty directory, ../.. is the port directory, so "device/wwan_index" reaches the file
    // written above.
    linkAbs(tty + "/device", "../..");
    linkAbs(root.at("/sys/class/tty/" + name), classTarget(root, tty));
}

void ttyHsPort(const TempRoot &root, const std::string &usbDev, int number, int wwanIndex,
               const std::string &hsotype)
{
    std::string name = "ttyHS" + std::to_string(number);
    // ttyHS has no port level and no device link; its attributes live in the tty directory itself.
    std::string tty = usbDev + "/if" + std::to_string(number) + "/tty/" + name;
    mkdirsAbs(tty);
    if (wwanIndex >= 0)
        writeAbs(tty + "/wwan_index", std::to_string(wwanIndex) + "\n");
    if (!hsotype.empty())
        writeAbs(tty + "/hsotype", hsotype + "\n");
    linkAbs(root.at("/sys/class/tty/" + name), classTarget(root, tty));
}

void ttyOther(const TempRoot &root, const std::string &name)
{
    // Under devices/virtual rather than under a USB device, so no devnum sits at the depths that
    // modem ports use.
    std::string dev = root.at("/sys/devices/virtual/tty/" + name);
    mkdirsAbs(dev);
    linkAbs(root.at("/sys/class/tty/" + name), classTarget(root, dev));
}

void ttyRemove(const TempRoot &root, const std::string &name)
{
    ::unlink(root.at("/sys/class/tty/" + name).c_str());
}

void usbDeviceRemove(const std::string &usbDev)
{
    ::nftw(usbDev.c_str(), rmEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void wwanCard(const TempRoot &root, int card, const std::string &type, int slot,
              const std::string &operModes, const std::string &serviceTypes)
{
    std::string base = "/proc/sysinfo/wwan" + std::to_string(card) + "/";
    root.write(base + "type", type + "\n");
    root.write(base + "slot", std::to_string(slot) + "\n");
    root.write(base + "operModes", operModes + "\n");
    // Unlike the other fields, an empty serviceTypes writes no file at all.
    if (!serviceTypes.empty())
        root.write(base + "serviceTypes", serviceTypes + "\n");
}

void simSlot(const TempRoot &root, int sim, int slot, bool inserted)
{
    std::string base = "/proc/sysinfo/sim" + std::to_string(sim) + "/";
    root.write(base + "slot", std::to_string(slot) + "\n");
    // The daemon's presence check looks only at whether the first character is '1'.
    root.write(base + "state", inserted ? "1\n" : "0\n");
}

void pcieSlot(const TempRoot &root, int slot, const std::string &power, const std::string &perst)
{
    std::string base = "/proc/pcie" + std::to_string(slot) + "/";
    root.write(base + "power", power + "\n");
    root.write(base + "perst", perst + "\n");
}

void progressMarker(const TempRoot &root, const std::string &name)
{
    root.write("/tmp/progress/" + name, "1\n");
}

void gnssDevice(const TempRoot &root, const std::string &tty)
{
    root.write("/tmp/status/gnss0/device", "/dev/" + tty + "\n");
}

void bindNode(const TempRoot &root, const std::string &boardPath, const std::string &device)
{
    std::string at = root.at(boardPath);
    mkdirsAbs(at.substr(0, at.rfind('/')));
    // A bind mount of a device needs an existing non-directory to mount on, so an empty file is
    // created first.
    int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        fail("create " + at);
    ::close(fd);
    // MS_BIND needs root; the mount point then shows the device itself, not a copy of it.
    if (::mount(device.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0)
        fail("bind " + device + " on " + at);
}

void unbindNode(const TempRoot &root, const std::string &boardPath)
{
    std::string at = root.at(boardPath);
    ::umount2(at.c_str(), MNT_DETACH);
    ::unlink(at.c_str());
}

void cdcWdm(const TempRoot &root, int n)
{
    struct stat st;
    // Borrows st_rdev from the host's /dev/null, so the node opens wherever /dev/null works.
    if (::stat("/dev/null", &st) != 0)
        fail("stat /dev/null");
    std::string at = root.at("/dev/cdc-wdm" + std::to_string(n));
    mkdirsAbs(at.substr(0, at.rfind('/')));
    ::unlink(at.c_str());
    if (::mknod(at.c_str(), S_IFCHR | 0666, st.st_rdev) != 0)
        fail("mknod " + at);
}

void deadNode(const TempRoot &root, const std::string &boardPath)
{
    // Major 60 is reserved for local experiments; nothing here registers it.
    std::string at = root.at(boardPath);
    mkdirsAbs(at.substr(0, at.rfind('/')));
    ::unlink(at.c_str());
    if (::mknod(at.c_str(), S_IFCHR | 0666, makedev(60, 77)) != 0)
        fail("mknod " + at);
}

SimDriverFifo::SimDriverFifo(const TempRoot &root, const std::string &boardPath)
{
    std::string at = root.at(boardPath);
    mkdirsAbs(at.substr(0, at.rfind('/')));
    // EEXIST is tolerated, so an existing FIFO at the path is reused.
    if (::mkfifo(at.c_str(), 0644) != 0 && errno != EEXIST)
        fail("mkfifo " + at);
    // Read-write: the open never waits for a reader and the FIFO always has a writer.
    fd_ = ::open(at.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        fail("open " + at);
}

SimDriverFifo::~SimDriverFifo()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void SimDriverFifo::report(uint32_t bits)
{
    char text[16];
    // 16 bytes are enough for the at most 8 hex digits of a uint32_t plus the newline.
    std::snprintf(text, sizeof text, "%x\n", bits);
    raw(text);
}

void SimDriverFifo::raw(const std::string &text)
{
    if (::write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        fail("write /dev/sim");
}

FifoRecorder::FifoRecorder(const TempRoot &root, const std::string &boardPath)
{
    std::string at = root.at(boardPath);
    mkdirsAbs(at.substr(0, at.rfind('/')));
    if (::mkfifo(at.c_str(), 0666) != 0 && errno != EEXIST)
        fail("mkfifo " + at);
    // The read end must be opened first, because a nonblocking write-only open of a FIFO with no
    // reader fails with ENXIO.
    readFd_ = ::open(at.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    keepFd_ = ::open(at.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (readFd_ < 0 || keepFd_ < 0)
        fail("open " + at);
}

FifoRecorder::~FifoRecorder()
{
    if (readFd_ >= 0)
        ::close(readFd_);
    if (keepFd_ >= 0)
        ::close(keepFd_);
}

void FifoRecorder::drain()
{
    char buf[4096];
    ssize_t n;
    // Stops on 0 or -1; since keepFd_ always holds a writer, an empty FIFO gives -1 with EAGAIN
    // rather than end of file.
    while ((n = ::read(readFd_, buf, sizeof buf)) > 0)
        data_.append(buf, static_cast<size_t>(n));
}

std::string FifoRecorder::data()
{
    drain();
    return data_;
}

std::vector<std::string> FifoRecorder::lines()
{
    drain();
    std::vector<std::string> out;
    size_t start = 0;
    // A trailing piece without an LF is left out but stays in data_, so "a\nb" gives {"a"} until
    // the rest of b's line arrives.
    for (size_t nl; (nl = data_.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(data_.substr(start, nl - start));
    return out;
}

bool FifoRecorder::waitForLine(const std::string &text, int timeoutMs)
{
    // Each poll drains the FIFO and scans every line from the start again, so a match may lie
    // anywhere in the history.
    return waitUntil([&] {
        for (const std::string &l : lines()) {
            if (l == text)
                return true;
        }
        return false;
    }, timeoutMs);
}

bool FifoRecorder::waitForBytes(size_t n, int timeoutMs)
{
    // Counts every byte, including any incomplete last line.
    return waitUntil([&] { return data().size() >= n; }, timeoutMs);
}

} // namespace vgfix
