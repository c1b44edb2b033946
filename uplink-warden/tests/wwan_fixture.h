// WWAN links in-process: the real WWAN row in a board root with modem cards, SIMs,
// cell-warden's status files and (where a test starts one) the fake modemd.
#pragma once

#include "uw_fixture.h"
#include "wwan.h"

#include <string>
#include <unistd.h>

namespace uwtest {

class WwanFixture : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        link_types[LINK_TYPE_WWAN - 1] = {wwan_configure, wwan_destroy, wwan_up, wwan_down,
                                          wwan_supervise, wwan_notify, sizeof(wwan_link_params)};
        uw_hooks.link_card = wwan_link_card;
        // The fake clock moves a second per sleep; a short real pause lets the fake
        // modemd bring a card's alive file back while the code waits for it.
        uw_clock.sleep = [](unsigned sec) {
            world().sleeps++;
            world().uptime += sec;
            world().wall += sec;
            ::usleep(20 * 1000);
        };
    }
    void TearDown() override
    {
        uw.stop = 1;
        links_remove_all();
        sims_free();
        cards_free();
        Fixture::TearDown();
    }

    // Card n of a type in a slot, with its alive file.
    void card(int n, const std::string &type, int slot, bool alive = true)
    {
        root.sysinfo("wwan" + std::to_string(n) + "/type", type);
        root.sysinfo("wwan" + std::to_string(n) + "/slot", std::to_string(slot));
        if (alive)
            root.status("modemd/card" + std::to_string(n) + "/alive", "1");
    }
    // SIM n sitting in a slot (present), remembered by modemd for card m with a tech.
    void sim(int n, int slot, int card = -1, int tech = 6, bool present = true)
    {
        std::string s = "sim" + std::to_string(n);
        std::string list = root.exists("/proc/sysinfo/pd/sim") ? root.read("/proc/sysinfo/pd/sim")
                                                               : std::string();
        root.write("/proc/sysinfo/pd/sim", list + "SIM" + std::to_string(n + 1) + "=" + s + "\n");
        root.sysinfo(s + "/state", present ? "1" : "0");
        root.sysinfo(s + "/slot", std::to_string(slot));
        if (card >= 0) {
            root.write("/etc/nvstatus/modemd/card" + std::to_string(card) + "/sim",
                       std::to_string(n) + "\n");
            root.write("/etc/nvstatus/modemd/card" + std::to_string(card) + "/tech",
                       std::to_string(tech) + "\n");
        }
    }
    // cell-warden's view of card n.
    void cell(int n, const std::string &reg, const std::string &stype, const std::string &rssi,
              const std::string &simStatus = "unlocked")
    {
        std::string d = "cell-warden/wwan" + std::to_string(n) + "/";
        root.status(d + "registrationState", reg);
        root.status(d + "serviceType", stype);
        root.status(d + "rssi", rssi);
        root.status(d + "simStatus", simStatus);
    }
    void discover() { ASSERT_EQ(wwan_discover(), 0); }

    // A WWAN link of card 0 and SIM 0 in PPP mode, with extra or replacing key lines.
    wan_link *wwan(int n, const std::string &extra = "")
    {
        return add(n, "type=wwan\ninterface=ppp" + std::to_string(n) +
                          "\nprio=1\ninterface-index=0\ndevice=/dev/modemd0/ppp\ncard=0\n"
                          "mode=ppp\nsim=0\nnumber=*99#\nstype=6\napn=internet\n" +
                          extra);
    }
    wwan_link_params *parms(wan_link *l) { return wwan_parms(l); }
};

} // namespace uwtest
