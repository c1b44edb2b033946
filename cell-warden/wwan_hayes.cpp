/*
 * Drives a generic AT-command modem. The hayes:: functions parse reply text into wwan:: result
 * codes and strings, and WwanInterfaceHayes sends the matching commands and routes each tagged
 * reply back to those parsers. Every request goes through sendCommand, which counts sends in sent_
 * and hands the command, a timeout in seconds and a tag to link_. The reply arrives later in
 * response, which calls the parser for its tag and reports to observer_. Network status is the one
 * multi-step request: networkStatus and networkStatusAnswer walk a chain of seven commands, keep
 * partial results in member fields, and report once.
 */
#include "wwan_hayes.h"

namespace hayes {

namespace {

unsigned char code(const String &s, int i)
{
    // The value is unsigned so that the code-range comparisons below treat bytes above 127 as
    // large values, not negative ones.
    return static_cast<unsigned char>(s[i]);
}

// End of a field that starts at from: the next comma or CR, or the end of the text.
int fieldEnd(const String &s, int from)
{
    int n = s.length();
    // A negative start, for example from a failed search, is clamped to 0.
    int i = from < 0 ? 0 : from;
    while (i < n && s[i] != ',' && s[i] != '\r')
        ++i;
    return i;
}

// Text from from up to the next CR (or the end), trimmed.
String toLineEnd(const String &s, int from)
{
    int cr = s.indexOf('\r', from);
    String t = s.substring(from, cr);
    t.trim();
    return t;
}

// The text between the double quote at q and the next one; false without a closing one.
bool quotedAt(const String &s, int q, String &out)
{
    // q is usually an indexOf result, so the -1 from a missing quote fails here.
    if (q < 0 || s[q] != '"')
        return false;
    int close = s.indexOf('"', q + 1);
    if (close < 0)
        return false;
    out = s.substring(q + 1, close);
    return true;
}

} // namespace

bool contains(const String &reply, const char *what)
{
    return reply.indexOfIgnoreCase(String(what)) >= 0;
}

bool readInt(const String &text, int *value)
{
    String t(text);
    t.trim();
    // One leading minus is allowed, and the next character must be a digit. So "+5" or "ERROR"
    // give false and leave value untouched, while "-3" passes.
    int i = t[0] == '-' ? 1 : 0;
    if (code(t, i) < '0' || code(t, i) > '9')
        return false;
    *value = t.toInteger();
    return true;
}

int pinProtectionState(const String &reply)
{
    // "+CLCK: 1\r" gives 1, which means enabled, and 0 means disabled. Any other number, or none,
    // is a failed query.
    int at = reply.indexOf("+CLCK:");
    int v;
    if (at < 0 || !readInt(toLineEnd(reply, at + 6), &v))
        return wwan::PROTECTION_QUERY_FAILED;
    if (v == 1)
        return wwan::PROTECTION_ENABLED;
    if (v == 0)
        return wwan::PROTECTION_DISABLED;
    return wwan::PROTECTION_QUERY_FAILED;
}

int pinResult(const String &reply)
{
    // The tests run in this order and ignore case, so a reply holding both "OK" and "SIM PUK"
    // counts as done.
    if (contains(reply, "OK"))
        return wwan::PIN_DONE;
    if (contains(reply, "incorrect password"))
        return wwan::PIN_WRONG;
    if (contains(reply, "SIM PUK"))
        return wwan::PIN_PUK_REQUIRED;
    return wwan::PIN_FAILED;
}

int simState(const String &reply)
{
    // "READY" wins over the other tests, and "SIM PIN" is checked before "SIM PUK".
    if (contains(reply, "READY"))
        return wwan::SIM_READY;
    if (contains(reply, "SIM busy"))
        return wwan::SIM_BUSY;
    if (contains(reply, "SIM PIN"))
        return wwan::SIM_PIN;
    if (contains(reply, "SIM PUK"))
        return wwan::SIM_PUK;
    return wwan::SIM_ERROR;
}

int okResult(const String &reply)
{
    return contains(reply, "OK") ? 1 : 0;
}

int smsCenter(const String &reply, String &number)
{
    // Emptied first, so every failure path returns an empty number.
    number = String();
    if (contains(reply, "SIM busy"))
        return wwan::SMSC_SIM_BUSY;
    if (contains(reply, "ERROR"))
        return wwan::SMSC_FAILED;
    if (reply.indexOf("+CSCA:") < 0)
        return wwan::SMSC_FAILED;
    String q;
    // The number is the quoted text that starts at the reply's first double quote: "+CSCA:
    // "+123",145" yields "+123".
    if (!quotedAt(reply, reply.indexOf('"'), q))
        return wwan::SMSC_FAILED;
    number = q;
    return wwan::SMSC_READ;
}

int modemInfo(const String &reply, String &info)
{
    info = String();
    int echo = reply.indexOf("ATI");
    if (echo < 0)
        return 0;
    // 3 skips "ATI". The spaces and control characters (codes up to 32) after it are skipped too.
    int start = echo + 3;
    while (start < reply.length() && code(reply, start) <= 32)
        ++start;
    int ok = reply.lastIndexOfIgnoreCase(String("OK"));
    // The last "OK" ends the text. If there is none, or it sits at index 0, or it comes before the
    // start, the result is 0. For "ATI\r\r\nModel X\r\n\r\nOK", trailing CR/LF are trimmed, giving
    // "Model X", and then a newline is appended.
    if (ok < 1 || ok < start)
        return 0;
    int end = ok;
    while (end > start && code(reply, end - 1) <= 32)
        --end;
    info = reply.substring(start, end);
    info += "\n";
    return 1;
}

int echoedValue(const String &reply, const char *echo, String &value)
{
    value = String();
    int first = reply.indexOf(echo);
    if (first < 0)
        return 0;
    int len = static_cast<int>(String(echo).length());
    // When the echo appears twice, the value follows the second copy.
    int second = reply.indexOf(echo, first + len);
    int start = (second >= 0 ? second : first) + len;
    while (start < reply.length() && code(reply, start) <= 32)
        ++start;
    int ok = reply.lastIndexOfIgnoreCase(String("OK"));
    // An "OK" at index 1 or later is required; without it the result is 0 and value stays empty.
    if (ok < 1)
        return 0;
    int end = start;
    // The value runs to the first control character or comma, with end capped at ok - 1.
    // "AT+CGSN\r\r\n123456\r\n\r\nOK" gives "123456". If nothing lies between, the result is still
    // 1 with an empty value.
    while (end < reply.length() && code(reply, end) >= 32 && reply[end] != ',')
        ++end;
    if (end > ok - 1)
        end = ok - 1;
    if (end > start)
        value = reply.substring(start, end);
    return 1;
}

int iccid(const String &reply, String &value)
{
    value = String();
    int at = reply.indexOf("+CRSM:");
    if (at < 0)
        return 0;
    int q = reply.indexOf('"', at);
    // A "+CRSM:" reply without a quote is still result 1, with an empty value.
    if (q < 0)
        return 1;
    int close = reply.indexOf('"', q + 1);
    String raw = reply.substring(q + 1, close);
    std::string out;
    int n = raw.length();
    // Each pair of characters is swapped. "98103" becomes "89" then "01", and the odd last "3" is
    // kept, giving "89013".
    for (int i = 0; i + 1 < n; i += 2) {
        out += raw[i + 1];
        out += raw[i];
    }
    if (n % 2 == 1) // a lone last digit stays as it is
        out += raw[n - 1];
    value = String(out.c_str(), out.size());
    return 1;
}

int registrationState(const String &reply, const char *keyword)
{
    int at = reply.indexOf(keyword);
    if (at < 0)
        return wwan::REG_INDETERMINATE;
    // The state is the number after the first comma that follows the keyword, read to the line
    // end: "+CREG: 0,5\r" gives 5, which is REG_ROAMING. The caller supplies the keyword, so any
    // reply of this shape can use this rule.
    int comma = reply.indexOf(',', at);
    int s;
    if (comma < 0 || !readInt(toLineEnd(reply, comma + 1), &s))
        return wwan::REG_INDETERMINATE;
    switch (s) {
    case 0: return wwan::REG_NOT_REGISTERED;
    case 1: return wwan::REG_HOME;
    case 2: return wwan::REG_SEARCHING;
    case 3: return wwan::REG_DENIED;
    case 4: return wwan::REG_NOT_USED;
    case 5: return wwan::REG_ROAMING;
    default: return wwan::REG_INDETERMINATE;
    }
}

int signalStrength(const String &reply)
{
    int at = reply.indexOf("+CSQ:");
    int v;
    // 6 steps past "+CSQ:" and one more character. 99 means unknown. Other values map linearly: 20
    // gives 2*20-113 = -73, and 0 gives -113.
    if (at < 0 || !readInt(toLineEnd(reply, at + 6), &v) || v == 99)
        return wwan::SIGNAL_NOT_AVAILABLE;
    return 2 * v - 113;
}

int msisdn(const String &reply, String &number)
{
    number = String();
    int at = reply.indexOf("+CNUM:");
    if (at < 0)
        return 0;
    int c1 = reply.indexOf(',', at);
    // Besides the comma, an "OK" at index 1 or later must be present.
    if (c1 < 0 || reply.indexOfIgnoreCase(String("OK"), 1) < 0)
        return 0;
    int c2 = reply.indexOf(',', c1 + 1);
    if (c2 < 0)
        return 0;
    // The number is the second field, between the first two commas, with one quote stripped from
    // each end: "+CNUM: "Line1","+123",129" gives "+123".
    int b = c1 + 1, e = c2;
    if (b < e && reply[b] == '"')
        ++b;
    if (e > b && reply[e - 1] == '"')
        --e;
    number = reply.substring(b, e);
    return 1;
}

bool networkCode(const String &reply, String &out)
{
    int at = reply.indexOf("+COPS:");
    if (at < 0)
        return false;
    int c1 = reply.indexOf(',', at);
    int c2 = c1 < 0 ? -1 : reply.indexOf(',', c1 + 1);
    if (c2 < 0)
        return false;
    String code;
    // The code is the third field. A quoted field must be closed; a bare one runs to the next
    // comma or CR. "+COPS: 0,2,"12345",7" gives "12345".
    if (reply[c2 + 1] == '"') {
        if (!quotedAt(reply, c2 + 1, code))
            return false;
    } else {
        code = reply.substring(c2 + 1, fieldEnd(reply, c2 + 1));
    }
    // On this and every other failure, out is left untouched.
    if (code.startsWith(String("Limited Service")))
        return false;
    code.trim();
    out = code;
    return true;
}

void networkName(const String &reply, String &name)
{
    int at = reply.indexOf("+COPS:");
    if (at < 0)
        return;
    String quoted;
    if (!quotedAt(reply, reply.indexOf('"', at), quoted))
        return;
    // name is appended to, not replaced; the chain clears it at step 0. A space-separated word is
    // added only if name does not already contain it as text. So "Net Net One" gives "Net One",
    // and a word that is part of an earlier word is dropped.
    String rest = quoted;
    for (;;) {
        int blank = rest.indexOf(' ');
        String word = blank <= 0 ? rest : rest.substring(0, blank);
        if (name.indexOf(word) < 0) {
            if (name.length() > 0)
                name += " ";
            name += word;
        }
        if (blank <= 0)
            break;
        rest = rest.substring(blank + 1);
    }
    name.trim();
}

void locationAndCell(const String &reply, String &lac, String &cid)
{
    int at = reply.indexOf("+CREG:");
    if (at < 0)
        return;
    int c1 = reply.indexOf(',', at);
    int c2 = c1 < 0 ? -1 : reply.indexOf(',', c1 + 1);
    if (c2 < 0)
        return;
    // areaLast: the last character of the area code's field (its closing quote).
    int areaLast;
    String area;
    // The area code is the third field: "+CREG: 2,1,"00A1","0B2C"" gives lac "00A1" and cid
    // "0B2C". An unreadable area field leaves both outputs untouched.
    if (reply[c2 + 1] == '"') {
        if (!quotedAt(reply, c2 + 1, area))
            return;
        areaLast = reply.indexOf('"', c2 + 2);
    } else {
        int end = fieldEnd(reply, c2 + 2);
        area = reply.substring(c2 + 2, end);
        areaLast = end - 1;
    }
    area.trim();
    // lac is written before the cell check, so it is set even when no cell id follows.
    lac = area;
    // The cell id is the next field, when a comma follows the area code.
    if (reply[areaLast + 1] != ',')
        return;
    int cellStart = areaLast + 2;
    String cell;
    if (reply[cellStart] == '"') {
        if (!quotedAt(reply, cellStart, cell))
            return;
    } else {
        cell = reply.substring(cellStart, fieldEnd(reply, cellStart));
    }
    cell.trim();
    cid = cell;
}

} // namespace hayes

