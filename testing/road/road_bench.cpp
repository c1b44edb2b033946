// make bench: the road of a cellular connection on the simulated board (see board.h),
// measured with the daemons' own timers. Two boards, one after the other:
//
//   1. the WWAN link alone: time from start until wanlink0 is the hotlink with a default
//      route; the AT commands of each configuration cell-warden makes of card 0; then a
//      steady state of 60 s with the hotlink up: CPU seconds and resident memory of each
//      daemon, and the AT commands of cell-warden's 15 s status polls;
//   2. with the Ethernet link as the primary: time until wanlink1 is the hotlink; once card
//      0 is configured, the failover (peer end down until the WWAN link is the hotlink) and
//      the switchback (peer end up until the Ethernet link is the hotlink again).
//
// A figure whose moment does not come within its bound is printed as "not reached"; the
// program ends with status 0 all the same. Needs root (namespaces, ptys, TUN): without it
// it prints that it skipped. Takes about four minutes.
#include "board.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using road::Board;
using Clock = std::chrono::steady_clock;

constexpr int kSteadyMs = 60000;
// A configuration's first command may reach the simulated card a little before the capture
// takes cell-warden's "Configuration triggered" line off its socket (it drains every
// millisecond): the card's window opens this much earlier.
constexpr auto kMargin = std::chrono::milliseconds(5);

// n / d with one decimal, rounded ("12.5"); "-" without a divisor.
std::string ratio(long n, long d)
{
    if (d <= 0)
        return "-";
    const long tenths = (n * 10 + d / 2) / d;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string seconds(long ms)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld.%01ld s", ms / 1000, ms % 1000 / 100);
    return buf;
}

void figure(const char *label, bool reached, long ms)
{
    std::printf("  %-52s %s\n", label, reached ? seconds(ms).c_str() : "not reached");
    std::fflush(stdout);
}

// Commands the simulated card received in [from, to].
long cardCommands(const std::vector<modemsim::Event> &transcript, Clock::time_point from, Clock::time_point to)
{
    long n = 0;
    for (const auto &e : transcript)
        if (e.kind == modemsim::Kind::Command && e.when >= from && e.when <= to)
            ++n;
    return n;
}

// cell-warden's lines about card 0, in the order it logged them.
std::vector<vgfix::SyslogLine> cellWardenLines(Board &b)
{
    std::vector<vgfix::SyslogLine> out;
    for (auto &l : b.log.matching("wwan0: "))
        if (l.ident == "cell-warden")
            out.push_back(std::move(l));
    return out;
}

