/*
 * Implements every WwanInterface operation of the test driver by recording a call string and
 * answering from a script. A reply queued for an operation is used first, one per call; after that
 * the standing reply applies, which the constructor sets and set() replaces. run() chooses the
 * reply, and its mode decides both the return value and how often report() turns the reply into
 * the observer callback that matches the operation's name. The libevent helpers share the
 * process's single global base: eventBase() creates it once, runLoop() dispatches for a bounded
 * time, and the two timer helpers read or short-cut an event the manager has armed.
 */
#include "manager_support.h"

#include <sstream>

namespace cwtest {

// Every overridden operation gets a standing reply here. networkStatus carries seven '|'-separated
// fields, which report() splits into the callback's arguments.
ScriptedDriver::ScriptedDriver()
{
    // A module whose every answer is positive.
    set("initModem", answer(1));
    set("querySimStatus", answer(wwan::SIM_READY));
    set("unlockPin", answer(wwan::PIN_DONE));
    set("unlockPuk", answer(1));
    set("queryPinProtection", answer(wwan::PROTECTION_DISABLED));
    set("setPinProtection", answer(wwan::PIN_DONE));
    set("querySmsCenter", answer(wwan::SMSC_READ, "+491710760000"));
    set("setSmsCenter", answer(1));
    set("setRegistrationMode", answer(1));
    set("selectNetwork", answer(1));
    set("getRequestedServiceType", answer(wwan::REQ_AUTOMATIC));
    set("setRequestedServiceType", answer(1));
    set("updateServiceType", answer(1));
    set("queryServiceType", answer(wwan::SERVICE_LTE));
    set("queryTemperature", answer(0, "41"));
    set("networkStatus", answer(1, "26201|Example Net|1A2B|01C3D4E5|-95|-11|13"));
    set("modemInfo", answer(1, "Example Module LTE"));
    set("imei", answer(1, "861234567890123"));
    set("imsi", answer(1, "262011234567890"));
    set("meid", answer(0, ""));
    set("iccid", answer(1, "89490200001234567890"));
    set("registrationState", answer(wwan::REG_HOME));
    set("signalStrength", answer(-71));
    set("msisdn", answer(1, "+4917012345678"));
    set("enableClip", answer(1));
}

ScriptedDriver::~ScriptedDriver()
{
    // Tests point this flag at a local bool to see whether the manager deleted its driver.
    if (destroyed != nullptr)
        *destroyed = true;
}

size_t ScriptedDriver::count(const std::string &op) const
{
    // Counts a call only when op is a whole first word. For count("imei"), "imei" matches, but
    // "imeiX" and "imsi" do not, because the character after the prefix must be the end of the
    // text or a space.
    size_t n = 0;
    for (const std::string &c : calls)
        if (c.compare(0, op.size(), op) == 0 &&
            (c.size() == op.size() || c[op.size()] == ' '))
            ++n;
    return n;
}

bool ScriptedDriver::run(const std::string &op, const std::string &call)
{
    // The call is recorded before the reply is chosen, so even Refuse and Silent calls show up in
    // calls and count().
    calls.push_back(call);
    // operator[] default-constructs an unscripted operation's reply: Answer with result 1 and
    // empty text.
    Reply r = standing[op];
    auto q = queued.find(op);
    // A queued reply wins for exactly one call. Once the deque is empty, the standing reply
    // applies again.
    if (q != queued.end() && !q->second.empty()) {
        r = q->second.front();
        q->second.pop_front();
    }
    switch (r.mode) {
    case Reply::Answer:
        report(op, r);
        return true;
    case Reply::Refuse:
        return false;
    // Reports first and then returns false. This copies a driver that already delivered its
    // callback and then also signals failure, which could end the manager's run twice.
    case Reply::FailedTwice:
        report(op, r);
        return false;
    case Reply::Twice:
        report(op, r);
        report(op, r);
        return true;
    // Returns true but reports nothing, so the caller stays waiting until the test calls
    // deliver().
    case Reply::Silent:
        return true;
    }
    // Reached only for a mode value outside the enumerators.
    return true;
}

void ScriptedDriver::deliver(const std::string &op, const Reply &r)
{
    report(op, r);
}

void ScriptedDriver::report(const std::string &op, const Reply &r)
{
    // Without an observer every report is dropped, so replies given before setObserver() vanish.
    WwanInterfaceObserver *o = observer_;
    if (o == nullptr)
        return;
    String text(r.text.c_str());
    // initModem's outcome reaches the manager only through run()'s return value.
    if (op == "initModem")
        return; // no callback
    if (op == "querySimStatus")
        o->simStatus(r.result);
    else if (op == "unlockPin")
        o->pinUnlocked(r.result);
    else if (op == "unlockPuk")
        o->pukUnlocked(r.result);
    else if (op == "queryPinProtection")
        o->pinProtectionQueried(r.result);
    else if (op == "setPinProtection")
        o->pinProtectionSet(r.result);
    else if (op == "querySmsCenter")
        o->smsCenterQueried(r.result, text);
    else if (op == "setSmsCenter")
        o->smsCenterSet(r.result);
    else if (op == "setRegistrationMode")
        o->registrationModeSet(r.result);
    else if (op == "selectNetwork")
        o->networkSelected(r.result);
    else if (op == "getRequestedServiceType")
        o->requestedServiceTypeQueried(r.result);
    else if (op == "setRequestedServiceType")
        o->requestedServiceTypeSet(r.result);
    else if (op == "updateServiceType")
        o->serviceTypeUpdated(r.result);
    else if (op == "queryServiceType")
        o->serviceType(r.result);
    else if (op == "queryTemperature")
        o->temperature(text);
    else if (op == "networkStatus") {
        // Text "26201" gives one field plus six empty ones after padding. getline makes no field
        // after a trailing '|', and fields past the seventh are ignored.
        std::vector<String> f;
        std::stringstream ss(r.text);
        std::string item;
        while (std::getline(ss, item, '|'))
            f.emplace_back(item.c_str());
        while (f.size() < 7)
            f.emplace_back();
        o->networkStatus(r.result, f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
    } else if (op == "modemInfo")
        o->modemInfo(r.result, text);
    else if (op == "imei")
        o->imei(r.result, text);
    else if (op == "imsi")
        o->imsi(r.result, text);
    else if (op == "meid")
        o->meid(r.result, text);
    else if (op == "iccid")
        o->iccid(r.result, text);
    else if (op == "registrationState")
        o->registrationState(r.result);
    else if (op == "signalStrength")
        o->signalStrength(r.result);
    else if (op == "msisdn")
        o->msisdn(r.result, text);
    else if (op == "enableClip")
        o->clipSet(r.result);
}

// Each wrapper passes the bare name for reply lookup and a call string with its arguments;
// unlockPin("1234") records "unlockPin 1234".
bool ScriptedDriver::initModem() { return run("initModem", "initModem"); }
bool ScriptedDriver::querySimStatus() { return run("querySimStatus", "querySimStatus"); }
bool ScriptedDriver::unlockPin(const String &pin)
{
    return run("unlockPin", "unlockPin " + pin.std());
}
bool ScriptedDriver::unlockPuk(const String &puk, const String &newPin)
{
    return run("unlockPuk", "unlockPuk " + puk.std() + " " + newPin.std());
}
bool ScriptedDriver::queryPinProtection()
{
    return run("queryPinProtection", "queryPinProtection");
}
bool ScriptedDriver::setPinProtection(bool enable, const String &pin)
{
    return run("setPinProtection",
               std::string("setPinProtection ") + (enable ? "1 " : "0 ") + pin.std());
}
bool ScriptedDriver::querySmsCenter() { return run("querySmsCenter", "querySmsCenter"); }
bool ScriptedDriver::setSmsCenter(const String &number)
{
    return run("setSmsCenter", "setSmsCenter " + number.std());
}
bool ScriptedDriver::setRegistrationMode(int mode)
{
    return run("setRegistrationMode", "setRegistrationMode " + std::to_string(mode));
}
bool ScriptedDriver::selectNetwork(const String &network)
{
    return run("selectNetwork", "selectNetwork " + network.std());
}
bool ScriptedDriver::getRequestedServiceType()
{
    return run("getRequestedServiceType", "getRequestedServiceType");
}
bool ScriptedDriver::setRequestedServiceType(int type)
{
    return run("setRequestedServiceType", "setRequestedServiceType " + std::to_string(type));
}
bool ScriptedDriver::updateServiceType(int type)
{
    return run("updateServiceType", "updateServiceType " + std::to_string(type));
}
bool ScriptedDriver::queryServiceType() { return run("queryServiceType", "queryServiceType"); }
bool ScriptedDriver::queryTemperature() { return run("queryTemperature", "queryTemperature"); }
// Only the step and whether a last reply was given are recorded. For example, networkStatus(0,
// String()) records "networkStatus 0".
bool ScriptedDriver::networkStatus(int step, const String &lastReply)
{
    return run("networkStatus",
               "networkStatus " + std::to_string(step) + (lastReply.length() ? " x" : ""));
}
bool ScriptedDriver::modemInfo() { return run("modemInfo", "modemInfo"); }
bool ScriptedDriver::imei() { return run("imei", "imei"); }
bool ScriptedDriver::imsi() { return run("imsi", "imsi"); }
bool ScriptedDriver::meid() { return run("meid", "meid"); }
bool ScriptedDriver::iccid() { return run("iccid", "iccid"); }
bool ScriptedDriver::registrationState()
{
    return run("registrationState", "registrationState");
}
bool ScriptedDriver::signalStrength() { return run("signalStrength", "signalStrength"); }
bool ScriptedDriver::msisdn() { return run("msisdn", "msisdn"); }
bool ScriptedDriver::enableClip() { return run("enableClip", "enableClip"); }

void eventBase()
{
    // The static local makes event_init run only on the first call. Every later Slot reuses the
    // same global base.
    static struct event_base *base = event_init();
    (void)base;
}

void runLoop(int ms)
{
    // Splits milliseconds into seconds and microseconds: 1500 ms gives {1, 500000}. dispatch then
    // returns once that exit time is reached.
    struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
    event_loopexit(&tv);
    event_dispatch();
}

long timerLeftMs(struct event *ev)
{
    struct timeval when;
    // event_pending fills in the absolute expiry time only when the timeout is armed. A timer that
    // is due now can give a small negative number.
    if (!event_pending(ev, EV_TIMEOUT, &when))
        return -1;
    struct timeval now;
    gettimeofday(&now, nullptr);
    return (when.tv_sec - now.tv_sec) * 1000L + (when.tv_usec - now.tv_usec) / 1000L;
}

bool fireTimer(struct event *ev)
{
    if (!event_pending(ev, EV_TIMEOUT, nullptr))
        return false;
    event_callback_fn fn = event_get_callback(ev);
    void *arg = event_get_callback_arg(ev);
    // The event is deleted before the callback runs, so a callback that re-arms the timer is not
    // undone afterwards. The fd argument is -1 because no descriptor fired.
    event_del(ev);
    fn(-1, EV_TIMEOUT, arg);
    return true;
}

} // namespace cwtest
