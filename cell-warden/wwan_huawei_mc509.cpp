/*
 * Implements the mc509 CDMA driver. The mc509 parsers read the ^SYSINFO, +CSQ, ^DSN, IMSI and
 * ^BSIN answers, and response() routes each reply by tag either to them or to the generic handler.
 * Operations the module lacks answer the observer synchronously through model::atOnce, or are
 * refused. The network status chain is its own: step 0 asks for the IMSI; step 1 derives the
 * network code and provider name and asks for the base station; step 2 reads the cell id and ends
 * the chain. Each answer re-enters networkStatus with the step stored before the send.
 */
#include "wwan_huawei_mc509.h"

#include "vgutils.h"

namespace mc509 {

namespace {

// The four numbers behind "^SYSINFO:" (service status, service domain, roaming indicator,
// system mode), each the untrimmed field before the next comma; false with fewer commas.
bool sysinfo(const String &reply, int values[4])
{
    int at = reply.indexOf("^SYSINFO:");
    if (at < 0)
        return false;
    // Walks four commas from just behind the 9-character prefix. For example "^SYSINFO:2,3,0,8,1"
    // gives 2, 3, 0 and 8; the fifth field is never read.
    int begin = at + 9;
    int comma = begin - 1;
    for (int i = 0; i < 4; ++i) {
        comma = reply.indexOf(',', i == 0 ? begin : comma + 1);
        if (comma < 0)
            return false;
        values[i] = model::span(reply, begin, comma).toInteger();
        begin = comma + 1;
    }
    return true;
}

bool cdmaMode(int mode)
{
    // Modes 2 and 8 are the only ones counted as CDMA. Any other mode makes registration and
    // service type indeterminate.
    return mode == 2 || mode == 8;
}

} // namespace

int simState(const String &reply)
{
    static const struct {
        const char *word;
        int state;
    } kWords[] = {
        {"READY", wwan::SIM_READY},
        {"BUSY", wwan::SIM_BUSY},
        {"R-UIM PIN", wwan::SIM_PIN},
        {"R-UIM PUK", wwan::SIM_PUK},
    };
    // Words are tried in table order, anywhere in the reply and in any case. The first hit wins,
    // so a reply holding both "READY" and "R-UIM PIN" is SIM_READY; no hit gives SIM_ERROR.
    for (const auto &w : kWords) {
        if (hayes::contains(reply, w.word))
            return w.state;
    }
    return wwan::SIM_ERROR;
}

int registrationState(const String &reply)
{
    int v[4];
    if (!sysinfo(reply, v))
        return wwan::REG_INDETERMINATE;
    // Status 2 is the only one taken as service; any other status is not registered.
    if (v[0] != 2)
        return wwan::REG_NOT_REGISTERED;
    // With service, the domain must be 1 to 3 or 255 and the mode must be CDMA. Then roaming
    // indicator 0 is home and 1 is roaming: 2,3,0,2 gives home, 2,3,1,8 gives roaming, and 2,0,0,2
    // is indeterminate.
    bool domain = (v[1] >= 1 && v[1] <= 3) || v[1] == 255;
    if (!domain || !cdmaMode(v[3]))
        return wwan::REG_INDETERMINATE;
    if (v[2] == 0)
        return wwan::REG_HOME;
    if (v[2] == 1)
        return wwan::REG_ROAMING;
    return wwan::REG_INDETERMINATE;
}

int serviceType(const String &reply)
{
    int v[4];
    if (!sysinfo(reply, v) || !cdmaMode(v[3]))
        return wwan::SERVICE_INDETERMINATE;
    return wwan::SERVICE_CDMA;
}

int signalStrength(const String &reply)
{
    int at = reply.indexOf("+CSQ:");
    int comma = at < 0 ? -1 : reply.indexOf(',', at + 5);
    if (comma < 0)
        return wwan::SIGNAL_NOT_AVAILABLE;
    // Only the first +CSQ value is used, and it needs a comma behind it.
    int n = model::number(model::span(reply, at + 5, comma));
    if (n == 99)
        return wwan::SIGNAL_NOT_AVAILABLE;
    // In 64 bits: any int fits; C++ division truncates toward zero.
    int64_t dbm = static_cast<int64_t>(n) * 165 / 100 - 124;
    return dbm < INT32_MIN ? INT32_MIN : dbm > INT32_MAX ? INT32_MAX : static_cast<int>(dbm);
}

String meid(const String &reply)
{
    // The text between the 5-character prefix and the next comma; empty when either is missing.
    int at = reply.indexOf("^DSN:");
    int comma = at < 0 ? -1 : reply.indexOf(',', at + 5);
    return comma < 0 ? String() : model::span(reply, at + 5, comma);
}

String imsi(const String &reply)
{
    // From the first newline behind the echo to the next carriage return. For example
    // "AT+CIMI\r\r\n001010123456789\r\n" gives the 15 digits.
    int at = reply.indexOf("+CIMI");
    int lf = at < 0 ? -1 : reply.indexOf('\n', at + 5);
    int cr = lf < 0 ? -1 : reply.indexOf('\r', lf + 1);
    return cr < 0 ? String() : model::span(reply, lf + 1, cr);
}

String networkCode(const String &imsi)
{
    // Length is the only check; the characters are not required to be digits. "001010123456789"
    // gives "00101".
    if (imsi.length() == 15)
        return imsi.substring(0, 5);
    if (imsi.length() == 16)
        return imsi.substring(0, 6);
    return String();
}

String cellId(const String &reply)
{
    String cell;
    int at = reply.indexOf("^BSIN:");
    if (at < 0)
        return cell;
    int begin = at + 6;
    // Up to three comma-terminated fields are joined with no separator, so "^BSIN:1,2,3,4" gives
    // "123". With fewer commas the fields found so far are returned, which makes a shorter id
    // rather than an empty one.
    for (int i = 0; i < 3; ++i) {
        int comma = reply.indexOf(',', begin);
        if (comma < 0)
            break;
        cell += model::span(reply, begin, comma);
        begin = comma + 1;
    }
    return cell;
}

} // namespace mc509

