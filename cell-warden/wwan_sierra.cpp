/*
 * Implements the Sierra Wireless driver: the AT commands it sends and the parsers for their
 * replies. Each class method sends one command with a tag, and response routes the reply by that
 * tag. Replies to the requested and current service type queries go to model::reportByRules, which
 * uses the two sierra parsers as its rules. networkStatus runs a chain: each step parses the reply
 * to the previous step's command and then sends the next one. That order matters because gsmInfo
 * fills only fields that lteStatus left empty.
 */
#include "wwan_sierra.h"

namespace sierra {

namespace {

// The value from start: up to the first end mark (CR unless given), or up to an earlier
// "(" that opens a repetition of it; trimmed. Nothing is stored without an end mark.
void value(const String &reply, int start, String &out, const char *endMark = "\r")
{
    // A negative start leaves out unchanged, so a field whose value cannot be located keeps its
    // earlier contents.
    if (start < 0)
        return;
    int end = reply.indexOf(endMark, start);
    int paren = reply.indexOf('(', start);
    // Example: from " -80 (x)\r" the end is moved to the parenthesis, so out becomes "-80". When
    // the end mark is missing, end is -1 and the parenthesis test fails, so the return below still
    // applies.
    if (paren >= 0 && paren < end)
        end = paren;
    if (end < 0)
        return;
    out = reply.substring(start, end);
    out.trim();
}

} // namespace

int requestedServiceType(const String &reply)
{
    String f;
    // The field after "!SELRAT:" up to the comma is read as a number and mapped through the Sierra
    // settings table. Without that field the requested type is indeterminate.
    if (!model::field(reply, model::behind(reply, "!SELRAT:", 8), ",", f, true))
        return wwan::REQ_INDETERMINATE;
    return model::typeNumbered(model::kSierraSettings, model::number(f));
}

int serviceType(const String &reply)
{
    String name;
    // Takes the second comma-separated field after "*CNTI:", ending at CR; that field is the
    // technology name.
    if (!model::fieldBehindComma(reply, reply.indexOf("*CNTI:"), 1, "\r", name))
        return wwan::SERVICE_INDETERMINATE;
    static const struct {
        const char *name;
        int type;
    } kNames[] = {
        {"GSM", wwan::SERVICE_CSD},
        {"GPRS", wwan::SERVICE_GPRS},
        {"EDGE", wwan::SERVICE_EDGE},
        {"UMTS", wwan::SERVICE_UMTS},
        {"HSDPA", wwan::SERVICE_HSDPA},
        {"DC-HSDPA", wwan::SERVICE_HSDPA},
        {"HSUPA", wwan::SERVICE_HSUPA},
        {"DC-HSUPA", wwan::SERVICE_HSUPA},
        {"HSDPA/HSUPA", wwan::SERVICE_HSPA},
        {"DC-HSDPA/HSUPA", wwan::SERVICE_HSPA},
        {"HSPA+", wwan::SERVICE_HSPA_PLUS},
        {"DC-HSPA+", wwan::SERVICE_HSPA_PLUS},
        {"LTE", wwan::SERVICE_LTE},
    };
    // The comparison is exact and case-sensitive on the whole name. "HSDPA/HSUPA" gives
    // SERVICE_HSPA rather than HSDPA, and each "DC-" name maps to the same type as the name
    // without it.
    for (const auto &n : kNames) {
        if (name == String(n.name))
            return n.type;
    }
    return wwan::SERVICE_INDETERMINATE;
}

bool networkName(const String &reply, String &name)
{
    int open = model::behind(reply, "+COPS:", 7);
    // The name is the text between the first two double quotes after "+COPS:". For example, +COPS:
    // 0,0,"ABC",7 gives ABC.
    open = open < 0 ? -1 : reply.indexOf('"', open);
    int close = open <= 0 ? -1 : reply.indexOf('"', open + 1);
    // With no closing quote the result is false and name is left as it was.
    if (close <= 0)
        return false;
    name = reply.substring(open + 1, close);
    name.trim();
    return true;
}

void lteStatus(const String &reply, String &lac, String &cid, String &rsrp, String &rsrq,
               String &sinr)
{
    // The index must be greater than 0, so a reply that begins with "LTE band" is treated like one
    // that lacks it, and nothing is taken.
    if (reply.indexOfIgnoreCase(String("LTE band")) <= 0)
        return;
    value(reply, model::behind(reply, "TAC:", 5), lac);
    value(reply, model::behind(reply, "Cell ID:", 9), cid);
    // RSRP is cut at "TAC" and RSRQ at "Cell" instead of at CR, because those values share a line
    // with later labels.
    value(reply, model::behind(reply, "RSRP (dBm):", 12), rsrp, "TAC");
    value(reply, model::behind(reply, "RSRQ (dB):", 11), rsrq, "Cell");
    value(reply, model::behind(reply, "SINR (dB):", 11), sinr);
}

void gsmInfo(const String &reply, String &lai, String &lac, String &cid)
{
    if (reply.indexOf("GSMINFO:") < 0)
        return;
    // Each field is filled only while empty, so the LTE area code and cell id taken by the earlier
    // chain step take precedence over the GSM ones.
    if (lai.length() == 0)
        value(reply, model::behind(reply, "PLMN:", 6), lai);
    if (lac.length() == 0)
        value(reply, model::behind(reply, "LAC:", 5), lac);
    if (cid.length() == 0)
        value(reply, model::behind(reply, "Cell ID:", 9), cid);
}

} // namespace sierra

