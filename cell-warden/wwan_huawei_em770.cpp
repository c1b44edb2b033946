/*
 * Implements the em770/em820 driver: requested-type and service-type replies go through the model
 * rule table, and every other tag falls through to the generic driver. updateServiceType runs the
 * fallback chain from two timestamps read through the injected uptime function and a registered
 * flag that response() updates from each registration reply. The chain depends on registration
 * answers arriving between update calls: without them registered_ stays false, and the timestamps
 * move only when a type is applied.
 */
#include "wwan_huawei_em770.h"

#include <sys/sysinfo.h>
#include <syslog.h>

namespace em770 {

int requestedServiceType(const String &reply)
{
    // Skips the 8-character prefix, then matches the start of the remaining text against the em770
    // settings table; a reply without the prefix is REQ_INDETERMINATE.
    int at = model::behind(reply, "^SYSCFG:", 8);
    if (at < 0)
        return wwan::REQ_INDETERMINATE;
    return model::typeBeginning(model::kEm770Settings, reply.substring(at));
}

int serviceType(const String &reply)
{
    String f;
    // Following the counting of me909::temperature, 6 selects the seventh field (behind the sixth
    // comma), read up to the carriage return.
    if (!model::fieldBehindComma(reply, reply.indexOf("^SYSINFO:"), 6, "\r", f))
        return wwan::SERVICE_INDETERMINATE;
    int subMode = model::number(f);
    // A sub-mode inside the SERVICE_CSD to SERVICE_HSPA range is returned unchanged, so the
    // module's numbers are taken as the service type values themselves. Only 9 is translated, to
    // HSPA+.
    if (subMode >= wwan::SERVICE_CSD && subMode <= wwan::SERVICE_HSPA)
        return subMode;
    if (subMode == 9)
        return wwan::SERVICE_HSPA_PLUS;
    return wwan::SERVICE_INDETERMINATE;
}

} // namespace em770

// Seconds since boot from sysinfo(2), narrowed to 32 bits; 0 when the call fails.
int32_t WwanInterfaceHuaweiEm770::systemUptime()
{
    struct sysinfo info {};
    if (sysinfo(&info) != 0)
        return 0;
    return static_cast<int32_t>(info.uptime);
}

WwanInterfaceHuaweiEm770::WwanInterfaceHuaweiEm770(HayesTransport *transport, Uptime uptime)
    : WwanInterfaceHayes(transport), uptime_(uptime != nullptr ? uptime : systemUptime)
{
    // Both clocks start at construction, so the first fallback step can come no sooner than 90
    // seconds later.
    serviceTypeChangedAt_ = registrationChangedAt_ = uptime_();
}

bool WwanInterfaceHuaweiEm770::sendSetting(int type, int tag)
{
    String c;
    // The mode and order text comes from the em770 settings table and the rest of the command is
    // fixed. The public setter and the fallback chain differ only in the tag the answer returns
    // under.
    c.format("AT^SYSCFG=%s,3FFFFFFF,1,2\r", model::settingFor(model::kEm770Settings, type));
    return sendCommand(c, 10, tag);
}

bool WwanInterfaceHuaweiEm770::getRequestedServiceType()
{
    return sendCommand("AT^SYSCFG?\r", 10, model::TAG_REQUESTED_SERVICE_TYPE_QUERY);
}

bool WwanInterfaceHuaweiEm770::setRequestedServiceType(int type)
{
    return sendSetting(type, model::TAG_REQUESTED_SERVICE_TYPE_SET);
}

bool WwanInterfaceHuaweiEm770::updateServiceType(int type)
{
    // Only a request for the automatic type runs the chain. Any other type is reported as updated
    // at once and nothing is sent.
    if (type != wwan::REQ_AUTOMATIC)
        return model::serviceTypeUpdatedAtOnce(observer_);
    int32_t now = uptime_();
    int next = currentServiceType_;
    int64_t sinceRegistration = static_cast<int64_t>(now) - registrationChangedAt_;
    int64_t sinceChange = static_cast<int64_t>(now) - serviceTypeChangedAt_;
    // Steps only while unregistered for more than 89 s and with more than 59 s since the last
    // applied type. Example: registration lost at 100 and type set at 150; at 190 nothing happens
    // (40 s since the change), and at 210 it steps (110 and 60).
    if (!registered_ && sinceRegistration > 89 && sinceChange > 59) {
        static const struct {
            int from;
            const char *name;
            const char *nextName;
            int next;
        } kSteps[] = {
            {wwan::REQ_AUTOMATIC, "automatic", "umts-only", wwan::REQ_UMTS_ONLY},
            {wwan::REQ_UMTS_ONLY, "umts-only", "gsm-only", wwan::REQ_GSM_ONLY},
            {wwan::REQ_GSM_ONLY, "gsm-only", "automatic", wwan::REQ_AUTOMATIC},
        };
        // A current type not in the table leaves next unchanged, so nothing is sent.
        for (const auto &s : kSteps) {
            if (s.from != currentServiceType_)
                continue;
            syslog(LOG_ERR, "wwan%d: no registration with type %s, setting %s", slot(), s.name,
                   s.nextName);
            next = s.next;
            break;
        }
    }
    // Cannot collide with the stepping above, which needs the module unregistered.
    if (registered_ && currentServiceType_ != wwan::REQ_AUTOMATIC) {
        syslog(LOG_NOTICE, "wwan%d: we are registered now, setting type back to automatic",
               slot());
        next = wwan::REQ_AUTOMATIC;
    }
    if (next == currentServiceType_)
        return model::serviceTypeUpdatedAtOnce(observer_);
    syslog(LOG_NOTICE, "wwan%d: updating service type (%d)", slot(), next);
    // Stored before sending: a failed send still keeps the next step 60 s away.
    currentServiceType_ = next;
    serviceTypeChangedAt_ = now;
    return sendSetting(next, model::TAG_SERVICE_TYPE_UPDATE);
}

bool WwanInterfaceHuaweiEm770::queryServiceType()
{
    return sendCommand("AT^SYSINFO\r", 10, model::TAG_SERVICE_TYPE_QUERY);
}

bool WwanInterfaceHuaweiEm770::queryTemperature()
{
    return model::noTemperatureAtOnce(observer_);
}

void WwanInterfaceHuaweiEm770::response(int tag, const String &reply)
{
    static const model::ReplyRules kRules = {em770::requestedServiceType, em770::serviceType,
                                             nullptr};
    if (model::reportByRules(observer_, kRules, tag, reply))
        return;
    if (tag == TAG_REGISTRATION) {
        int state = hayes::registrationState(reply);
        // Only home and roaming count as registered. The timestamp moves only when the flag flips,
        // so repeated identical answers do not restart the 90 s wait.
        bool now = state == wwan::REG_HOME || state == wwan::REG_ROAMING;
        if (now != registered_) {
            registered_ = now;
            registrationChangedAt_ = uptime_();
        }
        if (observer_ != nullptr)
            observer_->registrationState(state);
    } else if (tag == model::TAG_SERVICE_TYPE_UPDATE) {
        if (observer_ != nullptr)
            observer_->serviceTypeUpdated(hayes::okResult(reply));
    } else {
        WwanInterfaceHayes::response(tag, reply);
    }
}

// The type text is ignored: em770 and em820 get the same driver.
WwanInterfaceHayes *makeHuaweiEm770(const String &)
{
    return new WwanInterfaceHuaweiEm770();
}
