/*
 * Splits one control text into a keyword and its "|"-separated fields, and checks the pieces a
 * caller takes from those fields: decimal numbers, MIB names and object identifiers.
 * parseSnmpCommand is the entry point and leaves its whole result in the SnmpCommand it is given.
 * The checkers and parseSnmpGetLine stand alone and share no state. parseSnmpGetLine reads the
 * typed value out of one line of snmpget output.
 */
#include "snmp_command.h"

#include <cstring>

namespace box {

bool parseSnmpCommand(const std::string &text, SnmpCommand *cmd)
{
    // Each word keeps its trailing "|", so "SNMP-GET" with no bar matches nothing. No word is a
    // prefix of another, so at most one entry can match.
    static const struct {
        const char *word;
        SnmpKeyword keyword;
    } table[] = {
        {"SNMP-HOST|", SnmpKeyword::Host},       {"SNMP-TRAPHOST|", SnmpKeyword::TrapHost},
        {"SNMP-REGISTER|", SnmpKeyword::Register}, {"SNMP-UPDATE|", SnmpKeyword::Update},
        {"SNMP-LINK|", SnmpKeyword::Link},       {"SNMP-UNLINK|", SnmpKeyword::Unlink},
        {"SNMP-SET|", SnmpKeyword::Set},         {"SNMP-GET|", SnmpKeyword::Get},
        {"SNMP-TRAP|", SnmpKeyword::Trap},       {"SNMP-DESTROY|", SnmpKeyword::Destroy},
    };
    *cmd = SnmpCommand();
    for (const auto &t : table) {
        size_t n = std::strlen(t.word);
        if (text.compare(0, n, t.word) != 0)
            continue;
        cmd->keyword = t.keyword;
        std::string rest = text.substr(n);
        size_t pos = 0;
        // Splits at every bar and keeps empty pieces: "SNMP-SET|a||b|" gives "a", "", "b", "". A
        // keyword alone still yields one empty field.
        while (true) {
            size_t bar = rest.find('|', pos);
            cmd->fields.items.push_back(rest.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos));
            if (bar == std::string::npos)
                break;
            pos = bar + 1;
        }
        // Only the text after the keyword is searched, so any CR or LF in the fields sets the
        // flag.
        cmd->hasLineBreak = rest.find_first_of("\r\n") != std::string::npos;
        return true;
    }
    return false;
}

bool snmpNumber(const std::string &text, long *value, bool allowSign)
{
    size_t i = 0;
    bool negative = false;
    if (allowSign && !text.empty() && text[0] == '-') {
        negative = true;
        i = 1;
    }
    // Rejects "" and a lone "-", and allows at most 9 digits so v stays below 10^9. The "-" does
    // not count: "-123456789" passes. Leading zeros are accepted, so "007" gives 7.
    if (i >= text.size() || text.size() - i > 9)
        return false;
    long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
    }
    *value = negative ? -v : v;
    return true;
}

bool snmpMibName(const std::string &name)
{
    if (name.empty())
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

bool snmpOid(const std::string &oid)
{
    if (oid.empty() || oid.size() > 255)
        return false;
    size_t i = oid[0] == '.' ? 1 : 0;
    // digit records whether the current component has a digit yet. So "1..2" fails at the second
    // dot, "1.2." ends with digit false, and "." alone is rejected.
    bool digit = false;
    for (; i < oid.size(); ++i) {
        char c = oid[i];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && digit) {
            digit = false;
        } else {
            return false;
        }
    }
    return digit;
}

bool parseSnmpGetLine(const std::string &line, uint32_t *type, std::string *value)
{
    // The value follows the first "= ". For example, `x = STRING: "up"` followed by a line feed
    // gives type 2 and value up, because quotes are stripped only at the ends together with the
    // blanks.
    size_t eq = line.find("= ");
    if (eq == std::string::npos)
        return false;
    const std::string rest = line.substr(eq + 2);
    auto strip = [](const std::string &s, const char *set) {
        size_t b = s.find_first_not_of(set);
        if (b == std::string::npos)
            return std::string();
        size_t e = s.find_last_not_of(set);
        return s.substr(b, e - b + 1);
    };
    if (rest.compare(0, 9, "INTEGER: ") == 0) {
        *type = 1;
        *value = strip(rest.substr(9), " \t\r\n");
        return true;
    }
    if (rest.compare(0, 8, "STRING: ") == 0) {
        *type = 2;
        *value = strip(rest.substr(8), " \t\r\n\"");
        return true;
    }
    return false;
}

} // namespace box
