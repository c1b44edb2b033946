// The item table, groups, sections and the parameter rule table, checked against the ids,
// keys, types, bit positions, ranges and allowed values that the readers rely on.
#include "kx_cnf_items.h"
#include "kx_cnf_rules.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// The row is the type pointer's index within ParTypeTable, which the tests compare with the PT_
// constants.
uint8_t rowOf(const CnfItemDef *d) { return static_cast<uint8_t>(d->type - ParTypeTable); }

TEST(CnfItems, DefinitionsOfReadItems)
{
    // Each case pins an item's key, type row, mask, shift and range bounds. mask and shift are
    // expected exactly as stored, including the 0x80 shifts of ids 3, 10 and 12.
    struct Case {
        uint16_t id;
        const char *key;
        uint8_t row;
        uint16_t mask;
        uint8_t shift;
        bool hasRange;
        int32_t min, max;
    } cases[] = {
        {26, "UDP_PORT_BASE", PT_U16, 0, 0, true, 5000, 63950},
        {27, "COM_PROT_TYPE", PT_U8_B, 0, 0, false, 0, 0},
        {40, "COM_PROT_TYPE", PT_U8_B, 0, 0, false, 0, 0},
        {33, "COM_IDLE_SIZE", PT_BITS16, 0x1fff, 0, true, 0, 2000},
        {35, "COM_MTU", PT_BITS16, 0x0fff, 0, true, 1, 1600},
        {36, "COM_BREAK_LEN", PT_U16, 0, 0, true, 1, 10000},
        {296, "ETHPROT_ENABLE", PT_BITS16, 0x8000, 15, false, 0, 0},
        {297, "ETHPROT_TYPE", PT_BITS16, 0x4000, 14, false, 0, 0},
        {298, "ETHPROT_TIMEOUT", PT_BITS16, 0x3fff, 0, true, 0, 16380},
        {299, "ETHPROT_DSTIP", PT_IPV4, 0, 0, false, 0, 0},
        {301, "ETHPROT_DSTPORT", PT_U16, 0, 0, true, 0, 65535},
        {302, "ETHPROT_MYPORT", PT_U16, 0, 0, true, 1, 65535},
        {308, "ETHPROT_TS_TCPCN_MAX", PT_U8_B, 0, 0, true, 0, 255},
        {312, "ETHPROT_TCP_DCLOSE_MAX", PT_BITS8, 0x000e, 1, true, 0, 7},
        {743, "TP_TCPCN_MAX", PT_U8_B, 0, 0, true, 0, 255},
        {64, "COMTT_DADDR_8", PT_U8_B, 0, 0, true, 0, 255},
        {65, "COMTT_DADDR_16", PT_U16, 0, 0, true, 0, 65535},
        {66, "COMTT_IP_INT", PT_BITS8, 0x0040, 6, false, 0, 0},
        {67, "COMTT_DADDR_INT", PT_U8_B, 0, 0, true, 0, 255},
        {68, "COMTT_IPADDR", PT_IPV4, 0, 0, false, 0, 0},
        {70, "COMTT_PORTSTD", PT_BITS8, 0x003e, 1, false, 0, 0},
        {71, "COMTT_ITACT", PT_BITS8, 0x0001, 0, false, 0, 0},
        {72, "COMTT_PORTMAN", PT_U16, 0, 0, true, 1, 65535},
        {50, "COM_PROT_SLAVE_DST", PT_BITS8, 0x0020, 5, false, 0, 0},
        {61, "COM_PROT_TTAVIS", PT_BITS8, 0x000c, 2, false, 0, 0},
        {79, "COM_PROT_ATM", PT_BITS8, 0x0030, 4, false, 0, 0},
        {81, "COM_PROT_MIPBASE", PT_IPV4, 0, 0, false, 0, 0},
        {82, "COM_PROT_MIPMASK", PT_BITS8, 0x003f, 0, true, 1, 32},
        {83, "COM_PROT_MIPPORT", PT_U16, 0, 0, true, 1, 65535},
        {84, "COM_PROT_MIPPORTSTD", PT_BITS8, 0x001f, 0, false, 0, 0},
        {307, "COM_PROT_GUARD_TIMEOUT", PT_BITS16, 0x3fff, 0, true, 0, 16380},
        {313, "COM_PROT_FRAME_FORMAT", PT_BITS8, 0x0040, 6, false, 0, 0},
        {314, "COM_PROT_CHECK_NETNO", PT_BITS8, 0x0080, 7, false, 0, 0},
        {385, "COM_PROT_BCAST_GRP", PT_BITS8, 0x00c0, 6, false, 0, 0},
        {684, "COM_PROT_CHECK_SRCIP", PT_BITS8, 0x0001, 0, false, 0, 0},
        {685, "COM_PROT_CHECK_SRCIP_F", PT_BITS8, 0x0002, 1, false, 0, 0},
        {3, "BFCTRL_BFID", PT_BITS8, 0x003f, 0x80, false, 0, 0},
        {10, "CSCTRL_TYPE", PT_BITS8, 0x0003, 0x80, false, 0, 0},
        {12, "ITEMID_IDN", PT_BITS16, 0x7fff, 0x80, true, 1, 32767},
        {14, "ITLIST_NUMBER", PT_U16, 0, 0, true, 0, 65535},
        {105, "WV_THV_TEMP_MAX", PT_S16_D1, 0, 0, true, -500, 1200},
        {801, "SLIP_LOCAL_IP", PT_IPV4, 0, 0, false, 0, 0},
        {803, "SLIP_PEER_IP_MASK", PT_U8_B, 0, 0, true, 1, 32},
        {804, "COM_3964_TIMW", PT_BITS16, 0x1fff, 0, true, 300, 8191},
        {686, "COM_PROT_RP570_RB_NET_PERIOD", PT_U32, 0, 0, true, 0, 8190},
        {376, "COM_PROT_C24_LOCAL_ACKS", PT_BITS16, 0x0001, 0, false, 0, 0},
    };
    for (auto &c : cases) {
        // The trace makes each failed expectation name the item id of the failing case.
        SCOPED_TRACE(c.id);
        const CnfItemDef *d = Cnf_item_def(c.id);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->key, c.key);
        EXPECT_EQ(rowOf(d), c.row);
        EXPECT_EQ(d->mask, c.mask);
        EXPECT_EQ(d->shift, c.shift);
        // This is an assertion rather than an expectation, so a missing range is never
        // dereferenced by the bound checks below.
        ASSERT_EQ(d->range != nullptr, c.hasRange);
        if (c.hasRange) {
            EXPECT_EQ(d->range->min, c.min);
            EXPECT_EQ(d->range->max, c.max);
        }
    }
    // The stored bounds -500 and 1200 are shown as "-50.0" and "120.0", so the stored value is ten
    // times the shown one.
    const CnfItemDef *temp = Cnf_item_def(CNF_ID_WV_THV_TEMP_MAX_105);
    EXPECT_STREQ(temp->range->minText, "-50.0");
    EXPECT_STREQ(temp->range->maxText, "120.0");
    EXPECT_STREQ(Cnf_item_def(CNF_ID_COM_IDLE_SIZE)->unit, "chars");
    EXPECT_STREQ(Cnf_item_def(CNF_ID_UDP_PORT_BASE)->description, "UDP port base (of reserved interval)");
}

