// The link state machine with a scripted link type, the fake clock and fake interfaces.
#include "uw_fixture.h"
#include "vgevents.h"
#include "vgfixture/event_reader.h"

#include <syslog.h>

using uwtest::Fixture;
using uwtest::world;

namespace {

// Link n is an eth link on eth<n> with prio n + 1; script sets the states the scripted type
// answers on turn-up, and sees sets the state it reports on supervision, both keyed by link name.
class StateMachine : public Fixture {
protected:
    wan_link *link(int n, const std::string &extra = "")
    {
        return add(n, "type=eth\ninterface=eth" + std::to_string(n) + "\nprio=" +
                          std::to_string(n + 1) + "\n" + extra);
    }
    void script(wan_link *l, std::vector<int> ups) { world().scripts[l->name].ups = std::move(ups); }
    void sees(wan_link *l, int state) { world().scripts[l->name].supervise = state; }
};

} // namespace

// One row per transition: the link is brought to `from`, then the cause acts on it.
TEST_F(StateMachine, TransitionTable)
{
    // Causes: link_turn_up, link_supervise, the notify words "up" and "down" through link_request,
    // a type error through link_set_state, and supervision past the dial time-out.
    enum Cause { TurnUp, Supervise, NotifyUp, NotifyDown, TypeError, DialTimeout };
    struct Row {
        const char *name;
        int from;         // state before the cause
        Cause cause;
        bool configureFails, pingFails;
        int ifState;      // interface state the supervision sees
        int to;           // state afterwards
        uint32_t suspension;
        const char *logged;
    } rows[] = {
        {"down to dialing by a turn-up", LINK_STATE_DOWN, TurnUp, false, false, 2,
         LINK_STATE_DIALING, 0, "wanlink0: turning up switchover link (attempt 1 of 5)"},
        {"down to up by a turn-up", LINK_STATE_DOWN, TurnUp, false, false, 2, LINK_STATE_UP, 0,
         "wanlink0: elected eth0 as new hotlink"},
        {"dialing to up by supervision", LINK_STATE_DIALING, Supervise, false, false, 2,
         LINK_STATE_UP, 0, "checking switchover link (currently dialing, becomes up)"},
        {"dialing to up by a notify word", LINK_STATE_DIALING, NotifyUp, false, false, 2,
         LINK_STATE_UP, 0, "checking switchover link (currently dialing, becomes up)"},
        {"dialing to down: interface configuration fails", LINK_STATE_DIALING, NotifyUp, true,
         false, 2, LINK_STATE_DOWN, LINK_SUSPEND_AUTO, "wanlink0: unable to configure interface eth0"},
        {"dialing to down: ping fails", LINK_STATE_DIALING, NotifyUp, false, true, 2,
         LINK_STATE_DOWN, LINK_SUSPEND_AUTO, "wanlink0: link is down"},
        {"dialing to down: dial time-out", LINK_STATE_DIALING, DialTimeout, false, false, 2,
         LINK_STATE_DOWN, LINK_SUSPEND_AUTO, "wanlink0: link is dialing too long (31s)"},
        {"dialing to down: the type reports down", LINK_STATE_DIALING, NotifyDown, false, false, 2,
         LINK_STATE_DOWN, LINK_SUSPEND_AUTO, "currently dialing, becomes down"},
        {"up to down: interface not up", LINK_STATE_UP, Supervise, false, false, 0,
         LINK_STATE_DOWN, LINK_SUSPEND_AUTO, "wanlink0: interface eth0 went down"},
        {"up to down: the type reports down", LINK_STATE_UP, NotifyDown, false, false, 2,
         LINK_STATE_DOWN, LINK_SUSPEND_AUTO, "currently up and hotlink, becomes down"},
        {"up: error keeps the state and suspends", LINK_STATE_UP, TypeError, false, false, 2,
         LINK_STATE_DOWN, LINK_SUSPEND_AUTO, "wanlink0: suspending link due to an error"},
        {"dialing: error suspends", LINK_STATE_DIALING, TypeError, false, false, 2,
         LINK_STATE_DOWN, LINK_SUSPEND_AUTO, "wanlink0: suspending link due to an error"},
        {"up stays up under supervision", LINK_STATE_UP, Supervise, false, false, 2,
         LINK_STATE_UP, 0, "supervising switchover link (state up, triggered 1, not suspended)"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Each row gets a fresh fixture, ended by the TearDown at the end of the loop.
        SetUp();
        wan_link *l = link(0);
        link(1); // a second link: falling down suspends for 45 s
        ASSERT_NE(l, nullptr);
        // To start from dialing or up, the script's first answer is that state and one turn-up
        // reaches it.
        if (r.from != LINK_STATE_DOWN) {
            script(l, {r.from});
            link_turn_up(l);
            ASSERT_EQ(l->state, r.from) << log.all();
        }
        // The failure switches, ping result and eth0 state are set after the from state is
        // reached, so they act only on the cause.
        world().configureFails = r.configureFails;
        world().pingResult = r.pingFails ? -1 : 0;
        world().ifs["eth0"].state = r.ifState;
        // Maps the words link_request accepts to the states the type reports.
        world().scripts["wanlink0"].notify = {{"up", LINK_STATE_UP}, {"down", LINK_STATE_DOWN}};
        // Clearing the log leaves only the cause's lines for the checks below.
        log.clear();
        switch (r.cause) {
        case TurnUp:
            script(l, {r.to});
            link_turn_up(l);
            break;
        case Supervise:
            // In a row that ends down, the type keeps reporting from and the fall comes from
            // elsewhere, such as eth0 with state 0; otherwise the type reports the target state.
            sees(l, r.to == LINK_STATE_DOWN ? r.from : r.to);
            link_supervise(l);
            break;
        case NotifyUp:
            link_request(l, "up");
            break;
        case NotifyDown:
            link_request(l, "down");
            break;
        case TypeError:
            // The error is refused with -1, yet the link ends down and automatically suspended.
            EXPECT_EQ(link_set_state(l, LINK_STATE_ERROR), -1);
            break;
        case DialTimeout:
            sees(l, LINK_STATE_DIALING);
            // After 30 s of dialing the link stays dialing; one more second makes 31 s, as the
            // "(31s)" in the log shows, and it goes down.
            advance(30);
            link_supervise(l);
            EXPECT_FALSE(log.has("dialing too long")) << "30 s are not yet too long";
            advance(1);
            link_supervise(l);
            break;
        }
        EXPECT_EQ(l->state, r.to) << log.all();
        EXPECT_EQ(l->suspension, r.suspension) << log.all();
        EXPECT_TRUE(log.has(r.logged)) << log.all();
        // The status file holds the state's name and a newline.
        EXPECT_EQ(status("wanlink0", "state"), std::string(link_state_name(r.to)) + "\n");
        if (r.suspension != 0) {
            // With a second link present the automatic suspension lasts 45 s, and the fallen link
            // no longer holds the hotlink.
            EXPECT_EQ(l->suspension_duration, 45u);
            EXPECT_EQ(uw.hotlink, nullptr);
            EXPECT_TRUE(log.has("wanlink0: switchover link is suspended for 45s")) << log.all();
        }
        TearDown();
    }
}

TEST_F(StateMachine, CountersAndStatusFilesFollowTransitions)
{
    wan_link *l = link(0);
    l->gateway = uwtest::ip4("10.0.0.2"); // equals the address the type gives: cleared
    script(l, {LINK_STATE_DIALING});
    link_turn_up(l);
    // One turn-up counts one dial attempt; address and netmask come from the type, and the cleared
    // gateway leaves no gateway status file and a zero family.
    EXPECT_EQ(status("wanlink0", "dial-attempts"), "1\n");
    EXPECT_EQ(status("wanlink0", "address"), "10.0.0.2\n");
    EXPECT_EQ(status("wanlink0", "netmask"), "255.255.255.0\n");
    EXPECT_FALSE(statusExists("wanlink0/gateway"));
    EXPECT_EQ(l->gateway.sa_family, 0);
    EXPECT_NE(status("wanlink0", "since"), "<none>");
    sees(l, LINK_STATE_UP);
    // Supervision that sees up counts a dial success, stamps state_since with the fake uptime and
    // calls the route and DNS hooks once each.
    link_supervise(l);
    EXPECT_EQ(status("wanlink0", "dial-success"), "1\n");
    EXPECT_EQ(status("wanlink0", "dial-failures"), "0\n");
    EXPECT_EQ(l->state_since, uint32_t(world().uptime));
    EXPECT_EQ(world().routes, std::vector<std::string>{"wanlink0 up hot"});
    EXPECT_EQ(world().dns, std::vector<std::string>{"wanlink0"});
    // Status files live under UPLINK_STATUS_DIR, one directory per link.
    EXPECT_EQ(root.read(UPLINK_STATUS_DIR "/wanlink0/state"), "up\n");
}

TEST_F(StateMachine, LoneLinkIsSuspendedFiveSecondsOthersFortyFive)
{
    // One round with a lone link, one with a second link beside it.
    for (int links : {1, 2}) {
        SCOPED_TRACE(links);
        SetUp();
        wan_link *l = link(0);
        if (links == 2)
            link(1);
        script(l, {LINK_STATE_UP});
        link_turn_up(l);
        ASSERT_EQ(uw.hotlink, l);
        world().ifs["eth0"].state = 0;
        // eth0 down under supervision takes the up hotlink down and removes the hotlink status
        // file.
        link_supervise(l);
        EXPECT_EQ(l->suspension, uint32_t(LINK_SUSPEND_AUTO));
        EXPECT_EQ(l->suspension_duration, links == 1 ? 5u : 45u);
        EXPECT_EQ(uw.hotlink, nullptr);
        EXPECT_FALSE(root.exists(UPLINK_STATUS_DIR "/hotlink"));
        // Two tries one second apart.
        EXPECT_EQ(world().sleeps, 1);
        // The automatic suspension ends at the first turn-up after its duration.
        advance(links == 1 ? 4 : 44);
        // 4 s of 5, or 44 s of 45, leaves one second, so this turn-up is refused with "1s"; after
        // one more second the next turn-up ends the suspension and dials.
        link_turn_up(l);
        EXPECT_TRUE(log.has("still waiting 1s for getting unsuspended")) << log.all();
        advance(1);
        script(l, {LINK_STATE_DIALING});
        link_turn_up(l);
        EXPECT_EQ(l->suspension, 0u);
        EXPECT_EQ(l->state, LINK_STATE_DIALING);
        EXPECT_TRUE(log.has("wanlink0: switchover link is unsuspended now"));
        TearDown();
    }
}

TEST_F(StateMachine, AttemptsAreSpacedAndLimitedByArea)
{
    for (int max : {5, 8}) {
        SCOPED_TRACE(max);
        SetUp();
        log.clear();
        // uw.max_attempts sets the attempt limit; 5 and 8 are tried.
        uw.max_attempts = max;
        wan_link *l = link(0);
        script(l, {LINK_STATE_DOWN});
        // One turn-up per fake second until the link is suspended; 100 s is enough, since 8
        // attempts 5 s apart need 35 s.
        for (int i = 0; i < 100 && l->suspension == 0; ++i) {
            link_turn_up(l);
            advance(1);
        }
        // The type's up ran exactly max times; after the last failure the link is suspended for 45
        // s and its attempt count reset to 0.
        EXPECT_EQ(world().scripts["wanlink0"].upCalls, max);
        EXPECT_TRUE(log.has("wanlink0: suspending link after " + std::to_string(max) + " attempts"))
            << log.all();
        EXPECT_EQ(l->suspension, uint32_t(LINK_SUSPEND_AUTO));
        EXPECT_EQ(l->suspension_duration, 45u);
        EXPECT_EQ(l->attempts, 0);
        // Every attempt came at least 5 s after the previous one.
        int turns = log.count("turning up switchover link");
        // turns equals max although the loop called link_turn_up every second: a call within 5 s
        // of the last attempt logs no new one.
        EXPECT_EQ(turns, max);
        TearDown();
    }
}

TEST_F(StateMachine, DialTimeoutIsTheLinksOwn)
{
    // dialtimeout replaces the 30 s limit seen in the transition table: at 60 s the link still
    // dials, at 61 s it is down, counted as one dial failure.
    wan_link *l = link(0, "dialtimeout=60\n");
    link(1);
    ASSERT_EQ(l->dial_timeout, 60u);
    script(l, {LINK_STATE_DIALING});
    link_turn_up(l);
    sees(l, LINK_STATE_DIALING);
    advance(60);
    link_supervise(l);
    EXPECT_EQ(l->state, LINK_STATE_DIALING);
    advance(1);
    link_supervise(l);
    EXPECT_EQ(l->state, LINK_STATE_DOWN);
    EXPECT_TRUE(log.has("wanlink0: link is dialing too long (61s)"));
    EXPECT_EQ(status("wanlink0", "dial-failures"), "1\n");
}

TEST_F(StateMachine, DeactivateAndActivate)
{
    wan_link *l = link(0);
    link(1);
    script(l, {LINK_STATE_UP});

    // A down link: only the manual bit, until "activate".
    link_request(l, "deactivate");
    // On a down link, deactivate logs at LOG_NOTICE and sets only the manual bit, with a 3600 s
    // duration.
    EXPECT_EQ(log.priority("wanlink0: suspending link (state down) on request"), LOG_NOTICE);
    EXPECT_EQ(l->suspension, uint32_t(LINK_SUSPEND_MANUAL));
    EXPECT_EQ(l->suspension_duration, 3600u);
    // 4000 s is past 3600 s, yet the turn-up is still refused: a manual suspension does not run
    // out with time.
    advance(4000);
    link_turn_up(l);
    EXPECT_TRUE(log.has("wanlink0: link is manually suspended"));
    EXPECT_EQ(l->state, LINK_STATE_DOWN);
    // activate clears the suspension; the next turn-up brings the link up through the script.
    link_request(l, "activate");
    EXPECT_EQ(l->suspension, 0u);
    EXPECT_EQ(log.priority("wanlink0: unsuspending link on request"), LOG_NOTICE);
    EXPECT_EQ(log.priority("wanlink0: switchover link is unsuspended now"), LOG_NOTICE);
    link_turn_up(l);
    ASSERT_EQ(l->state, LINK_STATE_UP);
    // "activate" to a link that is up (modemd sends one after every setup of the card):
    // it stays up, and so does its status.
    link_request(l, "activate");
    EXPECT_EQ(l->state, LINK_STATE_UP);
    EXPECT_EQ(status("wanlink0", "state"), "up\n");
    EXPECT_EQ(uw.hotlink, l);

    // An up link: the bits are set before it is taken down, so its fall adds the automatic
    // bit, and the duration is the request's 3600 s.
    log.clear();
    link_request(l, "deactivate");
    EXPECT_TRUE(log.has("wanlink0: suspending link (state up) on request"));
    EXPECT_EQ(l->state, LINK_STATE_DOWN);
    EXPECT_EQ(status("wanlink0", "state"), "down\n");
    EXPECT_EQ(uw.hotlink, nullptr);
    EXPECT_EQ(l->suspension, uint32_t(LINK_SUSPEND_AUTO | LINK_SUSPEND_MANUAL));
    EXPECT_EQ(l->suspension_duration, 3600u);
    // 3599 of the 3600 s leaves one second, so the turn-up is refused.
    advance(3599);
    link_turn_up(l);
    EXPECT_TRUE(log.has("wanlink0: still waiting 1s for getting unsuspended")) << log.all();
    EXPECT_EQ(l->state, LINK_STATE_DOWN);

    // "activate" clears the manual bit only; the automatic one restarts with 45 s.
    link_request(l, "activate");
    EXPECT_EQ(l->suspension, uint32_t(LINK_SUSPEND_AUTO));
    EXPECT_EQ(l->suspension_duration, 45u);
    // The automatic suspension restarts at the current uptime: 44 s later the link is still down,
    // and at 45 s a turn-up brings it up.
    EXPECT_EQ(l->suspended_since, uint32_t(world().uptime));
    advance(44);
    link_turn_up(l);
    EXPECT_EQ(l->state, LINK_STATE_DOWN);
    advance(1);
    link_turn_up(l);
    EXPECT_EQ(l->state, LINK_STATE_UP);
}

TEST_F(StateMachine, AddressMissingAtTheFirstTryOnly)
{
    wan_link *l = link(0);
    script(l, {LINK_STATE_UP});
    link_turn_up(l);
    // The address lookup on eth0 fails once; the second try, after one sleep, finds it, so the
    // link stays up.
    world().ifs["eth0"].missingTries = 1;
    log.clear();
    link_supervise(l);
    EXPECT_TRUE(log.has("wanlink0: no address for interface eth0"));
    EXPECT_EQ(world().sleeps, 1);
    EXPECT_EQ(l->state, LINK_STATE_UP) << log.all();

    // Missing at both tries: down.
    world().ifs["eth0"].address = false;
    // With the address missing at both tries, the link goes down.
    link_supervise(l);
    EXPECT_EQ(l->state, LINK_STATE_DOWN);
}

TEST_F(StateMachine, PingStateDownTakesAnUpLinkDown)
{
    wan_link *l = link(0);
    script(l, {LINK_STATE_UP});
    link_turn_up(l);
    // ping-state is read from a status file; "up" keeps the link up.
    root.status("uplink-warden/wanlink0/ping-state", "up");
    link_supervise(l);
    EXPECT_EQ(l->state, LINK_STATE_UP);
    // "down since 12:00" counts as down: the ping check fails and the link falls, logged as an
    // interface loss at LOG_ERR.
    root.status("uplink-warden/wanlink0/ping-state", "down since 12:00");
    link_supervise(l);
    EXPECT_TRUE(log.has("wanlink0: ping check failed"));
    EXPECT_EQ(log.priority("wanlink0: interface eth0 went down"), LOG_ERR);
    EXPECT_EQ(l->state, LINK_STATE_DOWN);
}

TEST_F(StateMachine, StoppingPassthroughLinkRaisesWanDownAndRunsItsHookOnce)
{
    root.stub("/usr/local/sbin/passthru-changed", "");
    // The reader exists before the link comes up; the drain below discards the turn-up's events.
    vgfix::EventFifoReader events(root);
    wan_link *l = link(0, "passthru=lan0\n");
    script(l, {LINK_STATE_UP});
    link_turn_up(l);
    ASSERT_EQ(l->state, LINK_STATE_UP);
    events.drain();

    // With uw.stop set, link_remove skips its check but still takes the passthrough link down.
    uw.stop = 1;
    link_remove(l);
    EXPECT_TRUE(log.has("wanlink0: skipping check because we get terminated"));
    // Exactly one event: WAN_DOWN for link 0, whose text is only the interface name; the empty
    // drain shows no other follows.
    auto got = events.read(1, 2000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, VGEVENT_WAN_DOWN);
    EXPECT_EQ(got[0].argument, 0u);
    EXPECT_EQ(got[0].text, "eth0");
    EXPECT_TRUE(events.drain().empty());
    // The passthrough hook runs once, with "down"; removal also deletes the link's status
    // directory and the link count drops to 0.
    EXPECT_EQ(root.calls("/usr/local/sbin/passthru-changed"),
              (std::vector<std::vector<std::string>>{{"wanlink0", "down"}}));
    EXPECT_FALSE(statusExists("wanlink0"));
    EXPECT_EQ(uw.link_count, 0);
}
