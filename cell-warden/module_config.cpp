// Operation 1 of the module manager: the configuration of the module, a chain of numbered
// steps in which each driver callback chooses the next step.
#include "module_manager.h"

#include "vgutils.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// The first line of a board file, at most max characters; false when it cannot be read.
// Read as every settings file is (see fopen_regular): a regular file only, and nothing
// waited on; a file whose read fails or would wait cannot be read.
bool firstLine(const char *boardPath, size_t max, std::string &out)
{
    FILE *f = fopen_regular(vg_path(boardPath), "r");
    if (f == nullptr)
        return false;
    char buf[256];
    // max is clamped to 255 so that fgets, which reads at most max characters plus the terminator,
    // stays inside buf. simPresent asks for 30 and readSlotState for 254.
    if (max + 1 > sizeof buf)
        max = sizeof buf - 1;
    // An empty file yields an empty line and still counts as read; only a stream error makes the
    // result false. A newline that was read stays at the end of out.
    if (std::fgets(buf, static_cast<int>(max + 1), f) == nullptr)
        buf[0] = '\0';
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
        return false;
    out = buf;
    return true;
}

// The decimal number that the first line of a status file of the modem daemon starts
// with; value stays as it is when the file is missing, cannot be read or holds no number
// that fits an int. Read as every status file is: a regular file only, and nothing
// waited on (see open_regular).
void readNumber(const char *statusPath, int &value)
{
    FILE *f = fopen_regular(vg_path(statusPath), "r");
    if (f == nullptr)
        return;
    char line[64];
    // Both a missing line and a stream error leave value untouched.
    const bool got = std::fgets(line, sizeof line, f) != nullptr && !std::ferror(f);
    std::fclose(f);
    if (!got)
        return;
    const char *p = line;
    char *end = nullptr;
    errno = 0;
    // strtol skips leading blanks and accepts a sign. "3\n" gives 3, while "x" (no digits) and a
    // number beyond int range each leave value as it was.
    long v = std::strtol(p, &end, 10);
    if (end == p || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return;
    value = static_cast<int>(v);
}

bool allDigits(const String &s, int from)
{
    if (s.length() <= from)
        return false;
    for (int i = from; i < s.length(); ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

bool validPin(const String &pin)
{
    // 4 to 8 decimal digits: "1234" passes, while "123" and "12a4" fail.
    return pin.length() >= 4 && pin.length() <= 8 && allDigits(pin, 0);
}

bool validPuk(const String &puk)
{
    return puk.length() == 8 && allDigits(puk, 0);
}

bool validSmsCenter(const String &number)
{
    // An optional leading "+" followed by at least one digit: "+4912" passes and "+" alone fails.
    // Only step 8 calls this, after returning early on an empty number.
    return allDigits(number, number[0] == '+' ? 1 : 0);
}

bool validNetwork(const String &network)
{
    // Empty means automatic selection; otherwise 5 or 6 digits, such as "26201".
    return network.length() == 0 ||
           ((network.length() == 5 || network.length() == 6) && allDigits(network, 0));
}

const char *protectionName(bool enabled)
{
    return enabled ? "enabled" : "disabled";
}

} // namespace

// Logs the reason at LOG_ERR, then ends the configuration as failed. Once the configuration has
// ended, configurationFailed ignores the call and only the log line remains.
void WwanModuleManager::failWith(const char *fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    ::syslog(LOG_ERR, "%s", text);
    configurationFailed();
}

bool WwanModuleManager::simPresent(int sim) const
{
    // A negative index means no SIM is tracked, which counts as present so that no absence is
    // reported.
    if (sim < 0)
        return true;
    char path[48];
    std::snprintf(path, sizeof path, "/proc/sysinfo/sim%d/state", sim);
    std::string line;
    return firstLine(path, 30, line) && !line.empty() && line[0] == '1';
}

void WwanModuleManager::readSlotState()
{
    // Defaults are set before each read, so a missing file yields SIM required, index -1 and
    // technology -1 rather than an earlier run's values. A serviceTypes line naming CDMA clears
    // the SIM requirement.
    simRequired_ = true;
    simIndex_ = -1;
    storedTech_ = -1;
    char path[64];
    std::string line;
    std::snprintf(path, sizeof path, "/proc/sysinfo/wwan%d/serviceTypes", slot_);
    if (firstLine(path, 254, line) && line.find("CDMA") != std::string::npos)
        simRequired_ = false;
    std::snprintf(path, sizeof path, "/etc/nvstatus/modemd/card%d/sim", slot_);
    readNumber(path, simIndex_);
    std::snprintf(path, sizeof path, "/etc/nvstatus/modemd/card%d/tech", slot_);
    readNumber(path, storedTech_);
}

void WwanModuleManager::readSimSettings()
{
    pinProtectionWanted_ = config_.protection(slot_, simIndex_);
    // Cleared because a read that returns false leaves its output as it was, which would keep an
    // earlier SIM's codes.
    pin_ = "";
    puk_ = "";
    smsCenter_ = "";
    config_.pukcode(slot_, simIndex_, puk_);
    int n = puk_.length();
    // Trailing spaces and control characters are stripped before the PUK is validated or
    // published: "12345678\r\n" becomes "12345678".
    while (n > 0 && static_cast<unsigned char>(puk_[n - 1]) <= 32)
        --n;
    puk_.deleteRegion(n);
    // The PUK is published, but only for the owner to read.
    status_.setStatus("puk", puk_, 0600);
    config_.pincode(slot_, simIndex_, pin_);
    config_.gateway(slot_, simIndex_, smsCenter_);
    config_.lai(slot_, simIndex_, network_);
    config_.regmode(slot_, simIndex_, registrationMode_);
}

void WwanModuleManager::triggerConfiguration()
{
    const long slot = slot_;
    readSlotState();
    cwlog(LOG_NOTICE, "wwan%ld: Configuration triggered (sim %d, stype %ld)", slot, simIndex_,
          (long)storedTech_);
    String index;
    index.format("%d", simIndex_);
    setKey("simIndex", index);
    setKey("configState", "inProgress");
    // Values read from the module in an earlier configuration are blanked, so none survive into
    // this run.
    for (const char *key :
         {"modemInfo", "imei", "imsi", "iccid", "registrationState", "rssi", "serviceType",
          "temperature", "msisdn", "meid", "pinProtection", "smsCenter",
          "requestedServiceType", "currentNetworkLAI", "currentNetworkName",
          "currentNetworkLAC", "currentNetworkCID", "currentNetworkRSRP",
          "currentNetworkRSRQ", "currentNetworkSINR"})
        setKey(key, "");
    // Without a known SIM on a slot that needs one, the configuration fails before any driver
    // request; a CDMA slot goes on without a SIM.
    if (simIndex_ < 0 && simRequired_) {
        configurationFailed();
        return;
    }
    // Stored technologies 0 to 5 and 7 are taken as they are; anything else gives 6, including the
    // -1 of a missing file. So tech 7 gives 7 and tech 9 gives 6.
    requestedServiceType_ =
        (storedTech_ >= 0 && storedTech_ <= 5) || storedTech_ == 7 ? storedTech_ : 6;
    // Only -1 gets the no-SIM message. Any other negative index is logged as present, since
    // simPresent treats negative indices that way.
    if (simIndex_ == -1)
        cwlog(LOG_NOTICE, "wwan%ld: no sim is required", slot);
    else
        cwlog(LOG_NOTICE, "wwan%ld: sim %d %s present", slot, simIndex_,
              simPresent(simIndex_) ? "is" : "is not");
    readSimSettings();
    // Module-side values and the retry count are reset so that the callbacks' comparisons only see
    // answers from this run.
    pinProtectionState_ = 0;
    moduleSmsCenter_ = "";
    moduleRequestedServiceType_ = -1;
    networkAttempts_ = 0;
    configStep(1);
    // Step 14 follows even when step 1 failed (the identities are still read).
    configStep(14);
}

// Each step starts one driver request and returns; the driver's answer comes back through a
// callback below, which picks the next step. A false return means the request did not start, and
// the configuration fails. From step 14 the chain is: 14 modem info, 15 IMEI, 4 SIM status, 5 or 6
// to unlock, 2 protection query, 3 to change protection, 10 network, 11 and 12 service type, 9
// registration mode, 7 and 8 SMS center, 25 CLIP, 21 MSISDN, 16 IMSI, 24 MEID, 17 ICCID, then
// finished.
void WwanModuleManager::configStep(int step)
{
    const long slot = slot_;
    switch (step) {
    case 1:
        cwlog(LOG_INFO, "wwan%ld: initializing modem", slot);
        if (!driver_->initModem())
            configurationFailed();
        return;
    case 2:
        cwlog(LOG_INFO, "wwan%ld: Checking PIN protection", slot);
        if (!driver_->queryPinProtection()) {
            cwlog(LOG_INFO, "wwan%ld: PIN protection is not enabled!", slot);
            configurationFailed();
        }
        return;
    case 3:
        cwlog(LOG_INFO, "wwan%ld: Setting PIN protection to %s for sim%d", slot,
              protectionName(pinProtectionWanted_), simIndex_);
        // Changing protection needs a configured PIN of 4 to 8 digits; an empty or malformed one
        // fails before the module is asked.
        if (pin_.length() == 0)
            failWith("wwan%ld: No PIN configured, cannot change PIN protection for sim%d!",
                     slot, simIndex_);
        else if (!validPin(pin_))
            failWith("wwan%ld: PIN for sim%d is invalid, please configure correct PIN!", slot,
                     simIndex_);
        else if (!driver_->setPinProtection(pinProtectionWanted_, pin_))
            failWith("wwan%ld: Setting PIN protection for sim%d failed!", slot, simIndex_);
        return;
    case 4:
        cwlog(LOG_INFO, "wwan%ld: Checking SIM status (sim %d)", slot, simIndex_);
        // A required SIM that the system reports absent is handled as SIM_NOT_PRESENT without
        // asking the module, which retries this step after 5 seconds.
        if (simRequired_ && !simPresent(simIndex_))
            simStatus(wwan::SIM_NOT_PRESENT);
        else if (!driver_->querySimStatus())
            failWith("wwan%ld: Cannot get SIM status!", slot);
        return;
    case 5:
        cwlog(LOG_INFO, "wwan%ld: Configuring PIN", slot);
        if (pin_.length() == 0)
            failWith("wwan%ld: sim%d requires PIN, but no PIN configured!", slot, simIndex_);
        else if (!validPin(pin_))
            failWith("wwan%ld: PIN for sim%d is invalid, please configure correct PIN!", slot,
                     simIndex_);
        else if (!driver_->unlockPin(pin_))
            failWith("wwan%ld: Unlocking sim%d with PIN failed!", slot, simIndex_);
        return;
    case 6: {
        // The failed-PUK counter persists across configurations, and an empty counter counts as 0.
        // Once it reaches kMaxPukAttempts, no further PUK is sent.
        String count = counter("sim.%ld.invalidPuk");
        long attempts = count.length() > 0 ? count.toInteger() : 0;
        cwlog(LOG_ERR, "wwan%ld: already performed %ld PUK unlock attempts", slot, attempts);
        if (attempts >= kMaxPukAttempts)
            failWith("wwan%ld: max. number of PUK unlock attempts reached!", slot);
        else {
            cwlog(LOG_INFO, "wwan%ld: Unlocking using PUK", slot);
            // The PUK unlock also sets a new PIN, so both must be configured: the PUK as exactly 8
            // digits and the PIN as 4 to 8.
            if (puk_.length() == 0)
                failWith("wwan%ld: SIM requires PUK, but no PUK available!", slot);
            else if (pin_.length() == 0)
                failWith("wwan%ld: Unlocking using PUK requires new PIN to be configured!",
                         slot);
            else if (!validPuk(puk_))
                failWith("wwan%ld: PUK for sim%d is invalid, please configure correct PUK!",
                         slot, simIndex_);
            else if (!validPin(pin_))
                failWith("wwan%ld: PIN for sim%d is invalid, please configure correct PIN!",
                         slot, simIndex_);
            else if (!driver_->unlockPuk(puk_, pin_))
                failWith("wwan%ld: Unlocking with PUK failed!", slot);
        }
        return;
    }
    case 7:
        cwlog(LOG_INFO, "wwan%ld: Checking SMS center", slot);
        if (!driver_->querySmsCenter())
            failWith("wwan%ld: cannot get SMS center!", slot);
        return;
    case 8:
        // With no SMS center configured, setting it is skipped and the chain goes on with CLIP
        // (step 25).
        if (smsCenter_.length() == 0) {
            configStep(25);
            return;
        }
        cwlog(LOG_INFO, "wwan%ld: Configuring SMS center (%s)", slot, smsCenter_.buffer());
        if (!validSmsCenter(smsCenter_))
            failWith("wwan%ld: SMS center for sim%d is invalid, please configure a correct "
                     "number!",
                     slot, simIndex_);
        else if (!driver_->setSmsCenter(smsCenter_))
            failWith("wwan%ld: Configuring SMS center failed!", slot);
        return;
    case 9:
        cwlog(LOG_INFO, "wwan%ld: Setting registration mode", slot);
        if (!driver_->setRegistrationMode(registrationMode_))
            failWith("wwan%ld: cannot set registartion mode!", slot);
        return;
    case 10:
        cwlog(LOG_INFO, "wwan%ld: Selecting requested network (%s)", slot,
              network_.length() > 0 ? network_.buffer() : "automatic");
        // An invalid network code fails before any selection is sent.
        if (!validNetwork(network_))
            failWith("wwan%ld: Network for sim%d is invalid, please configure a correct "
                     "network code!",
                     slot, simIndex_);
        else if (!driver_->selectNetwork(network_))
            failWith("wwan%ld: Cannot select requested network!", slot);
        return;
    case 11:
        cwlog(LOG_INFO, "wwan%ld: Checking requested service type", slot);
        if (!driver_->getRequestedServiceType())
            failWith("wwan%ld: Getting requested service type failed!", slot);
        return;
    case 12:
        cwlog(LOG_INFO, "wwan%ld: Configuring requested service type (%d)", slot,
              requestedServiceType_);
        // Equal types skip the setting and go on with the registration mode.
        // moduleRequestedServiceType_ stays -1 until step 11 has answered.
        if (requestedServiceType_ == moduleRequestedServiceType_)
            configStep(9);
        else if (!driver_->setRequestedServiceType(requestedServiceType_))
            failWith("wwan%ld: Setting requested service type failed!", slot);
        return;
    case 14:
        cwlog(LOG_INFO, "wwan%ld: Getting modem info", slot);
        if (!driver_->modemInfo())
            failWith("wwan%ld: Cannot get modem info!", slot);
        return;
    case 15:
        cwlog(LOG_INFO, "wwan%ld: Getting modem IMEI", slot);
        if (!driver_->imei())
            failWith("wwan%ld: Cannot get modem IMEI!", slot);
        return;
    case 16:
        cwlog(LOG_INFO, "wwan%ld: Getting SIM IMSI", slot);
        if (!driver_->imsi())
            failWith("wwan%ld: Cannot get SIM IMSI!", slot);
        return;
    case 17:
        cwlog(LOG_INFO, "wwan%ld: Getting SIM ICCID", slot);
        if (!driver_->iccid())
            failWith("wwan%ld: Cannot get SIM ICCID!", slot);
        return;
    case 21:
        cwlog(LOG_INFO, "wwan%ld: Getting MSISDN", slot);
        if (!driver_->msisdn())
            failWith("wwan%ld: Cannot get MSISDN!", slot);
        return;
    case 24:
        cwlog(LOG_INFO, "wwan%ld: Getting MEID", slot);
        if (!driver_->meid())
            failWith("wwan%ld: Cannot get MEID!", slot);
        return;
    case 25:
        cwlog(LOG_INFO, "wwan%ld: Setting CLIP", slot);
        if (!driver_->enableClip())
            failWith("wwan%ld: Cannot set CLIP!", slot);
        return;
    default:
        // Unknown step numbers (13, 18 to 20, 22, 23 and any other) only log; the configuration is
        // neither finished nor failed here.
        cwlog(LOG_ERR, "wwan%ld: Invalid config command (%d)", slot, step);
        return;
    }
}

void WwanModuleManager::configurationFinished()
{
    // A configuration ends once; a late second ending changes nothing.
    if (!runIsLive(reportRun()) || current_ != OP_CONFIG)
        return;
    cwlog(LOG_INFO, "wwan%ld: Configuration finished.", (long)slot_);
    setKey("configState", "finished");
    // The poll is armed first, so that a configuration that starts next removes it.
    armTimer(&pollTimer_, 0);
    operationDone();
}

void WwanModuleManager::configurationFailed()
{
    // Same guard as configurationFinished, so failWith calls after the end only log.
    if (!runIsLive(reportRun()) || current_ != OP_CONFIG)
        return;
    cwlog(LOG_ERR, "wwan%ld: Configuration failed!", (long)slot_);
    setKey("configState", "failed");
    armTimer(&pollTimer_, 0);
    operationDone();
}

// --- callbacks of the configuration steps --------------------------------------------------

void WwanModuleManager::modemInfo(int result, const String &info)
{
    setModuleKey("modemInfo", info);
    // Result 1 is success. The key is stored either way, and a failed read ends the configuration,
    // as a failed IMEI does.
    if (result == 1)
        configStep(15);
    else
        failWith("wwan%ld: Could not read modem info !", (long)slot_);
}

void WwanModuleManager::imei(int result, const String &value)
{
    setModuleKey("imei", value);
    // After the IMEI the chain turns to the SIM status (step 4); the SIM identities are read only
    // after CLIP.
    if (result == 1)
        configStep(4);
    else
        failWith("wwan%ld: Could not read modem IMEI!", (long)slot_);
}

// PIN and PUK lead to the unlock steps and READY leads to the protection check. Busy retries after
// 1 second and not present after 5 seconds. An unknown state leaves the configuration without a
// next step.
void WwanModuleManager::simStatus(int state)
{
    const long slot = slot_;
    switch (state) {
    case wwan::SIM_ERROR:
        setKey("simStatus", "error");
        failWith("wwan%ld: SIM PIN check failed! (No SIM?)", slot);
        return;
    case wwan::SIM_PIN:
        setKey("simStatus", "pin");
        cwlog(LOG_INFO, "wwan%ld: SIM requires PIN", slot);
        configStep(5);
        return;
    case wwan::SIM_PUK:
        setKey("simStatus", "puk");
        cwlog(LOG_INFO, "wwan%ld: SIM requires PUK", slot);
        configStep(6);
        return;
    case wwan::SIM_READY:
        setKey("simStatus", "unlocked");
        cwlog(LOG_INFO, "wwan%ld: SIM unlocked", slot);
        configStep(2);
        return;
    case wwan::SIM_BUSY:
        retrySimStatus("currently busy", 1);
        return;
    case wwan::SIM_NOT_PRESENT:
        retrySimStatus("not present", 5);
        return;
    default:
        return;
    }
}

void WwanModuleManager::retrySimStatus(const char *state, int seconds)
{
    // A configuration that has ended still runs its later steps; they must not take the
    // step timer from the configuration that runs now, whose retry would then be lost.
    unsigned long run = reportRun();
    if (!runIsLive(run) || current_ != OP_CONFIG)
        return;
    cwlog(LOG_INFO, "wwan%ld: SIM is %s, retrying", (long)slot_, state);
    // Records which run owns the step timer before arming it.
    stepTimerRun_ = run;
    armTimer(&stepTimer_, seconds);
}

void WwanModuleManager::pinUnlocked(int result)
{
    const long slot = slot_;
    switch (result) {
    case wwan::PIN_DONE:
        setKey("simStatus", "unlocked");
        // A correct PIN resets the invalid-PIN counter to "0". A wrong one below sets it to "1"
        // rather than counting, and ends the configuration.
        setCounter("sim.%ld.invalidPin", "0");
        configStep(2);
        return;
    case wwan::PIN_WRONG:
        cwlog(LOG_ERR, "wwan%ld: Supplied PIN is not valid!", slot);
        setCounter("sim.%ld.invalidPin", "1");
        cwlog(LOG_ERR, "wwan%ld: Unlocking SIM using PIN failed!", slot);
        setKey("simStatus", "pin");
        configurationFailed();
        return;
    case wwan::PIN_PUK_REQUIRED:
        cwlog(LOG_ERR, "wwan%ld: Supplied PIN is not valid, PUK triggered!", slot);
        setKey("simStatus", "puk");
        setCounter("sim.%ld.invalidPin", "1");
        configurationFailed();
        return;
    default:
        cwlog(LOG_ERR, "wwan%ld: Unlocking SIM using PIN failed!", slot);
        setKey("simStatus", "pin");
        configurationFailed();
        return;
    }
}

void WwanModuleManager::pukUnlocked(int result)
{
    if (result == 1) {
        setKey("simStatus", "unlocked");
        setCounter("sim.%ld.invalidPuk", "0");
        configStep(2);
        return;
    }
    cwlog(LOG_ERR, "wwan%ld: Unlocking SIM using PUK failed!", (long)slot_);
    setKey("simStatus", "puk");
    String count = counter("sim.%ld.invalidPuk");
    // The counter is raised by one and held at INT_MAX: "2" becomes "3", and an empty counter
    // becomes "1". Step 6 of a later configuration compares it with kMaxPukAttempts.
    int n = count.length() > 0 ? count.toInteger() : 0;
    if (n < INT_MAX)
        ++n;
    String text;
    text.format("%d", n);
    setCounter("sim.%ld.invalidPuk", text);
    configurationFailed();
}

void WwanModuleManager::pinProtectionQueried(int state)
{
    pinProtectionState_ = state;
    switch (state) {
    case wwan::PROTECTION_ENABLED:
    case wwan::PROTECTION_DISABLED: {
        bool enabled = state == wwan::PROTECTION_ENABLED;
        cwlog(LOG_INFO, "wwan%ld: PIN protection is %s (must be %s)", (long)slot_,
              protectionName(enabled), protectionName(pinProtectionWanted_));
        setKey("pinProtection", protectionName(enabled));
        // A mismatch goes to step 3 to change protection (module enabled while disabled is wanted
        // gives 3); a match goes straight to network selection.
        configStep(enabled != pinProtectionWanted_ ? 3 : 10);
        return;
    }
    case wwan::PROTECTION_QUERY_FAILED:
    case wwan::PROTECTION_QUERY_FAILED_2:
        // When the query fails, protection is set anyway; the error is logged after step 3 has
        // started.
        configStep(3);
        cwlog(LOG_ERR, "wwan%ld: SIM PIN protection query failed!", (long)slot_);
        return;
    default:
        return;
    }
}

void WwanModuleManager::pinProtectionSet(int result)
{
    const long slot = slot_;
    if (result == wwan::PIN_DONE) {
        setKey("pinProtection", protectionName(pinProtectionWanted_));
        // Recorded as 1 when protection is now enabled and 2 when it is disabled.
        pinProtectionState_ = pinProtectionWanted_ ? 1 : 2;
        cwlog(LOG_INFO, "wwan%ld: PIN protection is now %s", slot,
              protectionName(pinProtectionWanted_));
        configStep(10);
        return;
    }
    if (result == wwan::PIN_PUK_REQUIRED)
        setKey("simStatus", "puk");
    // A wrong PIN, or one that triggered the PUK, marks the invalid-PIN counter. Any other failure
    // leaves the counter, and every failure resets the recorded state.
    if (result == wwan::PIN_WRONG || result == wwan::PIN_PUK_REQUIRED) {
        cwlog(LOG_ERR, "wwan%ld: Supplied PIN is not valid!", slot);
        setCounter("sim.%ld.invalidPin", "1");
    }
    pinProtectionState_ = 0;
    failWith("wwan%ld: SIM PIN protection configuration failed!", slot);
}

void WwanModuleManager::networkSelected(int result)
{
    const long slot = slot_;
    if (result == 1) {
        cwlog(LOG_INFO, "wwan%ld: Selected network successfully", slot);
        configStep(11);
        return;
    }
    // Each failure waits 1 second, blocking, then selects again. Since networkAttempts_ is reset
    // per run, kMaxNetworkRetries + 1 selections are made before the configuration fails.
    if (networkAttempts_ < kMaxNetworkRetries) {
        cwlog(LOG_INFO, "wwan%ld: Selecting network failed. Retrying...", slot);
        sleepSeconds(1);
        ++networkAttempts_;
        configStep(10);
        return;
    }
    failWith("wwan%ld: Selecting network failed!", slot);
}

void WwanModuleManager::requestedServiceTypeQueried(int type)
{
    moduleRequestedServiceType_ = type;
    // Types 0 to 7 are published by name and -1 as "unknown"; any other value leaves the key.
    // Every value is still stored and compared, and a type equal to the wanted one skips step 12.
    if (type >= 0 && type <= 7) {
        setKey("requestedServiceType", requestedServiceTypeName(type));
    } else if (type == -1) {
        cwlog(LOG_ERR, "wwan%ld: Getting requested service type failed!", (long)slot_);
        setKey("requestedServiceType", "unknown");
    }
    configStep(type == requestedServiceType_ ? 9 : 12);
}

void WwanModuleManager::requestedServiceTypeSet(int result)
{
    // Success or not, the chain goes on with the registration mode; only the published key
    // differs.
    setKey("requestedServiceType",
           result == 1 ? requestedServiceTypeName(requestedServiceType_) : "unknown");
    configStep(9);
}

void WwanModuleManager::registrationModeSet(int result)
{
    if (result != 1)
        cwlog(LOG_ERR, "wwan%ld: Setting registration mode failed!", (long)slot_);
    configStep(7);
}

void WwanModuleManager::smsCenterQueried(int result, const String &number)
{
    moduleSmsCenter_ = moduleValue("smsCenter", number);
    // A busy SIM skips the comparison, goes on with CLIP and arms the retry timer; the smsCenter
    // key is not set in this case.
    if (result == wwan::SMSC_SIM_BUSY) {
        configStep(25);
        armTimer(&retryTimer_, kRetrySeconds);
        return;
    }
    setKey("smsCenter", moduleSmsCenter_);
    // A module value equal to the configured one needs no setting.
    configStep(moduleSmsCenter_ == smsCenter_ ? 25 : 8);
}

void WwanModuleManager::smsCenterSet(int result)
{
    if (result == 1) {
        moduleSmsCenter_ = smsCenter_;
        String shown = smsCenter_;
        // On success the published key is the configured number with a newline appended; a failure
        // is logged but does not stop the chain.
        shown += "\n";
        setKey("smsCenter", shown);
    } else {
        cwlog(LOG_ERR, "wwan%ld: Setting SMS center failed!", (long)slot_);
    }
    configStep(25);
}

void WwanModuleManager::clipSet(int)
{
    // The CLIP result is ignored; the MSISDN read follows.
    configStep(21);
}

void WwanModuleManager::msisdn(int result, const String &number)
{
    setModuleKey("msisdn", number);
    // From here on failed reads only log: the next identity is still read, and the configuration
    // still finishes after the ICCID.
    if (result != 1)
        cwlog(LOG_ERR, "wwan%ld: Could not read MSISDN!", (long)slot_);
    configStep(16);
}

void WwanModuleManager::imsi(int result, const String &value)
{
    setModuleKey("imsi", value);
    if (result != 1)
        cwlog(LOG_ERR, "wwan%ld: Could not read IMSI!", (long)slot_);
    configStep(24);
}

void WwanModuleManager::meid(int result, const String &value)
{
    setModuleKey("meid", value);
    if (result != 1)
        cwlog(LOG_ERR, "wwan%ld: Could not read MEID!", (long)slot_);
    configStep(17);
}

void WwanModuleManager::iccid(int result, const String &value)
{
    setModuleKey("iccid", value);
    if (result != 1)
        cwlog(LOG_ERR, "wwan%ld: Could not read ICCID!", (long)slot_);
    configurationFinished();
}
