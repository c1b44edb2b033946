// The common ground of modemd's tests: a private /dev for the simulated cards' nodes and a
// long datagram queue for the log, made once per suite; DaemonFixture adds what the tests
// that run the modemd program need (a board root with the daemon at debug level and the
// syslog capture). Runs as root only (CI is root).
#pragma once

#include "modemd_test_util.h"
#include "vgfixture/board_root.h"
#include "vgfixture/namespaces.h"
#include "vgfixture/syslog_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

namespace mdtest {

// Deadline of a wait for what the daemon does: on a loaded machine (sanitizers, tests in
// parallel) that takes many times its usual time, and the wait ends as soon as it happened.
constexpr int kDaemonWaitMs = 30000;

struct PrivateDevSuite : ::testing::Test {
    static void SetUpTestSuite()
    {
        if (::geteuid() == 0) {
            vgfix::privateDev();
            longLogQueue();
        }
    }
};

struct DaemonFixture : PrivateDevSuite {
    // Derived set-ups call this first and return when it skipped the test.
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root (private /dev, bind-mounted ptys)";
        root.write("/etc/ploverlog.cfg", "modemd 7\n");
        cap.reset(new vgfix::SyslogCapture());
    }
    void TearDown() override { cap.reset(); }

    vgfix::BoardRoot root;
    std::unique_ptr<vgfix::SyslogCapture> cap;
};

} // namespace mdtest