// AT commands per configuration of card 0, counted two ways:
//  - sent: cell-warden's own "sending command" lines between its "Configuration triggered"
//    line and the line that ends the configuration ("finished", "failed", or the next
//    trigger). cell-warden runs one operation at a time and one process logs in order, so
//    every command it sent in between belongs to the configuration: an exact count.
//  - received: the commands the simulated card 0 received from the moment the capture took
//    the trigger line (less the margin) to the moment it took the ending line, whoever sent
//    them (modemd's worker and uplink-warden speak to the card too). The ending line is
//    logged after the answer to the last command, so the window holds every command of
//    the configuration; other clients' commands in it are counted as well.
void atPerConfiguration(Board &b)
{
    struct Config {
        Clock::time_point from, to;
        long sent = 0;
        std::string end = "unfinished";
    };
    std::vector<Config> configs;
    bool open = false;
    for (const auto &l : cellWardenLines(b)) {
        const std::string &m = l.message;
        if (m.find("wwan0: Configuration triggered") != std::string::npos) {
            if (open) {
                configs.back().end = "cut short";
                configs.back().to = l.received;
            }
            configs.push_back(Config());
            configs.back().from = l.received;
            open = true;
        } else if (!open) {
            continue;
        } else if (m.find("wwan0: sending command '") != std::string::npos) {
            ++configs.back().sent;
        } else if (m.find("wwan0: Configuration finished.") != std::string::npos ||
                   m.find("wwan0: Configuration failed!") != std::string::npos) {
            configs.back().end = m.find("finished") != std::string::npos ? "finished" : "failed";
            configs.back().to = l.received;
            open = false;
        }
    }
    std::printf("  AT requests per configuration of card 0 (cell-warden):\n");
    if (configs.empty()) {
        std::printf("    no configuration: not reached\n");
        return;
    }
    const auto transcript = b.cards[0]->transcript();
    long sentFinished = 0, receivedFinished = 0, finished = 0;
    for (size_t i = 0; i < configs.size(); ++i) {
        const Config &c = configs[i];
        if (c.end == "unfinished") {
            std::printf("    #%zu unfinished at the end of the run (%ld sent so far)\n", i + 1, c.sent);
            continue;
        }
        const long received = cardCommands(transcript, c.from - kMargin, c.to);
        const long ms = std::chrono::duration_cast<std::chrono::milliseconds>(c.to - c.from).count();
        std::printf("    #%zu %-10s sent by cell-warden %3ld, received by card 0 %3ld, in %s\n", i + 1,
                    c.end.c_str(), c.sent, received, seconds(ms).c_str());
        if (c.end == "finished") {
            ++finished;
            sentFinished += c.sent;
            receivedFinished += received;
        }
    }
    if (finished > 0)
        std::printf("    mean of %ld finished: %s sent, %s received\n", finished,
                    ratio(sentFinished, finished).c_str(), ratio(receivedFinished, finished).c_str());
    else
        std::printf("    no finished configuration: not reached\n");
}

struct Costs {
    std::vector<Board::Usage> usage;
    Clock::time_point when;
};

Costs costs(Board &b)
{
    Costs c;
    for (const std::string &d : b.daemons())
        c.usage.push_back(b.usage(d));
    c.when = Clock::now();
    return c;
}

// The steady state: nothing changes on the board for 60 s while the hotlink is up. The
// bench only sleeps meanwhile.
void steadyState(Board &b)
{
    const Costs before = costs(b);
    ::usleep(kSteadyMs * 1000);
    const Costs after = costs(b);
    const long wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(after.when - before.when).count();
    const long tps = Board::ticksPerSecond();

    std::printf("  steady state of %s with wanlink0 the hotlink:\n", seconds(wallMs).c_str());
    std::printf("    %-14s %12s %8s %18s %10s\n", "daemon", "CPU seconds", "of 1 CPU", "resident kB", "processes");
    const std::vector<std::string> names = b.daemons();
    for (size_t i = 0; i < names.size(); ++i) {
        const Board::Usage &u0 = before.usage[i], &u1 = after.usage[i];
        if (u0.processes == 0 || u1.processes == 0) {
            std::printf("    %-14s not running\n", names[i].c_str());
            continue;
        }
        // A card worker respawned meanwhile starts its count anew: no negative figure.
        const long ms = u1.cpuTicks >= u0.cpuTicks ? (u1.cpuTicks - u0.cpuTicks) * 1000 / tps : 0;
        const long hundredths = wallMs > 0 ? ms * 10000 / wallMs : 0; // of a per cent
        char cpu[32], share[32], rss[48];
        std::snprintf(cpu, sizeof cpu, "%ld.%03ld s", ms / 1000, ms % 1000);
        std::snprintf(share, sizeof share, "%ld.%02ld %%", hundredths / 100, hundredths % 100);
        std::snprintf(rss, sizeof rss, "%ld -> %ld", u0.rssKb, u1.rssKb);
        std::printf("    %-14s %12s %8s %18s %10d\n", names[i].c_str(), cpu, share, rss, u1.processes);
    }

    // cell-warden's status polls of card 0 in the window: each begins with its registration
    // request; the commands it sent are its own lines, those the card received come from
    // every client.
    long polls = 0, sent = 0;
    for (const auto &l : cellWardenLines(b)) {
        if (l.received < before.when || l.received > after.when)
            continue;
        if (l.message.find("wwan0: Initiating registration status request") != std::string::npos)
            ++polls;
        else if (l.message.find("wwan0: sending command '") != std::string::npos)
            ++sent;
    }
    const long received = cardCommands(b.cards[0]->transcript(), before.when, after.when);
    if (polls > 0)
        std::printf("  AT requests per 15 s status poll of card 0: %s sent by cell-warden (%ld in %ld polls)\n",
                    ratio(sent, polls).c_str(), sent, polls);
    else
        std::printf("  AT requests per 15 s status poll of card 0: not reached (no poll)\n");
    std::printf("  AT commands received by card 0 in the steady state: %ld (%s per 15 s)\n", received,
                ratio(received * 15000, wallMs).c_str());
}

