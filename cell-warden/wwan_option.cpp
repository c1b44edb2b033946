/*
 * Drives modules of type "gtm" through the generic Hayes driver, overriding the radio access
 * technology, service type and temperature operations. A service type query runs in two stages
 * that share reportedServiceType_. queryServiceType clears it and asks for the WCDMA technology,
 * and that reply either reports or sends the GSM query, whose reply reports. Temperature replies
 * count consecutive low-power flags to decide when to power the module up again. response routes
 * tags to these handlers and passes the rest to the generic driver.
 */
#include "wwan_option.h"

#include <syslog.h>

namespace option {

int requestedServiceType(const String &reply)
{
    int at = reply.indexOf("_OPSYS:");
    if (at < 0)
        return wwan::REQ_INDETERMINATE;
    int comma = reply.indexOf(',', at + 7);
    if (comma < 0)
        return wwan::REQ_INDETERMINATE;
    // The number begins one character behind the seven-character keyword, so "_OPSYS: 3,2" reads 3
    // and maps to type 3; a number no owning row carries gives -1.
    return model::typeNumbered(model::kOptionSettings, model::number(model::span(reply, at + 8, comma)));
}

bool wcdmaTechnology(const String &reply, int *technology)
{
    int at = reply.indexOf("_OWCTI:");
    if (at < 0)
        return false;
    int end = reply.indexOf('\r', at + 7);
    *technology = model::number(end < 0 ? reply.substring(at + 8) : model::span(reply, at + 8, end));
    return true;
}

bool gsmTechnology(const String &reply, int *technology)
{
    int at = reply.indexOf("_OCTI:");
    int comma = at < 0 ? -1 : reply.indexOf(',', at);
    if (comma < 0)
        return false;
    String f;
    model::field(reply, comma + 1, "\r", f);
    *technology = model::number(f);
    return true;
}

bool temperature(const String &reply, int *flag, String &text, bool *read)
{
    text = String();
    *read = false;
    int at = reply.indexOf("_OPATEMP:");
    int comma1 = at < 0 ? -1 : reply.indexOf(',', at + 9);
    // The flag spans from two characters behind the first comma up to the second comma.
    int comma2 = comma1 < 0 ? -1 : reply.indexOf(',', comma1 + 1);
    // Without the second comma the flag has no end: nothing is read.
    if (comma2 < 0)
        return false;
    *flag = model::number(model::span(reply, comma1 + 2, comma2));
    // A missing line end leaves the text empty and read false, yet true is still returned because
    // the flag was read.
    int end = reply.indexOf('\r', comma2 + 1);
    if (end >= 0) {
        text = model::span(reply, comma2 + 1, end);
        text.trim();
        *read = true;
    }
    return true;
}

} // namespace option

WwanInterfaceOptionGtmxxx::WwanInterfaceOptionGtmxxx(HayesTransport *transport)
    : WwanInterfaceHayes(transport)
{
}

bool WwanInterfaceOptionGtmxxx::initModem()
{
    lowPowerCount_ = 0;
    return true;
}

bool WwanInterfaceOptionGtmxxx::getRequestedServiceType()
{
    return sendCommand("AT_OPSYS?\r", 10, model::TAG_REQUESTED_SERVICE_TYPE_QUERY);
}

bool WwanInterfaceOptionGtmxxx::setRequestedServiceType(int type)
{
    String c;
    // kOptionSettings always has an otherwise setting, so type 2 sends "AT_OPSYS=2,2\r" and an
    // out-of-range 9 sends "AT_OPSYS=3,2\r".
    c.format("AT_OPSYS=%s,2\r", model::settingFor(model::kOptionSettings, type));
    return sendCommand(c, 10, model::TAG_REQUESTED_SERVICE_TYPE_SET);
}

bool WwanInterfaceOptionGtmxxx::updateServiceType(int)
{
    return model::serviceTypeUpdatedAtOnce(observer_);
}

bool WwanInterfaceOptionGtmxxx::queryServiceType()
{
    // Cleared so that an unparsable reply reports indeterminate rather than the previous query's
    // type.
    reportedServiceType_ = wwan::SERVICE_INDETERMINATE;
    return sendCommand("AT_OWCTI?\r", 10, model::TAG_SERVICE_TYPE_FIRST_QUERY);
}

