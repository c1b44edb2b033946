// Shared pieces of surveyor's tests: a fake clock, a fake pinger and a board root with the
// stand-in configuration daemon in a child process.
#pragma once

#include "surveyor.h"
#include "standin.h"

#include "vgfixture/board_root.h"
#include "vgfixture/log_tap.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace svtest {

// The clock: a number of seconds that only the sleep (or the test) moves on.
inline time_t &clockNow()
{
    static time_t t = 1000;
    return t;
}
inline time_t fakeNow()
{
    return clockNow();
}
inline void fakeSleep(unsigned s)
{
    clockNow() += s;
}
inline const sv_clock_ops *fakeClock()
{
    static const sv_clock_ops ops = {fakeNow, fakeSleep};
    return &ops;
}

// The pinger: hosts that answer; every echo is recorded as "raw|icmp <if> <host> [<gw>]".
struct Pinger {
    std::map<std::string, bool> answers;
    std::vector<std::string> calls;
    int secondsPerEcho = 0; // moves the fake clock on per echo
};
inline Pinger &pinger()
{
    static Pinger p;
    return p;
}
inline int fakeRaw(const char *ifname, const char *target, const char *gateway, int timeout_ms)
{
    pinger().calls.push_back(std::string("raw ") + ifname + " " + target + " " +
                             (gateway ? gateway : "-") + " " + std::to_string(timeout_ms));
    clockNow() += pinger().secondsPerEcho;
    return pinger().answers[target] ? 0 : -1;
}
inline int fakeIcmp(const char *ifname, const char *target, int timeout_ms)
{
    pinger().calls.push_back(std::string("icmp ") + ifname + " " + target + " " +
                             std::to_string(timeout_ms));
    clockNow() += pinger().secondsPerEcho;
    return pinger().answers[target] ? 0 : -1;
}
inline const sv_ping_ops *fakePing()
{
    static const sv_ping_ops ops = {fakeRaw, fakeIcmp};
    return &ops;
}

// A board root with the stand-in configuration daemon, the fake clock and pinger, and a
// surveyor state.
class Board : public ::testing::Test {
protected:
    void SetUp() override
    {
        clockNow() = 1000;
        pinger() = Pinger();
        sv_clock = fakeClock();
        sv_ping = fakePing();
        sv_stop_signal = sv_alarm_signal = sv_pipe_signal = 0;
        sv_state_clear(&st);
        st.now = clockNow();
        root.dir("/tmp/status/uplink-warden");
        root.dir("/etc/nvstatus");
    }
    void TearDown() override
    {
        sv_ping_release(&st);
        systeminfo_free(st.sysinfo);
        std::free(st.tunnels);
        stopConfigd();
        sv_clock = &sv_clock_real;
        sv_ping = &sv_ping_real;
    }

    void startConfigd(const std::string &store)
    {
        root.write("/etc/configd/config", store);
        configd_standin::Options o;
        o.socketDir = root.at("/var/run/configd");
        o.storePath = root.at("/etc/configd/config");
        daemon_ = ::fork();
        if (daemon_ == 0) {
            static volatile std::sig_atomic_t never = 0;
            ::_exit(configd_standin::run(o, &never) == 0 ? 0 : 1);
        }
        ASSERT_GT(daemon_, 0);
        ASSERT_TRUE(vgfix::waitUntil([&] { return root.exists("/var/run/configd/daemon.sock"); }));
    }
    void stopConfigd()
    {
        if (daemon_ > 0) {
            ::kill(daemon_, SIGKILL);
            ::waitpid(daemon_, nullptr, 0);
            daemon_ = -1;
            ::unlink(root.at("/var/run/configd/daemon.sock").c_str());
        }
    }

    // System information, link configuration files 0..links-1, the store; then the ping
    // initialisation. Returns its result.
    int init(const std::string &store, int links = 3, const std::string &sysinfo = "")
    {
        std::string info = sysinfo.empty() ? "MAX_WAN_LINKS=5\nMAX_IPSEC_IFC=2\n" : sysinfo;
        root.write("/etc/default/system-info", info);
        for (int i = 0; i < links; ++i)
            root.write("/etc/uplink-warden/wanlink" + std::to_string(i), "enabled=1\n");
        startConfigd(store);
        st.sysinfo = systeminfo_init();
        EXPECT_NE(nullptr, st.sysinfo);
        return sv_ping_init(&st);
    }

    // Status files of a link that is up on an interface behind a gateway.
    void linkUp(int n, const std::string &ifname = "wan0", const std::string &gw = "10.1.0.1")
    {
        std::string d = "uplink-warden/wanlink" + std::to_string(n) + "/";
        root.status(d + "state", "up");
        root.status(d + "interface", ifname);
        root.status(d + "gateway", gw);
    }
    void linkDown(int n)
    {
        root.status("uplink-warden/wanlink" + std::to_string(n) + "/state", "down");
    }
    std::string pingState(int n)
    {
        std::string p = "/tmp/status/uplink-warden/wanlink" + std::to_string(n) + "/ping-state";
        return root.exists(p) ? root.read(p) : std::string("(none)");
    }
    sv_link *link(int index)
    {
        for (list_node *n = st.links.next; n != &st.links; n = n->next) {
            sv_link *l = reinterpret_cast<sv_link *>(n);
            if (l->index == index)
                return l;
        }
        return nullptr;
    }
    std::vector<sv_check *> checks(int index)
    {
        std::vector<sv_check *> out;
        sv_link *l = link(index);
        if (l == nullptr)
            return out;
        for (list_node *n = l->checks.next; n != &l->checks; n = n->next)
            out.push_back(reinterpret_cast<sv_check *>(n));
        return out;
    }
    std::vector<sv_ping_config *> configs()
    {
        std::vector<sv_ping_config *> out;
        for (list_node *n = st.configs.next; n != &st.configs; n = n->next)
            out.push_back(reinterpret_cast<sv_ping_config *>(n));
        return out;
    }
    // One ping pass at the fake clock's time, after moving it on.
    void pingPass(unsigned advance = 0)
    {
        clockNow() += advance;
        sv_ping_pass(&st, clockNow());
    }

    vgfix::BoardRoot root;
    surveyor_state st;
    pid_t daemon_ = -1;
};

// The keys of one check as store lines.
inline std::string check(int n, const std::string &link, const std::string &extra = "")
{
    std::string p = "surveyor.ping." + std::to_string(n) + ".";
    std::string s = p + "wanlink=" + link + "\n" + p + "mode=1\n" + p + "primary=192.0.2.1\n" +
                    p + "interval=10\n" + p + "timeout=500\n" + p + "maxfailures=3\n" + p +
                    "maxdowntime=5\n";
    // Later lines of the same key win in the stand-in's store.
    std::string e = extra;
    size_t at = 0;
    while ((at = e.find("$", at)) != std::string::npos)
        e.replace(at, 1, p);
    return s + e;
}

} // namespace svtest