WwanInterfaceSierraWirelessMcxxxx::WwanInterfaceSierraWirelessMcxxxx(HayesTransport *transport)
    : WwanInterfaceHayes(transport)
{
}

bool WwanInterfaceSierraWirelessMcxxxx::setRegistrationMode(int mode)
{
    String c;
    // The mode is passed to the module unchecked; response reports the result through
    // registrationModeSet.
    c.format("AT!SELMODE=%d\r", mode);
    return sendCommand(c, 5, model::TAG_REGISTRATION_MODE);
}

bool WwanInterfaceSierraWirelessMcxxxx::getRequestedServiceType()
{
    return sendCommand("AT!SELRAT?\r", 10, model::TAG_REQUESTED_SERVICE_TYPE_QUERY);
}

bool WwanInterfaceSierraWirelessMcxxxx::setRequestedServiceType(int type)
{
    const char *setting = model::settingFor(model::kSierraSettings, type);
    // A type without a Sierra setting is refused before anything is sent.
    if (setting == nullptr)
        return model::refused();
    String c;
    c.format("AT!SELRAT=0%s\r", setting);
    return sendCommand(c, 10, model::TAG_REQUESTED_SERVICE_TYPE_SET);
}

bool WwanInterfaceSierraWirelessMcxxxx::updateServiceType(int)
{
    // The argument is ignored; the observer is answered immediately without any command.
    return model::serviceTypeUpdatedAtOnce(observer_);
}

bool WwanInterfaceSierraWirelessMcxxxx::queryServiceType()
{
    return sendCommand("AT*CNTI=0\r", 10, model::TAG_SERVICE_TYPE_QUERY);
}

bool WwanInterfaceSierraWirelessMcxxxx::queryTemperature()
{
    return model::noTemperatureAtOnce(observer_);
}

bool WwanInterfaceSierraWirelessMcxxxx::networkStatus(int step, const String &lastReply)
{
    // Indexed by step: each step sends kCommands[step] once it has handled the reply to the
    // command of step - 1.
    static const char *const kCommands[] = {"AT+COPS=3,0\r", "AT+COPS?\r", "AT!GSTATUS?\r",
                                            "AT!GSMINFO?\r"};
    switch (step) {
    case 0:
        clearNetworkStatus();
        break;
    // The reply to "AT+COPS=3,0" only selects the long name format, so it has nothing to parse.
    case 1:
        break;
    case 2:
        sierra::networkName(lastReply, name_);
        break;
    case 3:
        sierra::lteStatus(lastReply, lac_, cid_, rsrp_, rsrq_, sinr_);
        break;
    case 4:
        sierra::gsmInfo(lastReply, lai_, lac_, cid_);
        setNetworkStatusStep(5);
        return true; // sends nothing: the chain ends here
    // Any other step resets the chain to 0 and sends nothing.
    default:
        setNetworkStatusStep(0);
        return true;
    }
    // The step is advanced before sending, so the reply arrives back here with step + 1.
    setNetworkStatusStep(step + 1);
    return sendCommand(kCommands[step], 10, TAG_NETWORK_STATUS);
}

void WwanInterfaceSierraWirelessMcxxxx::networkStatusFailed(int step)
{
    model::logChainFailure(step);
}

bool WwanInterfaceSierraWirelessMcxxxx::registrationState()
{
    // registration_ supplies the command and also handles the reply in response.
    return sendCommand(registration_.command(), 5, TAG_REGISTRATION);
}

void WwanInterfaceSierraWirelessMcxxxx::response(int tag, const String &reply)
{
    static const model::ReplyRules kRules = {sierra::requestedServiceType, sierra::serviceType,
                                             nullptr};
    // The reply rules handle the two service type tags first; any other tag falls through to the
    // switch.
    if (model::reportByRules(observer_, kRules, tag, reply))
        return;
    switch (tag) {
    case model::TAG_REGISTRATION_MODE:
        // Without an observer the result is dropped.
        if (observer_ != nullptr)
            observer_->registrationModeSet(hayes::okResult(reply));
        return;
    case TAG_REGISTRATION:
        registration_.handle(*this, reply);
        return;
    default: // the network status chain (tag 13) runs through the generic handler
        WwanInterfaceHayes::response(tag, reply);
    }
}

WwanInterfaceHayes *makeSierraWirelessMcxxxx(const String &)
{
    // The name argument is ignored; the interface is built with the default null transport.
    return new WwanInterfaceSierraWirelessMcxxxx();
}
