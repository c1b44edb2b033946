// Shared set-up of the dialer tests: the in-process fixture with the real clock and real
// interface operations, a router namespace the test thread works in and a peer namespace,
// the notify FIFO, and a pump that feeds notify words to the state machine.
#pragma once

#include "uw_fixture.h"
#include "netif.h"
#include "vgfixture/board_root.h"
#include "vgfixture/netns.h"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace uwtest {

class DialerFixture : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        root.dir("/var/run");
        uw_clock = uplink_clock{[] { return jiffy(); }, [] { return ::time(nullptr); },
                                [](unsigned s) { std::this_thread::sleep_for(std::chrono::seconds(s)); }};
        uw_ifops = {if_configure, if_deconfigure, if_state, if_get_address, if_get_netmask};
        in = std::make_unique<vgfix::InNetNs>(router);
        ASSERT_EQ(notify_create(), 0);
    }
    void TearDown() override
    {
        notify_close();
        in.reset();
        Fixture::TearDown();
    }

    // Feeds notify words to the state machine until cond holds (true) or timeoutMs passed.
    bool pump(const std::function<bool()> &cond, int timeoutMs = 15000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            notify_poll(1);
            if (cond())
                return true;
        }
        return cond();
    }
    bool pumpState(wan_link *l, int state, int timeoutMs = 15000)
    {
        return pump([l, state] { return l->state == state; }, timeoutMs);
    }

    vgfix::NetNs router, peer;
    std::unique_ptr<vgfix::InNetNs> in;
};

} // namespace uwtest
