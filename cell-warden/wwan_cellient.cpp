/*
 * Turns a CDMA module's vendor-command replies into SIM, registration, signal and network-name
 * results, and overrides the generic Hayes driver so that those queries send the vendor commands.
 * Each query method either sends one command through sendCommand, with a timeout in seconds and a
 * tag, or reports to the observer at once through the model helpers. The tagged reply later
 * reaches response, which passes it to the matching cellient:: parser and hands the result to the
 * observer. Tags not handled here fall through to WwanInterfaceHayes::response.
 */
#include "wwan_cellient.h"

namespace cellient {

namespace {

// The one text every "OK" rule of this module compares with; constant for the whole run.
constexpr char kOk[] = "OK";

// The last "OK" in any case; -1 when there is none.
int lastOk(const String &reply)
{
    // The search ignores case, so a lowercase "ok" also counts. Callers only test the result for
    // being negative, so any "OK" anywhere in the reply passes.
    return reply.lastIndexOfIgnoreCase(String(kOk));
}

// The number of the untrimmed text from begin up to the next delimiter; false when the
// delimiter is missing. end receives the delimiter's position.
bool numberUpTo(const String &reply, int begin, char delimiter, int *value, int *end)
{
    *end = begin < 0 ? -1 : reply.indexOf(delimiter, begin);
    // A negative begin comes from an earlier failed search. It fails here instead of searching
    // from the start, so a chain of calls stops at the first gap.
    if (*end < 0)
        return false;
    *value = model::span(reply, begin, *end).toInteger();
    return true;
}

} // namespace

int simState(const String &reply)
{
    // Text before the query's echo is never read. The reply also needs an "OK" somewhere.
    int echo = reply.indexOf("AT$$CHV1?");
    if (echo < 0 || lastOk(reply) < 0)
        return wwan::SIM_ERROR;
    // 9 is the length of "AT$$CHV1?", so the colon is looked for after the echo.
    int colon = reply.indexOf(':', echo + 9);
    if (colon < 0)
        return wwan::SIM_ERROR;
    int v[4];
    int at = colon + 1;
    // The first three numbers end at a comma and the last one at CR; a missing delimiter gives
    // SIM_ERROR. For "$$CHV1:1,0,1,1\r", v becomes {1,0,1,1}.
    for (int i = 0; i < 4; ++i) {
        int end;
        if (!numberUpTo(reply, at, i < 3 ? ',' : '\r', &v[i], &end))
            return wwan::SIM_ERROR;
        at = end + 1;
    }
    // The PUK test runs first, so {1,1,1,1} is PUK, not PIN. The example {1,0,1,1} fails this test
    // and passes the next one, giving SIM_PIN. Anything else, such as {0,0,0,0}, is ready.
    if (v[0] == 1 && v[1] == 1)
        return wwan::SIM_PUK;
    if (v[0] == 1 && v[2] == 1 && v[3] == 1)
        return wwan::SIM_PIN;
    return wwan::SIM_READY;
}

int pinUnlockState(const String &reply)
{
    // "AT$$CHV1" also matches the query echo "AT$$CHV1?". Any reply with the echo and an "OK"
    // reads as ready.
    return reply.indexOf("AT$$CHV1") >= 0 && lastOk(reply) >= 0 ? wwan::SIM_READY
                                                                 : wwan::SIM_ERROR;
}

int pukResult(const String &reply)
{
    return reply.indexOf("AT$$PUKCHV") >= 0 && lastOk(reply) >= 0 ? 1 : 0;
}

int requestedServiceTypeSet(const String &reply)
{
    // Unlike lastOk, this search is case-sensitive and finds the first "OK". An "OK" at index 0
    // fails the > 0 test and yields 2, the same as no "OK" at all.
    return reply.indexOf(kOk) > 0 ? 1 : 2;
}

String networkName(const String &reply)
{
    // 5 is the tag's length. For "$$MI:0,NAME,3" the text between the first two commas after the
    // tag is "NAME". With fewer than two commas the name is empty.
    int at = reply.indexOf("$$MI:");
    int comma1 = at < 0 ? -1 : reply.indexOf(',', at + 5);
    int comma2 = comma1 < 0 ? -1 : reply.indexOf(',', comma1 + 1);
    return comma2 < 0 ? String() : model::span(reply, comma1 + 1, comma2);
}

int imei(const String &reply, String &value)
{
    // The generic IMEI rule with this module's command as the echo.
    int result = hayes::echoedValue(reply, "AT+GSN", value);
    if (result == 0)
        value = String();
    return result;
}

int registrationState(const String &reply)
{
    // 10 is the length of "$$ROAMIND:". "$$ROAMIND:1,0\r" gives first 1 and second 0.
    int at = reply.indexOf("$$ROAMIND:");
    int first, second, end;
    if (at < 0 || !numberUpTo(reply, at + 10, ',', &first, &end) ||
        !numberUpTo(reply, end + 1, '\r', &second, &end))
        return wwan::REG_INDETERMINATE;
    if (first == 0)
        return wwan::REG_NOT_REGISTERED;
    // First values 1 to 5 count as registered, and the second value picks home (0) or roaming (any
    // other value). So 1,0 is REG_HOME and 2,1 is REG_ROAMING. A first value of 6 or more, or a
    // negative one, stays indeterminate.
    if (first >= 1 && first <= 5)
        return second == 0 ? wwan::REG_HOME : wwan::REG_ROAMING;
    return wwan::REG_INDETERMINATE;
}

int signalStrength(const String &reply)
{
    int at = reply.indexOf("$$RSSI:");
    int ignored, magnitude, end;
    // The first number is read but not reported.
    if (at < 0 || !numberUpTo(reply, at + 7, ',', &ignored, &end) ||
        !numberUpTo(reply, end + 1, '\r', &magnitude, &end))
        return wwan::SIGNAL_NOT_AVAILABLE;
    // Only magnitudes 1 to 254 are reported, negated: "$$RSSI:3,85\r" gives -85. A value of 0, or
    // of 255 and up, gives SIGNAL_NOT_AVAILABLE.
    if (magnitude <= 0 || magnitude > 254)
        return wwan::SIGNAL_NOT_AVAILABLE;
    return -magnitude;
}

} // namespace cellient

