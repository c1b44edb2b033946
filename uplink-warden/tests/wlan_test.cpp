// The WLAN link type with a stub wpa_supplicant and wpa_cli in the board root and recorded
// answers of the wireless requests; one real request on a veth in a namespace of its own.
#include "uw_fixture.h"
#include "vgfixture/netns.h"
#include "wireless.h"
#include "wlan.h"

#include <csignal>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

using uwtest::Fixture;
using uwtest::world;

namespace {

// What the radio answers.
struct Radio {
    // Each flag makes the matching wireless request fail; the other fields are the answers
    // rRequest copies into the request.
    bool openFails = false;
    bool apFails = false;
    // The address SIOCGIWAP answers with; ProbeReadings zeroes it to show a radio with no access
    // point.
    uint8_t ap[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    bool statsFail = false;
    // The published rssi is this byte minus 256: 200 gives -56 and 156 gives -100, as
    // ProbeReadings expects.
    uint8_t level = 200;          // -56 dBm
    // IW_QUAL_DBM in the updated bits marks the level as dBm; ProbeReadings sets 0 so the strength
    // cannot be read.
    uint8_t updated = IW_QUAL_DBM;
    bool rateFails = false;
    // Bit rate in bit/s; 54000000 is published as bitrate 54.
    int32_t rate = 54000000;
    // Counts successful rOpen calls and rClose calls; tests compare the two to check that each
    // opened socket was closed.
    int opened = 0, closed = 0;
};

// A function-local static lets the plain functions in uw_wireless reach the state a test sets;
// SetUp and the per-case loops reset it by assigning a fresh Radio.
Radio &radio()
{
    static Radio r;
    return r;
}

// Open seam: -1 when openFails; otherwise it counts the open and returns a fixed handle, which
// rRequest and rClose ignore.
int rOpen()
{
    if (radio().openFails)
        return -1;
    radio().opened++;
    return 1000;
}

// Request seam: answers the three requests the probe uses from radio(); any other request fails
// with -1.
int rRequest(int, unsigned long request, struct iwreq *wrq)
{
    Radio &r = radio();
    switch (request) {
    case SIOCGIWAP:
        if (r.apFails)
            return -1;
        // Only the six address bytes are written into ap_addr.sa_data.
        std::memcpy(wrq->u.ap_addr.sa_data, r.ap, 6);
        return 0;
    case SIOCGIWSTATS: {
        // Besides statsFail, a caller buffer shorter than 32 bytes makes the request fail.
        if (r.statsFail || wrq->u.data.length < 32)
            return -1;
        auto *b = static_cast<unsigned char *>(wrq->u.data.pointer);
        // Zero-initialized so only level and updated carry values when the whole struct is copied
        // into the caller's buffer.
        struct iw_statistics st{};
        st.qual.level = r.level;
        st.qual.updated = r.updated;
        std::memcpy(b, &st, sizeof st);
        return 0;
    }
    case SIOCGIWRATE:
        if (r.rateFails)
            return -1;
        wrq->u.bitrate.value = r.rate;
        return 0;
    default:
        return -1;
    }
}

// The handle is ignored; only the count matters.
void rClose(int)
{
    radio().closed++;
}

// Fake seconds, with a short real pause so that detached stubs get to run.
void slowSleep(unsigned sec)
{
    // Counts the sleep and moves both fake clocks by sec, so timing checks see the full interval
    // without waiting.
    world().sleeps++;
    world().uptime += sec;
    world().wall += sec;
    // The 50 ms real pause gives the background processes started by the scripts (the supplicant's
    // sleep, wpa_cli) time to run.
    usleep(50000);
}

class Wlan : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        // link_types is indexed from zero while LINK_TYPE_WLAN counts from one.
        link_types[LINK_TYPE_WLAN - 1] = wlan_link_type;
        // Reset so answers changed by an earlier test do not carry over.
        radio() = Radio();
        // Routes every wireless request of the link code to the recorded answers above; TearDown
        // restores the real seam.
        uw_wireless = {rOpen, rRequest, rClose};
        uw_clock.sleep = slowSleep;
        // The supplicant script writes its pid file under /var/run, so the directory must exist
        // before the first up.
        root.dir("/var/run");
        // The supplicant stub leaves a sleeping process behind and names it in its pid file.
        root.script("/usr/sbin/wpa_supplicant",
                    "echo \"$@\" >> \"$ROUTER_ROOT/supplicant.calls\"\n"
                    "[ -e \"$ROUTER_ROOT/supplicant.fails\" ] && exit 1\n"
                    "while [ $# -gt 0 ]; do [ \"$1\" = -P ] && pf=\"$2\"; shift; done\n"
                    "sleep 60 </dev/null >/dev/null 2>&1 &\n"
                    "[ -e \"$ROUTER_ROOT/supplicant.nopid\" ] || echo $! > \"$pf\"\n");
        // The wpa_cli script records each call and prints wpa.status only when its third argument
        // is status (as in "-i wlan0 status"); any other call, such as a scan, just succeeds.
        root.script("/usr/sbin/wpa_cli", "echo \"$@\" >> \"$ROUTER_ROOT/wpa_cli.calls\"\n"
                                         "[ \"$3\" = status ] && cat \"$ROUTER_ROOT/wpa.status\"\n"
                                         "exit 0\n");
        // Default answer: authenticated on office, so a link comes up on its first supervision
        // unless a test writes another status.
        wpaStatus("wpa_state=COMPLETED", "office");
    }
    void TearDown() override
    {
        // Kills the background sleep of each link's supplicant still in uw.links before the
        // fixture tears the root down; links already removed are not visited, so tests kill those
        // themselves.
        for (wan_link *l = reinterpret_cast<wan_link *>(uw.links.next); &l->node != &uw.links;
             l = reinterpret_cast<wan_link *>(l->node.next))
            killSupplicant(l->interface);
        wireless_default_seam();
        Fixture::TearDown();
    }
    void killSupplicant(const std::string &iface)
    {
        // The same pid file path the supplicant script receives through -P.
        std::string pf = "/var/run/wpa_supplicant-" + iface + ".pid";
        if (root.exists(pf)) {
            int pid = std::atoi(root.read(pf).c_str());
            // atoi gives 0 for an empty or garbled file; the check keeps kill away from pid 0,
            // which would signal the whole process group.
            if (pid > 0)
                kill(pid, SIGKILL);
        }
    }
public:
    // What "wpa_cli status" prints.
    void wpaStatus(const std::string &state, const std::string &ssid)
    {
        // The bssid line is always written; the ssid line comes before the state line.
        std::string text = "bssid=00:11:22:33:44:55\n";
        if (!ssid.empty())
            text += "ssid=" + ssid + "  \n";
        // The state is written whole, e.g. "wpa_state=COMPLETED"; an empty ssid leaves the ssid
        // line out.
        text += state + "\nip_address=10.1.1.2\n";
        root.write("/wpa.status", text);
    }
protected:
    // Splits a board-root file into lines; a missing file gives an empty list, and text after the
    // last newline is dropped.
    std::vector<std::string> lines(const std::string &file)
    {
        std::vector<std::string> out;
        if (!root.exists(file))
            return out;
        std::string all = root.read(file), cur;
        for (char c : all) {
            if (c == '\n') {
                out.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        return out;
    }
    wan_link *wlan(const std::string &extra = "")
    {
        // A static-mode link in slot 0; extra lines follow the base, so tests can add keys such as
        // minsst or networkN.
        return add(0, "type=wlan\ninterface=wlan0\nprio=1\nmode=static\naddress=10.1.1.2\n"
                      "netmask=255.255.255.0\ngateway=10.1.1.1\ndns0=10.1.1.53\n" + extra);
    }
    // parms holds a wlan_link_params for links of this type.
    wlan_link_params *p(wan_link *l) { return static_cast<wlan_link_params *>(l->parms); }
    // Turns the link up through the state machine and one supervision.
    void bringUp(wan_link *l)
    {
        link_turn_up(l);
        // ASSERT_* in a void helper only returns from bringUp; the calling test keeps running
        // after a failure here.
        ASSERT_EQ(l->state, LINK_STATE_DIALING);
        link_supervise(l);
        ASSERT_EQ(l->state, LINK_STATE_UP) << log.all();
    }
};

} // namespace

TEST_F(Wlan, ConfigurationKeys)
{
    const std::string base = "type=wlan\ninterface=wlan0\nprio=1\n";
    const std::string stat = "mode=static\naddress=10.1.1.2\nnetmask=255.255.255.0\n"
                             "gateway=10.1.1.1\n";
    struct Case {
        const char *name;
        std::string text;
        const char *error; // nullptr: the link is added
        // Expected minimum; -100 when the key is absent.
        int minsst;
        int networks;
    } cases[] = {
        {"minsst -100 taken", stat + "minsst=-100\n", nullptr, -100, 0},
        {"minsst -10 taken", stat + "minsst=-10\n", nullptr, -10, 0},
        {"minsst absent", stat, nullptr, -100, 0},
        {"minsst -101 refused", stat + "minsst=-101\n",
         "wanlink0: invalid minimum required signal strength -101 specified", 0, 0},
        {"minsst -9 refused", stat + "minsst=-9\n",
         "wanlink0: invalid minimum required signal strength -9 specified", 0, 0},
        {"networks 0 and 2 without 1", stat + "network0=office\nnetwork2=lab\n", nullptr, -100, 1},
        {"eight networks", stat + "network0=a\nnetwork1=b\nnetwork2=c\nnetwork3=d\nnetwork4=e\n"
                                  "network5=f\nnetwork6=g\nnetwork7=h\nnetwork8=i\n",
         nullptr, -100, 8},
        {"no mode", "", "wanlink0: no mode configured", 0, 0},
        {"bad mode", "mode=pppoe\n", "wanlink0: invalid mode configured", 0, 0},
        {"no address", "mode=static\nnetmask=255.255.255.0\ngateway=10.1.1.1\n",
         "wanlink0: no static address configured", 0, 0},
        {"bad netmask", "mode=static\naddress=10.1.1.2\nnetmask=255.255.255.x\ngateway=10.1.1.1\n",
         "wanlink0: invalid static netmask configured", 0, 0},
        {"no gateway", "mode=static\naddress=10.1.1.2\nnetmask=255.255.255.0\n",
         "wanlink0: no static gateway configured", 0, 0},
        {"bad dns0", stat + "dns0=1.2.3\n", "wanlink0: invalid static dns0 configured", 0, 0},
        {"bad dns1", stat + "dns1=dns\n", "wanlink0: invalid dns1 configured", 0, 0},
    };
    // Each case adds wanlink0 in slot 0 and removes it at the end, so every case sees the same
    // name and slot.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A local sink per case, shadowing the fixture's, so lines from earlier cases cannot
        // satisfy has or priority.
        LogSink log;
        wan_link *l = add(0, base + c.text);
        if (c.error != nullptr) {
            // A refused key: add returns null, the specific error is logged at LOG_ERR, followed
            // by the generic "unable to add link".
            EXPECT_EQ(l, nullptr);
            EXPECT_EQ(log.priority(c.error), LOG_ERR) << log.all();
            EXPECT_TRUE(log.has("wanlink0: unable to add link"));
            continue;
        }
        ASSERT_NE(l, nullptr) << log.all();
        // Accepted range is -100 to -10: -101 and -9 are refused, an absent key gives -100.
        EXPECT_EQ(p(l)->minsst, c.minsst);
        EXPECT_EQ(p(l)->network_count, c.networks);
        EXPECT_EQ(status("wanlink0", "type"), "wlan\n");
        if (c.networks > 0) {
            // Numbering stops at the first gap (network0 and network2 give one network), and at
            // most eight are taken (network0 to network8 give eight, the last logged being
            // network7 'h').
            EXPECT_STREQ(p(l)->networks[0], c.networks == 1 ? "office" : "a");
            EXPECT_EQ(log.priority(c.networks == 1 ? "added network0 'office'" : "added network7 'h'"),
                      LOG_NOTICE);
        }
        // Removed so the next case can reuse slot 0 and the name wanlink0.
        link_remove(l);
    }
}

