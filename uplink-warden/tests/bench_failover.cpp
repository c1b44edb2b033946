// make bench: uplink-warden as a process in network namespaces with two Ethernet links on
// veth pairs to a peer namespace, a primary (static) and a backup (static or DHCP, permanent
// or switchover with switchback 60). Prints, never asserts:
//   - failover: from the primary's cable pulled (peer end down, right after a link job) to
//     the default route over the backup, with the time without any default route, "hotlink"
//     and the "wan-up" record;
//   - switchback: from the primary's cable back to the default route over the primary
//     (with a permanent backup both links are permanent);
//   - "deactivate" written into the FIFO to the primary's `state` "down".
// Needs root.
#include "uplink_daemon.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

const char kUdhcpc[] = "prev=\n"
                       "for a in \"$@\"; do\n"
                       "  shift\n"
                       "  if [ \"$prev\" = -h ]; then set -- \"$@\" -x \"hostname:$a\";\n"
                       "  elif [ \"$a\" != -h ]; then set -- \"$@\" \"$a\"; fi\n"
                       "  prev=$a\n"
                       "done\n"
                       "exec /usr/sbin/udhcpc \"$@\"\n";

const uint32_t kWanUp = 1u << 24 | 1u;

long msSince(Clock::time_point t)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

std::string seconds(long ms)
{
    if (ms < 0)
        return "not reached";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld.%03ld s", ms / 1000, ms % 1000);
    return buf;
}

