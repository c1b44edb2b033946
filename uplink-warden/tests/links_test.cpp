// The link table: link files become records and status directories.
#include "uw_fixture.h"

#include <syslog.h>

using uwtest::Fixture;
using uwtest::world;

namespace {

// Uses the plain fixture; each test builds links through config(), add() or links_setup().
class Links : public Fixture {};

} // namespace

TEST_F(Links, LinkFilesBecomeRecordsAndStatusFiles)
{
    // Only indexes 0, 2, 4 and 13 give records, so the count is 4. wanlink1 is disabled, and the
    // others fail for the reasons noted beside them.
    config("wanlink0", "type=eth\ninterface=eth1\nprio=2\nmtu=1400\npinghost1=192.0.2.1\n");
    config("wanlink1", "type=wwan\nenabled=false\ninterface=ppp0\nprio=1\n");
    config("wanlink2", "type=wlan\nenabled=no\ninterface=wlan0\nprio = high\nswitchback=60\n");
    config("wanlink4", "type=eth\ninterface=eth2\nprio=3\nweight=3\npermanent=1\n");
    config("wanlink5", "type=eth\ninterface=eth3\n");                       // no prio
    config("wanlink6", "prio=1\ninterface=eth4\n");                         // no type
    config("wanlink7", "type=serial\ninterface=eth4\nprio=1\n");            // unknown type
    // This text has no final newline, and the link is logged as skipped for bogus config.
    config("wanlink8", "type=eth\ninterface=eth5\nprio=1");                 // bogus file
    config("wanlink9", "type=eth\nprio=1\n");                               // no interface
    config("wanlink13", "type=eth\ninterface=eth6\nprio=4\nswitchback=3600\n");
    config("wanlink14", "type=eth\ninterface=eth7\nprio=4\n");              // beyond 0..13

    ASSERT_EQ(links_setup(), 0);
    EXPECT_EQ(uw.link_count, 4) << log.all();

    wan_link *l0 = link_find("wanlink0");
    ASSERT_NE(l0, nullptr);
    EXPECT_EQ(l0->index, 0);
    EXPECT_EQ(l0->type, LINK_TYPE_ETH);
    EXPECT_STREQ(l0->interface, "eth1");
    EXPECT_EQ(l0->prio, 2);
    EXPECT_EQ(l0->mtu, 1400);
    EXPECT_EQ(l0->mode, 0u);
    // With no keys for them, suspension_duration defaults to 45 and dial_timeout to 30.
    EXPECT_EQ(l0->suspension_duration, 45u);
    EXPECT_EQ(l0->dial_timeout, 30u);
    EXPECT_EQ(l0->state, LINK_STATE_DOWN);
    EXPECT_EQ(status("wanlink0", "type"), "eth\n");
    EXPECT_EQ(status("wanlink0", "state"), "down\n");
    EXPECT_EQ(status("wanlink0", "interface"), "eth1\n");
    EXPECT_EQ(status("wanlink0", "priority"), "2\n");
    for (const char *f : {"dial-attempts", "dial-failures", "dial-success"})
        EXPECT_EQ(status("wanlink0", f), "0\n") << f;
    EXPECT_TRUE(root.exists(UPLINK_NVSTATUS_DIR "/wanlink0"));
    EXPECT_TRUE(log.has("wanlink0: switchover link has been added (type eth, prio 2, weight 0)"));
    // Per CommonKeys, the last field is the ping timeout. An unset pinghost2 shows as "-" and the
    // timeout defaults to 2000.
    EXPECT_EQ(world().pings, std::vector<std::string>{"wanlink0 192.0.2.1 - 2000"});

    // "false" has the number 0: disabled, published, no record.
    EXPECT_EQ(link_find("wanlink1"), nullptr);
    EXPECT_EQ(status("wanlink1", "type"), "wwan\n");
    EXPECT_EQ(status("wanlink1", "state"), "disabled\n");
    EXPECT_EQ(log.priority("wanlink1: link is disabled"), LOG_NOTICE);

    // "no" has the number -1: enabled. "high" is -1, stored as the worst prio.
    wan_link *l2 = link_find("wanlink2");
    ASSERT_NE(l2, nullptr);
    // prio "high" reads as -1 and is stored as 255. The status file keeps the configured text.
    EXPECT_EQ(l2->prio, 255);
    EXPECT_EQ(status("wanlink2", "priority"), "high\n");
    EXPECT_EQ(l2->switchback, 60);
    EXPECT_TRUE(log.has("wanlink2: will switchback switchover link after 60s"));

    wan_link *l4 = link_find("wanlink4");
    ASSERT_NE(l4, nullptr);
    // permanent=1 together with weight 3 sets both bits, and the mode is named "distributed".
    EXPECT_EQ(l4->mode, uint32_t(LINK_MODE_PERMANENT | LINK_MODE_DISTRIBUTED));
    EXPECT_EQ(l4->weight, 3);
    EXPECT_STREQ(link_mode_name(l4), "distributed");
    EXPECT_TRUE(log.has("wanlink4: distributed link has been added (type eth, prio 3, weight 3)"));

    EXPECT_TRUE(log.has("wanlink5: no prio defined"));
    EXPECT_TRUE(log.has("wanlink6: no type configured"));
    EXPECT_TRUE(log.has("wanlink7: unknown type 'serial'"));
    EXPECT_TRUE(log.has("wanlink8: skipping due to bogus config"));
    EXPECT_TRUE(log.has("wanlink9: no interface defined"));
    EXPECT_EQ(link_find("wanlink13")->switchback, 3600);
    EXPECT_EQ(link_find("wanlink14"), nullptr);
    EXPECT_FALSE(statusExists("wanlink14"));

    // Index order.
    std::vector<int> order;
    // for_each_link visits records in ascending index order.
    for_each_link(l) order.push_back(l->index);
    EXPECT_EQ(order, (std::vector<int>{0, 2, 4, 13}));
}