WwanInterfaceHayes::WwanInterfaceHayes(HayesTransport *transport) : link_(transport) {}

WwanInterfaceHayes::~WwanInterfaceHayes() = default;

bool WwanInterfaceHayes::open(WwanInterfaceObserver *observer, const String &serverPath,
                              int slot)
{
    slot_ = slot;
    // Both calls run before their results are combined, so the link is initialized even when
    // setting the observer fails.
    bool a = setObserver(observer);
    bool b = link_.initialize(serverPath, slot, this);
    return a && b;
}

bool WwanInterfaceHayes::sendCommand(const String &command, int timeoutSeconds, int tag)
{
    // sent_ counts every send attempt. networkStatusAnswer compares it before and after a step to
    // learn whether that step sent anything.
    ++sent_;
    return link_.send(command, timeoutSeconds, tag);
}

bool WwanInterfaceHayes::initModem()
{
    return true;
}

bool WwanInterfaceHayes::querySimStatus()
{
    return sendCommand("AT+CPIN?\r", 10, TAG_SIM_STATUS);
}

bool WwanInterfaceHayes::unlockPin(const String &pin)
{
    String c;
    c.format("AT+CPIN=\"%s\"\r", pin.buffer());
    return sendCommand(c, 10, TAG_PIN_UNLOCK);
}