WwanInterfaceHuaweiMc509::WwanInterfaceHuaweiMc509(HayesTransport *transport)
    : WwanInterfaceHayes(transport)
{
}

bool WwanInterfaceHuaweiMc509::querySmsCenter()
{
    // Reported as read with an empty number; no command is sent.
    return model::atOnce(observer_, [](WwanInterfaceObserver &o) {
        o.smsCenterQueried(wwan::SMSC_READ, String());
    });
}

bool WwanInterfaceHuaweiMc509::setSmsCenter(const String &)
{
    return model::refused();
}

bool WwanInterfaceHuaweiMc509::selectNetwork(const String &)
{
    // Selection is reported as successful at once, whatever network was asked for.
    return model::atOnce(observer_, [](WwanInterfaceObserver &o) { o.networkSelected(1); });
}

bool WwanInterfaceHuaweiMc509::getRequestedServiceType()
{
    return model::atOnce(observer_, [](WwanInterfaceObserver &o) {
        o.requestedServiceTypeQueried(wwan::REQ_AUTOMATIC);
    });
}

bool WwanInterfaceHuaweiMc509::setRequestedServiceType(int)
{
    // The requested type is ignored; the same preference command is always sent.
    return sendCommand("AT^PREFMODE=2\r", 10, model::TAG_REQUESTED_SERVICE_TYPE_SET);
}

bool WwanInterfaceHuaweiMc509::updateServiceType(int)
{
    return model::serviceTypeUpdatedAtOnce(observer_);
}

bool WwanInterfaceHuaweiMc509::queryServiceType()
{
    return sendCommand("AT^SYSINFO\r", 10, model::TAG_SERVICE_TYPE_QUERY);
}

bool WwanInterfaceHuaweiMc509::queryTemperature()
{
    return model::noTemperatureAtOnce(observer_);
}

bool WwanInterfaceHuaweiMc509::networkStatus(int step, const String &lastReply)
{
    switch (step) {
    case 0:
        // The next step is stored before the send, so the tag 13 answer re-enters this method with
        // step 1.
        setNetworkStatusStep(1);
        clearNetworkStatus();
        return sendCommand("AT+CIMI\r", 10, TAG_NETWORK_STATUS);
    case 1: {
        setNetworkStatusStep(2);
        // lai_ stays empty when the IMSI line is missing or is not 15 or 16 characters long. In
        // that case there is no provider lookup and name_ is not set.
        lai_ = mc509::networkCode(mc509::imsi(lastReply));
        if (lai_.length() > 0) {
            // Only 5 or 6 digits reach the provider database's tool, never through a shell.
            const char *provider = pdb_find_provider(lai_.buffer());
            // An empty provider name is not stored.
            if (provider != nullptr && *provider != '\0')
                name_ = String(provider);
        }
        return sendCommand("AT^BSIN?\r", 5, TAG_NETWORK_STATUS);
    }
    // Returning true without sending ends the chain. Of the chain's values, only lai_, name_ and
    // cid_ are ever set here.
    case 2:
        cid_ = mc509::cellId(lastReply);
        setNetworkStatusStep(0);
        return true;
    default:
        setNetworkStatusStep(0);
        return true;
    }
}

bool WwanInterfaceHuaweiMc509::meid()
{
    return sendCommand("AT^DSN\r", 5, TAG_MEID);
}

bool WwanInterfaceHuaweiMc509::registrationState()
{
    return sendCommand("AT^SYSINFO\r", 10, TAG_REGISTRATION);
}

void WwanInterfaceHuaweiMc509::response(int tag, const String &reply)
{
    // Only the service-type rule applies here.
    static const model::ReplyRules kRules = {nullptr, mc509::serviceType, nullptr};
    if (model::reportByRules(observer_, kRules, tag, reply))
        return;
    WwanInterfaceObserver *o = observer_;
    switch (tag) {
    case TAG_SIM_STATUS:
        if (o != nullptr)
            o->simStatus(mc509::simState(reply));
        return;
    case TAG_REGISTRATION:
        if (o != nullptr)
            o->registrationState(mc509::registrationState(reply));
        return;
    case TAG_SIGNAL:
        if (o != nullptr)
            o->signalStrength(mc509::signalStrength(reply));
        return;
    // The MEID is always reported with result 1, even when the parser returns an empty string.
    case TAG_MEID:
        if (o != nullptr)
            o->meid(1, mc509::meid(reply));
        return;
    default: // the network status chain (tag 13) runs through the generic handler
        WwanInterfaceHayes::response(tag, reply);
    }
}

WwanInterfaceHayes *makeHuaweiMc509(const String &)
{
    return new WwanInterfaceHuaweiMc509();
}