bool WwanInterfaceOptionGtmxxx::queryGsmTechnology()
{
    return sendCommand("AT_OCTI?\r", 10, model::TAG_SERVICE_TYPE_QUERY);
}

bool WwanInterfaceOptionGtmxxx::queryTemperature()
{
    return sendCommand("AT_OPATEMP?\r", 10, model::TAG_TEMPERATURE);
}

void WwanInterfaceOptionGtmxxx::wcdmaTechnology(const String &reply)
{
    static const int kTypes[] = {wwan::SERVICE_UMTS, wwan::SERVICE_HSDPA, wwan::SERVICE_HSUPA,
                                 wwan::SERVICE_HSPA};
    int technology;
    if (option::wcdmaTechnology(reply, &technology)) {
        // No WCDMA technology: the GSM stage reports instead, unless it could not run.
        if (technology == 0 && queryGsmTechnology())
            return;
        // Technologies 1 to 4 map to UMTS, HSDPA, HSUPA and HSPA, so 3 gives SERVICE_HSUPA; any
        // other value reports indeterminate.
        if (technology >= 1 && technology <= 4)
            reportedServiceType_ = kTypes[technology - 1];
    }
    if (observer_ != nullptr)
        observer_->serviceType(reportedServiceType_);
}

void WwanInterfaceOptionGtmxxx::gsmTechnology(const String &reply)
{
    int technology;
    // GSM technologies 0 to 3 equal SERVICE_INDETERMINATE through SERVICE_EDGE, so they are stored
    // as they are.
    if (option::gsmTechnology(reply, &technology) && technology >= 0 && technology <= 3)
        reportedServiceType_ = technology; // none, csd, gprs, edge
    if (observer_ != nullptr)
        observer_->serviceType(reportedServiceType_);
}

void WwanInterfaceOptionGtmxxx::temperatureReply(const String &reply)
{
    int flag = 0;
    String text;
    bool read = false;
    if (option::temperature(reply, &flag, text, &read)) {
        if (flag == 1) {
            syslog(LOG_ERR, "module is operating in low-power mode!");
            // The count grows only over consecutive low-power replies; an unparsable reply leaves
            // it unchanged.
            ++lowPowerCount_;
        } else {
            lowPowerCount_ = 0;
        }
        int degrees = model::number(text);
        // The count is incremented before this test, so the sixth low-power reply in a row
        // triggers the power-up, but only with the temperature text read and between 0 and 87.
        if (read && flag == 1 && lowPowerCount_ > 5 && degrees >= 0 &&
            degrees <= 87) {
            syslog(LOG_ERR, "trying to bring up module at %d degree after %ld times being in "
                            "low-power mode",
                   degrees, static_cast<long>(lowPowerCount_));
            sendCommand("AT+CFUN=1\r", 10, model::TAG_POWER_UP);
            // Reset whatever the send's outcome, so another power-up needs six more low-power
            // replies.
            lowPowerCount_ = 0;
        }
    }
    if (observer_ != nullptr)
        observer_->temperature(text);
}

void WwanInterfaceOptionGtmxxx::response(int tag, const String &reply)
{
    // With only the requested-service-type rule, reportByRules takes tags 11 and 12 and returns
    // false for 20 and 22, which the switch handles.
    static const model::ReplyRules kRules = {option::requestedServiceType, nullptr, nullptr};
    if (model::reportByRules(observer_, kRules, tag, reply))
        return;
    switch (tag) {
    case model::TAG_SERVICE_TYPE_FIRST_QUERY:
        wcdmaTechnology(reply);
        return;
    case model::TAG_SERVICE_TYPE_QUERY:
        gsmTechnology(reply);
        return;
    case model::TAG_TEMPERATURE:
        temperatureReply(reply);
        return;
    default: // also the power-up command's reply, which reports nothing
        WwanInterfaceHayes::response(tag, reply);
    }
}

WwanInterfaceHayes *makeOptionGtmxxx(const String &)
{
    // The type text is ignored and the transport left null.
    return new WwanInterfaceOptionGtmxxx();
}
