// Tables of the hawk core and the card files that need no system log.
#include "modemd.h"

#include "vgfixture/board_root.h"

#include <gtest/gtest.h>
#include <unistd.h>

// A row matches when its prefix starts the model string. "mc7710x-extra" finds mc7710, while
// "mc77", "" and "xmc7710" find nothing. Rows can share one ops table, as mu609 uses ops_me909.
TEST(ModelTable, PrefixOfTheCardTypeSelectsTheRow)
{
    struct Case { const char *model; const char *prefix; int family; const modem_ops *ops; };
    const Case cases[] = {
        {"mc7710", "mc7710", FAMILY_SIERRA, &ops_mc7710},
        {"mc7710x-extra", "mc7710", FAMILY_SIERRA, &ops_mc7710},
        {"mu609", "mu609", FAMILY_HUAWEI_LTE, &ops_me909},
        {"gtm689w", "gtm689", FAMILY_OPTION, &ops_gtm689},
        {"mpn200", "mpn200", FAMILY_CELLIENT, &ops_mpn200},
        {"em820u", "em820", FAMILY_HUAWEI, &ops_em820},
        {"mc77", nullptr, 0, nullptr},
        {"", nullptr, 0, nullptr},
        {"xmc7710", nullptr, 0, nullptr},
    };
    for (const Case &c : cases) {
        const modem_model *m = modem_model_find(c.model);
        if (c.prefix == nullptr) {
            EXPECT_EQ(nullptr, m) << c.model;
            continue;
        }
        ASSERT_NE(nullptr, m) << c.model;
        EXPECT_STREQ(c.prefix, m->prefix);
        EXPECT_EQ(c.family, m->family);
        EXPECT_EQ(c.ops, m->ops);
    }
    int rows = 0;
    // The table ends with a row whose family is -1, and that row is not counted.
    for (const modem_model *m = modem_models; m->family != -1; ++m)
        ++rows;
    EXPECT_EQ(13, rows);
    // Flag words: reset methods and echo prefill.
    EXPECT_EQ(3u, ops_gtm382.flag);
    EXPECT_EQ(0u, ops_gtm671.flag);
    EXPECT_EQ(1u, ops_mc7710.flag);
    // The never-called slots are filled in every accepted table.
    for (const modem_ops *o : {&ops_mc7710, &ops_mc7700, &ops_em770, &ops_me909, &ops_gtm380,
                               &ops_gtm671, &ops_mpn200}) {
        // For each listed table, set and dial return -1 even when their arguments are null.
        ASSERT_NE(nullptr, o->set);
        EXPECT_EQ(-1, o->set(nullptr, 0, nullptr));
        EXPECT_EQ(-1, o->dial(nullptr, nullptr, nullptr));
        EXPECT_NE(nullptr, o->registrate);
    }
}

// Each word sets a bit: QMI 8, DIRECTIP 4, PPP 2. Unknown words add nothing. With QMI present the
// PPP word adds no bit, as "QMI PPP" gives 8. The text is always written in the order QMI,
// DIRECTIP, PPP, so 14 gives all three.
TEST(OperModes, ParseAndText)
{
    struct Case { const char *text; uint32_t modes; const char *shown; };
    const Case cases[] = {
        {"QMI PPP", 8, "QMI"},         {"PPP DIRECTIP", 6, "DIRECTIP PPP"},
        {"PPP", 2, "PPP"},             {"DIRECTIP", 4, "DIRECTIP"},
        {"serial", 0, ""},             {"", 0, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.modes, oper_modes_parse(c.text)) << c.text;
        EXPECT_STREQ(c.shown, oper_modes_text(c.modes)) << c.text;
    }
    EXPECT_STREQ("QMI DIRECTIP PPP", oper_modes_text(14));
}

// Names outside the table, such as 9, are "unknown", and an unknown name gives -1. tech_check
// turns -1 into 6, keeps 0, and rejects 8 and -2 with -1.
TEST(TechTable, NamesValuesAndCheck)
{
    EXPECT_STREQ("2G-first", tech_name(2));
    EXPECT_STREQ("unknown", tech_name(9));
    EXPECT_EQ(7, tech_value("4G-first"));
    EXPECT_EQ(-1, tech_value("5G"));
    EXPECT_EQ(6, tech_check(-1));
    EXPECT_EQ(0, tech_check(0));
    EXPECT_EQ(-1, tech_check(8));
    EXPECT_EQ(-1, tech_check(-2));
}

