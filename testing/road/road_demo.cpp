// make demo ROAD=cellular: the road of a cellular connection on the simulated board, live.
// Prints each step with its time since start, the hotlink and each link's state with
// surveyor's ping verdict, the front-panel LEDs as words, then
// pulls the Ethernet cable (failover to the WWAN link) and plugs it back (switchback), and
// stops every daemon. Needs root (namespaces, ptys bound into the board, TUN).
#include "board.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

void table(road::Board &b)
{
    std::printf("            hotlink: %s\n", b.hotlink().empty() ? "(none)" : b.hotlink().c_str());
    for (const char *l : {"wanlink0", "wanlink1"}) {
        std::string s = b.link(std::string(l) + "/state");
        std::string ping = b.pingState(l);
        std::printf("            %s (%s): %s, ping %s\n", l,
                    std::string(l) == "wanlink0" ? "WWAN card 0" : "Ethernet", s.empty() ? "-" : s.c_str(),
                    ping.empty() ? "-" : ping.c_str());
    }
    std::printf("            LEDs: %s\n", b.leds().c_str());
    std::printf("            card 0: registration %s, service %s, rssi %s\n",
                b.cell(0, "registrationState").c_str(), b.cell(0, "serviceType").c_str(),
                b.cell(0, "rssi").c_str());
    std::fflush(stdout);
}

} // namespace

int main()
{
    if (::geteuid() != 0) {
        std::printf("cellular road demo: needs root (network namespaces, ptys, TUN); skipped\n");
        return 0;
    }
    road::Board b;
    b.printLive(true);
    std::printf("== cellular road: modemd (2 simulated cards), cell-warden, uplink-warden, surveyor, "
                "lamp-warden\n");
    b.start(true);
    b.step("start-up over: lamp-warden's status LED from blinking to solid green", [&] {
        return b.log.has("lamp-warden: setting LEDs for startup stage") && b.led("status") == "green";
    }, 30000);
    b.step("1 modemd found the cards and forked their workers", [&] {
        return b.log.has("launched card0 hawk with pid") && b.log.has("launched card1 hawk with pid");
    }, 40000);
    b.step("2 ports linked under /dev/modemd0, card alive, SIM and tech kept", [&] {
        return b.root.exists("/tmp/status/modemd/card0/alive") && b.isLink("/dev/modemd0/app");
    }, 30000);
    b.step("3 modemd woke cell-warden (configure FIFO)", [&] {
        return b.log.has("wwan0: triggered cell-warden to configure me");
    }, 30000);
    // Without modemd's control socket neither cell-warden nor uplink-warden reach the card.
    const bool socket = b.root.exists("/var/run/modemd0/server");
    if (socket) {
        b.step("4 cell-warden published registration, service type, rssi", [&] {
            return !b.cell(0, "registrationState").empty() && !b.cell(0, "serviceType").empty() &&
                   !b.cell(0, "rssi").empty();
        }, 60000);
    } else {
        std::printf("            modemd serves no control socket in this build: the WWAN steps "
                    "(3 activate, 4 to 7) cannot happen\n");
    }
    b.step("7 Ethernet link is the hotlink", [&] { return b.hotlink() == "wanlink1"; }, 60000);
    b.step("7 surveyor's ping passes on the hotlink", [&] { return b.pingState() == "up"; }, 60000);
    table(b);

    std::printf("== failover: the Ethernet peer goes down\n");
    long t = b.msSinceStart();
    b.ethernetPeer(false);
    b.step("Ethernet link down", [&] { return b.link("wanlink1/state") != "up"; }, 60000);
    if (socket) {
        // The switchover link asks for its card only now.
        b.step("3 uplink-warden's setup request served by modemd", [&] {
            return b.log.has("wanlink0: triggered setup for card0");
        }, 60000);
        b.step("5 WWAN link dialling", [&] { return b.log.has("wanlink0: starting ppp"); }, 60000);
        b.step("6 ppp-up, WWAN link up", [&] { return b.link("wanlink0/state") == "up"; }, 60000);
        if (b.step("7 WWAN link is the hotlink", [&] { return b.hotlink() == "wanlink0"; }, 30000))
            std::printf("            failover took %.1f s\n", (b.msSinceStart() - t) / 1000.0);
        b.step("7 surveyor's ping passes on the WWAN link, its LED lit", [&] {
            return b.pingState() == "up" && b.led("wwan0") != "off" &&
                   b.led("wwan0").find("blinking") == std::string::npos;
        }, 60000);
    } else {
        b.step("no hotlink (the WWAN link cannot dial)", [&] { return b.hotlink().empty(); }, 30000);
    }
    table(b);

    std::printf("== switchback: the Ethernet peer comes back\n");
    t = b.msSinceStart();
    b.ethernetPeer(true);
    if (b.step("Ethernet link is the hotlink again", [&] { return b.hotlink() == "wanlink1"; }, 180000))
        std::printf("            switchback took %.1f s\n", (b.msSinceStart() - t) / 1000.0);
    b.step("WWAN link taken down, its LED dark", [&] {
        return b.link("wanlink0/state") != "up" && b.led("wwan0") == "off";
    }, 60000);
    b.step("surveyor's ping passes on the Ethernet link again", [&] { return b.pingState() == "up"; }, 60000);
    table(b);

    std::printf("== stopping every daemon\n");
    std::string problems = b.stopAll();
    std::printf("%s\n", problems.empty() ? "all daemons stopped cleanly" : problems.c_str());
    std::printf("            LEDs left: %s\n", b.leds().c_str());
    return problems.empty() ? 0 : 1;
}
