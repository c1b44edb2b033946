// The link job: election, hotlink hand-over, switchback and back-off.
#include "uw_fixture.h"

#include <syslog.h>
#include <unistd.h>

using uwtest::Fixture;
using uwtest::world;

namespace {

// Test fixture that builds Ethernet links from config text, scripts the results of their up
// attempts in the fake world and reads back the hotlink symlink.
class Election : public Fixture {
protected:
    wan_link *link(int n, int prio, const std::string &extra = "")
    {
        // Each extra line must end in its own newline, because the text goes after the prio line
        // unchanged; the tests then refer to link n as "wanlinkN".
        return add(n, "type=eth\ninterface=eth" + std::to_string(n) + "\nprio=" +
                          std::to_string(prio) + "\n" + extra);
    }
    // Replaces the scripted sequence of states that link's up attempts return, keyed by the link's
    // name, so earlier scripts for it are dropped.
    void ups(wan_link *l, std::vector<int> s) { world().scripts[l->name].ups = std::move(s); }
    std::string hotlinkTarget()
    {
        char buf[64] = "";
        // readlink neither terminates nor null-pads the buffer, so the length it returns builds
        // the string; a missing link gives -1, which becomes an empty string.
        ssize_t n = readlink(root.at(UPLINK_STATUS_DIR "/hotlink").c_str(), buf, sizeof buf - 1);
        return n > 0 ? std::string(buf, size_t(n)) : std::string();
    }
};

} // namespace

TEST_F(Election, EqualPrioGoesToTheLowerIndex)
{
    wan_link *a = link(0, 3), *b = link(1, 3);
    ups(a, {LINK_STATE_UP});
    ups(b, {LINK_STATE_UP});
    // Equal prio 3 on both links: the one election tries only index 0, so wanlink1's script is
    // never called.
    links_elect();
    EXPECT_EQ(world().scripts["wanlink0"].upCalls, 1);
    EXPECT_EQ(world().scripts["wanlink1"].upCalls, 0);
    EXPECT_EQ(uw.hotlink, a);
    EXPECT_EQ(hotlinkTarget(), "wanlink0");
    // Both up: the lower index is the best up link.
    link_turn_up(b);
    EXPECT_EQ(b->state, LINK_STATE_UP);
    EXPECT_EQ(link_best(), a);
    EXPECT_EQ(uw.hotlink, a);
    // wanlink1 came up while wanlink0 already held the hotlink, so its routes went in cold and the
    // hotlink stayed put.
    EXPECT_EQ(world().routes, (std::vector<std::string>{"wanlink0 up hot", "wanlink1 up cold"}));
}

TEST_F(Election, AnUpLinkWithoutAddressIsNeverBest)
{
    wan_link *a = link(0, 1), *b = link(1, 2);
    // With no address, wanlink0 can reach the up state but is never eligible, so its routes go in
    // cold and no hotlink is set.
    world().scripts["wanlink0"].address = nullptr;
    ups(a, {LINK_STATE_UP});
    ups(b, {LINK_STATE_UP});
    link_turn_up(a);
    ASSERT_EQ(a->state, LINK_STATE_UP);
    EXPECT_EQ(link_best(), nullptr);
    EXPECT_EQ(uw.hotlink, nullptr);
    EXPECT_EQ(world().routes, std::vector<std::string>{"wanlink0 up cold"});
    link_turn_up(b);
    // wanlink1 wins with the worse prio 2, because wanlink0 is still without an address.
    EXPECT_EQ(link_best(), b);
    EXPECT_EQ(uw.hotlink, b);
}

TEST_F(Election, ConfigurationInProgressStopsTurnUpsAndBackOff)
{
    wan_link *a = link(0, 1, "permanent=1\n");
    a->backoff = 30;
    // The mere presence of this file counts as a re-configuration in progress; each election logs
    // once and returns before any turn-up or back-off step.
    root.write("/tmp/progress/config", "");
    ups(a, {LINK_STATE_UP});
    for (int i = 0; i < 10; ++i)
        links_elect();
    EXPECT_EQ(a->backoff, 30);
    EXPECT_EQ(world().scripts["wanlink0"].upCalls, 0);
    EXPECT_EQ(log.count("re-configuration is in progress"), 10);
    unlink(root.at("/tmp/progress/config").c_str());
    links_elect();
    // One election after the file is gone takes 5 s off the back-off: 30 becomes 25.
    EXPECT_EQ(a->backoff, 25);
}

TEST_F(Election, ReplacedPermanentWwanHotlinkSleepsPerSharedCard)
{
    // wanlink0: permanent WWAN hotlink on card 0; wanlink1: better, comes up later;
    // wanlink2: another WWAN link on card 0; wanlink3: WWAN on card 1.
    wan_link *p = add(0, "type=wwan\ninterface=ppp0\nprio=5\npermanent=1\n");
    wan_link *b = link(1, 1);
    add(2, "type=wwan\ninterface=ppp2\nprio=9\n");
    add(3, "type=wwan\ninterface=ppp3\nprio=9\n");
    world().scripts["wanlink0"].card = 0;
    world().scripts["wanlink0"].sim = 0;
    world().scripts["wanlink2"].card = 0;
    world().scripts["wanlink2"].sim = 2;
    world().scripts["wanlink3"].card = 1;
    world().scripts["wanlink3"].sim = 3;
    ups(p, {LINK_STATE_UP});
    link_turn_up(p);
    ASSERT_EQ(uw.hotlink, p);

    ups(b, {LINK_STATE_UP});
    link_turn_up(b);
    EXPECT_EQ(uw.hotlink, b);
    EXPECT_TRUE(log.has("putting old permanent hotlink wanlink0 to sleep"));
    // The old permanent hotlink stays up and unsuspended but gets a back-off of 45, during which
    // link_best skips it.
    EXPECT_EQ(p->backoff, 45);
    EXPECT_EQ(p->state, LINK_STATE_UP);
    EXPECT_EQ(p->suspension, 0u);
    EXPECT_EQ(world().routes, (std::vector<std::string>{"wanlink0 up hot", "wanlink0 down hot",
                                                        "wanlink1 up hot"}));
    int runs = 0;
    while (p->backoff > 0 && runs < 20) {
        EXPECT_NE(link_best(), p);
        links_elect();
        ++runs;
    }
    // Each election takes 5 off the back-off, so 45 / 5 gives 9 runs until it reaches 0.
    EXPECT_EQ(runs, 9);
}