// 255 has its own name. Other unlisted numbers give "unknown". The value lookup is case-sensitive,
// and an unknown or null name gives 255.
TEST(PortTypes, NamesAndValues)
{
    EXPECT_STREQ("GPS Control", port_type_name(5));
    EXPECT_STREQ("Diagnostic", port_type_name(6));
    EXPECT_STREQ("Spare", port_type_name(255));
    EXPECT_STREQ("unknown", port_type_name(9));
    EXPECT_EQ(1, port_type_value("Application"));
    EXPECT_EQ(8, port_type_value("Voice"));
    EXPECT_EQ(255, port_type_value("application"));
    EXPECT_EQ(255, port_type_value(nullptr));
}

// card_of_sim returns the card whose slot equals the SIM's slot. For example, sim0 is in slot 3,
// and wwan1 is in slot 3, so the answer is 1. Slot 7 has no card, and a negative SIM number also
// gives -1.
TEST(SimLookups, CardOfSimAndSimOfCard)
{
    vgfix::BoardRoot root(R"(
        sysinfo wwan0/slot = 2
        sysinfo wwan1/slot = 3
        sysinfo sim0/slot = 3
        sysinfo sim1/slot = 2
        sysinfo sim2/slot = 7
    )");
    EXPECT_EQ(1, card_of_sim(0));
    EXPECT_EQ(0, card_of_sim(1));
    EXPECT_EQ(-1, card_of_sim(2));
    EXPECT_EQ(-1, card_of_sim(-1));
    // A SIM without a slot file counts as slot 0: card 2 has no slot file either (0).
    EXPECT_EQ(2, card_of_sim(5));
    wwan_card card{};
    card.slot = 2;
    EXPECT_EQ(1, sim_of_card(&card));
    card.slot = 3;
    EXPECT_EQ(0, sim_of_card(&card));
    // ...but sim_of_card skips SIMs without a slot file.
    card.slot = 0;
    EXPECT_EQ(-1, sim_of_card(&card));
    // Once sim4 has a slot file with 0, it becomes the SIM of the card in slot 0.
    root.sysinfo("sim4/slot", "0");
    EXPECT_EQ(4, sim_of_card(&card));
}

// After each update, the system flag holds "1\n" exactly when some looked-at card's file counts as
// set. "1" and "10" count as set and their files stay. "0", "x" and an empty file count as clear
// and their files are removed.
TEST(ResetFlag, SystemFlagFollowsTheCardFlags)
{
    vgfix::BoardRoot root;
    struct Case { const char *card0; const char *card1; bool system; bool keep0; bool keep1; };
    const Case cases[] = {
        {nullptr, nullptr, false, false, false},
        {"1\n", nullptr, true, true, false},
        {"0\n", "1\n", true, false, true},
        {"10\n", "x\n", true, true, false},
        {"", "0\n", false, false, false},
    };
    // Non-zero hawk pids make both cards count as looked at.
    modemd_globals.hawk_pids[0] = 100;
    modemd_globals.hawk_pids[1] = 101;
    for (const Case &c : cases) {
        ::unlink(root.at("/tmp/status/modemd/card0/reset").c_str());
        ::unlink(root.at("/tmp/status/modemd/card1/reset").c_str());
        if (c.card0)
            root.write("/tmp/status/modemd/card0/reset", c.card0);
        if (c.card1)
            root.write("/tmp/status/modemd/card1/reset", c.card1);
        root.write("/tmp/status/modemd/reset", "1\n");
        EXPECT_EQ(0, reset_flag_update());
        EXPECT_EQ(c.system, root.exists("/tmp/status/modemd/reset")) << (c.card0 ? c.card0 : "-");
        if (c.system) {
            EXPECT_EQ("1\n", root.read("/tmp/status/modemd/reset"));
        }
        EXPECT_EQ(c.keep0, root.exists("/tmp/status/modemd/card0/reset"));
        EXPECT_EQ(c.keep1, root.exists("/tmp/status/modemd/card1/reset"));
    }
    // A card without a hawk is not looked at.
    modemd_globals.hawk_pids[1] = 0;
    root.write("/tmp/status/modemd/card1/reset", "1\n");
    ::unlink(root.at("/tmp/status/modemd/card0/reset").c_str());
    reset_flag_update();
    EXPECT_FALSE(root.exists("/tmp/status/modemd/reset"));
    // The pid is cleared so later tests start with no hawks.
    modemd_globals.hawk_pids[0] = 0;
}