// By the cases, switchback is kept only from 60 to 3600, and other values or text give 0.
// permanent=1 sets PERMANENT and drops switchback, while permanent=2 does neither. A weight of 0
// or below sets no mode bit.
TEST_F(Links, SwitchbackBoundsAndPermanentLinks)
{
    const struct {
        const char *keys;
        int switchback;
        uint32_t mode;
    } cases[] = {
        {"switchback=59\n", 0, 0},
        {"switchback=60\n", 60, 0},
        {"switchback=3600\n", 3600, 0},
        {"switchback=3601\n", 0, 0},
        {"switchback=soon\n", 0, 0},
        {"permanent=1\nswitchback=120\n", 0, LINK_MODE_PERMANENT},
        {"permanent=2\nswitchback=120\n", 120, 0},
        {"weight=0\n", 0, 0},
        {"weight=-4\n", 0, 0},
    };
    // Links are not removed between cases, so each case gets its own index and interface.
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        wan_link *l = add(n, std::string("type=eth\ninterface=eth") + std::to_string(n) +
                                 "\nprio=1\n" + c.keys);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->switchback, c.switchback);
        EXPECT_EQ(l->mode, c.mode);
        ++n;
    }
}

TEST_F(Links, PassthruNamesAndTableLimits)
{
    // Names that Linux cannot give an interface never reach paths or commands.
    const std::string bad[] = {"1234567890123456", ".", "..", "a/b", "../../etc", "eth0:1",
                               "eth 0", "eth\t0", std::string("e\x01") + "x", "e\x7f"};
    for (const auto &name : bad) {
        SCOPED_TRACE(name);
        log.clear();
        EXPECT_EQ(add(0, "type=eth\ninterface=" + name + "\nprio=1\n"), nullptr);
        EXPECT_TRUE(log.has("wanlink0: invalid interface name")) << log.all();
        EXPECT_EQ(add(0, "type=eth\ninterface=ok0\nprio=1\npassthru=" + name + "\n"), nullptr);
        EXPECT_TRUE(log.has("wanlink0: invalid passthru interface name")) << log.all();
        // A refused name leaves no record and no ping entry.
        EXPECT_EQ(uw.link_count, 0);
        EXPECT_TRUE(world().pings.empty());
    }
    // An empty interface value adds nothing: the key is missing.
    EXPECT_EQ(add(0, "type=eth\ninterface=\nprio=1\n"), nullptr);
    EXPECT_TRUE(log.has("wanlink0: no interface defined"));
    // 15 characters is the longest name accepted.
    EXPECT_TRUE(link_valid_ifname("123456789012345"));
    EXPECT_FALSE(link_valid_ifname(""));
    EXPECT_FALSE(link_valid_ifname(nullptr));

    wan_link *a = add(0, "type=eth\ninterface=123456789012345\nprio=1\npassthru=lan0\n");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->interface, "123456789012345");
    EXPECT_EQ(a->mode, uint32_t(LINK_MODE_PASSTHRU));
    EXPECT_STREQ(a->passthru, "lan0");
    EXPECT_EQ(status("wanlink0", "passthru"), "lan0\n");
    EXPECT_TRUE(log.has("wanlink0: will passthru things to interface lan0"));

    // A second passthru link is refused while wanlink0 holds one. An empty passthru value sets no
    // mode bit and writes no passthru status file.
    EXPECT_EQ(add(1, "type=eth\ninterface=eth2\nprio=1\npassthru=lan1\n"), nullptr);
    EXPECT_EQ(log.priority("wanlink1: multiple passthru links detected"), LOG_ERR);
    EXPECT_EQ(add(1, "type=eth\ninterface=eth2\nprio=1\npassthru=\n")->mode, 0u);
    EXPECT_FALSE(statusExists("wanlink1/passthru"));

    // Fourteen links at most.
    for (int i = 2; i < 14; ++i)
        ASSERT_NE(add(i, "type=eth\ninterface=e" + std::to_string(i) + "\nprio=1\n"), nullptr) << i;
    EXPECT_EQ(uw.link_count, 14);
    settings_table *s = settings_new();
    settings_add(s, "type", "eth");
    // With all 14 slots filled, link_create fails with the limit message even though this table
    // holds only a type.
    EXPECT_EQ(link_create(5, s), -1);
    settings_free(s);
    EXPECT_TRUE(log.has("wanlink5: maximum number of links reached"));
}

