/*
 * Drives a Linux TUN interface. It attaches a descriptor of the control device to the named
 * interface, sets address, peer, MTU and link state by running the ip tool, and moves packets with
 * plain read and write. Init and SetAddr only store settings that Create, Up and Down use later,
 * and Create must succeed before the packet calls or Destroy use fd. Failures are logged through
 * TUN_LOG, which leaves errno as the failing call set it.
 */
#include "kx_tun.h"

#include "kx_context.h"
#include "kx_log.h"
#include "kx_path.h"
#include "kx_spawn.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

int vt() { return kxCtx().verbTun; }

// Logging may change errno, so it is restored; callers can still report or test errno after a log
// line.
#define TUN_LOG(level, ...)                                                                                       \
    do {                                                                                                          \
        int savedErrno_ = errno;                                                                                  \
        kxLogArea(vt(), level, __VA_ARGS__);                                                                      \
        errno = savedErrno_;                                                                                      \
    } while (0)

constexpr int LV_ERROR = 0;
constexpr int LV_DBG = 4;
constexpr int LV_TRACE = 5;

// A null src gives an empty string, and a long one is cut to room - 1 characters, so ifName keeps
// at most 15.
void copyCut(char *dst, size_t room, const char *src)
{
    std::snprintf(dst, room, "%s", src != nullptr ? src : "");
}

} // namespace

int Tun_C::Init(const char *dev, const char *name, uint8_t nb)
{
    IoBase_C::Init(nb);
    copyCut(devPath, sizeof devPath, dev);
    copyCut(ifName, sizeof ifName, name);
    peerText[0] = '\0';
    peerAddr = 0;
    prefix = 0;
    mtu = 1500;
    scopeGlobal = 0;
    return 0;
}

int Tun_C::SetAddr(uint32_t local, uint32_t peer, uint16_t prefixLen, uint16_t mtuBytes, uint8_t global)
{
    SetIp(local);
    peerAddr = peer;
    IpToStr(peer, peerText);
    prefix = prefixLen;
    mtu = mtuBytes;
    scopeGlobal = global;
    return 0;
}

int Tun_C::Create()
{
    TUN_LOG(LV_TRACE, "KX_TUN_TRACE: Creating TUN device\n");
    // O_CLOEXEC keeps the tunnel descriptor out of the ip commands that RunCommand starts.
    int fl = O_RDWR | O_CLOEXEC | (nonBlocking ? O_NONBLOCK : 0);
    int d = open(devPath, fl);
    if (d < 0) {
        TUN_LOG(LV_ERROR, "KX_TUN_ERROR: Cannot open TUN device: %s\n", std::strerror(errno));
        return -1;
    }
    struct ifreq ifr;
    // The zeroed request keeps ifr_name zero-ended. IFF_NO_PI makes each read and write carry a
    // bare IP packet without the packet-info header.
    std::memset(&ifr, 0, sizeof ifr);
    std::strncpy(ifr.ifr_name, ifName, IFNAMSIZ - 1);
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    if (ioctl(d, TUNSETIFF, &ifr) < 0) {
        TUN_LOG(LV_ERROR, "KX_TUN_ERROR: Cannot set interface of TUN device: %s\n", std::strerror(errno));
        // TUN_LOG restored errno, so saved holds the ioctl error.
        int saved = errno;
        close(d);
        errno = saved;
        fd = -1;
        return -1;
    }
    fd = d;
    return 0;
}

int Tun_C::Destroy()
{
    TUN_LOG(LV_TRACE, "KX_TUN_TRACE: Destroying TUN device\n");
    int r;
    while ((r = close(fd)) != 0 && errno == EINTR) {
    }
    // On a close error other than EINTR, fd keeps its value.
    if (r != 0) {
        TUN_LOG(LV_ERROR, "KX_TUN_ERROR: Cannot close TUN device: %s\n", std::strerror(errno));
        return r;
    }
    fd = -1;
    return r;
}