bool WwanInterfaceHayes::unlockPuk(const String &puk, const String &newPin)
{
    String c;
    c.format("AT+CPIN=\"%s\",\"%s\"\r", puk.buffer(), newPin.buffer());
    return sendCommand(c, 10, TAG_PUK_UNLOCK);
}

bool WwanInterfaceHayes::queryPinProtection()
{
    return sendCommand("AT+CLCK=\"SC\",2\r", 10, TAG_PIN_PROTECTION_QUERY);
}

bool WwanInterfaceHayes::setPinProtection(bool enable, const String &pin)
{
    String c;
    c.format("AT+CLCK=\"SC\",%d,\"%s\"\r", enable ? 1 : 0, pin.buffer());
    return sendCommand(c, 10, TAG_PIN_PROTECTION_SET);
}

bool WwanInterfaceHayes::querySmsCenter()
{
    return sendCommand("AT+CSCA?\r", 10, TAG_SMS_CENTER_QUERY);
}

bool WwanInterfaceHayes::setSmsCenter(const String &number)
{
    String c;
    c.format("AT+CSCA=\"%s\",145\r", number.buffer());
    return sendCommand(c, 10, TAG_SMS_CENTER_SET);
}

bool WwanInterfaceHayes::setRegistrationMode(int)
{
    // No command is sent; success (1) is reported at once, whatever the mode.
    if (observer_ != nullptr)
        observer_->registrationModeSet(1);
    return true;
}

