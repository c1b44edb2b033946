/*
 * Simulates the AT command side of a cellular modem: a per-model Profile, SIM cards, registration,
 * operator, GNSS, short-message and call state, all answered as CRLF-framed text. Bytes enter
 * through ModemEngine::feed, which splits them at CR into commands (or collects an SMS body, or
 * swallows data) and passes each command to command(). command() tries the scripted Rules parsed
 * by parseRule in order, then falls back to fromState(), which reads and changes the engine's
 * state and the caller's Session. Each answer is an Output of timed chunks plus a reset flag.
 * powerCycle() is the step that applies pending GPS settings and drops SIM unlocks.
 */
#include "modem_engine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace modemsim {

namespace {

std::string upper(std::string s)
{
    // Casting to unsigned char first keeps bytes above 0x7f from reaching toupper as negative
    // values.
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool startsWith(const std::string &s, const std::string &p)
{
    // A prefix longer than s simply compares unequal, so no length check is needed.
    return s.compare(0, p.size(), p) == 0;
}

std::string trim(const std::string &s)
{
    // Only spaces and tabs count as blanks; CR and LF are kept.
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

std::string unescape(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char n = s[++i];
        if (n == 'r')
            out += '\r';
        else if (n == 'n')
            out += '\n';
        else if (n == 'x' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (n == '\\')
            out += '\\';
        else {
            out += '\\';
            out += n;
        }
    }
    return out;
}

// Arguments after "=": split at commas, quotes removed.
std::vector<std::string> args(const std::string &cmd)
{
    std::vector<std::string> out;
    size_t eq = cmd.find('=');
    if (eq == std::string::npos)
        return out;
    std::string cur;
    bool quoted = false;
    // Commas inside double quotes do not split: 'AT+CPIN="1234","5678"' yields "1234" and "5678".
    // "AT+X=" yields one empty argument, and a command without '=' yields none.
    for (size_t i = eq + 1; i < cmd.size(); ++i) {
        char c = cmd[i];
        if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted) {
            out.push_back(trim(cur));
            cur.clear();
        } else
            cur += c;
    }
    // The last piece is always pushed, so a trailing comma leaves a trailing empty argument.
    out.push_back(trim(cur));
    return out;
}

int toInt(const std::string &s, int dflt = -1)
{
    try {
        size_t used = 0;
        int v = std::stoi(s, &used, 10);
        // Trailing text makes the whole value invalid: "12a" returns dflt rather than 12, as does
        // an empty string (stoi throws).
        return used == s.size() ? v : dflt;
    } catch (...) {
        return dflt;
    }
}

// An odd count is padded with 'F' before each pair is swapped: "12345" becomes "12345F" and then
// "2143F5".
std::string swapPairs(const std::string &digits)
{
    std::string out = digits;
    if (out.size() % 2)
        out += 'F';
    for (size_t i = 0; i + 1 < out.size(); i += 2)
        std::swap(out[i], out[i + 1]);
    return out;
}

// One chunk with no delay; callers that need a delay or a reset flag change the returned Output.
Output plain(const std::vector<std::string> &lines, const std::string &final = "OK")
{
    Output o;
    o.chunks.push_back({formatAnswer(lines, final), 0});
    return o;
}

} // namespace

std::string formatAnswer(const std::vector<std::string> &lines, const std::string &final)
{
    std::string out;
    for (const std::string &l : lines)
        out += "\r\n" + l + "\r\n";
    if (!final.empty())
        out += "\r\n" + final + "\r\n";
    return out;
}

Profile profileFor(const std::string &model)
{
    using R = PortRole;
    Profile p;
    p.model = model;
    auto is = [&](const char *prefix) { return startsWith(model, prefix); };
    // The exact mc7700/mc7750 prefixes must be tested before the wider "mc77" one, so that e.g.
    // "mc7710" lands in the second branch and only those two models get qmi.
    if (is("mc7700") || is("mc7750")) {
        p.family = Family::Sierra;
        p.qmi = true;
        // One role per port position; the position order differs between families.
        p.ports = {R::Spare, R::Spare, R::App, R::Spare, R::Spare};
        p.manufacturer = "Sierra Wireless, Incorporated";
        p.resetCommand = "AT!RESET";
    } else if (is("mc77")) {
        p.family = Family::Sierra;
        p.ports = {R::Spare, R::Spare, R::Gps, R::App, R::Modem};
        p.manufacturer = "Sierra Wireless, Incorporated";
        p.resetCommand = "AT!RESET";
    } else if (is("em770") || is("em820") || is("mc509")) {
        p.family = Family::Huawei;
        p.ports = {R::Modem, R::Spare, R::Spare, R::Gps, R::App};
        p.manufacturer = "huawei";
        p.resetCommand = "AT+CFUN=6";
    } else if (is("me909") || is("mu609")) {
        p.family = Family::HuaweiLte;
        p.ports = {R::Modem, R::Gps, R::App, R::Spare, R::Spare};
        p.manufacturer = "Huawei Technologies Co., Ltd.";
        p.resetCommand = "AT+CFUN=6";
    } else if (is("gtm")) {
        p.family = Family::Option;
        p.ttyHS = true;
        // Within the "gtm" family only models starting with "gtm689" set qmi.
        p.qmi = is("gtm689");
        p.ports = {R::Control, R::App, R::Modem, R::Gps, R::Diag};
        p.manufacturer = "Option N.V.";
        p.resetCommand = "AT_ORESET";
    } else if (is("mpn200")) {
        p.family = Family::Cellient;
        p.ports = {R::Spare, R::Spare, R::Gps, R::App, R::Modem};
        p.manufacturer = "Cellient";
        p.resetCommand = "AT$$RESET";
    } else {
        // Any model not matched by a prefix above is rejected rather than given a default profile.
        throw std::invalid_argument("no modem profile for " + model);
    }
    return p;
}

std::string hsotypeName(PortRole role)
{
    switch (role) {
    case PortRole::App: return "Application";
    case PortRole::Modem: return "Modem";
    case PortRole::Gps: return "GPS";
    case PortRole::Control: return "Control";
    case PortRole::Diag: return "Diagnostic";
    case PortRole::Spare: return "Spare";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

// Format is "PATTERN => LINE|LINE ; OPTIONS". Without " => " the pattern runs up to " ; ", so a
// rule can carry options but no answer lines. Lines are split at '|', trimmed and unescaped;
// options are whitespace-separated words.
Rule parseRule(const std::string &text)
{
    Rule r;
    size_t arrow = text.find(" => ");
    std::string rest;
    if (arrow == std::string::npos) {
        size_t semi = text.find(" ; ");
        r.pattern = trim(text.substr(0, semi));
        if (semi != std::string::npos)
            rest = " ; " + text.substr(semi + 3);
    } else {
        r.pattern = trim(text.substr(0, arrow));
        rest = text.substr(arrow + 3);
    }
    std::string body = rest, opts;
    size_t semi = rest.find(" ; ");
    // rest starting with " ; " means the arrow was missing or its body was empty, so everything
    // after it is options.
    if (startsWith(rest, " ; ")) {
        body.clear();
        opts = rest.substr(3);
    } else if (semi != std::string::npos) {
        body = rest.substr(0, semi);
        opts = rest.substr(semi + 3);
    }
    if (!trim(body).empty()) {
        std::string cur;
        std::istringstream in(body);
        while (std::getline(in, cur, '|'))
            r.lines.push_back(unescape(trim(cur)));
    }
    std::istringstream o(opts);
    std::string w;
    while (o >> w) {
        auto val = [&](const char *key) -> std::string {
            return w.substr(std::string(key).size() + 1);
        };
        if (startsWith(w, "final=")) {
            // Example "final=NO CARRIER delay=100": "CARRIER" has no '=' and is appended, then
            // "delay=100" stops the loop and the stream is moved back to just before it, so the
            // outer loop reads it as the next option.
            r.final = unescape(val("final"));
            // "final=+CME ERROR: 10": the rest of the words up to the next option belong to it.
            std::streampos pos = o.tellg();
            std::string more;
            while (o >> more && more.find('=') == std::string::npos && more != "silent") {
                r.final += " " + more;
                pos = o.tellg();
            }
            // A read that runs off the end sets failbit; clearing it lets seekg move back.
            o.clear();
            o.seekg(pos);
            // "final=none" leaves final empty, so formatAnswer sends the lines with no result
            // code.
            if (r.final == "none")
                r.final.clear();
        } else if (startsWith(w, "delay="))
            r.delayMs = std::stoi(val("delay"));
        else if (startsWith(w, "pieces="))
            r.pieces = std::max(1, std::stoi(val("pieces")));
        else if (startsWith(w, "gap="))
            r.pieceGapMs = std::stoi(val("gap"));
        else if (w == "silent")
            r.silent = true;
        else if (startsWith(w, "oversize="))
            r.oversize = static_cast<size_t>(std::stoul(val("oversize")));
        else if (startsWith(w, "raw="))
            r.raw = unescape(val("raw"));
        else if (startsWith(w, "urc="))
            r.urcInside = unescape(val("urc"));
        else if (startsWith(w, "times="))
            r.times = std::stoi(val("times"));
        else
            throw std::invalid_argument("rule option " + w);
    }
    // The pattern must match the whole command (command() uses regex_match); an invalid pattern
    // throws here, at parse time.
    r.re = std::regex(r.pattern);
    return r;
}

ModemEngine::ModemEngine(const Profile &p) : profile(p)
{
    // The engine starts with one default SIM in slot 0, selected.
    sims[0] = SimCard();
    simIndex = 0;
}

// Swapping hands over every command cut since the last call and leaves the list empty for the next
// batch.
std::vector<std::string> ModemEngine::takeCommands()
{
    std::vector<std::string> out;
    out.swap(cut_);
    return out;
}

void ModemEngine::powerCycle()
{
    // Only the unlock is lost; PIN, PUK and their try counts carry over a power cycle.
    for (auto &s : sims)
        s.second.unlocked = false;
    cndEntered = false;
    // A GPSENABLE value written through AT!CUSTOM= takes effect only here, as the AT!CUSTOM? and
    // AT!GPSTRACK= answers show.
    if (gpsEnablePending >= 0) {
        gpsEnable = gpsEnablePending;
        gpsEnablePending = -1;
    }
    gpsTracking = false;
    dataCallActive = false;
    calls.clear();
    cfun = 1;
}

// Fills the first empty slot as unread (stat 0) and returns its index, or -1 when every slot is
// taken.
int ModemEngine::deliver(const std::string &pdu)
{
    for (size_t i = 0; i < smsStore.size(); ++i) {
        if (smsStore[i].pdu.empty()) {
            smsStore[i] = Sms{0, pdu};
            return static_cast<int>(i);
        }
    }
    return -1;
}

Output ModemEngine::feed(Session &s, const std::string &bytes)
{
    Output out;
    auto merge = [&](Output o) {
        for (Chunk &c : o.chunks)
            out.chunks.push_back(std::move(c));
        out.reset = out.reset || o.reset;
    };
    // The mode can change in the middle of a read: bytes after an AT+CMGS= command go to the SMS
    // body, and bytes after a data ATD are all dropped.
    for (char c : bytes) {
        if (s.mode == Session::Data)
            continue;
        if (s.mode == Session::SmsBody) {
            // Ctrl-Z (0x1a) sends the collected body and ESC (0x1b) aborts it; neither is echoed.
            if (c == 0x1a || c == 0x1b) {
                merge(smsBodyDone(s, c == 0x1b));
            } else {
                s.smsBody += c;
                if (s.echo)
                    out.chunks.push_back({std::string(1, c), 0});
            }
            continue;
        }
        if (s.echo)
            out.chunks.push_back({std::string(1, c), 0});
        if (c == '\r') {
            std::string cmd = s.line;
            s.line.clear();
            // Leading LFs and spaces are stripped, so a "\r\n" line end still yields a clean
            // command; an empty command gets no answer.
            size_t b = cmd.find_first_not_of("\n ");
            cmd = b == std::string::npos ? std::string() : cmd.substr(b);
            if (cmd.empty())
                continue;
            // Every command that reaches this point is recorded for takeCommands, whether a rule
            // or fromState answers it.
            cut_.push_back(cmd);
            merge(command(s, cmd));
        } else if (c != '\n' || !s.line.empty()) {
            s.line += c;
        }
    }
    // Echoed bytes of one read go out together.
    Output packed;
    packed.reset = out.reset;
    for (Chunk &c : out.chunks) {
        // A zero-delay chunk is appended to whatever chunk precedes it, so a run of echo bytes and
        // an immediate answer become one write, while a chunk with a delay starts a new one.
        if (!packed.chunks.empty() && c.delayMs == 0)
            packed.chunks.back().bytes += c.bytes;
        else
            packed.chunks.push_back(std::move(c));
    }
    return packed;
}

Output ModemEngine::command(Session &s, const std::string &cmd)
{
    // Rules are tried in the order they were added; the first whose pattern matches the whole
    // command answers it.
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
        if (!std::regex_match(cmd, it->re))
            continue;
        // The copy is taken before erase so the rule's data stays usable after its entry is
        // removed; a rule with times of zero or less never expires.
        Rule r = *it;
        if (it->times > 0 && --it->times == 0)
            rules_.erase(it);
        Output o;
        // A silent rule returns no chunks, so not even the final code is sent.
        if (r.silent)
            return o;
        std::string text;
        // raw replaces the whole formatted answer byte for byte, ignoring lines, oversize, urc and
        // final.
        if (!r.raw.empty()) {
            text = r.raw;
        } else {
            std::vector<std::string> lines = r.lines;
            if (r.oversize > 0)
                lines.push_back(std::string(r.oversize, 'x'));
            if (!r.urcInside.empty())
                lines.push_back(r.urcInside);
            text = formatAnswer(lines, r.final);
        }
        // Ceiling division splits the text into at most pieces chunks: 10 bytes in 3 pieces gives
        // 4, 4 and 2. The first chunk waits delayMs, the rest pieceGapMs each.
        size_t piece = (text.size() + static_cast<size_t>(r.pieces) - 1) /
                       static_cast<size_t>(r.pieces);
        // Only an empty text gives 0 here; the loop below then adds nothing.
        if (piece == 0)
            piece = 1;
        for (size_t at = 0; at < text.size(); at += piece)
            o.chunks.push_back({text.substr(at, piece), at == 0 ? r.delayMs : r.pieceGapMs});
        return o;
    }
    return answer(s, cmd);
}

// A missing or unselected card fails first, an exhausted PUK next; a SIM whose PIN is still locked
// counts as present.
SimCard *ModemEngine::presentSim(std::string &err)
{
    auto it = sims.find(simIndex);
    if (!simInserted || simIndex < 0 || it == sims.end()) {
        err = "+CME ERROR: 10";
        return nullptr;
    }
    if (it->second.pukTries <= 0) {
        err = "+CME ERROR: 13";
        return nullptr;
    }
    return &it->second;
}

// Adds the PIN checks on top of presentSim: an exhausted PIN or an enabled PIN not yet entered is
// an error, each with its own code.
SimCard *ModemEngine::readySim(std::string &err)
{
    SimCard *sim = presentSim(err);
    if (sim == nullptr)
        return nullptr;
    if (sim->pinTries <= 0) {
        err = "+CME ERROR: 12";
        return nullptr;
    }
    if (sim->pinEnabled && !sim->unlocked) {
        err = "+CME ERROR: 11";
        return nullptr;
    }
    return sim;
}

Output ModemEngine::answer(Session &s, const std::string &cmd)
{
    // Matching uses the uppercased text, while fromState still gets the original so argument
    // values keep their case.
    std::string up = upper(cmd);
    if (!startsWith(up, "AT"))
        return Output(); // not a command: a modem stays silent
    Output o = fromState(s, cmd, up);
    return o;
}

Output ModemEngine::smsBodyDone(Session &s, bool abort)
{
    // The session goes back to command mode before any check, so a rejected body does not leave it
    // waiting for more.
    s.mode = Session::Command;
    std::string body = s.smsBody;
    s.smsBody.clear();
    if (abort)
        return plain({}, "OK");
    if (s.smsLength >= 0) {
        // PDU mode: the announced length counts the octets after the SMSC field.
        bool hex = !body.empty() && body.size() % 2 == 0 &&
                   std::all_of(body.begin(), body.end(),
                               [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
        if (!hex)
            return plain({}, "+CMS ERROR: 304");
        int octets = static_cast<int>(body.size() / 2);
        int smsc = std::stoi(body.substr(0, 2), nullptr, 16);
        if (octets - 1 - smsc != s.smsLength)
            return plain({}, "+CMS ERROR: 304");
    }
    int ref = nextMessageRef;
    // References cycle 1 to 255: after 255 comes 1.
    nextMessageRef = nextMessageRef % 255 + 1;
    return plain({"+CMGS: " + std::to_string(ref)});
}

Output ModemEngine::fromState(Session &s, const std::string &cmd, const std::string &up)
{
    // Arguments come from the original text, so values such as PINs and operator names keep their
    // case.
    std::vector<std::string> a = args(cmd);
    std::string err;
    auto is = [&](const char *c) { return up == c; };
    auto starts = [&](const char *c) { return startsWith(up, c); };

    if (is("AT"))
        return plain({});
    if (is("ATE0") || is("ATE1") || is("ATE")) {
        // Only "ATE1" turns echo on; "ATE" and "ATE0" both turn it off.
        s.echo = up == "ATE1";
        return plain({});
    }
    // Checked before AT+CFUN so that a family whose reset command is "AT+CFUN=6" resets here.
    if (!profile.resetCommand.empty() && up == upper(profile.resetCommand)) {
        Output o = plain({});
        o.reset = true;
        return o;
    }
    if (starts("AT+CFUN")) {
        if (starts("AT+CFUN?"))
            return plain({"+CFUN: " + std::to_string(cfun)});
        int v = a.empty() ? -1 : toInt(a[0]);
        // For families other than Huawei these reset requests answer OK without resetting and
        // without changing cfun.
        if (v == 6 || (v == 1 && a.size() > 1 && a[1] == "1")) {
            Output o = plain({});
            o.reset = profile.family == Family::Huawei || profile.family == Family::HuaweiLte;
            return o;
        }
        // A missing or non-numeric level, including a bare "AT+CFUN", is an ERROR.
        if (v < 0)
            return plain({}, "ERROR");
        cfun = v;
        return plain({});
    }
    // Identity.
    if (is("AT+CGSN") || is("AT+GSN"))
        return plain({imei});
    if (is("AT+CGMI") || is("AT+GMI"))
        return plain({profile.manufacturer});
    if (is("AT+CGMM") || is("AT+GMM"))
        return plain({upper(profile.model)});
    if (is("AT+CGMR") || is("AT+GMR"))
        return plain({revision});
    if (is("AT^SN"))
        return plain({"^SN: " + serial});
    if (is("ATI") || is("ATI0"))
        return plain({"Manufacturer: " + profile.manufacturer, "Model: " + upper(profile.model),
                      "Revision: " + revision, "IMEI: " + imei, "FSN: " + serial, "+GCAP: +CGSM"});
    // SIM.
    if (is("AT+CPIN?")) {
        SimCard *sim = presentSim(err);
        if (sim == nullptr)
            return plain({}, err);
        if (sim->pinTries <= 0)
            return plain({"+CPIN: SIM PUK"});
        if (sim->pinEnabled && !sim->unlocked)
            return plain({"+CPIN: SIM PIN"});
        return plain({"+CPIN: READY"});
    }
    if (starts("AT+CPIN=")) {
        SimCard *sim = presentSim(err);
        if (sim == nullptr)
            return plain({}, err);
        // With the PIN tries used up the SIM wants "PUK,newPIN"; each wrong PUK costs a PUK try,
        // and the last one fails with a different code.
        if (sim->pinTries <= 0) {
            if (a.size() < 2)
                return plain({}, "+CME ERROR: 12");
            if (a[0] != sim->puk) {
                --sim->pukTries;
                return plain({}, sim->pukTries <= 0 ? "+CME ERROR: 13" : "+CME ERROR: 16");
            }
            sim->pukTries = 10;
            sim->pinTries = 3;
            sim->pin = a[1];
            sim->unlocked = true;
            return plain({});
        }
        // Entering a PIN that is not being asked for is refused without costing a try.
        if (!sim->pinEnabled || sim->unlocked)
            return plain({}, "+CME ERROR: 3");
        if (a.empty() || a[0] != sim->pin) {
            // Three wrong PINs in a row take pinTries from 3 to 0, after which AT+CPIN? reports
            // SIM PUK.
            --sim->pinTries;
            return plain({}, "+CME ERROR: 16");
        }
        sim->pinTries = 3;
        sim->unlocked = true;
        return plain({});
    }
    // Only the "SC" facility is handled; any other AT+CLCK= falls through to later checks and,
    // unless one matches, the final plain OK.
    if (starts("AT+CLCK=") && a.size() >= 2 && upper(a[0]) == "SC") {
        SimCard *sim = presentSim(err);
        if (sim == nullptr)
            return plain({}, err);
        int mode = toInt(a[1]);
        // Mode 2 is a query and needs no password; modes 0 and 1 need the PIN as a third argument
        // and cost a try when it is wrong.
        if (mode == 2)
            return plain({std::string("+CLCK: ") + (sim->pinEnabled ? "1" : "0")});
        if ((mode != 0 && mode != 1) || a.size() < 3)
            return plain({}, "+CME ERROR: 3");
        if (sim->pinTries <= 0)
            return plain({}, "+CME ERROR: 12");
        if (a[2] != sim->pin) {
            --sim->pinTries;
            return plain({}, "+CME ERROR: 16");
        }
        sim->pinTries = 3;
        sim->pinEnabled = mode == 1;
        return plain({});
    }
    if (is("AT+CIMI")) {
        SimCard *sim = readySim(err);
        return sim ? plain({sim->imsi}) : plain({}, err);
    }
    if (starts("AT+CRSM=")) {
        SimCard *sim = readySim(err);
        if (sim == nullptr)
            return plain({}, err);
        // Only this argument pair returns the ICCID, in swapped-pair form; every other read gets
        // the fixed second answer.
        if (a.size() >= 2 && a[0] == "176" && a[1] == "12258")
            return plain({"+CRSM: 144,0,\"" + swapPairs(sim->iccid) + "\""});
        return plain({"+CRSM: 106,130,\"\""});
    }
    if (is("AT+CCID") || is("AT^ICCID?") || is("AT!ICCID?")) {
        SimCard *sim = readySim(err);
        return sim ? plain({"ICCID: " + sim->iccid}) : plain({}, err);
    }
    if (is("AT+CNUM")) {
        SimCard *sim = readySim(err);
        if (sim == nullptr)
            return plain({}, err);
        if (sim->number.empty())
            return plain({});
        return plain({"+CNUM: \"\",\"" + sim->number + "\"," +
                      (sim->number[0] == '+' ? "145" : "129")});
    }
    if (is("AT+CSCA?")) {
        SimCard *sim = readySim(err);
        return sim ? plain({"+CSCA: \"" + sim->centre + "\",145"}) : plain({}, err);
    }
    if (starts("AT+CSCA=")) {
        SimCard *sim = readySim(err);
        if (sim == nullptr)
            return plain({}, err);
        sim->centre = a.empty() ? "" : a[0];
        return plain({});
    }
    // Registration and operator.
    bool ready = readySim(err) != nullptr;
    int stat = ready ? regStat : 0;
    bool registered = stat == 1 || stat == 5;
    if (starts("AT+CREG=") || starts("AT+CGREG=") || starts("AT+CEREG=")) {
        int v = a.empty() ? -1 : toInt(a[0]);
        if (v < 0 || v > 2)
            return plain({}, "ERROR");
        // AT+CGREG= and AT+CEREG= are checked and accepted but do not store a mode; all three
        // queries report cregMode.
        if (starts("AT+CREG="))
            cregMode = v;
        return plain({});
    }
    if (is("AT+CREG?") || is("AT+CGREG?") || is("AT+CEREG?")) {
        // The query name is cut from the command: "AT+CREG?" gives "+CREG", and likewise for CGREG
        // and CEREG.
        std::string name = up.substr(2, up.size() - 3);
        std::string line = name + ": " + std::to_string(cregMode) + "," + std::to_string(stat);
        if (cregMode == 2 && registered)
            line += ",\"" + lac + "\",\"" + cellId + "\"," + std::to_string(current.act);
        return plain({line});
    }
    if (is("AT+COPS?")) {
        if (!registered)
            return plain({"+COPS: 0"});
        // Format 2 gives the numeric code, 1 the short name, any other value the long name.
        std::string name = copsFormat == 2 ? current.numeric
                           : copsFormat == 1 ? current.shortName : current.longName;
        return plain({"+COPS: 0," + std::to_string(copsFormat) + ",\"" + name + "\"," +
                      std::to_string(current.act)});
    }
    if (is("AT+COPS=?")) {
        if (!ready)
            return plain({}, "+CME ERROR: 11");
        std::string line = "+COPS: ";
        for (const Network &n : visible)
            line += "(" + std::to_string(n.status) + ",\"" + n.longName + "\",\"" + n.shortName +
                    "\",\"" + n.numeric + "\"," + std::to_string(n.act) + "),";
        line += ",(0,1,2,3,4),(0,1,2)";
        Output o = plain({line});
        // The scan delay applies to the single answer chunk, so the whole list arrives after
        // copsScanDelayMs.
        o.chunks[0].delayMs = copsScanDelayMs;
        return o;
    }
    if (starts("AT+COPS=")) {
        int mode = a.empty() ? -1 : toInt(a[0]);
        if (mode == 3 && a.size() >= 2) {
            // A non-numeric format becomes 0 (long names).
            copsFormat = toInt(a[1], 0);
            return plain({});
        }
        if (mode == 0 || mode == 2)
            return plain({});
        if (mode == 1 || mode == 4) {
            if (a.size() < 3)
                return plain({}, "ERROR");
            for (const Network &n : visible) {
                // The operator in the third argument may be given as numeric, short or long name;
                // a network with status 3 cannot be chosen.
                if ((n.numeric == a[2] || n.longName == a[2] || n.shortName == a[2]) && n.status != 3)
                    return plain({});
            }
            return plain({}, "+CME ERROR: 30");
        }
        return plain({}, "ERROR");
    }
    if (is("AT+CSQ"))
        return plain({"+CSQ: " + std::to_string(rssi) + ",99"});
    // Family status queries.
    if (is("AT!GSTATUS?")) {
        std::vector<std::string> lines = {
            "!GSTATUS: ", "Current Time:  100\t\tTemperature: 35",
            std::string("System mode:   ") + (current.act == 7 ? "LTE" : "WCDMA") +
                "\tPS state:     " + (registered ? "Attached" : "Not attached")};
        if (current.act == 7 && registered) {
            lines.push_back("LTE band:      B3\t\tLTE bw:       20 MHz");
            lines.push_back("RSRP (dBm):    -95\tTAC:          " + lac + " (195)");
            lines.push_back("RSRQ (dB):     -10\tCell ID:      " + cellId + " (1223629)");
            lines.push_back("SINR (dB):     12.4");
        } else {
            // E.g. rssi 20 gives -73.
            lines.push_back("RSSI (dBm):    " + std::to_string(2 * rssi - 113));
        }
        return plain(lines);
    }
    if (is("AT!GSMINFO?")) {
        if (!registered)
            return plain({"!GSMINFO: ", "PLMN: "});
        return plain({"!GSMINFO: ", "PLMN: " + current.numeric, "LAC: " + lac,
                      "Cell ID: " + cellId, "BSIC: 0x12"});
    }
    if (is("AT*CNTI=0"))
        return plain({std::string("*CNTI: 0,") + (current.act == 7 ? "LTE" : current.act >= 2 ? "HSPA" : "GSM")});
    if (is("AT^SYSINFO"))
        return plain({"^SYSINFO: " + std::string(registered ? "2,3,0,5,1,," : "0,0,0,0,1,,") +
                      (registered ? (current.act >= 2 ? "7" : "3") : "0")});
    if (is("AT^SYSINFOEX"))
        return plain({"^SYSINFOEX: " + std::string(registered ? "2,3,0,1,," : "0,0,0,1,,") +
                      (current.act == 7 ? "6,\"LTE\",101,\"LTE\"" : "3,\"WCDMA\",41,\"HSPA\"")});
    if (is("AT^HCSQ?"))
        return plain({"^HCSQ: \"LTE\",45,36,110,20"});
    if (is("AT_OCTI?") || is("AT_OWCTI?"))
        return plain({up.substr(2, up.size() - 3) + ": 0,3"});
    // Cellient's own command set.
    if (is("AT$$CHV1?")) {
        SimCard *sim = presentSim(err);
        if (sim == nullptr)
            return plain({}, err);
        if (sim->pinTries <= 0)
            return plain({"$$CHV1: 1,1,0,0"});
        if (sim->pinEnabled && !sim->unlocked)
            return plain({"$$CHV1: 1,0,1,1"});
        return plain({"$$CHV1: 0,0,0,0"});
    }
    if (starts("AT$$CHV1=")) {
        SimCard *sim = presentSim(err);
        if (sim == nullptr)
            return plain({}, err);
        // With no PIN tries left any attempt fails, and the counter does not drop below 0.
        if (sim->pinTries <= 0 || a.empty() || a[0] != sim->pin) {
            if (sim->pinTries > 0)
                --sim->pinTries;
            return plain({}, "ERROR");
        }
        sim->pinTries = 3;
        sim->unlocked = true;
        return plain({});
    }
    if (starts("AT$$PUKCHV=")) {
        SimCard *sim = presentSim(err);
        if (sim == nullptr)
            return plain({}, err);
        // Unlike AT+CPIN= with a PUK, success here does not refresh pukTries.
        if (a.size() < 2 || a[0] != sim->puk) {
            --sim->pukTries;
            return plain({}, "ERROR");
        }
        sim->pinTries = 3;
        sim->pin = a[1];
        sim->unlocked = true;
        return plain({});
    }
    if (is("AT$$MI"))
        return plain({"$$MI: 1," + current.longName + "," + current.numeric});
    if (is("AT$$ROAMIND?"))
        return plain({std::string("$$ROAMIND: ") + (registered ? "1," : "0,") + (stat == 5 ? "1" : "0")});
    if (is("AT$$RSSI"))
        return plain({"$$RSSI: 90," + std::to_string(113 - 2 * rssi)});
    // Technology settings, read back by their queries.
    for (const char *t : {"^SYSCFGEX", "^SYSCFG", "_OPSYS", "!SELRAT"}) {
        std::string key = std::string("AT") + t;
        if (up == key + "?") {
            auto it = tech.find(t);
            if (it != tech.end() && std::string(t) == "!SELRAT") {
                static const char *const names[] = {"Automatic", "UMTS 3G Only", "GSM 2G Only",
                                                    "UMTS 3G Preferred", "GSM 2G Preferred",
                                                    "GSM and UMTS Only", "LTE Only"};
                // The stored value is read as a number to pick the name: "2" shows "GSM 2G Only",
                // a non-numeric or out-of-range value shows "Unknown".
                int v = toInt(it->second, -1);
                return plain({"!SELRAT: " + it->second + ", " +
                              (v >= 0 && v <= 6 ? names[v] : "Unknown")});
            }
            if (it != tech.end())
                return plain({std::string(t) + ": " + it->second});
            static const std::map<std::string, std::string> dflt = {
                {"^SYSCFGEX", "\"00\",3FFFFFFF,1,2,800C5,,"}, {"^SYSCFG", "2,2,3FFFFFFF,1,2"},
                {"_OPSYS", "3,2"}, {"!SELRAT", "00, Automatic"}};
            return plain({std::string(t) + ": " + dflt.at(t)});
        }
        if (startsWith(up, key + "=")) {
            tech[t] = cmd.substr(key.size() + 1);
            return plain({});
        }
    }
    // GNSS.
    if (is("AT!CUSTOM?"))
        return plain({"!CUSTOM: ", "", "  GPSENABLE             0x0" + std::to_string(gpsEnable),
                      "  PRLREGION             0x01"});
    if (starts("AT!ENTERCND=")) {
        // Writes through AT!CUSTOM= are refused until the matching cndCode has been entered;
        // powerCycle clears that again.
        if (!a.empty() && a[0] == cndCode) {
            cndEntered = true;
            return plain({});
        }
        return plain({}, "ERROR");
    }
    if (starts("AT!CUSTOM=")) {
        if (!cndEntered)
            return plain({}, "ERROR");
        if (a.size() >= 2 && upper(a[0]) == "GPSENABLE")
            gpsEnablePending = toInt(a[1], 0);
        return plain({});
    }
    if (starts("AT!GPSAUTOSTART=") || starts("AT^WPDGP") || starts("AT^WPEND") ||
        starts("AT_OGPS="))
        return plain({});
    if (starts("AT!GPSTRACK=")) {
        // Tracking starts only when the applied GPSENABLE value, not a pending one, is 2.
        if (gpsEnable != 2)
            return plain({}, "ERROR");
        gpsTracking = true;
        return plain({});
    }
    if (is("AT!GPSSTATUS?"))
        return plain({"Current time: 2026 12 14 1 12:00:00", "",
                      std::string("Fix Session Status = ") + (gpsTracking ? "ACTIVE" : "NONE")});
    // Short messages.
    if (starts("AT+CMGF=")) {
        int v = a.empty() ? -1 : toInt(a[0]);
        if (v != 0 && v != 1)
            return plain({}, "+CMS ERROR: 302");
        cmgf = v;
        return plain({});
    }
    if (is("AT+CMGF?"))
        return plain({"+CMGF: " + std::to_string(cmgf)});
    // A slot counts as used when its PDU is non-empty; the total is the fixed store size.
    int used = static_cast<int>(std::count_if(smsStore.begin(), smsStore.end(),
                                               [](const Sms &m) { return !m.pdu.empty(); }));
    int size = static_cast<int>(smsStore.size());
    if (is("AT+CPMS?")) {
        if (!ready)
            return plain({}, "+CMS ERROR: 310");
        std::string u = std::to_string(used), z = std::to_string(size);
        return plain({"+CPMS: \"SM\"," + u + "," + z + ",\"SM\"," + u + "," + z + ",\"SM\"," +
                      u + "," + z});
    }
    if (starts("AT+CMGS=")) {
        if (!ready)
            return plain({}, "+CMS ERROR: 310");
        if (cmgf == 0) {
            int n = a.empty() ? -1 : toInt(a[0]);
            // In PDU mode the announced length must lie in 1..176 and is kept in the session for
            // smsBodyDone to check; text mode only needs a non-empty first argument.
            if (n < 1 || n > 176)
                return plain({}, "+CMS ERROR: 304");
            s.smsLength = n;
        } else {
            if (a.empty() || a[0].empty())
                return plain({}, "+CMS ERROR: 304");
            s.smsLength = -1;
        }
        s.mode = Session::SmsBody;
        s.smsBody.clear();
        Output o;
        // The prompt has no final code; the answer comes later from smsBodyDone when the body
        // ends.
        o.chunks.push_back({"\r\n> ", 0});
        return o;
    }
    if (starts("AT+CMGR=") || starts("AT+CMGD=")) {
        if (!ready)
            return plain({}, "+CMS ERROR: 310");
        int i = a.empty() ? -1 : toInt(a[0]);
        // An index outside the store is an error for both commands; AT+CMGD= on an empty slot in
        // range still answers OK.
        if (i < 0 || i >= size)
            return plain({}, "+CMS ERROR: 321");
        Sms &m = smsStore[static_cast<size_t>(i)];
        if (starts("AT+CMGD=")) {
            m = Sms();
            return plain({});
        }
        if (m.pdu.empty())
            return plain({}, "+CMS ERROR: 321");
        // The length leaves out the SMSC field, as in smsBodyDone.
        int len = static_cast<int>(m.pdu.size() / 2) - 1 - std::stoi(m.pdu.substr(0, 2), nullptr, 16);
        std::vector<std::string> lines = {"+CMGR: " + std::to_string(m.stat) + ",," +
                                              std::to_string(len),
                                          m.pdu};
        // The line above already holds the old status, so an unread message is reported as unread
        // once and as read afterwards.
        if (m.stat == 0)
            m.stat = 1;
        return plain(lines);
    }
    if (starts("AT+CMGL")) {
        std::vector<std::string> lines;
        for (size_t i = 0; i < smsStore.size(); ++i) {
            const Sms &m = smsStore[i];
            if (m.pdu.empty())
                continue;
            // Each filled slot is listed with its index; listing does not change the read status.
            int len = static_cast<int>(m.pdu.size() / 2) - 1;
            lines.push_back("+CMGL: " + std::to_string(i) + "," + std::to_string(m.stat) + ",," +
                            std::to_string(len));
            lines.push_back(m.pdu);
        }
        return plain(lines);
    }
    // Calls.
    if (starts("ATD")) {
        std::string number = cmd.substr(3);
        // A trailing ';' marks a voice call; any other dial asks for a data connection.
        bool voice = !number.empty() && number.back() == ';';
        if (!voice) {
            if (!registered)
                return plain({}, "NO CARRIER");
            // After CONNECT, feed discards every further byte of this session.
            s.mode = Session::Data;
            return plain({}, "CONNECT");
        }
        if (!registered)
            return plain({}, "NO CARRIER");
        number.pop_back();
        // The call is added with its number, both remaining fields 0; the ';' was removed above.
        calls.push_back({number, 0, 0});
        return plain({});
    }
    if (is("ATA")) {
        for (Call &c : calls) {
            // Only the first call with dir 1 and state 4 is answered, moving it to state 0;
            // without one the answer is NO CARRIER.
            if (c.dir == 1 && c.state == 4) {
                c.state = 0;
                return plain({});
            }
        }
        return plain({}, "NO CARRIER");
    }
    if (is("ATH") || is("ATH0") || is("AT+CHUP")) {
        calls.clear();
        return plain({});
    }
    if (is("AT+CLCC")) {
        std::vector<std::string> lines;
        int id = 1;
        // Call ids are positions in the list, counted from 1.
        for (const Call &c : calls)
            lines.push_back("+CLCC: " + std::to_string(id++) + "," + std::to_string(c.dir) + "," +
                            std::to_string(c.state) + ",0,0,\"" + c.number + "\"," +
                            (!c.number.empty() && c.number[0] == '+' ? "145" : "129"));
        return plain(lines);
    }
    // Data calls (DirectIP / NDIS).
    if (starts("AT+CGDCONT=")) {
        // The text after "AT+CGDCONT=" is kept in its original case and appended, so a context
        // defined twice is listed twice.
        cgdcont.push_back(cmd.substr(11));
        return plain({});
    }
    if (is("AT+CGDCONT?")) {
        std::vector<std::string> lines;
        for (const std::string &c : cgdcont)
            lines.push_back("+CGDCONT: " + c);
        return plain(lines);
    }
    if (starts("AT!SCACT=") || starts("AT^NDISDUP=")) {
        if (a.empty())
            return plain({}, "ERROR");
        // AT!SCACT= counts as on when either of its first two arguments is "1"; AT^NDISDUP= only
        // when its second one is.
        bool on = a[0] == "1" || (a.size() > 1 && a[1] == "1");
        if (starts("AT^NDISDUP="))
            on = a.size() > 1 && a[1] == "1";
        // Switching on needs registration, while switching off always succeeds.
        if (on && !registered)
            return plain({}, "+CME ERROR: 30");
        dataCallActive = on;
        return plain({});
    }
    if (is("AT!SCACT?"))
        return plain({"!SCACT: 1," + std::string(dataCallActive ? "1" : "0")});
    if (is("AT^NDISSTATQRY?"))
        return plain({"^NDISSTATQRY: " + std::string(dataCallActive ? "1" : "0") + ",,,\"IPV4\""});
    if (starts("AT$QCPDPP"))
        return plain({});
    // Everything else: a modem that knows the command and says OK.
    return plain({});
}

} // namespace modemsim