TEST(CnfItems, IdsKeysAndEmptySlots)
{
    // These ids have no item definition, so the lookup returns null.
    for (uint16_t id : {7, 15, 37, 38, 41, 42, 43, 44, 45, 46, 47, 48, 49, 820})
        EXPECT_EQ(Cnf_item_def(id), nullptr) << id;
    // Id 0 is a real entry with an empty key and type row PT_NONE, not a null.
    EXPECT_STREQ(Cnf_item_def(0)->key, "");
    EXPECT_EQ(rowOf(Cnf_item_def(0)), PT_NONE);
    EXPECT_EQ(Cnf_item_def(821), nullptr);   // group slots are not items
    // Slot 909 exists in the table but holds no item.
    EXPECT_EQ(CnfItemTable[909].item, nullptr);

    // Every item's key is one word; ids of the same key differ only for the listed pairs.
    std::map<std::string, std::vector<uint16_t>> byKey;
    int items = 0;
    // All ids from 1 to KX_CNF_ITEM_LAST are walked, skipping empty ids. Each key is checked to be
    // one word, and its ids are gathered under that key.
    for (uint16_t id = 1; id <= KX_CNF_ITEM_LAST; ++id) {
        const CnfItemDef *d = Cnf_item_def(id);
        if (!d)
            continue;
        ++items;
        ASSERT_NE(d->type, nullptr);
        ASSERT_NE(d->description, nullptr);
        // strcspn returns the length only when the key has no dot, blank, "=" or tab. For "A.B" it
        // returns 1, not 3.
        EXPECT_EQ(std::strcspn(d->key, ". =\t"), std::strlen(d->key)) << id;
        byKey[d->key].push_back(id);
    }
    // The exact count pins the table's size, so adding or removing an item changes it.
    EXPECT_EQ(items, 664);
    std::map<std::string, std::vector<uint16_t>> dup;
    for (auto &kv : byKey)
        if (kv.second.size() > 1)
            dup.insert(kv);
    // Only these nine keys may belong to two ids, and each pair must be exactly these ids.
    std::map<std::string, std::vector<uint16_t>> want = {
        {"COM_PROT_TYPE", {27, 40}}, {"COM_LINK_TYPE", {30, 39}}, {"ETHLAN_MAC", {19, 696}},
        {"TAPAIR_MAC", {23, 697}}, {"RADIO_APPROVAL_TYPE", {206, 699}},
        {"RADIO_MODULATION_RATE", {209, 700}}, {"RADIO_CHANNEL_SPACING", {216, 698}},
        {"POWER_TFWU", {288, 701}}, {"WV_THV_TEMP_MAX", {105, 168}},
    };
    EXPECT_EQ(dup, want);
    EXPECT_EQ(CNF_ID_COM_PROT_TYPE, 40);
    // A lookup by key returns 27, not the 40 that the constant names.
    EXPECT_EQ(Cnf_item_id_by_key("COM_PROT_TYPE"), 27);
    EXPECT_EQ(Cnf_item_id_by_key("SVCWIFI_PASSPHRASE"), 819);
    // An unknown key gives 0, the id of the empty entry.
    EXPECT_EQ(Cnf_item_id_by_key("NO_SUCH_KEY"), 0);

    // A sample of each area.
    struct { uint16_t id; const char *key; } keys[] = {
        {1, "BFCTRL_RES01"}, {16, "STATION_NAME"}, {73, "COMTT_NOTE"}, {86, "WV_RES01"},
        {235, "WV_BCASTS_PERIOD"}, {261, "RADIO_ENCRYPT_AES256_KEY"}, {401, "MONI_LAN_PHY_IF_ENABLED"},
        {683, "MONI_SHOW_TIME_DIFF"}, {777, "MONI_TCPPRX_PHY_PORT_DST_TO"}, {815, "COM_3964_BCADDR"},
        {816, "SVCWIFI_SSID"},
    };
    for (auto &k : keys)
        EXPECT_STREQ(Cnf_item_def(k.id)->key, k.key) << k.id;
}