bool WwanInterfaceHayes::selectNetwork(const String &network)
{
    String c;
    // An empty network selects automatic mode. Otherwise manual mode is used, with the code
    // inserted unquoted. 90 s is the longest timeout in this driver.
    if (network.length() == 0)
        c = "AT+COPS=0,2\r";
    else
        c.format("AT+COPS=1,2,%s\r", network.buffer());
    return sendCommand(c, 90, TAG_NETWORK_SELECT);
}

bool WwanInterfaceHayes::networkStatus(int step, const String &lastReply)
{
    // Each step first parses the reply to the previous step's command, then sends kCommands[step];
    // the next reply arrives at step+1. Steps 0 and 1 set numeric operator format and query it.
    // Step 2 stores the code in lai_, and step 3 queries in long format. Step 4 stores the name,
    // and step 5 queries registration with location. Step 6 stores area and cell and sends
    // AT+CREG=0.
    static const char *const kCommands[] = {
        "AT+COPS=3,2\r", "AT+COPS?\r", "AT+COPS=3,0\r", "AT+COPS?\r",
        "AT+CREG=2\r",   "AT+CREG?\r", "AT+CREG=0\r",
    };
    switch (step) {
    case 0:
        clearNetworkStatus();
        break;
    case 2:
        // A reply the parsers cannot read leaves its field cleared, and the chain goes on.
        hayes::networkCode(lastReply, lai_);
        break;
    case 4:
        hayes::networkName(lastReply, name_);
        break;
    case 6:
        hayes::locationAndCell(lastReply, lac_, cid_);
        break;
    case 1:
    case 3:
    case 5:
        break;
    default:
        // Step 7, after the last command, and any other out-of-range step end the chain with true
        // and no send. networkStatusAnswer reads that as success, and kCommands is only indexed
        // from 0 to 6.
        netStep_ = 0;
        return true;
    }
    netStep_ = step + 1;
    return sendCommand(kCommands[step], 10, TAG_NETWORK_STATUS);
}