TEST_F(Election, SwitchbackAfterSixtySecondsLiftsTheBetterLinksSuspension)
{
    wan_link *best = link(0, 1), *backup = link(1, 2, "switchback=60\n");
    ups(best, {LINK_STATE_DOWN});
    ups(backup, {LINK_STATE_UP});
    // The better link keeps failing and is suspended; the backup comes up as hotlink.
    link_set_state(best, LINK_STATE_ERROR);
    // A single error is enough to put the automatic suspension bit on the better link.
    ASSERT_EQ(best->suspension, uint32_t(LINK_SUSPEND_AUTO));
    links_elect();
    ASSERT_EQ(uw.hotlink, backup) << log.all();
    // A suspended best candidate is left alone.
    advance(10);
    links_elect();
    EXPECT_FALSE(log.has("trying to bring up best"));
    EXPECT_EQ(world().scripts["wanlink0"].upCalls, 0);

    const uint32_t upSince = backup->state_since;
    // Ticks are 6 s apart, so the first tick past the 60 s switchback falls between 61 and 66 s of
    // up time; the loop stops once the backup leaves up.
    for (int t = 0; t < 20 && backup->state == LINK_STATE_UP; ++t) {
        advance(6);
        links_tick();
    }
    uint32_t upFor = uint32_t(world().uptime) - upSince;
    EXPECT_GT(upFor, 60u);
    EXPECT_LE(upFor, 66u);
    EXPECT_TRUE(log.has("wanlink1: switching back link after being up for " +
                        std::to_string(upFor) + "s"))
        << log.all();
    EXPECT_EQ(backup->suspension, uint32_t(LINK_SUSPEND_AUTO));
    EXPECT_EQ(best->suspension, 0u);
    // The switchback drops the backup without a replacement; the hotlink stays empty until a later
    // run brings the better link up.
    EXPECT_EQ(uw.hotlink, nullptr);
    // The next run brings the better link up.
    ups(best, {LINK_STATE_UP});
    advance(6);
    links_tick();
    EXPECT_EQ(uw.hotlink, best);
}

TEST_F(Election, NoBetterLinkSkipsSwitchback)
{
    wan_link *a = link(0, 1, "switchback=60\n");
    link(1, 1);
    ups(a, {LINK_STATE_UP});
    link_turn_up(a);
    // 61 s passes the 60 s switchback, but wanlink1 has the same prio 1 and so is not better.
    advance(61);
    link_switchback(a);
    EXPECT_TRUE(log.has("no better link found, skipping switchback"));
    EXPECT_EQ(a->state, LINK_STATE_UP);
}

TEST_F(Election, NewHotlinkSuspendsTheOldSwitchoverHotlinkReentrantly)
{
    wan_link *old = link(0, 5), *better = link(1, 1);
    ups(old, {LINK_STATE_UP});
    link_turn_up(old);
    ASSERT_EQ(uw.hotlink, old);
    // Cleared so that the back() checks below see only what the hand-over applied.
    world().routes.clear();
    world().dns.clear();

    ups(better, {LINK_STATE_UP});
    link_turn_up(better);
    EXPECT_TRUE(log.has("suspending old switchover hotlink wanlink0"));
    EXPECT_EQ(old->state, LINK_STATE_DOWN);
    EXPECT_EQ(old->suspension, uint32_t(LINK_SUSPEND_AUTO));
    EXPECT_EQ(old->suspension_duration, 45u);
    EXPECT_EQ(uw.hotlink, better);
    EXPECT_EQ(hotlinkTarget(), "wanlink1");
    // The last change applies the new hotlink's routes and name servers.
    ASSERT_FALSE(world().routes.empty());
    EXPECT_EQ(world().routes.back(), "wanlink1 up hot");
    EXPECT_EQ(world().dns.back(), "wanlink1");
    EXPECT_EQ(status("wanlink0", "state"), "down\n");
    EXPECT_EQ(status("wanlink1", "state"), "up\n");
}

TEST_F(Election, NoHotlinkTriggersTheNextCandidate)
{
    wan_link *a = link(0, 1), *b = link(1, 2);
    link_set_state(a, LINK_STATE_ERROR); // suspended
    ups(b, {LINK_STATE_DIALING});
    links_elect();
    EXPECT_TRUE(log.has("no hotlink at present"));
    EXPECT_TRUE(log.has("triggering next switchover link wanlink1"));
    EXPECT_EQ(b->state, LINK_STATE_DIALING);

    // All suspended: the earliest suspension is taken, and its automatic bit lifted.
    advance(1);
    link_set_state(b, LINK_STATE_ERROR);
    ASSERT_NE(b->suspension, 0u);
    ups(a, {LINK_STATE_DIALING});
    links_elect();
    EXPECT_EQ(a->suspension, 0u);
    EXPECT_EQ(a->state, LINK_STATE_DIALING);
    EXPECT_EQ(b->state, LINK_STATE_DOWN);
}