TEST_F(Wlan, SupplicantStoppedButNotYetGoneIsNotTakenForTheNewOne)
{
    wan_link *l = wlan();
    ASSERT_NE(l, nullptr);
    // The earlier supplicant, killed but still there (not yet reaped), named in its pid file;
    // the new one names none.
    const pid_t old = ::fork();
    if (old == 0)
        ::_exit(0);
    ASSERT_GT(old, 0);
    // WNOWAIT waits for the exit without reaping it, which keeps the pid taken; polled for up to
    // 30000 ms.
    ASSERT_TRUE(vgfix::waitUntil([old] {
        siginfo_t si{};
        return ::waitid(P_PID, old, &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == old;
    }, 30000));
    // The pid file names the zombie while supplicant.nopid keeps the new supplicant from writing
    // one.
    root.write("/var/run/wpa_supplicant-wlan0.pid", std::to_string(old) + "\n");
    root.write("/supplicant.nopid", "");
    // up must not take the leftover pid as the new supplicant; without a fresh pid file it reports
    // DOWN.
    EXPECT_EQ(wlan_link_type.up(l), LINK_STATE_DOWN);
    EXPECT_EQ(log.priority("wanlink0: couldn't get supplicant pidfile"), LOG_ERR) << log.all();
    ::waitpid(old, nullptr, 0);
}

TEST_F(Wlan, SupplicantCommandLinesAndAFailedStart)
{
    wan_link *l = wlan();
    ASSERT_NE(l, nullptr);
    // The first up starts the supplicant and reports DIALING with association STARTING.
    EXPECT_EQ(wlan_link_type.up(l), LINK_STATE_DIALING);
    EXPECT_TRUE(log.has("wanlink0: starting supplicant on wlan0"));
    EXPECT_EQ(p(l)->association, WLAN_ASSOC_STARTING);
    // root.at gives the host path, as the daemon passes it to the supplicant.
    const std::string pid = root.at("/var/run/wpa_supplicant-wlan0.pid");
    const std::string conf = root.at("/etc/wpa_supplicant/wlan0.conf");
    // Exactly one call: -B to run in the background, -i interface, -P pid file, -c configuration.
    EXPECT_EQ(lines("/supplicant.calls"),
              (std::vector<std::string>{"-B -i wlan0 -P " + pid + " -c " + conf}));

    // Up again: the running one is stopped first; with debugging, "-s -d".
    const int old = std::atoi(root.read("/var/run/wpa_supplicant-wlan0.pid").c_str());
    // With debugging the command line gains "-s -d".
    uw.debug = 1;
    EXPECT_EQ(wlan_link_type.up(l), LINK_STATE_DIALING);
    // The second up first stops the supplicant named by the old pid file, logging its pid, then
    // starts a new one.
    EXPECT_TRUE(log.has("wanlink0: stopping supplicant on wlan0 (pid " + std::to_string(old) + ")"));
    EXPECT_EQ(lines("/supplicant.calls").at(1), "-B -i wlan0 -P " + pid + " -c " + conf + " -s -d");

    // Down stops it.
    const int second = std::atoi(root.read("/var/run/wpa_supplicant-wlan0.pid").c_str());
    EXPECT_EQ(wlan_link_type.down(l), 0);
    // The kill takes effect asynchronously, so the pid is polled for up to 30000 ms.
    EXPECT_TRUE(vgfix::waitUntil([second] { return !pid_alive(second); }, 30000));
    EXPECT_EQ(p(l)->association, WLAN_ASSOC_DOWN);

    // A supplicant that writes no pid file, or that cannot start.
    for (const char *knob : {"/supplicant.nopid", "/supplicant.fails"}) {
        SCOPED_TRACE(knob);
        root.write(knob, "");
        log.clear();
        EXPECT_EQ(wlan_link_type.up(l), LINK_STATE_DOWN);
        EXPECT_EQ(log.priority("wanlink0: couldn't get supplicant pidfile"), LOG_ERR) << log.all();
        // Removed so the next pass sees only its own setting.
        unlink(root.at(knob).c_str());
    }
}

TEST_F(Wlan, AuthenticatedStaticLinkComesUpAndPublishesTheAssociation)
{
    wan_link *l = wlan();
    link_turn_up(l);
    ASSERT_EQ(l->state, LINK_STATE_DIALING);

    // Associated, not yet authenticated: still dialing.
    wpaStatus("wpa_state=ASSOCIATING", "");
    link_supervise(l);
    EXPECT_EQ(l->state, LINK_STATE_DIALING);
    EXPECT_EQ(status("wanlink0", "wpa-state"), "associated\n");
    EXPECT_EQ(log.priority("wanlink0: wlan0 was starting up, is associated now"), LOG_NOTICE);

    // Completed on office: the static address is set and the link is up.
    wpaStatus("wpa_state=COMPLETED", "office");
    link_supervise(l);
    EXPECT_EQ(l->state, LINK_STATE_UP) << log.all();
    EXPECT_TRUE(log.has("wanlink0: setting 10.1.1.2/255.255.255.0 on wlan0"));
    EXPECT_EQ(status("wanlink0", "wpa-state"), "authenticated\n");
    EXPECT_EQ(status("wanlink0", "ssid"), "office\n");
    // -56 from level byte 200; bitrate 54 from 54000000 bit/s.
    EXPECT_EQ(status("wanlink0", "rssi"), "-56\n");
    EXPECT_EQ(status("wanlink0", "bitrate"), "54\n");
    EXPECT_EQ(status("wanlink0", "station"), "00:11:22:33:44:55\n");
    EXPECT_EQ(status("wanlink0", "gateway"), "10.1.1.1\n");
    EXPECT_EQ(status("wanlink0", "dns0"), "10.1.1.53\n");
    // Each supervision closes the wireless socket it opened.
    EXPECT_EQ(radio().opened, radio().closed);

    // The access point changes: the new station and its notice.
    radio().ap[5] = 0xAB;
    log.clear();
    link_supervise(l);
    EXPECT_EQ(l->state, LINK_STATE_UP);
    EXPECT_EQ(status("wanlink0", "station"), "00:11:22:33:44:AB\n");
    EXPECT_EQ(log.priority("wanlink0: wlan0 is now authenticated with station 00:11:22:33:44:AB"),
              LOG_NOTICE)
        << log.all();
    // A new access point alone is not counted as a broken connection.
    EXPECT_FALSE(log.has("ignoring broken connection"));
}

TEST_F(Wlan, ProbeReadings)
{
    struct Case {
        const char *name;
        void (*set)(Radio &);
        int signal;      // published rssi, 0: none
        const char *logged;
    } cases[] = {
        {"level byte 200", [](Radio &r) { r.level = 200; }, -56, nullptr},
        {"level byte 156 is the floor", [](Radio &r) { r.level = 156; }, -100, nullptr},
        {"level byte 155 is below it", [](Radio &r) { r.level = 155; }, 0,
         "wanlink0: got an invalid signal strength -101 for wlan0"},
        {"level byte 247 is above -10", [](Radio &r) { r.level = 247; }, 0,
         "wanlink0: got an invalid signal strength -9 for wlan0"},
        {"not in dBm", [](Radio &r) { r.updated = 0; }, 0,
         "wanlink0: unable to query signal strength for wlan0"},
        {"statistics fail", [](Radio &r) { r.statsFail = true; }, 0,
         "wanlink0: unable to query signal strength for wlan0"},
        {"bit rate fails", [](Radio &r) { r.rateFails = true; }, -56,
         "wanlink0: unable to query bitrate for wlan0"},
    };
    // Each case starts from a fresh radio and link; with the default status COMPLETED, a bad or
    // missing reading must not keep the link from coming up.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        radio() = Radio();
        c.set(radio());
        wan_link *l = wlan();
        link_turn_up(l);
        log.clear();
        link_supervise(l);
        EXPECT_EQ(l->state, LINK_STATE_UP) << log.all();
        EXPECT_EQ(status("wanlink0", "rssi"),
                  c.signal != 0 ? std::to_string(c.signal) + "\n" : std::string("<none>"));
        if (c.logged != nullptr) {
            EXPECT_EQ(log.priority(c.logged), LOG_ERR) << log.all();
        }
        // Killed here because a removed link is no longer in uw.links for TearDown to visit.
        killSupplicant("wlan0");
        link_remove(l);
    }

    // Without a socket or an access point, the association state stays.
    wan_link *l = wlan();
    link_turn_up(l);
    // Without a socket nothing is probed: association stays STARTING.
    radio().openFails = true;
    link_supervise(l);
    EXPECT_TRUE(log.has("wanlink0: unable to open iw sockets for wlan0"));
    EXPECT_EQ(p(l)->association, WLAN_ASSOC_STARTING);
    radio().openFails = false;
    // A failing SIOCGIWAP is logged at LOG_ERR and also keeps STARTING and the link dialing.
    radio().apFails = true;
    link_supervise(l);
    EXPECT_EQ(log.priority("wanlink0: SIOCGIWAP for wlan0 failed"), LOG_ERR);
    EXPECT_EQ(p(l)->association, WLAN_ASSOC_STARTING);
    EXPECT_EQ(l->state, LINK_STATE_DIALING);
    // The failed SIOCGIWAP path still closes the socket it opened.
    EXPECT_EQ(radio().opened, radio().closed);
    // No access point: not associated.
    radio().apFails = false;
    // A zeroed access point address is taken as not associated.
    std::memset(radio().ap, 0, 6);
    link_supervise(l);
    EXPECT_TRUE(log.has("wanlink0: wlan0 is not associated (was starting up)"));
    EXPECT_EQ(l->state, LINK_STATE_DIALING);
    // wpa_cli missing: associated at best.
    std::memcpy(radio().ap, "\x00\x11\x22\x33\x44\x55", 6);
    // With wpa_cli gone only the radio's answer remains: association goes to ASSOCIATED, not
    // authenticated, and the link keeps dialing.
    unlink(root.at("/usr/sbin/wpa_cli").c_str());
    link_supervise(l);
    EXPECT_EQ(log.priority("wanlink0: unable to query authentication state for wlan0"), LOG_ERR);
    EXPECT_EQ(p(l)->association, WLAN_ASSOC_ASSOCIATED);
    EXPECT_EQ(l->state, LINK_STATE_DIALING);
}