void WwanInterfaceHayes::clearNetworkStatus()
{
    lai_ = name_ = lac_ = cid_ = rsrp_ = rsrq_ = sinr_ = String();
    // Only this reset, done at step 0, allows another chain report.
    chainReported_ = false;
}

void WwanInterfaceHayes::networkStatusFailed(int) {}

void WwanInterfaceHayes::reportNetworkStatus(int result)
{
    // step is the step that would have handled the next reply. It is passed to the failure hook.
    int step = netStep_;
    netStep_ = 0;
    // One report per chain: a failed nested exchange reports through its "ERROR" answer,
    // and the step that sent it sees its send fail afterwards.
    if (chainReported_)
        return;
    chainReported_ = true;
    if (result != 1)
        networkStatusFailed(step);
    if (observer_ != nullptr)
        observer_->networkStatus(result, lai_, name_, lac_, cid_, rsrp_, rsrq_, sinr_);
}

void WwanInterfaceHayes::networkStatusAnswer(const String &reply)
{
    // Every chain reply must contain networkStatusKeyword(). A reply without it reports failure
    // (0) and ends the chain.
    if (!hayes::contains(reply, networkStatusKeyword())) {
        reportNetworkStatus(0);
        return;
    }
    // If networkStatus returns true but sent_ is unchanged, no command went out, so the chain is
    // complete.
    unsigned sentBefore = sent_;
    if (!networkStatus(netStep_, reply))
        reportNetworkStatus(0);
    else if (sent_ == sentBefore)
        reportNetworkStatus(1); // the step after the last command
}

bool WwanInterfaceHayes::modemInfo()
{
    return sendCommand("ATI\r", 10, TAG_MODEM_INFO);
}