TEST(CnfItems, AllowedValuesDecideParse)
{
    // 3964R (19) is a protocol of the newer definition only.
    struct Case { uint16_t id; const char *text; int32_t rc; };
    // Ids 27 and 40 share a key but have different allowed lists: 19 and 18 pass only for 40, and
    // 2 passes only for 27. 4999 fails for 26 because it is below the range minimum 5000, and it
    // gets the same -ESRCH.
    Case cases[] = {
        {40, "19", 0}, {27, "19", -ESRCH}, {40, "18", 0}, {27, "18", -ESRCH}, {27, "4", 0},
        {40, "2", -ESRCH}, {26, "4999", -ESRCH}, {26, "5000", 0},
        {297, "1", 0}, {297, "2", -ESRCH}, {70, "10", 0}, {70, "11", -ESRCH},
        {312, "7", 0}, {312, "8", -ESRCH},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + c.text);
        const CnfItemDef *d = Cnf_item_def(c.id);
        // Two bytes are enough for the 8-bit and 16-bit types these cases use.
        uint8_t bytes[2] = {0, 0};
        ByteCursor_C cur;
        cur.size = 2;
        cur.data = bytes;
        cur.pos = bytes;
        EXPECT_EQ(d->type->parse(cur, c.text, d->mask, d->shift, d->range, d->values, 1), c.rc);
    }
    // The port plan: value = service number, text = offset from the base.
    const CnfEnum_S *plan = Cnf_item_def(CNF_ID_UDP_PORT_BASE)->values;
    std::map<std::string, std::string> offsets;
    // The value list ends at a KX_CNF_ENUM_END value. Each short text is mapped to its text, which
    // here is the offset from the port base.
    for (const CnfEnum_S *e = plan; e->value != KX_CNF_ENUM_END; ++e)
        offsets[e->shortText] = e->text;
    EXPECT_EQ(offsets["COM1"], "5");
    EXPECT_EQ(offsets["COM2"], "6");
    EXPECT_EQ(offsets["TS5"], "20");
    EXPECT_EQ(offsets["MBTCP"], "26");
    // Fifteen distinct short texts are expected, so a duplicated or missing service name shows up
    // here.
    EXPECT_EQ(offsets.size(), 15u);
}

