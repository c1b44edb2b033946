// The parameter rule table: rows, the rule lists of the controlling items, and the start-up
// initialiser that fills in the action texts.
#include "kx_cnf_rules.h"

// Par_rules_init stores one of these three pointers in each used rule entry and nullptr in each
// unused one, so a null action marks an unused entry while KxRuleActionNone marks a used entry
// with no action.
const char *const KxRuleActionNone = "";
const char *const KxRuleActionHide = "hide";
const char *const KxRuleActionDisable = "disable";

namespace {

// Every value list ends with KX_CNF_ENUM_END. kAll holds only the KX_CNF_RULE_ALL marker, and
// kNone holds nothing before the terminator.
const uint16_t kAll[] = {KX_CNF_RULE_ALL, KX_CNF_ENUM_END};
const uint16_t kNone[] = {KX_CNF_ENUM_END};
const uint16_t kList0[] = {0, KX_CNF_ENUM_END};
const uint16_t kList1[] = {10, 11, 12, 13, KX_CNF_ENUM_END};
// Rows share these lists by pointer: kList15 is used by most rows from 16 to 53, and kList5 by
// rows 6, 8, 64 and 68. Editing a list therefore changes every row that points to it.
const uint16_t kList2[] = {691, 690, 675, 674, 659, 658, 643, 642, 548, 544, 532, 528, 516, 512, KX_CNF_ENUM_END};
const uint16_t kList3[] = {435, 419, 403, 387, 292, 288, 276, 272, 260, 256, KX_CNF_ENUM_END};
const uint16_t kList4[] = {179, 163, 147, 131, 36, 32, 20, 16, 4, 0, KX_CNF_ENUM_END};
const uint16_t kList5[] = {2, KX_CNF_ENUM_END};
const uint16_t kList6[] = {691, 690, 675, 674, 659, 658, 643, 532, 528, 512, KX_CNF_ENUM_END};
const uint16_t kList7[] = {435, 434, 419, 418, 403, 402, 387, 276, 272, 256, KX_CNF_ENUM_END};
const uint16_t kList8[] = {179, 178, 163, 162, 147, 146, 131, 20, 16, 0, KX_CNF_ENUM_END};
const uint16_t kList9[] = {691, 675, 659, 643, 544, 528, 512, 435, 419, 403, 387, 288, 272, 256, 179, 163, 147, 131, 32, 16, 0, KX_CNF_ENUM_END};
const uint16_t kList10[] = {691, 675, 659, 643, 548, 532, 516, 435, 419, 403, 387, 292, 276, 260, 179, 163, 147, 131, 36, 20, 4, KX_CNF_ENUM_END};
const uint16_t kList11[] = {690, 674, 658, 642, 544, 528, 512, KX_CNF_ENUM_END};
const uint16_t kList12[] = {691, 675, 659, 643, 528, 512, 435, 419, 403, 387, 272, 256, KX_CNF_ENUM_END};
const uint16_t kList13[] = {434, 418, 402, 276, 178, 162, 146, 20, KX_CNF_ENUM_END};
const uint16_t kList14[] = {690, 674, 658, 532, 179, 163, 147, 131, 16, 0, KX_CNF_ENUM_END};
const uint16_t kList15[] = {17, 18, 19, 20, KX_CNF_ENUM_END};
const uint16_t kList16[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, KX_CNF_ENUM_END};
const uint16_t kList17[] = {643, 642, 548, 544, 387, 386, 292, 288, 131, 130, 36, 32, KX_CNF_ENUM_END};
const uint16_t kList18[] = {548, 544, 292, 288, 36, 32, KX_CNF_ENUM_END};
const uint16_t kList19[] = {17, KX_CNF_ENUM_END};
const uint16_t kList20[] = {0, 1, 2, 3, 17, KX_CNF_ENUM_END};
const uint16_t kList21[] = {1, KX_CNF_ENUM_END};

// Per-entry action codes that Par_rules_init turns into text; A_EMPTY becomes nullptr rather than
// a string.
enum Act : uint8_t { A_NONE, A_HIDE, A_DISABLE, A_EMPTY };
// Action of each entry of each row (A_EMPTY: the entry is not used).
const Act kRowActions[][2] = {
    {A_NONE, A_EMPTY},
    {A_DISABLE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_NONE},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_HIDE},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_HIDE},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_DISABLE, A_EMPTY},
    {A_DISABLE, A_EMPTY},
    {A_NONE, A_EMPTY},
    {A_DISABLE, A_EMPTY},
    {A_DISABLE, A_EMPTY},
    {A_NONE, A_EMPTY},
    {A_DISABLE, A_EMPTY},
    {A_DISABLE, A_EMPTY},
    {A_NONE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
    {A_HIDE, A_EMPTY},
};

} // namespace