WwanInterfaceCellientMPN200::WwanInterfaceCellientMPN200(HayesTransport *transport)
    : WwanInterfaceHayes(transport)
{
}

bool WwanInterfaceCellientMPN200::querySimStatus()
{
    return sendCommand("AT$$CHV1?\r", 10, TAG_SIM_STATUS);
}

bool WwanInterfaceCellientMPN200::unlockPin(const String &pin)
{
    String c;
    // The PIN goes in without quotes, unlike the generic AT+CPIN form.
    c.format("AT$$CHV1=%s\r", pin.buffer());
    return sendCommand(c, 15, TAG_PIN_UNLOCK);
}

bool WwanInterfaceCellientMPN200::unlockPuk(const String &puk, const String &newPin)
{
    String c;
    c.format("AT$$PUKCHV=%s,%s\r", puk.buffer(), newPin.buffer());
    return sendCommand(c, 15, TAG_PUK_UNLOCK);
}

bool WwanInterfaceCellientMPN200::queryPinProtection()
{
    // No command is sent. The lambda reports protection as disabled, whatever the SIM's setting.
    return model::atOnce(observer_, [](WwanInterfaceObserver &o) {
        o.pinProtectionQueried(wwan::PROTECTION_DISABLED);
    });
}

bool WwanInterfaceCellientMPN200::setPinProtection(bool, const String &)
{
    return model::refused();
}

bool WwanInterfaceCellientMPN200::querySmsCenter()
{
    return model::atOnce(observer_, [](WwanInterfaceObserver &o) {
        o.smsCenterQueried(wwan::SMSC_READ, String());
    });
}

bool WwanInterfaceCellientMPN200::setSmsCenter(const String &)
{
    return model::refused();
}

bool WwanInterfaceCellientMPN200::selectNetwork(const String &)
{
    // The requested network is ignored, and success (1) is reported without a command.
    return model::atOnce(observer_, [](WwanInterfaceObserver &o) { o.networkSelected(1); });
}

bool WwanInterfaceCellientMPN200::getRequestedServiceType()
{
    // The bare AT only produces a tagged reply. response reports REQ_AUTOMATIC without reading it.
    return sendCommand("AT\r", 5, model::TAG_REQUESTED_SERVICE_TYPE_QUERY);
}