TEST(CnfItems, GroupsAndSections)
{
    EXPECT_STREQ(CnfItemTable[848].group->description, "Ethernet TerminalServer parameters");
    // 0x801B is 0x8000 plus 27, and the lookup accepts a group number with or without that bit.
    EXPECT_EQ(Cnf_group_def(0x801B), CnfItemTable[848].group);
    EXPECT_EQ(Cnf_group_def(27), CnfItemTable[848].group);
    // These numbers, and 88 just past the last group 87, have no group.
    for (uint16_t n : {2, 7, 54, 65, 80})
        EXPECT_EQ(Cnf_group_def(n), nullptr) << n;
    EXPECT_EQ(Cnf_group_def(88), nullptr);
    EXPECT_STREQ(Cnf_group_def(87)->description, "Conf.group for \"COM\" protocol Siemens 3964(R)");
    // Group 0 exists, but its member list is only the terminating itemId 0.
    EXPECT_EQ(Cnf_group_def(0)->members[0].itemId, 0);

    std::vector<std::pair<uint16_t, uint8_t>> m37;
    // Members end at itemId 0. closes is taken as stored, so the pairs fix both the order and
    // which members set it.
    for (const CnfGroupMember_S *m = Cnf_group_def(37)->members; m->itemId; ++m)
        m37.emplace_back(m->itemId, m->closes);
    std::vector<std::pair<uint16_t, uint8_t>> want = {{309, 0}, {298, 1}, {62, 0}, {312, 0},
                                                       {59, 1}, {80, 0}, {306, 0}, {311, 0}};
    EXPECT_EQ(m37, want);

    EXPECT_STREQ(CnfSectionTable[11].name, "S_TABLE_ROUTING");
    EXPECT_STREQ(CnfSectionTable[11].currentName, "S_TABLE_ROUTING_V1");
    EXPECT_EQ(CnfSectionTable[18].groupHeaders[0], 0x802F);
    EXPECT_EQ(CnfSectionTable[18].groupHeaders[1], 0x8000);
    // The section table ends with a null name at index KX_CNF_SECTION_COUNT.
    EXPECT_EQ(CnfSectionTable[KX_CNF_SECTION_COUNT].name, nullptr);
    std::map<uint16_t, std::string> defs;
    // Section defaults end at itemId 0. Each default's text is kept under its item id, and exactly
    // seven are expected.
    for (const CnfSectionDefault_S *d = CnfSectionTable[10].defaults; d->itemId; ++d)
        defs[d->itemId] = d->text;
    EXPECT_EQ(defs[CNF_ID_ETHPROT_MYPORT], "50001");
    EXPECT_EQ(defs[CNF_ID_ETHPROT_TIMEOUT], "120");
    EXPECT_EQ(defs.size(), 7u);
}

