// Test environment of the serial area: pool, timers and loop set up, both ports' tables
// reset, the fake device optionally under the port classes, and everything released
// again (ports closed, pool checked for leaks).
#pragma once
#include "kx_context.h"
#include "kx_dbuf.h"
#include "kx_fake_serial.h"
#include "kx_log.h"
#include "kx_loop.h"
#include "kx_scc.h"
#include "kx_serial_port.h"
#include "kx_timer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

class SerialEnv : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(kxDBufSetup(), 0);
        ASSERT_EQ(kxTimersSetup(), 0);
        ASSERT_EQ(kxSleepSetup(), 0);
        kxSccTablesInit();
    }

    void TearDown() override
    {
        for (uint32_t id = 0; id < KX_SCC_PORTS; id++)
            kxSccClose(id);
        kxSccTablesInit();
        kxSerialDeviceSet(nullptr);
        EXPECT_EQ(kxDBufCount(), 0u) << "pool blocks still held";
        kxSleepCleanup();
        kxTimersCleanup();
        kxDBufCleanup(0);
    }

    // Puts the recording fake under the port classes.
    KxFakeSerialDevice &useFake()
    {
        kxSerialDeviceSet(&fake);
        return fake;
    }

    // Opens port id on a device that needs no hardware ("/dev/null"; reads and writes are
    // then scripted through the fake).
    int openOnNull(uint32_t id, int variant)
    {
        kxSccSetDevName(kxSccSettings(id), "/dev/null");
        return kxSccOpen(id, variant);
    }

    KxFakeSerialDevice fake;
};

// A received entry as plain values.
struct Frame {
    std::string bytes;
    uint32_t status;
    bool operator==(const Frame &o) const { return bytes == o.bytes && status == o.status; }
};

inline std::ostream &operator<<(std::ostream &os, const Frame &f)
{
    os << "{";
    for (unsigned char c : f.bytes) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X ", c);
        os << b;
    }
    return os << "status " << f.status << "}";
}

// Takes every queued entry of a port, freeing the frames.
inline std::vector<Frame> drain(uint32_t id)
{
    std::vector<Frame> out;
    SccRxQ *q = kxSccRxQueue(id);
    while (SccRxEntry_S *e = q->Front()) {
        out.push_back({std::string(reinterpret_cast<const char *>(e->frame.data), e->frame.size), e->status});
        if (e->frame.data != nullptr)
            e->frame.Free();
        q->Pop();
    }
    return out;
}

inline std::string bytes(std::initializer_list<int> v)
{
    std::string s;
    for (int b : v)
        s.push_back(static_cast<char>(b));
    return s;
}

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// A pseudo-terminal pair: the port opens the slave's path; the test plays the line on the
// master. A second slave descriptor stays open so that the terminal settings can be read
// while the port has the device open, and after it closed it.
class Pty {
public:
    Pty()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return;
        slave = ::ptsname(master);
        watch = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    }
    ~Pty()
    {
        if (watch >= 0)
            ::close(watch);
        if (master >= 0)
            ::close(master);
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    bool ok() const { return master >= 0 && watch >= 0; }

    void send(const std::string &data) const
    {
        size_t off = 0;
        while (off < data.size()) {
            ssize_t w = ::write(master, data.data() + off, data.size() - off);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return;
            off += static_cast<size_t>(w);
        }
    }

    // Reads from the master until n bytes came or nothing came for quietMs.
    std::string receive(size_t n, int quietMs = 2000) const
    {
        std::string out;
        while (out.size() < n) {
            struct pollfd p = {master, POLLIN, 0};
            if (::poll(&p, 1, quietMs) <= 0)
                break;
            char buf[4096];
            ssize_t r = ::read(master, buf, sizeof buf);
            if (r <= 0)
                break;
            out.append(buf, static_cast<size_t>(r));
        }
        return out;
    }

    struct termios attrs() const
    {
        struct termios t;
        std::memset(&t, 0, sizeof t);
        ::tcgetattr(watch, &t);
        return t;
    }

    int master = -1;
    int watch = -1;
    std::string slave;
};

// Number of open descriptors of the process (to see that a port released its own).
inline int openDescriptors()
{
    int n = 0;
    for (int fd = 0; fd < 1024; fd++)
        if (::fcntl(fd, F_GETFD) != -1)
            n++;
    return n;
}
