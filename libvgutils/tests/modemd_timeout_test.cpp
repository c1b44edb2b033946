// A request's time-out is used clamped to 300 s: a time-out of 1000 against a server that
// never answers gives up after 300 s, not later and not sooner.
#include "vgutils.h"
#include "vgutils_modemd.h"

#include "fake_modemd.h"
#include "syslog_capture.h"
#include "vgfixture/board_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

TEST(ModemdClientTimeout, ALongTimeoutIsCutTo300Seconds)
{
    syslogCaptureInit("modemd-timeout-test");
    vgfix::BoardRoot root;
    modemsim::FakeModemd fake(root, 0);
    fake.addRule("scan => silent");
    modemd_connection *c = modemd_init(0, "cell-warden");
    ASSERT_NE(nullptr, c);
    modemd_request *r = new modemd_request();
    std::strcpy(r->text, "scan");
    r->length = 4;
    r->timeout = 1000;
    auto t = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, modemd_command(c, r));
    long s = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - t).count());
    EXPECT_GE(s, 299900);
    EXPECT_LT(s, 302000);
    delete r;
    modemd_free(c);
}
