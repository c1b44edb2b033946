/*
 * Implements the me909/mu609 driver with the extended Huawei commands. Requested-type,
 * service-type and temperature replies go through the model rule table, registration goes through
 * the packet-registration fallback helper, and other tags go to the generic driver. The network
 * status chain reuses generic steps 0 to 6 and, for modules whose type text does not start with
 * "mu609", adds an AT^HCSQ? step whose LTE values overwrite rsrp_, rsrq_ and sinr_. The type text
 * given at construction is the only thing that tells the two modules apart.
 */
#include "wwan_huawei_me909.h"

namespace me909 {

int requestedServiceType(const String &reply)
{
    // 11 skips the 10-character prefix and one more character, and the match stops at a double
    // quote. The comparison therefore covers the quoted order text.
    int at = model::behind(reply, "^SYSCFGEX:", 11);
    if (at < 0)
        return wwan::REQ_INDETERMINATE;
    return model::typeBeginning(model::kMe909Settings, reply.substring(at), "\"");
}

int serviceType(const String &reply)
{
    String f;
    // 7 selects the eighth field, read up to the next comma. For example 43 and 63 both give
    // HSUPA, 101 gives LTE, and unlisted numbers give indeterminate.
    if (!model::fieldBehindComma(reply, reply.indexOf("^SYSINFOEX:"), 7, ",", f))
        return wwan::SERVICE_INDETERMINATE;
    switch (model::number(f)) {
    case 1: return wwan::SERVICE_CSD;
    case 2: return wwan::SERVICE_GPRS;
    case 3: return wwan::SERVICE_EDGE;
    case 41: return wwan::SERVICE_UMTS;
    case 42: case 62: return wwan::SERVICE_HSDPA;
    case 43: case 63: return wwan::SERVICE_HSUPA;
    case 44: case 64: return wwan::SERVICE_HSPA;
    case 45: case 46: case 65: return wwan::SERVICE_HSPA_PLUS;
    case 101: return wwan::SERVICE_LTE;
    default: return wwan::SERVICE_INDETERMINATE;
    }
}

String temperature(const String &reply)
{
    // The sixth value: fewer than five commas give no temperature, so the last one
    // published stays.
    String f;
    if (!model::fieldBehindComma(reply, model::behind(reply, "CHIPTEMP:", 9), 5, "\r", f))
        return String();
    // The field is a count of tenths, so 415 becomes one decimal, 41.5.
    return model::tenths(model::number(f));
}

void lteQuality(const String &reply, String &rsrp, String &rsrq, String &sinr)
{
    int at = reply.indexOf("HCSQ:");
    if (at < 0)
        return;
    String mode;
    int modeEnd;
    // A quoted system mode is read between its quotes; otherwise the text up to the next comma is
    // taken. Only a mode containing "LTE" goes on.
    int quote = reply.indexOf('"', at + 6);
    if (quote >= 0) {
        modeEnd = reply.indexOf('"', quote + 1);
        if (modeEnd < 0)
            return;
        mode = reply.substring(quote + 1, modeEnd);
    } else {
        modeEnd = reply.indexOf(',', at + 2);
        if (modeEnd < 0)
            modeEnd = reply.length();
        mode = reply.substring(at + 1, modeEnd);
    }
    if (mode.indexOf("LTE") < 0)
        return;
    int comma = reply.indexOf(',', modeEnd);
    if (comma < 0)
        return;
    int end = reply.indexOf('\r', comma + 2);
    if (end < 0)
        end = reply.indexOf('\n', comma + 2);
    int v[4]; // rssi, rsrp, sinr, rsrq
    // All four integers must be read; otherwise the three outputs keep their earlier values.
    if (model::scanIntegers(reply.substring(comma + 1, end), v, 4) != 4)
        return;
    // In 64 bits. Raw rsrp 50 gives -90 dBm; raw sinr 150 gives (150-100)*2 = 100 tenths, or 10.0
    // dB; raw rsrq 20 gives 20*5-195 = -95 tenths, or -9.5 dB.
    rsrp.format("%lld", static_cast<long long>(v[1]) - 140);
    sinr = model::tenths((static_cast<int64_t>(v[2]) - 100) * 2);
    rsrq = model::tenths(static_cast<int64_t>(v[3]) * 5 - 195);
}

} // namespace me909