// This table is not const because Par_rules_init writes each entry's action field at start-up; the
// initialisers here leave every action nullptr. Row r takes its two actions from kRowActions[r].
// Rows 4, 6 and 8 use both entries; the rest fill the second entry with zeros and nullptr,
// matching A_EMPTY in kRowActions. For example, row 4 gets "hide" for entry 0 and KxRuleActionNone
// for entry 1.
ParRule_S ParRuleTable[] = {
    {{{286, 0, kAll, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{286, 0, kList0, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{818, 0, kAll, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{818, 0, kAll, kList1, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{209, 0, kList2, nullptr, nullptr}, {206, 0, kAll, nullptr, nullptr}}},
    {{{209, 0, kList3, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{209, 0, kList4, nullptr, nullptr}, {206, 0, kAll, kList5, nullptr}}},
    {{{700, 0, kList6, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{700, 0, kList7, nullptr, nullptr}, {699, 0, kAll, kList5, nullptr}}},
    {{{700, 0, kList8, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{209, 0, kList9, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{209, 0, kList10, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{209, 0, kList11, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{700, 0, kList12, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{700, 0, kList13, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{700, 0, kList14, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList16, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList15, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList16, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{209, 0, kAll, kList17, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{700, 0, kAll, kList18, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{209, 0, kNone, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{227, 0, kList0, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{227, 0, kAll, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{227, 0, kNone, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{90, 0, kList0, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{90, 0, kAll, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{90, 0, kNone, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{232, 0, kAll, kList5, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{232, 0, kAll, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kAll, kList19, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{212, 0, kList20, nullptr, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{206, 0, kAll, kList5, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{699, 0, kAll, kList21, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
    {{{699, 0, kAll, kList0, nullptr}, {0, 0, nullptr, nullptr, nullptr}}},
};
// Par_rules_init loops up to this count, not the array size, so it must be kept equal to the
// number of ParRuleTable rows (71 here) when rows are added or removed; the static_assert below
// does not check it.
const uint16_t ParRuleTableRows = 71;

// A const array at namespace scope has internal linkage in C++, so the extern declaration before
// each definition is what lets other files link to these lists. Each list pairs a value with a row
// of ParRuleTable and ends with {KX_CNF_ENUM_END, nullptr}.
extern const CnfRuleRef_S ParRuleRefs_206[];
const CnfRuleRef_S ParRuleRefs_206[] = {{0, &ParRuleTable[10]}, {1, &ParRuleTable[11]}, {2, &ParRuleTable[12]}, {KX_CNF_ENUM_END, nullptr}};
extern const CnfRuleRef_S ParRuleRefs_209[];
// Sixteen exact values map to rows 16 to 31, and KX_CNF_RULE_ANY catches the rest. Par_rule_for
// with value 163 returns row 17, while value 5 matches nothing exactly and falls back to row 32.
const CnfRuleRef_S ParRuleRefs_209[] = {{179, &ParRuleTable[16]}, {163, &ParRuleTable[17]}, {147, &ParRuleTable[18]}, {131, &ParRuleTable[19]}, {435, &ParRuleTable[20]}, {419, &ParRuleTable[21]}, {403, &ParRuleTable[22]}, {387, &ParRuleTable[23]}, {691, &ParRuleTable[24]}, {690, &ParRuleTable[25]}, {675, &ParRuleTable[26]}, {674, &ParRuleTable[27]}, {659, &ParRuleTable[28]}, {658, &ParRuleTable[29]}, {643, &ParRuleTable[30]}, {642, &ParRuleTable[31]}, {KX_CNF_RULE_ANY, &ParRuleTable[32]}, {KX_CNF_ENUM_END, nullptr}};
extern const CnfRuleRef_S ParRuleRefs_216[];
// The entries are listed in descending value order, but order only matters among duplicates,
// because Par_rule_for returns the first exact match. Value 0 here gives row 6, which is one of
// the rows with two used entries.
const CnfRuleRef_S ParRuleRefs_216[] = {{2, &ParRuleTable[4]}, {1, &ParRuleTable[5]}, {0, &ParRuleTable[6]}, {KX_CNF_ENUM_END, nullptr}};
extern const CnfRuleRef_S ParRuleRefs_351[];
// With a KX_CNF_RULE_ANY entry, every value except 1 and 2 resolves to row 63, so this list never
// yields nullptr for a non-null item.
const CnfRuleRef_S ParRuleRefs_351[] = {{1, &ParRuleTable[61]}, {2, &ParRuleTable[62]}, {KX_CNF_RULE_ANY, &ParRuleTable[63]}, {KX_CNF_ENUM_END, nullptr}};
extern const CnfRuleRef_S ParRuleRefs_352[];
const CnfRuleRef_S ParRuleRefs_352[] = {{1, &ParRuleTable[58]}, {2, &ParRuleTable[59]}, {KX_CNF_RULE_ANY, &ParRuleTable[60]}, {KX_CNF_ENUM_END, nullptr}};
extern const CnfRuleRef_S ParRuleRefs_353[];
const CnfRuleRef_S ParRuleRefs_353[] = {{1, &ParRuleTable[55]}, {2, &ParRuleTable[56]}, {KX_CNF_RULE_ANY, &ParRuleTable[57]}, {KX_CNF_ENUM_END, nullptr}};
extern const CnfRuleRef_S ParRuleRefs_368[];
// This list has no KX_CNF_RULE_ANY entry, so any value other than 0 or 1 (for example 2) makes
// Par_rule_for return nullptr.
const CnfRuleRef_S ParRuleRefs_368[] = {{0, &ParRuleTable[64]}, {1, &ParRuleTable[65]}, {KX_CNF_ENUM_END, nullptr}};
extern const CnfRuleRef_S ParRuleRefs_369[];
const CnfRuleRef_S ParRuleRefs_369[] = {{0, &ParRuleTable[66]}, {1, &ParRuleTable[67]}, {KX_CNF_ENUM_END, nullptr}};
extern const CnfRuleRef_S ParRuleRefs_690[];
const CnfRuleRef_S ParRuleRefs_690[] = {{0, &ParRuleTable[0]}, {1, &ParRuleTable[1]}, {KX_CNF_ENUM_END, nullptr}};
extern const CnfRuleRef_S ParRuleRefs_698[];
const CnfRuleRef_S ParRuleRefs_698[] = {{2, &ParRuleTable[7]}, {1, &ParRuleTable[8]}, {0, &ParRuleTable[9]}, {KX_CNF_ENUM_END, nullptr}};
extern const CnfRuleRef_S ParRuleRefs_699[];
const CnfRuleRef_S ParRuleRefs_699[] = {{0, &ParRuleTable[13]}, {1, &ParRuleTable[14]}, {2, &ParRuleTable[15]}, {KX_CNF_ENUM_END, nullptr}};
extern const CnfRuleRef_S ParRuleRefs_700[];
// Twenty-one exact values map to rows 33 to 53 in order, and any other value falls back to row 54.
// Row 54 points to kList16 rather than kList15.
const CnfRuleRef_S ParRuleRefs_700[] = {{179, &ParRuleTable[33]}, {178, &ParRuleTable[34]}, {163, &ParRuleTable[35]}, {162, &ParRuleTable[36]}, {147, &ParRuleTable[37]}, {146, &ParRuleTable[38]}, {131, &ParRuleTable[39]}, {435, &ParRuleTable[40]}, {434, &ParRuleTable[41]}, {419, &ParRuleTable[42]}, {418, &ParRuleTable[43]}, {403, &ParRuleTable[44]}, {402, &ParRuleTable[45]}, {387, &ParRuleTable[46]}, {691, &ParRuleTable[47]}, {690, &ParRuleTable[48]}, {675, &ParRuleTable[49]}, {674, &ParRuleTable[50]}, {659, &ParRuleTable[51]}, {658, &ParRuleTable[52]}, {643, &ParRuleTable[53]}, {KX_CNF_RULE_ANY, &ParRuleTable[54]}, {KX_CNF_ENUM_END, nullptr}};
extern const CnfRuleRef_S ParRuleRefs_817[];
const CnfRuleRef_S ParRuleRefs_817[] = {{0, &ParRuleTable[2]}, {1, &ParRuleTable[3]}, {KX_CNF_ENUM_END, nullptr}};

// This check keeps kRowActions and ParRuleTable the same length, so Par_rules_init never reads
// past the action table. It does not cover ParRuleTableRows.
static_assert(sizeof kRowActions / sizeof kRowActions[0] == sizeof ParRuleTable / sizeof ParRuleTable[0],
              "one action pair per row");

// Copies the action text for both entries of every row from kRowActions into ParRuleTable. Running
// it again writes the same pointers, so repeated calls are harmless.
void Par_rules_init()
{
    for (uint16_t r = 0; r < ParRuleTableRows; ++r) {
        for (int e = 0; e < 2; ++e) {
            // Starting from nullptr means A_EMPTY, which sets nothing, leaves the unused entry's
            // action null.
            const char *text = nullptr;
            switch (kRowActions[r][e]) {
            case A_NONE: text = KxRuleActionNone; break;
            case A_HIDE: text = KxRuleActionHide; break;
            case A_DISABLE: text = KxRuleActionDisable; break;
            case A_EMPTY: break;
            }
            // This unconditional store also resets an action to the value chosen by kRowActions if
            // anything changed it after start-up.
            ParRuleTable[r].entry[e].action = text;
        }
    }
}

namespace {
// Fills the action texts before main.
struct RulesInit {
    // The constructor of this static object runs during dynamic initialisation of this file,
    // before main. Its order relative to static initialisers in other files is unspecified, so
    // code running in those initialisers may still see null actions.
    RulesInit() { Par_rules_init(); }
} rulesInit;
} // namespace

// Searches the item's rule list for an exact match on value and otherwise returns the row of the
// last KX_CNF_RULE_ANY entry seen. It returns nullptr if the item or its list is null, or if no
// entry matches and the list has no such entry. An exact match wins wherever the KX_CNF_RULE_ANY
// entry sits, since the loop keeps scanning after recording it. For ParRuleRefs_351, value 2 gives
// row 62 and value 7 gives row 63.
const ParRule_S *Par_rule_for(const CnfItemDef *item, uint16_t value)
{
    if (!item || !item->rules)
        return nullptr;
    const ParRule_S *any = nullptr;
    // The scan stops at the KX_CNF_ENUM_END terminator without comparing it, so a list must always
    // end with one or the loop runs past the array.
    for (const CnfRuleRef_S *r = item->rules; r->value != KX_CNF_ENUM_END; ++r) {
        if (r->value == value)
            return r->rule;
        // A later KX_CNF_RULE_ANY entry replaces an earlier one, so with duplicates the last one
        // is the fallback.
        if (r->value == KX_CNF_RULE_ANY)
            any = r->rule;
    }
    return any;
}
