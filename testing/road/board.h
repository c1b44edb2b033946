// One simulated router board with the real cellular daemons, for the system test of the
// whole road of a cellular connection and for its live demonstration.
//
// Everything lives in one temp board root and one network namespace: modemd with two
// simulated cards of two families (card 0 a Huawei LTE module with SIM 0, card 1 a Sierra
// Wireless module with SIM 1), cell-warden with its SIM settings from the stand-in
// configuration daemon, uplink-warden with one WWAN PPP link on card 0 whose pppd is the
// stand-in pppd of uplink-warden's tests, surveyor pinging each link that is up (its
// checks from the same configuration daemon; the board reads its watchdog FIFO), and
// lamp-warden on a fake LED class (a status LED and the indicators of the cellular slots
// 0 and 1). Every daemon logs at debug level into a drained capture. Needs root.
//
//   road::Board b;
//   b.start();
//   b.step("hotlink", [&] { return b.hotlink() == "wanlink0"; }, 60000);
//   EXPECT_EQ("", b.stopAll());
#pragma once

#include "modem_sim.h"
#include "vgfixture/board_root.h"
#include "vgfixture/event_reader.h"
#include "vgfixture/log_tap.h"
#include "vgfixture/netns.h"
#include "vgfixture/wwan_board.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace road {

class Board {
public:
    Board();
    ~Board(); // kills what still runs

    // Writes the board and its configuration, then starts lamp-warden (while the start-up
    // marker "/tmp/progress/startup" exists), the configuration daemon, uplink-warden,
    // cell-warden, modemd and surveyor in that order (the readers of the wake-up FIFOs
    // before their writers, surveyor once the links and the configuration are there), and
    // ends the start-up by removing the marker. With ethernet, link 1 is a DHCP link on the veth "wan1" (prio 1, the
    // primary; the WWAN link has prio 2) whose peer end "p1" in the peer namespace is
    // served by udhcpd (router 10.9.1.1, name server 10.9.1.53).
    void start(bool ethernet);
    // Takes the peer end of the Ethernet link down (the cable pulled) or up again.
    void ethernetPeer(bool up);

    // Waits until cond holds (false after timeoutMs); a step that holds is put on the
    // timeline with its time since start() and printed at once when live printing is on.
    bool step(const std::string &name, const std::function<bool()> &cond, int timeoutMs);
    std::string timeline() const;
    void printLive(bool on) { live_ = on; }
    long msSinceStart() const;

    // Status values as a reader sees them (trimmed; "" for a missing file).
    std::string cell(int slot, const std::string &key) const;  // cell-warden's wwan<slot>
    std::string link(const std::string &rel) const;            // uplink-warden's tree
    std::string hotlink() const;                                // target of "hotlink"
    bool isLink(const std::string &boardPath) const;
    std::string routes() const;                                 // "ip route show" inside
    bool atCommandSeen(int card, const std::string &command);
    // surveyor's verdict on a link ("up", "down", "" while it has none): "ping-state" in
    // the link's status directory, by default that of the hotlink.
    std::string pingState(const std::string &link = "hotlink") const;
    // What a front-panel LED shows, as words ("off", "green", "yellow blinking", ...): led
    // is "status" or the source of an indicator, "wwan0" or "wwan1". leds() names them all
    // ("status: green, wwan0: off, wwan1: off").
    std::string led(const std::string &led) const;
    std::string leds() const;
    // The keep-alive records that reached the watchdog FIFO so far ("ping,<pid>\n" each).
    std::string watchdogRecords();
    // The pid of card's worker as the master last logged its launch (-1 before).
    pid_t workerPid(int card);
    // The captured log lines that contain text, one a line.
    std::string logText(const std::string &text);
    // The captured log lines of one daemon (by its log ident), one a line.
    std::string logOf(const std::string &ident);

    // Processes: true when every daemon still runs; stopAll() sends SIGTERM to each (last
    // started first) and returns "" when each ended as it should, else what went wrong. A
    // daemon ends with status 0 on SIGTERM, except lamp-warden, which leaves the emergency
    // pattern on the LEDs and ends with status 1.
    bool allRunning();
    std::string stopAll();

    // What a daemon costs, read from /proc: its own process and its children of the same
    // program (modemd's card workers), not the outside programs it runs (pppd, udhcpc).
    struct Usage {
        long rssKb = 0;     // resident set, summed
        long cpuTicks = 0;  // user and system time in clock ticks, summed
        int processes = 0;  // 0 when the daemon is not running
    };
    Usage usage(const std::string &name);
    std::vector<std::string> daemons() const; // names in start order
    static long ticksPerSecond();

    // Faults. The simulator drops card from the bus at once (its ports and tty entries go
    // away); it comes back when the board switches the slot's power or PERST, or resets it.
    void dropCard(int card);
    // A SIM put into (or taken out of) its holder: the holder's state file changes and the
    // SIM driver reports the whole set of inserted SIMs, as the board's driver does.
    void simHolder(int sim, bool inserted);
    // The process id of a daemon as the board started it; -1 when it is not running.
    pid_t pidOf(const std::string &name);
    // Sends sig to a daemon and waits up to timeoutMs for its end; its wait status goes to
    // *status. false when it still runs.
    bool signalAndWait(const std::string &name, int sig, int *status, int timeoutMs);
    // Starts an ended daemon again with the command line of its first start, as the
    // board's init does; false when it still runs.
    bool restart(const std::string &name);

    vgfix::LogTap log; // first: it makes the private /dev that the rest builds on
    vgfix::BoardRoot root;
    vgfix::NetNs ns;
    vgfix::NetNs peer;
    vgfix::EventFifoReader events;
    std::unique_ptr<vgfix::SimDriverFifo> simDriver;
    std::vector<std::unique_ptr<modemsim::ModemSim>> cards;

private:
    struct Proc {
        std::string name;
        std::vector<std::string> argv;
        pid_t pid = -1;
        int status = 0;
        bool reaped = false;
        int stopStatus = 0; // the exit status expected after SIGTERM
    };
    void spawn(const std::string &name, const std::vector<std::string> &argv, int stopStatus = 0);
    void launch(Proc &p);
    Proc *find(const std::string &name);
    bool alive(Proc &p);

    std::vector<Proc> procs_;
    pid_t dhcpServer_ = -1;
    int watchdog_ = -1; // the read end of the watchdog FIFO
    std::string watchdogRecords_;
    bool sharedDev_ = false;
    std::chrono::steady_clock::time_point t0_;
    std::vector<std::pair<long, std::string>> steps_;
    bool live_ = false;
};

} // namespace road