class Scenario {
public:
    Scenario(bool permanent, bool dhcp) : d(UPLINK_WARDEN_EXE), permanent_(permanent)
    {
        d.config("common", "");
        d.root.link("/usr/sbin/ip", "/bin/ip");
        for (const char *hook : {"/usr/local/sbin/wan-up", "/usr/local/sbin/wan-down"})
            d.root.stub(hook, "");
        d.root.script("/sbin/udhcpc", kUdhcpc);
        d.root.dir("/var/run");
        d.events();
        for (int n : {0, 1}) {
            const std::string wan = "wan" + std::to_string(n), p = "p" + std::to_string(n);
            d.ns.veth(wan, p, &peer);
            peer.must({"ip", "addr", "add", "10.9." + std::to_string(n) + ".1/24", "dev", p});
            peer.must({"ip", "link", "set", p, "up"});
            // Up with its carrier before the daemon starts: otherwise the backup may come up
            // first, and a permanent backup replaced by the primary sleeps out a back-off
            // during which it could not take over.
            d.ns.must({"ip", "link", "set", wan, "up"});
            until([&] {
                std::string c;
                d.ns.run({"cat", "/sys/class/net/" + wan + "/carrier"}, &c);
                return c == "1\n";
            }, 5000);
        }
        // With a permanent backup the primary is permanent too: a switchover primary would
        // stay suspended while a permanent backup holds the hotlink.
        d.config("wanlink0", std::string("type=eth\ninterface=wan0\nprio=1\nmode=static\n"
                                         "address=10.9.0.2\nnetmask=255.255.255.0\n"
                                         "gateway=10.9.0.1\n") +
                                 (permanent ? "permanent=1\n" : ""));
        std::string backup = "type=eth\ninterface=wan1\nprio=2\n";
        backup += permanent ? "permanent=1\n" : "switchback=60\n";
        if (dhcp) {
            backup += "mode=dhcp\n";
            d.root.write("/udhcpd.conf", "start 10.9.1.100\nend 10.9.1.120\ninterface p1\n"
                                         "lease_file " + d.root.at("/udhcpd.leases") + "\n"
                                         "pidfile " + d.root.at("/udhcpd.pid") + "\n"
                                         "option subnet 255.255.255.0\noption router 10.9.1.1\n"
                                         "option lease 600\n");
            d.root.write("/udhcpd.leases", "");
            int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
            server_ = peer.spawn({"udhcpd", "-f", d.root.at("/udhcpd.conf")}, {}, quiet, quiet);
            close(quiet);
        } else {
            backup += "mode=static\naddress=10.9.1.2\nnetmask=255.255.255.0\ngateway=10.9.1.1\n";
        }
        d.config("wanlink1", backup);
    }
    ~Scenario()
    {
        d.stop(15, 0);
        until([this] { return !d.running(); }, 20000);
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
        }
    }

    // Polls every 20 ms, reading the daemon's log meanwhile (a daemon whose log nobody
    // reads blocks): milliseconds until cond held, or -1.
    long until(const std::function<bool()> &cond, int timeoutMs)
    {
        const Clock::time_point start = Clock::now();
        while (msSince(start) < timeoutMs) {
            d.syslog.lines();
            if (cond())
                return msSince(start);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    std::string defaultRoute()
    {
        std::string out;
        d.ns.run({"ip", "route", "show", "default"}, &out);
        return out;
    }
    bool routeVia(const char *dev)
    {
        return defaultRoute().find(std::string("dev ") + dev) != std::string::npos;
    }

    void run(const char *name)
    {
        std::printf("-- %s\n", name);
        std::fflush(stdout);
        d.start();
        if (until([this] { return routeVia("wan0") && d.hotlink() == "wanlink0"; }, 60000) < 0) {
            std::printf("   the primary never came up (exit %d)\n%s", d.running() ? -1 : d.wait(0),
                        d.stderrText().c_str());
            for (const auto &l : d.syslog.lines())
                std::printf("   | %s\n", l.message.c_str());
            return;
        }
        if (permanent_) {
            until([this] { return d.status("wanlink1/state") == "up"; }, 30000);
            // A back-off left from a hotlink change would keep the backup out of the choice.
            until([this] { return d.syslog.matching("to sleep").empty() ||
                                  !d.syslog.matching("sleeping 5)").empty(); }, 40000);
        }
        d.events().drain();
        // The cable is pulled right after a link job: the figures are the worst case of the
        // job's six-second pacing.
        const size_t jobs = d.syslog.matching("wanlink0: supervising").size();
        until([&] { return d.syslog.matching("wanlink0: supervising").size() > jobs; }, 15000);

        // Failover.
        const Clock::time_point pulled = Clock::now();
        peer.must({"ip", "link", "set", "p0", "down"});
        long noRoute = -1, route = -1, hot = -1, event = -1;
        until(
            [&] {
                const long now = msSince(pulled);
                const std::string r = defaultRoute();
                if (noRoute < 0 && r.empty())
                    noRoute = now;
                if (route < 0 && r.find("dev wan1") != std::string::npos)
                    route = now;
                if (hot < 0 && d.hotlink() == "wanlink1")
                    hot = now;
                if (event < 0) {
                    for (const auto &e : d.events().drain())
                        if (e.id == kWanUp && e.text.rfind("wan1 hotlink", 0) == 0)
                            event = now;
                }
                return route >= 0 && hot >= 0 && event >= 0;
            },
            std::getenv("UW_BENCH_DEBUG") != nullptr ? 30000 : 90000);
        std::printf("   failover: default route over the backup after %s (hotlink %s, wan-up %s)\n",
                    seconds(route).c_str(), seconds(hot).c_str(), seconds(event).c_str());
        if (route < 0 && std::getenv("UW_BENCH_DEBUG") != nullptr) {
            for (const auto &l : d.syslog.lines())
                std::printf("   | %s\n", l.message.c_str());
        }
        std::printf("   without any default route: %s\n",
                    noRoute < 0 ? "never" : seconds(route >= 0 ? route - noRoute : -1).c_str());

        // Switchback of the recovered primary.
        peer.must({"ip", "link", "set", "p0", "up"});
        long back = until([this] { return routeVia("wan0") && d.hotlink() == "wanlink0"; }, 150000);
        std::printf("   switchback: default route over the recovered primary after %s\n",
                    seconds(back).c_str());

        // "deactivate" to state "down".
        d.notify("wanlink0 deactivate");
        long down = until([this] { return d.status("wanlink0/state") == "down"; }, 20000);
        std::printf("   deactivate: state down after %s\n", seconds(down).c_str());
        std::fflush(stdout);
    }

    uwharness::Daemon d;
    vgfix::NetNs peer;

private:
    bool permanent_;
    pid_t server_ = -1;
};

} // namespace

int main()
{
    std::printf("uplink-warden failover and switchback (link job every 6 s; primary static on "
                "wan0, backup on wan1)\n");
    struct {
        const char *name;
        bool permanent, dhcp;
    } runs[] = {
        {"static backup, both links permanent (the backup already up)", true, false},
        {"static backup, switchover (switchback 60)", false, false},
        {"DHCP backup, both links permanent (the backup already up)", true, true},
        {"DHCP backup, switchover (switchback 60)", false, true},
    };
    for (const auto &r : runs) {
        Scenario s(r.permanent, r.dhcp);
        s.run(r.name);
    }
    return 0;
}