// A null list gives an empty vector; otherwise values are copied up to KX_CNF_ENUM_END.
std::vector<uint16_t> listOf(const uint16_t *l)
{
    std::vector<uint16_t> v;
    for (; l && *l != KX_CNF_ENUM_END; ++l)
        v.push_back(*l);
    return v;
}

TEST(CnfRules, RowsAndLookups)
{
    // Every used entry has one of the three action texts after start-up.
    std::set<std::string> seen;
    for (uint16_t r = 0; r < ParRuleTableRows; ++r) {
        for (const ParRuleEntry_S &e : ParRuleTable[r].entry) {
            // An unused entry has parameter 0 and must have no allowed list. It is skipped before
            // the action check.
            if (e.parameter == 0) {
                EXPECT_EQ(e.allowed, nullptr);
                continue;
            }
            ASSERT_NE(e.action, nullptr) << r;
            seen.insert(e.action);
        }
    }
    // Only these three action texts may appear, the empty one included.
    EXPECT_EQ(seen, (std::set<std::string>{"", "hide", "disable"}));

    const ParRule_S *r = Par_rule_for(Cnf_item_def(216), 2);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->entry[0].parameter, 209);
    EXPECT_STREQ(r->entry[0].action, "hide");
    // Item 216 with value 2 hides item 209 unless it has one of 14 allowed values.
    EXPECT_EQ(listOf(r->entry[0].allowed).size(), 14u);
    EXPECT_EQ(r->entry[1].parameter, 206);
    EXPECT_STREQ(r->entry[1].action, "");
    // The list holding only KX_CNF_RULE_ALL is what allows every value of item 206.
    EXPECT_EQ(listOf(r->entry[1].allowed), std::vector<uint16_t>{KX_CNF_RULE_ALL});

    // A value without its own entry takes the any-value entry when there is one.
    r = Par_rule_for(Cnf_item_def(209), 5);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(listOf(r->entry[0].allowed), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    // Value 691 has its own entry, so it gets a list different from the any-value fallback used
    // for 5.
    r = Par_rule_for(Cnf_item_def(209), 691);
    EXPECT_EQ(listOf(r->entry[0].allowed), (std::vector<uint16_t>{17, 18, 19, 20}));
    r = Par_rule_for(Cnf_item_def(353), 9);
    ASSERT_NE(r, nullptr);
    // An empty allowed list with "disable" applies to every value of the controlled item.
    EXPECT_TRUE(listOf(r->entry[0].allowed).empty());
    EXPECT_STREQ(r->entry[0].action, "disable");
    EXPECT_EQ(Par_rule_for(Cnf_item_def(216), 3), nullptr);   // no any-value entry
    EXPECT_EQ(Par_rule_for(Cnf_item_def(26), 0), nullptr);    // no rules

    r = Par_rule_for(Cnf_item_def(817), 1);
    // This rule lists excluded values instead of allowed ones.
    EXPECT_EQ(listOf(r->entry[0].excluded), (std::vector<uint16_t>{10, 11, 12, 13}));
    r = Par_rule_for(Cnf_item_def(369), 1);
    EXPECT_EQ(listOf(r->entry[0].allowed), (std::vector<uint16_t>{0, 1, 2, 3, 17}));

    // Item 209 has one row per listed rate plus the any-value row; item 700 likewise.
    int n209 = 0, n700 = 0;
    // Rule references end at a KX_CNF_ENUM_END value. Counting them checks one row per listed
    // value plus the any-value row.
    for (const CnfRuleRef_S *x = Cnf_item_def(209)->rules; x->value != KX_CNF_ENUM_END; ++x) ++n209;
    for (const CnfRuleRef_S *x = Cnf_item_def(700)->rules; x->value != KX_CNF_ENUM_END; ++x) ++n700;
    EXPECT_EQ(n209, 17);
    EXPECT_EQ(n700, 22);
    // The table's row count is fixed so that any added or removed rule row is noticed.
    EXPECT_EQ(ParRuleTableRows, 71);
}

} // namespace