WwanInterfaceHuaweiMe909::WwanInterfaceHuaweiMe909(const String &moduleType,
                                                   HayesTransport *transport)
    : WwanInterfaceHayes(transport), moduleType_(moduleType)
{
}

bool WwanInterfaceHuaweiMe909::initModem()
{
    // Its answer is swallowed by response() under TAG_INIT_MODEM.
    return sendCommand("AT^CURC=0\r", 10, model::TAG_INIT_MODEM);
}

bool WwanInterfaceHuaweiMe909::selectNetwork(const String &network)
{
    String c;
    // An empty network returns to automatic selection. Otherwise the network is selected manually
    // by numeric code, so "26201" sends AT+COPS=1,2,"26201",0.
    if (network.length() == 0)
        c = "AT+COPS=0\r";
    else
        c.format("AT+COPS=1,2,\"%s\",0\r", network.buffer());
    return sendCommand(c, 90, TAG_NETWORK_SELECT);
}

bool WwanInterfaceHuaweiMe909::getRequestedServiceType()
{
    return sendCommand("AT^SYSCFGEX?\r", 10, model::TAG_REQUESTED_SERVICE_TYPE_QUERY);
}

bool WwanInterfaceHuaweiMe909::setRequestedServiceType(int type)
{
    String c;
    // Only the mode and order text changes with the type; it comes from the me909 settings table.
    c.format("AT^SYSCFGEX=\"%s\",3fffffff,1,2,800c5,\"\",\"\"\r",
             model::settingFor(model::kMe909Settings, type));
    return sendCommand(c, 10, model::TAG_REQUESTED_SERVICE_TYPE_SET);
}

bool WwanInterfaceHuaweiMe909::updateServiceType(int)
{
    return model::serviceTypeUpdatedAtOnce(observer_);
}

bool WwanInterfaceHuaweiMe909::queryServiceType()
{
    return sendCommand("AT^SYSINFOEX\r", 10, model::TAG_SERVICE_TYPE_QUERY);
}

bool WwanInterfaceHuaweiMe909::queryTemperature()
{
    return sendCommand("AT^CHIPTEMP?\r", 10, model::TAG_TEMPERATURE);
}

bool WwanInterfaceHuaweiMe909::networkStatus(int step, const String &lastReply)
{
    // Steps 0 to 6 run the generic chain unchanged.
    if (step >= 0 && step <= 6)
        return WwanInterfaceHayes::networkStatus(step, lastReply);
    // Step 7 sends AT^HCSQ? except on mu609 modules, and step 8 reads its answer. On an mu609,
    // step 7 ends the chain without sending, as does any step past 8.
    if (step == 7 && !moduleType_.startsWith("mu609")) {
        setNetworkStatusStep(8);
        return sendCommand("AT^HCSQ?\r", 10, TAG_NETWORK_STATUS);
    }
    if (step == 8)
        me909::lteQuality(lastReply, rsrp_, rsrq_, sinr_);
    setNetworkStatusStep(0);
    return true;
}

void WwanInterfaceHuaweiMe909::networkStatusFailed(int step)
{
    model::logChainFailure(step);
}

bool WwanInterfaceHuaweiMe909::registrationState()
{
    // The fallback helper chooses the command, circuit- or packet-switched, and reads the answer
    // under the same tag.
    return sendCommand(registration_.command(), 5, TAG_REGISTRATION);
}

void WwanInterfaceHuaweiMe909::response(int tag, const String &reply)
{
    static const model::ReplyRules kRules = {me909::requestedServiceType, me909::serviceType,
                                             me909::temperature};
    if (model::reportByRules(observer_, kRules, tag, reply))
        return;
    switch (tag) {
    case model::TAG_INIT_MODEM:
        return;
    case TAG_NETWORK_SELECT:
        // The module's answer is not examined: even an error reports success.
        if (observer_ != nullptr)
            observer_->networkSelected(1);
        return;
    case TAG_REGISTRATION:
        registration_.handle(*this, reply);
        return;
    default: // the network status chain (tag 13) runs through the generic handler
        WwanInterfaceHayes::response(tag, reply);
    }
}

WwanInterfaceHayes *makeHuaweiMe909(const String &type)
{
    return new WwanInterfaceHuaweiMe909(type);
}