bool WwanInterfaceHayes::imei()
{
    return sendCommand("AT+CGSN\r", 10, TAG_IMEI);
}

bool WwanInterfaceHayes::imsi()
{
    return sendCommand("AT+CIMI\r", 10, TAG_IMSI);
}

bool WwanInterfaceHayes::meid()
{
    // The bare AT only obtains a tagged reply. response reports result 1 and an empty MEID without
    // reading it.
    return sendCommand("AT\r", 5, TAG_MEID);
}

bool WwanInterfaceHayes::iccid()
{
    return sendCommand("AT+CRSM=176,12258,0,0,10\r", 10, TAG_ICCID);
}

bool WwanInterfaceHayes::registrationState()
{
    return sendCommand("AT+CREG?\r", 5, TAG_REGISTRATION);
}

bool WwanInterfaceHayes::signalStrength()
{
    return sendCommand("AT+CSQ\r", 5, TAG_SIGNAL);
}

bool WwanInterfaceHayes::msisdn()
{
    return sendCommand("AT+CNUM\r", 5, TAG_MSISDN);
}

bool WwanInterfaceHayes::enableClip()
{
    return sendCommand("AT+CLIP=1\r", 5, TAG_CLIP);
}

void WwanInterfaceHayes::response(int tag, const String &reply)
{
    // Chain replies are handled before the observer check, so the chain advances even without an
    // observer. Every other tag is dropped when there is no observer.
    if (tag == TAG_NETWORK_STATUS) {
        networkStatusAnswer(reply);
        return;
    }
    WwanInterfaceObserver *o = observer_;
    if (o == nullptr)
        return;
    String text;
    int r;
    switch (tag) {
    case TAG_PIN_PROTECTION_QUERY: o->pinProtectionQueried(hayes::pinProtectionState(reply)); break;
    case TAG_PIN_PROTECTION_SET: o->pinProtectionSet(hayes::pinResult(reply)); break;
    case TAG_SIM_STATUS: o->simStatus(hayes::simState(reply)); break;
    case TAG_PIN_UNLOCK: o->pinUnlocked(hayes::pinResult(reply)); break;
    case TAG_PUK_UNLOCK: o->pukUnlocked(hayes::okResult(reply)); break;
    case TAG_SMS_CENTER_QUERY:
        r = hayes::smsCenter(reply, text);
        o->smsCenterQueried(r, text);
        break;
    case TAG_SMS_CENTER_SET: o->smsCenterSet(hayes::okResult(reply)); break;
    case TAG_NETWORK_SELECT: o->networkSelected(hayes::okResult(reply)); break;
    case TAG_MODEM_INFO:
        r = hayes::modemInfo(reply, text);
        o->modemInfo(r, text);
        break;
    case TAG_IMEI:
        // The echo must be the command that imei() sends, because the value is read after it.
        r = hayes::echoedValue(reply, "AT+CGSN", text);
        o->imei(r, text);
        break;
    case TAG_IMSI:
        r = hayes::echoedValue(reply, "AT+CIMI", text);
        o->imsi(r, text);
        break;
    case TAG_ICCID:
        r = hayes::iccid(reply, text);
        o->iccid(r, text);
        break;
    case TAG_REGISTRATION: o->registrationState(hayes::registrationState(reply)); break;
    case TAG_SIGNAL: o->signalStrength(hayes::signalStrength(reply)); break;
    case TAG_MSISDN:
        r = hayes::msisdn(reply, text);
        o->msisdn(r, text);
        break;
    // These three tags report fixed or OK-based results without parsing any fields.
    case TAG_SERVICE_TYPE_UPDATE: o->serviceTypeUpdated(1); break;
    case TAG_MEID: o->meid(1, String()); break;
    case TAG_CLIP: o->clipSet(hayes::okResult(reply)); break;
    default: break;
    }
}

// Unsolicited lines are ignored by this driver.
void WwanInterfaceHayes::unsolicited(const String &) {}