int Tun_C::RunCommand(const char *fmt, ...)
{
    char cmd[1024];
    va_list ap;
    va_start(ap, fmt);
    // Commands over 1023 characters are cut without notice.
    std::vsnprintf(cmd, sizeof cmd, fmt, ap);
    va_end(ap);
    TUN_LOG(LV_DBG, "KX_TUN_DBG: Running command: %s\n", cmd);
    // Runs without a shell, so the text is split into words. Waiting here rather than in
    // Spawn_exec gives the raw status.
    int pid = Spawn_cmdline(cmd, SPAWN_NOWAIT, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (pid < 0) {
        TUN_LOG(LV_ERROR, "KX_TUN_ERROR: Execution of command (%s) failed: %s\n", cmd, std::strerror(errno));
        return -1;
    }
    int status = 0;
    if (Spawn_wait(pid, &status) != 0) {
        TUN_LOG(LV_ERROR, "KX_TUN_ERROR: Waiting for command (%s) with pid %i has failed: %s\n", cmd, pid,
                std::strerror(errno));
        return -1;
    }
    // Any non-zero raw status fails, whether from a non-zero exit or a signal. The number logged
    // is raw, so exit code 1 shows as 256 on Linux.
    if (status != 0) {
        TUN_LOG(LV_ERROR, "KX_TUN_ERROR: Command (%s) has terminated with error (%i).\n", cmd, status);
        return -1;
    }
    return 0;
}

int Tun_C::Up()
{
    std::string ip = kxPath("/usr/bin/ip");
    // The address must be in place before the link comes up; a failed first command skips the
    // second.
    if (RunCommand("%s addr add %s peer %s/%hu scope %s dev %s", ip.c_str(), AddrText(), peerText, prefix,
                   scopeGlobal ? "global" : "host", ifName) != 0)
        return -1;
    return RunCommand("%s link set %s mtu %hu up", ip.c_str(), ifName, mtu);
}

int Tun_C::Down()
{
    std::string ip = kxPath("/usr/bin/ip");
    // Reverses Up: the link goes down first, then the address is removed.
    if (RunCommand("%s link set %s down", ip.c_str(), ifName) != 0)
        return -1;
    return RunCommand("%s addr del %s peer %s/%hu dev %s", ip.c_str(), AddrText(), peerText, prefix, ifName);
}

int Tun_C::ReadData(void *buf, size_t size)
{
    // A zero size is only logged; the read still runs.
    if (size == 0)
        TUN_LOG(LV_ERROR, "KX_TUN_ERROR: DEBUG: %s:%i - invalid size (%d) - minimum can be %d\n",
                "int Tun_C::ReadData(void*, size_t)", 219, static_cast<int>(size), 1);
    ssize_t n;
    do {
        n = read(fd, buf, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        // With a non-blocking descriptor, EAGAIN means no packet is waiting. It is traced rather
        // than logged as an error, and errno stays for the caller.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            TUN_LOG(LV_TRACE, "KX_TUN_TRACE: Reading from TUN: no data to read\n");
        else
            TUN_LOG(LV_ERROR, "KX_TUN_ERROR: Cannot read from TUN: %s\n", std::strerror(errno));
        return -1;
    }
    TUN_LOG(LV_TRACE, "KX_TUN_TRACE: Reading from TUN: %d bytes\n", static_cast<int>(n));
    return static_cast<int>(n);
}

int Tun_C::WriteData(const void *buf, size_t size)
{
    ssize_t n;
    do {
        n = write(fd, buf, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            TUN_LOG(LV_TRACE, "KX_TUN_TRACE: Writing to TUN: device not ready\n");
        else
            TUN_LOG(LV_ERROR, "KX_TUN_ERROR: Cannot write to TUN: %s\n", std::strerror(errno));
        return -1;
    }
    // A short write fails, since the packet went out only in part.
    if (static_cast<size_t>(n) != size) {
        TUN_LOG(LV_ERROR, "KX_TUN_ERROR: Write to TUN failed - packet cut.\n");
        return -1;
    }
    TUN_LOG(LV_TRACE, "KX_TUN_TRACE: Writing to TUN: %d bytes\n", static_cast<int>(n));
    return static_cast<int>(n);
}
