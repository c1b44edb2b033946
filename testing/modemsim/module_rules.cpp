/*
 * Builds the rule strings that moduleRules hands out for each module family. echoRule turns a
 * literal command and its answer lines into one "hayes" rule: the command is escaped for the
 * regular expression, and the reply's CR and LF are written as the rule syntax's escapes. okRule
 * instead takes a ready pattern and answers with the echo and OK. kFamilies maps each family name
 * to its module type and is also the list of known families, so moduleRules checks the name
 * through moduleType before it picks a branch.
 */
#include "module_rules.h"

#include <stdexcept>

namespace modemsim {

namespace {

// The command as a regular expression matching only itself.
std::string literal(const std::string &text)
{
    // Each metacharacter gets a backslash in front, so "AT+CSQ" becomes "AT\+CSQ" and "AT$$MI"
    // becomes "AT\$\$MI"; '-', ',' and '"' are copied unchanged.
    std::string out;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out;
}

// CR and LF written as the rule syntax's escapes.
std::string escaped(const std::string &text)
{
    std::string out;
    // Only CR and LF are rewritten, each to a two-character backslash escape; every other byte is
    // copied as it is.
    for (char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// A rule for every command that matches pattern, answered with the echo of what was sent
// and "OK".
std::string okRule(const std::string &pattern)
{
    // The pattern goes in unescaped, so callers write regular expressions such as "AT\+CSCA=.*".
    // The trailing "\r?" lets a command match with or without its CR.
    return "hayes " + pattern + "\\r? => ok {at}\\r\\r\\nOK\\r\\n";
}

// Pairs a family name that moduleType and moduleRules accept with the module type reported for it.
struct Family {
    const char *name;
    const char *type;
};

const Family kFamilies[] = {
    {"em770", "em770w"}, {"me909", "me909s-120"}, {"mu609", "mu609"},  {"sierra", "mc7710"},
    {"option", "gtm661w"}, {"mc509", "mc509"},    {"cellient", "mpn200"},
};

// What every 3GPP module answers the same way.
void gsmRules(std::vector<std::string> &r)
{
    // The query answers are fixed. The set-commands below (CLCK, CPIN, CSCA, COPS, CREG) are
    // okRules that only answer OK, so no later query answer changes after them.
    r.push_back(echoRule("AT+CPIN?", {"+CPIN: READY"}));
    r.push_back(echoRule("AT+CLCK=\"SC\",2", {"+CLCK: 0"}));
    r.push_back(okRule("AT\\+CLCK=\"SC\",[01],\".*\""));
    r.push_back(okRule("AT\\+CPIN=\".*\""));
    r.push_back(echoRule("AT+CSCA?", {"+CSCA: \"+491710760000\",145"}));
    r.push_back(okRule("AT\\+CSCA=.*"));
    r.push_back(okRule("AT\\+COPS=[013].*"));
    r.push_back(echoRule("AT+COPS?", {"+COPS: 0,2,\"26201\",2"}));
    r.push_back(okRule("AT\\+CREG=[02]"));
    r.push_back(echoRule("AT+CREG?", {"+CREG: 2,1,\"00C3\",\"0012ABCD\""}));
    r.push_back(echoRule("AT+CGREG?", {"+CGREG: 0,1"}));
    r.push_back(echoRule("AT+CSQ", {"+CSQ: 20,99"}));
    r.push_back(echoRule("AT+CGSN", {"356789012345678"}));
    r.push_back(echoRule("AT+CIMI", {"262011234567890"}));
    r.push_back(echoRule("AT+CRSM=176,12258,0,0,10", {"+CRSM: 144,0,\"98942000001234567890\""}));
    r.push_back(echoRule("AT+CNUM", {"+CNUM: \"\",\"+491701234567\",145"}));
    r.push_back(echoRule("AT+CLIP=1", {}));
}

void modemInfo(std::vector<std::string> &r, const std::string &maker, const std::string &model)
{
    // The three lines go in as one entry joined by CRLF, so the reply has no blank lines between
    // Manufacturer, Model and Revision.
    r.push_back(echoRule("ATI", {"Manufacturer: " + maker + "\r\nModel: " + model +
                                 "\r\nRevision: 11.608.12.00.00"}));
}

} // namespace

std::string echoRule(const std::string &command, const std::vector<std::string> &lines)
{
    // For "AT+CSQ" with {"+CSQ: 20,99"} the reply is "AT+CSQ\r\r\n+CSQ: 20,99\r\n\r\nOK\r\n"; with
    // no lines it is "AT+CSQ\r\r\nOK\r\n".
    std::string reply = command + "\r";
    for (const std::string &l : lines)
        reply += "\r\n" + l + "\r\n";
    reply += "\r\nOK\r\n";
    // The match side goes through literal() and the reply through escaped(), so the command is
    // matched as "AT\+CSQ\r?" while the echo keeps the plain text.
    return "hayes " + literal(command) + "\\r? => ok " + escaped(reply);
}

std::string moduleType(const std::string &family)
{
    // Names must match exactly, case included.
    for (const Family &f : kFamilies) {
        if (family == f.name)
            return f.type;
    }
    throw std::invalid_argument("no module family " + family);
}

std::vector<std::string> moduleRules(const std::string &family)
{
    // Called only for its check: an unknown family throws std::invalid_argument here, before any
    // rule is built, and the returned type is discarded.
    moduleType(family); // known family
    std::vector<std::string> r;
    if (family == "em770") {
        gsmRules(r);
        modemInfo(r, "huawei", "EM770W");
        r.push_back(echoRule("AT^SYSCFG?", {"^SYSCFG:2,2,3FFFFFFF,1,2"}));
        r.push_back(okRule("AT\\^SYSCFG=.*"));
        r.push_back(echoRule("AT^SYSINFO", {"^SYSINFO:2,3,0,5,1,,4"}));
    } else if (family == "me909" || family == "mu609") {
        // The two families share this branch; lte picks only the model name and the SYSINFOEX
        // line.
        bool lte = family == "me909";
        gsmRules(r);
        modemInfo(r, "Huawei Technologies Co., Ltd.", lte ? "ME909s-120" : "MU609");
        r.push_back(echoRule("AT^CURC=0", {}));
        r.push_back(echoRule("AT^SYSCFGEX?", {"^SYSCFGEX: \"00\",3fffffff,1,2,7fffffffffffffff"}));
        r.push_back(okRule("AT\\^SYSCFGEX=.*"));
        r.push_back(echoRule("AT^SYSINFOEX", {lte ? "^SYSINFOEX:2,3,0,1,,6,\"LTE\",101,\"LTE\""
                                                  : "^SYSINFOEX:2,3,0,1,,3,\"WCDMA\",41,\"WCDMA\""}));
        r.push_back(echoRule("AT^CHIPTEMP?", {"^CHIPTEMP: 345,345,-1,-1,372,410"}));
        r.push_back(echoRule("AT^HCSQ?", {"^HCSQ: \"LTE\",50,40,120,25"}));
    } else if (family == "sierra") {
        gsmRules(r);
        modemInfo(r, "Sierra Wireless, Incorporated", "MC7710");
        r.push_back(okRule("AT!SELMODE=[0-9]+"));
        r.push_back(echoRule("AT!SELRAT?", {"!SELRAT: 00, Automatic"}));
        r.push_back(okRule("AT!SELRAT=0[0-9]"));
        r.push_back(echoRule("AT*CNTI=0", {"*CNTI: 0,UMTS"}));
        // Each string becomes its own "\r\n...\r\n" entry, so a blank line separates "!GSTATUS: "
        // from the mode line.
        r.push_back(echoRule("AT!GSTATUS?", {"!GSTATUS: ", "System mode:   WCDMA"}));
        r.push_back(echoRule("AT!GSMINFO?", {"!GSMINFO: ", "PLMN: 26201 (Beta)",
                                             "LAC:  00C3 (195)", "Cell ID:  0012ABCD (1223629)"}));
    } else if (family == "option") {
        gsmRules(r);
        modemInfo(r, "Option N.V.", "GTM661W");
        r.push_back(echoRule("AT_OPSYS?", {"_OPSYS: 3,2"}));
        r.push_back(okRule("AT_OPSYS=[0-3],2"));
        r.push_back(echoRule("AT_OWCTI?", {"_OWCTI: 0"}));
        r.push_back(echoRule("AT_OCTI?", {"_OCTI: 1,2"}));
        r.push_back(echoRule("AT_OPATEMP?", {"_OPATEMP: 1, 0, 38"}));
        r.push_back(echoRule("AT+CFUN=1", {}));
    } else if (family == "mc509") {
        // This family skips gsmRules, so it has no CREG, COPS or CSCA rules, only the ones listed
        // here.
        modemInfo(r, "Huawei Technologies Co., Ltd.", "MC509");
        r.push_back(echoRule("AT+CPIN?", {"+CPIN: READY"}));
        r.push_back(okRule("AT\\+CPIN=\".*\""));
        r.push_back(echoRule("AT+CLCK=\"SC\",2", {"+CLCK: 0"}));
        r.push_back(okRule("AT\\+CLCK=\"SC\",[01],\".*\""));
        r.push_back(echoRule("AT^PREFMODE=2", {}));
        r.push_back(echoRule("AT^SYSINFO", {"^SYSINFO:2,255,0,8,240"}));
        r.push_back(echoRule("AT+CSQ", {"+CSQ: 20,99"}));
        r.push_back(echoRule("AT^DSN", {"^DSN:A1000012345678,80123456"}));
        r.push_back(echoRule("AT+CIMI", {"460030912121001"}));
        r.push_back(echoRule("AT^BSIN?", {"^BSIN:13824,4,2345,1,0"}));
        r.push_back(echoRule("AT+CGSN", {"0x80A1B2C3"}));
        r.push_back(echoRule("AT+CRSM=176,12258,0,0,10", {"+CRSM: 144,0,\"98942000001234567890\""}));
        r.push_back(echoRule("AT+CNUM", {"+CNUM: \"\",\"+8613312345678\",145"}));
        r.push_back(echoRule("AT+CLIP=1", {}));
    } else if (family == "cellient") {
        // This family also builds its set alone; PIN entry goes through the $$CHV1 and $$PUKCHV
        // patterns, and a bare "AT" has an echo rule of its own.
        modemInfo(r, "Cellient", "MPN200");
        r.push_back(echoRule("AT$$CHV1?", {"$$CHV1:0,0,0,0"}));
        r.push_back(okRule("AT\\$\\$CHV1=[0-9]+"));
        r.push_back(okRule("AT\\$\\$PUKCHV=[0-9]+,[0-9]+"));
        r.push_back(echoRule("AT", {}));
        r.push_back(echoRule("AT+CRM=1", {}));
        r.push_back(echoRule("AT$$MI", {"$$MI: 1,Beta,3"}));
        r.push_back(echoRule("AT+GSN", {"0x80A1B2C3"}));
        r.push_back(echoRule("AT$$ROAMIND?", {"$$ROAMIND:1,0"}));
        r.push_back(echoRule("AT$$RSSI", {"$$RSSI:90,75"}));
        r.push_back(echoRule("AT+CIMI", {"310004123456789"}));
        r.push_back(echoRule("AT+CLIP=1", {}));
    }
    // Every known name has a branch, so r is never returned empty.
    return r;
}

} // namespace modemsim