bool WwanInterfaceCellientMPN200::setRequestedServiceType(int)
{
    // The requested type is ignored; the same command goes out on every call.
    return sendCommand("AT+CRM=1\r", 5, model::TAG_REQUESTED_SERVICE_TYPE_SET);
}

bool WwanInterfaceCellientMPN200::updateServiceType(int)
{
    return model::serviceTypeUpdatedAtOnce(observer_);
}

bool WwanInterfaceCellientMPN200::queryServiceType()
{
    return sendCommand("AT\r", 5, model::TAG_SERVICE_TYPE_QUERY);
}

bool WwanInterfaceCellientMPN200::queryTemperature()
{
    return model::noTemperatureAtOnce(observer_);
}

bool WwanInterfaceCellientMPN200::networkStatus(int, const String &)
{
    // Both arguments are ignored. The reply is handled entirely in response and never reaches the
    // base class's networkStatusAnswer chain.
    return sendCommand("AT$$MI\r", 5, TAG_NETWORK_STATUS);
}

bool WwanInterfaceCellientMPN200::imei()
{
    return sendCommand("AT+GSN\r", 10, TAG_IMEI);
}

bool WwanInterfaceCellientMPN200::iccid()
{
    return model::atOnce(observer_, [](WwanInterfaceObserver &o) { o.iccid(1, String()); });
}

bool WwanInterfaceCellientMPN200::registrationState()
{
    return sendCommand("AT$$ROAMIND?\r", 5, TAG_REGISTRATION);
}

bool WwanInterfaceCellientMPN200::signalStrength()
{
    return sendCommand("AT$$RSSI\r", 5, TAG_SIGNAL);
}

bool WwanInterfaceCellientMPN200::msisdn()
{
    return model::atOnce(observer_, [](WwanInterfaceObserver &o) { o.msisdn(1, String()); });
}

void WwanInterfaceCellientMPN200::response(int tag, const String &reply)
{
    WwanInterfaceObserver *o = observer_;
    String text;
    int r;
    switch (tag) {
    // Because this case is handled here, the base chain's netStep_ and chainReported_ are left
    // untouched. Clearing every field keeps values from an earlier report out of this one.
    case TAG_NETWORK_STATUS:
        // Reported whatever was found; the module gives the name alone.
        lai_ = name_ = lac_ = cid_ = rsrp_ = rsrq_ = sinr_ = String();
        name_ = cellient::networkName(reply);
        if (o != nullptr)
            o->networkStatus(1, lai_, name_, lac_, cid_, rsrp_, rsrq_, sinr_);
        return;
    case TAG_SIM_STATUS: if (o != nullptr) o->simStatus(cellient::simState(reply)); return;
    // A PIN unlock is answered with a SIM state, ready or error.
    case TAG_PIN_UNLOCK: if (o != nullptr) o->simStatus(cellient::pinUnlockState(reply)); return;
    case TAG_PUK_UNLOCK: if (o != nullptr) o->pukUnlocked(cellient::pukResult(reply)); return;
    case model::TAG_REQUESTED_SERVICE_TYPE_QUERY:
        if (o != nullptr)
            o->requestedServiceTypeQueried(wwan::REQ_AUTOMATIC);
        return;
    case model::TAG_REQUESTED_SERVICE_TYPE_SET:
        if (o != nullptr)
            o->requestedServiceTypeSet(cellient::requestedServiceTypeSet(reply));
        return;
    case TAG_IMEI:
        r = cellient::imei(reply, text);
        if (o != nullptr)
            o->imei(r, text);
        return;
    case TAG_REGISTRATION:
        if (o != nullptr)
            o->registrationState(cellient::registrationState(reply));
        return;
    case TAG_SIGNAL: if (o != nullptr) o->signalStrength(cellient::signalStrength(reply)); return;
    case model::TAG_SERVICE_TYPE_QUERY:
        // The service type is reported as CDMA whatever the reply says.
        if (o != nullptr)
            o->serviceType(wwan::SERVICE_CDMA);
        return;
    default:
        WwanInterfaceHayes::response(tag, reply);
    }
}

WwanInterfaceHayes *makeCellientMPN200(const String &)
{
    // The server path is ignored and the transport is left null, as in the default argument. The
    // caller receives an object allocated with new.
    return new WwanInterfaceCellientMPN200();
}