void finish(Board &b)
{
    if (!b.log.matching("exits unexpectedly").empty() || !b.allRunning())
        std::printf("  note: a daemon ended during the run\n");
    const std::string problems = b.stopAll();
    if (!problems.empty())
        std::printf("  note: %s\n", problems.c_str());
    std::fflush(stdout);
}

void wwanAlone()
{
    std::printf("-- the WWAN link alone (card 0, PPP)\n");
    std::fflush(stdout);
    Board b;
    b.start(false);
    const bool up = b.step("hotlink wanlink0", [&] {
        return b.hotlink() == "wanlink0" && b.routes().find("default") != std::string::npos;
    }, 300000);
    figure("start to hotlink (wanlink0, default route):", up, b.msSinceStart());
    if (up)
        steadyState(b);
    else
        std::printf("  steady state: not reached (no hotlink)\n");
    // After the steady state: a configuration still running at the hotlink has ended.
    atPerConfiguration(b);
    finish(b);
}

void withEthernet()
{
    std::printf("-- the Ethernet link as the primary, the WWAN link for switchover\n");
    std::fflush(stdout);
    Board b;
    b.start(true);
    const bool up = b.step("hotlink wanlink1", [&] {
        return b.hotlink() == "wanlink1" && b.routes().find("default via 10.9.1.1 dev wan1") != std::string::npos;
    }, 120000);
    figure("start to hotlink (wanlink1, Ethernet):", up, b.msSinceStart());
    if (!up) {
        figure("failover (peer down to WWAN hotlink):", false, 0);
        figure("switchback (peer up to Ethernet hotlink):", false, 0);
        finish(b);
        return;
    }

    // The cable is pulled once card 0 has been set up and configured: a failover before
    // that would measure the card's start-up as well.
    const bool ready = b.step("card 0 configured", [&] {
        return b.log.has("wwan0: triggered cell-warden to configure me") && b.cell(0, "configState") == "finished";
    }, 120000);
    if (!ready)
        std::printf("  note: card 0 not configured within 120 s; the failover includes its start-up\n");

    long t = b.msSinceStart();
    b.ethernetPeer(false);
    const bool failedOver = b.step("failover", [&] {
        return b.hotlink() == "wanlink0" && b.link("wanlink0/state") == "up" &&
               b.routes().find("dev ppp0") != std::string::npos;
    }, 240000);
    figure("failover (peer down to WWAN hotlink):", failedOver, b.msSinceStart() - t);

    t = b.msSinceStart();
    b.ethernetPeer(true);
    const bool back = b.step("switchback", [&] {
        return b.hotlink() == "wanlink1" && b.routes().find("default via 10.9.1.1 dev wan1") != std::string::npos;
    }, 240000);
    figure("switchback (peer up to Ethernet hotlink):", back, b.msSinceStart() - t);
    finish(b);
}

} // namespace

int main()
{
    std::printf("the road of a cellular connection on the simulated board\n");
    if (::geteuid() != 0) {
        std::printf("  skipped: needs root (network namespaces, ptys, TUN)\n");
        return 0;
    }
    // A board that cannot be built (no TUN, a missing outside program) leaves its figures
    // unmeasured; the benches after this one still run.
    for (void (*run)() : {wwanAlone, withEthernet}) {
        try {
            run();
        } catch (const std::exception &e) {
            std::printf("  not reached: the board failed: %s\n", e.what());
        }
    }
    return 0;
}