TEST_F(Wlan, BrokenConnectionsOfAnUpLinkAreToleratedTwice)
{
    struct Case {
        const char *name;
        void (*breakIt)(Wlan *);
        const char *logged;
    } cases[] = {
        {"SSID changed", [](Wlan *t) { t->wpaStatus("wpa_state=COMPLETED", "guest"); },
         "wanlink0: SSID on wlan0 changed from 'office' to 'guest'"},
        {"not authenticated", [](Wlan *t) { t->wpaStatus("wpa_state=SCANNING", "office"); }, nullptr},
        {"signal below minsst", [](Wlan *) { radio().level = 180; },
         "wanlink0: insufficient signal strength (-76 < -70)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        radio() = Radio();
        wpaStatus("wpa_state=COMPLETED", "office");
        // minsst -70 lets the link come up on the default level of -56.
        wan_link *l = wlan("minsst=-70\n");
        bringUp(l);
        c.breakIt(this);
        log.clear();
        link_supervise(l);
        // The first failure of an up link is tolerated and counted; the link stays up.
        EXPECT_TRUE(log.has("wanlink0: ignoring broken connection on wlan0 (1 time)")) << log.all();
        if (c.logged != nullptr) {
            EXPECT_EQ(log.priority(c.logged), LOG_ERR) << log.all();
        }
        EXPECT_EQ(l->state, LINK_STATE_UP);
        link_supervise(l);
        EXPECT_TRUE(log.has("wanlink0: ignoring broken connection on wlan0 (2 times)"));
        EXPECT_EQ(l->state, LINK_STATE_UP);
        // While failures are tolerated the published state stays authenticated.
        EXPECT_EQ(status("wanlink0", "wpa-state"), "authenticated\n");
        // Read before the third failure, because taking the link down stops the supplicant.
        const int supplicant = std::atoi(root.read("/var/run/wpa_supplicant-wlan0.pid").c_str());
        link_supervise(l);
        // The third failure in a row takes the link down and publishes state down.
        EXPECT_EQ(log.priority("wanlink0: taking wlan0 down after 3 failures"), LOG_ERR);
        EXPECT_EQ(l->state, LINK_STATE_DOWN);
        EXPECT_EQ(status("wanlink0", "state"), "down\n");
        EXPECT_TRUE(vgfix::waitUntil([supplicant] { return !pid_alive(supplicant); }, 30000));
        link_remove(l);
    }

    // A recovery in between starts the count again.
    log.clear();
    radio() = Radio();
    wpaStatus("wpa_state=COMPLETED", "office");
    wan_link *l = wlan();
    bringUp(l);
    // Two failures and then a success in each round: six failures in all, never three in a row, so
    // the count must restart after each success.
    for (int round = 0; round < 3; ++round) {
        wpaStatus("wpa_state=SCANNING", "office");
        link_supervise(l);
        link_supervise(l);
        wpaStatus("wpa_state=COMPLETED", "office");
        link_supervise(l);
        EXPECT_EQ(l->state, LINK_STATE_UP);
    }
    EXPECT_FALSE(log.has("after 3 failures"));
}

TEST_F(Wlan, ScanForTheBestNetworkAtMostOnceAMinute)
{
    // network0 is first and network1 second; being on second while first is listed earlier gives
    // "best is first".
    wpaStatus("wpa_state=COMPLETED", "second");
    wan_link *l = wlan("network0=first\nnetwork1=second\n");
    bringUp(l);
    root.write("/wpa_cli.calls", "");
    log.clear();
    // Supervisions every six seconds for three minutes.
    for (int i = 0; i < 30; ++i) {
        advance(6);
        link_supervise(l);
    }
    EXPECT_EQ(l->state, LINK_STATE_UP);
    EXPECT_EQ(log.count("wanlink0: associated to 'second' but best is 'first'"), 30);
    EXPECT_EQ(log.count("wanlink0: triggering scan on wlan0 after"), 3) << log.all();
    // wpa_cli scans run in the background, so the calls file is polled for up to 3000 ms until it
    // holds three "-i wlan0 scan" lines.
    EXPECT_TRUE(vgfix::waitUntil([this] {
        int scans = 0;
        for (const auto &c : lines("/wpa_cli.calls"))
            scans += c == "-i wlan0 scan";
        return scans == 3;
    }, 3000));

    // On the best network: no scan.
    wpaStatus("wpa_state=COMPLETED", "first");
    p(l)->association = WLAN_ASSOC_ASSOCIATED; // as after a re-association
    log.clear();
    // Twelve supervisions over 72 s on the listed first network: no scan is triggered.
    for (int i = 0; i < 12; ++i) {
        advance(6);
        link_supervise(l);
    }
    EXPECT_FALSE(log.has("triggering scan")) << log.all();
}

TEST(WlanNs, RealRequestOnAVethFails)
{
    // A veth named wlan0 in its own namespace, so the real wireless requests reach an interface
    // that has no wireless extensions.
    vgfix::NetNs ns;
    ns.veth("wlan0", "wpeer0");
    vgfix::InNetNs in(ns);
    vgfix::BoardRoot root;
    LogSink log;
    // Globals and seams back to defaults, so wlan_probe makes the real socket calls.
    uplink_reset_globals();
    uplink_default_seams();
    wireless_default_seam();
    wan_link link{};
    std::snprintf(link.name, sizeof link.name, "wanlink3");
    std::snprintf(link.interface, sizeof link.interface, "wlan0");
    wlan_link_params parms{};
    // The probe result is judged against this association state.
    parms.association = WLAN_ASSOC_STARTING;
    link.parms = &parms;
    wlan_probe_result seen;
    // The real SIOCGIWAP fails on the veth, so the probe returns -1 and logs at LOG_ERR.
    EXPECT_EQ(wlan_probe(&link, &seen), -1);
    EXPECT_EQ(log.priority("wanlink3: SIOCGIWAP for wlan0 failed"), LOG_ERR) << log.all();
    // A failed probe leaves the association state as it was.
    EXPECT_EQ(wlan_check(&link), WLAN_ASSOC_STARTING);
}
