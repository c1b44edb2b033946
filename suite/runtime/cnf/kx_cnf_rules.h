// Parameter rule table: for the values of a controlling item, which values of one or two
// target items stay available and how a configuration front-end treats the others. The rows
// are data referenced from the item table; nothing in the suite evaluates them.
#pragma once
#include "kx_cnf_items.h"

#include <cstdint>

// Value lists end with KX_CNF_ENUM_END; the single value KX_CNF_RULE_ALL means all values.
constexpr uint16_t KX_CNF_RULE_ALL = 0xFFFE;

// One entry of a rule row; parameter 0 with null lists is an empty entry.
struct ParRuleEntry_S {
    uint16_t parameter;         // item id of the target item
    uint16_t reserved;
    const uint16_t *allowed;    // values that stay available
    const uint16_t *excluded;   // values removed even so, or null
    const char *action;         // "hide", "disable" or "" (filled at start-up)
};

struct ParRule_S {
    ParRuleEntry_S entry[2];
};

// The three action texts the start-up initialiser hands out.
extern const char *const KxRuleActionNone;     // ""
extern const char *const KxRuleActionHide;     // "hide"
extern const char *const KxRuleActionDisable;  // "disable"

// All rows of the table, in order (the rows that no item references included).
extern ParRule_S ParRuleTable[];
extern const uint16_t ParRuleTableRows;

// Fills the action texts of every row; runs once before main, may be called again.
void Par_rules_init();

// The rule an item's rule list gives for a value: the entry of that value, else the entry
// for any other value, else null.
const ParRule_S *Par_rule_for(const CnfItemDef *item, uint16_t value);
