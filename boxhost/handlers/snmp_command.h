// The commands written to "/host/snmp/control": a keyword ("SNMP-HOST|", "SNMP-GET|" ...)
// and "|"-separated fields; the checks of the names and numbers in them, and the parse of
// snmpget's answer line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace box {

enum class SnmpKeyword { Host, TrapHost, Register, Update, Link, Unlink, Set, Get, Trap, Destroy };

// Fields by position; an empty field counts as missing.
struct SnmpFields {
    std::vector<std::string> items;
    bool has(size_t i) const { return i < items.size() && !items[i].empty(); }
    const std::string &at(size_t i) const { return items[i]; }
};

struct SnmpCommand {
    SnmpKeyword keyword = SnmpKeyword::Host;
    SnmpFields fields;
    bool hasLineBreak = false; // some field holds CR or LF
};

// False for a text that begins with no keyword of the table.
bool parseSnmpCommand(const std::string &text, SnmpCommand *cmd);

// A plain decimal number (with signed, an optional leading "-"), at most 9 digits.
bool snmpNumber(const std::string &text, long *value, bool allowSign = false);

// MIB names become directory names: only letters, digits, "_" and "-", not empty.
bool snmpMibName(const std::string &name);

// Registered object identifiers become file names: dot-separated numbers with an optional
// leading dot ("1.3.6.1.4.1.99.1", ".1.3.6"), at most 255 characters.
bool snmpOid(const std::string &oid);

// snmpget's first output line: after "= " an "INTEGER: " (type 1) or "STRING: " (type 2)
// value. False when neither.
bool parseSnmpGetLine(const std::string &line, uint32_t *type, std::string *value);

} // namespace box
