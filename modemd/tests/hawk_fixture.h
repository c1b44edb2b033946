// The common ground of modemd's in-process tests of a hawk: a private /dev for the
// simulated cards' nodes, a long datagram queue for the log, the syslog capture opened
// under the daemon's name and cleared global state. Runs as root only (CI is root).
#pragma once

#include "daemon_fixture.h"
#include "modemd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <syslog.h>
#include <unistd.h>

namespace mdtest {

struct HawkFixture : PrivateDevSuite {
    // Derived set-ups call this first and return when it skipped the test.
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root (private /dev)";
        cap.reset(new vgfix::SyslogCapture());
        ::openlog("modemd", LOG_PID | LOG_NDELAY, LOG_USER);
        ::setlogmask(LOG_UPTO(LOG_DEBUG));
        std::memset(&modemd_globals, 0, sizeof modemd_globals);
    }
    std::unique_ptr<vgfix::SyslogCapture> cap;
};

} // namespace mdtest