TEST_F(Links, TypeConfigureFailureLeavesNoLinkAndNoPingEntry)
{
    // Reset to the built-in rows, then the Ethernet configure is made to fail. The ping hook fails
    // the test if a refused link would still register its ping host.
    uplink_default_seams();          // the built-in rows: no type is available yet
    uw_hooks.ping_add = [](wan_link *, const char *, const char *, int) {
        ADD_FAILURE() << "ping entry for a link that is not added";
        return 0;
    };
    link_types[LINK_TYPE_ETH - 1].configure = [](wan_link *l, settings_table *) {
        uw_log(0, LOG_ERR, "%s: eth links are not supported by this build", l->name);
        return -1;
    };
    EXPECT_EQ(add(0, "type=eth\ninterface=eth1\nprio=1\npinghost1=h\n"), nullptr);
    EXPECT_TRUE(log.has("wanlink0: eth links are not supported by this build"));
    EXPECT_TRUE(log.has("wanlink0: unable to add link"));
    EXPECT_EQ(uw.link_count, 0);
    // The attempt's status directory stays.
    EXPECT_EQ(status("wanlink0", "type"), "eth\n");
}

TEST_F(Links, CommonKeys)
{
    settings_table *s = settings_new();
    settings_add(s, "area", "mobile");
    settings_add(s, "dns0", "192.0.2.53");
    settings_add(s, "dns1", "2001:db8::53");
    settings_add(s, "pinghost2", "example.net");
    settings_add(s, "pingtimeout", "500");
    // area mobile gives 8 attempts. The common dns0 and dns1 reach a link that sets neither key.
    ASSERT_EQ(common_configure(s), 0);
    EXPECT_EQ(uw.max_attempts, 8);
    EXPECT_EQ(world().pings, std::vector<std::string>{"common - example.net 500"});
    wan_link *l = add(0, "type=eth\ninterface=eth1\nprio=1\n");
    ASSERT_NE(l, nullptr);
    char buf[64];
    EXPECT_STREQ(addr2str(buf, reinterpret_cast<struct sockaddr *>(&l->dns0)), "192.0.2.53");
    EXPECT_STREQ(addr2str(buf, reinterpret_cast<struct sockaddr *>(&l->dns1)), "2001:db8::53");

    // After this second add, "land" is the area value read. Even though the bad dns1 makes
    // common_configure return -1, the area is still applied and gives 5 attempts.
    settings_add(s, "area", "land");
    settings_add(s, "dns1", "not-an-address");
    EXPECT_EQ(common_configure(s), -1);
    EXPECT_EQ(uw.max_attempts, 5);
    EXPECT_EQ(log.priority("invalid address 'not-an-address' for common dns1"), LOG_ERR);
    settings_free(s);
}

TEST_F(Links, NamesOfStatesTypesModesAndSuspension)
{
    EXPECT_STREQ(link_state_name(0), "down");
    EXPECT_STREQ(link_state_name(1), "dialing");
    EXPECT_STREQ(link_state_name(2), "up");
    EXPECT_STREQ(link_state_name(-1), "error");
    EXPECT_STREQ(link_state_name(7), "unknown");
    EXPECT_TRUE(log.has("unknown link state 7"));
    EXPECT_STREQ(link_type_name(1), "wwan");
    EXPECT_STREQ(link_type_name(2), "wlan");
    EXPECT_STREQ(link_type_name(3), "eth");
    EXPECT_STREQ(link_type_name(0), "unknown");
    EXPECT_STREQ(link_suspension_text(0), "not suspended");
    EXPECT_STREQ(link_suspension_text(1), "suspended [auto]");
    EXPECT_STREQ(link_suspension_text(2), "suspended [manual]");
    // The suspension is a bit mask: 1 is auto, 2 is manual, and 3 names both.
    EXPECT_STREQ(link_suspension_text(3), "suspended [auto|manual]");
}

TEST_F(Links, RemovalTakesLinksDownAndDeletesTheirDirectories)
{
    add(0, "type=eth\ninterface=eth1\nprio=1\n");
    add(1, "type=eth\ninterface=eth2\nprio=2\n");
    ASSERT_EQ(uw.link_count, 2);
    links_remove_all();
    EXPECT_TRUE(log.has("removing all wanlinks"));
    EXPECT_EQ(uw.link_count, 0);
    EXPECT_FALSE(statusExists("wanlink0"));
    EXPECT_FALSE(statusExists("wanlink1"));
    // Removal destroys wanlink0 once and takes wanlink1 down at least once, then deletes both
    // status directories.
    EXPECT_EQ(world().scripts["wanlink0"].destroyCalls, 1);
    EXPECT_GE(world().scripts["wanlink1"].downCalls, 1);
}
