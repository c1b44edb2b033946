// The Option driver (two-stage service type, low-power recovery from the temperature
// reports) and the two CDMA drivers (Huawei mc509 with the R-UIM and the provider
// database, Cellient with its own command set) over a scripted transport.
#include "vgfixture/board_root.h"
#include "model_support.h"
#include "syslog_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// Each row drives one method of a fresh driver with no answers scripted, then checks the return
// value, the single command sent with its timeout (or that nothing went out), and the single
// observer callback (or none). The rows also fix the argument mapping, for example Option turns a
// requested type of 6 into "AT_OPSYS=3,2" and 0 into "AT_OPSYS=0,2", while mc509 sends
// "AT^PREFMODE=2" for both 0 and 9.
TEST(CdmaAndOptionOverrides, AtOnceRefusedOrSent)
{
    using Op = std::function<bool(WwanInterface &)>;
    struct Case {
        Model model;
        const char *what;
        Op op;
        // Expected return of op; every false row also expects no command and no callback.
        bool result;
        const char *command; // "" : none sent
        // Timeout the transport recorded for the first request; compared only when a command is
        // expected.
        int timeout;
        const char *call;    // "" : no callback
    } cases[] = {
        {OPTION, "initModem", [](WwanInterface &w) { return w.initModem(); }, true, "", 0, ""},
        {OPTION, "getRequestedServiceType",
         [](WwanInterface &w) { return w.getRequestedServiceType(); }, true, "AT_OPSYS?\r", 10,
         "requestedServiceTypeQueried -1"},
        {OPTION, "setRequestedServiceType(6)",
         [](WwanInterface &w) { return w.setRequestedServiceType(6); }, true,
         "AT_OPSYS=3,2\r", 10, "requestedServiceTypeSet 1"},
        {OPTION, "setRequestedServiceType(0)",
         [](WwanInterface &w) { return w.setRequestedServiceType(0); }, true,
         "AT_OPSYS=0,2\r", 10, "requestedServiceTypeSet 1"},
        {OPTION, "updateServiceType", [](WwanInterface &w) { return w.updateServiceType(6); },
         true, "", 0, "serviceTypeUpdated 1"},
        {OPTION, "queryTemperature", [](WwanInterface &w) { return w.queryTemperature(); },
         true, "AT_OPATEMP?\r", 10, "temperature []"},
        {OPTION, "registrationState", [](WwanInterface &w) { return w.registrationState(); },
         true, "AT+CREG?\r", 5, "registrationState 0"},
        {MC509, "querySimStatus", [](WwanInterface &w) { return w.querySimStatus(); }, true,
         "AT+CPIN?\r", 10, "simStatus 0"},
        {MC509, "querySmsCenter", [](WwanInterface &w) { return w.querySmsCenter(); }, true, "",
         0, "smsCenterQueried 1 []"},
        {MC509, "setSmsCenter", [](WwanInterface &w) { return w.setSmsCenter("+4917"); }, false,
         "", 0, ""},
        {MC509, "selectNetwork", [](WwanInterface &w) { return w.selectNetwork("26201"); },
         true, "", 0, "networkSelected 1"},
        {MC509, "getRequestedServiceType",
         [](WwanInterface &w) { return w.getRequestedServiceType(); }, true, "", 0,
         "requestedServiceTypeQueried 6"},
        {MC509, "setRequestedServiceType(0)",
         [](WwanInterface &w) { return w.setRequestedServiceType(0); }, true,
         "AT^PREFMODE=2\r", 10, "requestedServiceTypeSet 1"},
        {MC509, "setRequestedServiceType(9)",
         [](WwanInterface &w) { return w.setRequestedServiceType(9); }, true,
         "AT^PREFMODE=2\r", 10, "requestedServiceTypeSet 1"},
        {MC509, "updateServiceType", [](WwanInterface &w) { return w.updateServiceType(1); },
         true, "", 0, "serviceTypeUpdated 1"},
        {MC509, "queryServiceType", [](WwanInterface &w) { return w.queryServiceType(); }, true,
         "AT^SYSINFO\r", 10, "serviceType 0"},
        {MC509, "queryTemperature", [](WwanInterface &w) { return w.queryTemperature(); }, true,
         "", 0, "temperature []"},
        {MC509, "meid", [](WwanInterface &w) { return w.meid(); }, true, "AT^DSN\r", 5,
         "meid 1 []"},
        {MC509, "registrationState", [](WwanInterface &w) { return w.registrationState(); },
         true, "AT^SYSINFO\r", 10, "registrationState 0"},
        {MC509, "signalStrength", [](WwanInterface &w) { return w.signalStrength(); }, true,
         "AT+CSQ\r", 5, "signalStrength -999"},
        {MC509, "unlockPin", [](WwanInterface &w) { return w.unlockPin("1234"); }, true,
         "AT+CPIN=\"1234\"\r", 10, "pinUnlocked 1"},
        {CELLIENT, "querySimStatus", [](WwanInterface &w) { return w.querySimStatus(); }, true,
         "AT$$CHV1?\r", 10, "simStatus 0"},
        {CELLIENT, "unlockPuk",
         [](WwanInterface &w) { return w.unlockPuk("12345678", "1234"); }, true,
         "AT$$PUKCHV=12345678,1234\r", 15, "pukUnlocked 0"},
        {CELLIENT, "queryPinProtection", [](WwanInterface &w) { return w.queryPinProtection(); },
         true, "", 0, "pinProtectionQueried 2"},
        {CELLIENT, "setPinProtection",
         [](WwanInterface &w) { return w.setPinProtection(true, "1234"); }, false, "", 0, ""},
        {CELLIENT, "querySmsCenter", [](WwanInterface &w) { return w.querySmsCenter(); }, true,
         "", 0, "smsCenterQueried 1 []"},
        {CELLIENT, "setSmsCenter", [](WwanInterface &w) { return w.setSmsCenter("+4917"); },
         false, "", 0, ""},
        {CELLIENT, "selectNetwork", [](WwanInterface &w) { return w.selectNetwork(""); }, true,
         "", 0, "networkSelected 1"},
        {CELLIENT, "getRequestedServiceType",
         [](WwanInterface &w) { return w.getRequestedServiceType(); }, true, "AT\r", 5,
         "requestedServiceTypeQueried 6"},
        {CELLIENT, "setRequestedServiceType",
         [](WwanInterface &w) { return w.setRequestedServiceType(3); }, true, "AT+CRM=1\r", 5,
         "requestedServiceTypeSet 1"},
        {CELLIENT, "updateServiceType", [](WwanInterface &w) { return w.updateServiceType(1); },
         true, "", 0, "serviceTypeUpdated 1"},
        {CELLIENT, "queryServiceType", [](WwanInterface &w) { return w.queryServiceType(); },
         true, "AT\r", 5, "serviceType 10"},
        {CELLIENT, "queryTemperature", [](WwanInterface &w) { return w.queryTemperature(); },
         true, "", 0, "temperature []"},
        {CELLIENT, "imei", [](WwanInterface &w) { return w.imei(); }, true, "AT+GSN\r", 10,
         "imei 0 []"},
        {CELLIENT, "iccid", [](WwanInterface &w) { return w.iccid(); }, true, "", 0,
         "iccid 1 []"},
        {CELLIENT, "registrationState", [](WwanInterface &w) { return w.registrationState(); },
         true, "AT$$ROAMIND?\r", 5, "registrationState 0"},
        {CELLIENT, "signalStrength", [](WwanInterface &w) { return w.signalStrength(); }, true,
         "AT$$RSSI\r", 5, "signalStrength -999"},
        {CELLIENT, "msisdn", [](WwanInterface &w) { return w.msisdn(); }, true, "", 0,
         "msisdn 1 []"},
        {CELLIENT, "modemInfo", [](WwanInterface &w) { return w.modemInfo(); }, true, "ATI\r",
         10, "modemInfo 0 []"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(kModelNames[c.model]) + " " + c.what);
        // A new driver per row, so no request, timeout or callback from an earlier row is counted.
        ModelDriver d(c.model);
        EXPECT_EQ(c.result, c.op(*d.driver));
        // Only the first character is tested: an empty command string means the method must not
        // touch the transport.
        if (*c.command == '\0') {
            EXPECT_TRUE(d.transport.requests.empty());
        } else {
            // ASSERT rather than EXPECT: a mismatch ends the whole test here, before timeouts[0]
            // is read from a vector that may hold nothing.
            ASSERT_EQ(std::vector<std::string>{c.command}, d.sent());
            EXPECT_EQ(c.timeout, d.transport.timeouts[0]);
        }
        // An empty call string expects no callback; the streamed last() names the unexpected one
        // in the failure message.
        if (*c.call == '\0')
            EXPECT_TRUE(d.observer.calls.empty()) << d.observer.last();
        else
            EXPECT_EQ(std::vector<std::string>{c.call}, d.observer.calls);
    }
}

namespace {

// Builds a full Option temperature reply with the command echo, the flag as second field and the
// final OK; opatemp(1, 45) gives "AT_OPATEMP?\r\r\n_OPATEMP: 1, 1, 45\r\n\r\nOK\r\n".
std::string opatemp(int flag, int degrees)
{
    return "AT_OPATEMP?\r\r\n_OPATEMP: 1, " + std::to_string(flag) + ", " +
           std::to_string(degrees) + "\r\n\r\nOK\r\n";
}

} // namespace

// Opens the syslog capture once for the whole suite, under its own ident, so SyslogCapture objects
// in the tests can read back what the driver logs.
class OptionLog : public ::testing::Test {
protected:
    static void SetUpTestSuite() { syslogCaptureInit("cellwarden-option-test"); }
};

// Feeds sequences of temperature replies to one driver and checks after each the low-power count,
// whether "AT+CFUN=1" followed the query, and the reported temperature. The expected values show
// the rule: a flag-1 reply adds one to the count, and the sixth or any later such reply at 0 to 87
// degrees sends the power-up and resets the count to 0, while hotter or sub-zero replies only keep
// counting (95 seven times, then 88 gives 8, then 87 powers up).
TEST_F(OptionLog, LowPowerRecoveryFromTheTemperatureReports)
{
    // Temperature replies in order; after each: the count, and whether "AT+CFUN=1" went out.
    struct Step {
        // Scripted answer for "AT_OPATEMP?" on this step; it replaces the previous step's answer.
        std::string reply;
        // Expected lowPowerCount() right after this reply.
        uint32_t count;
        bool powerUp;
        // Text expected inside the brackets of the "temperature [...]" callback; empty when the
        // reply yields no degrees.
        const char *temperature;
    };
    struct Case {
        const char *what;
        // Steps run in order on the same driver, so the count carries from one step to the next.
        std::vector<Step> steps;
    } cases[] = {
        {"five low-power replies send nothing",
         {{opatemp(1, 45), 1, false, "45"}, {opatemp(1, 45), 2, false, "45"},
          {opatemp(1, 45), 3, false, "45"}, {opatemp(1, 45), 4, false, "45"},
          {opatemp(1, 45), 5, false, "45"}}},
        {"the sixth switches the module on and clears the count",
         {{opatemp(1, 45), 1, false, "45"}, {opatemp(1, 45), 2, false, "45"},
          {opatemp(1, 45), 3, false, "45"}, {opatemp(1, 45), 4, false, "45"},
          {opatemp(1, 45), 5, false, "45"}, {opatemp(1, 45), 0, true, "45"},
          {opatemp(1, 45), 1, false, "45"}}},
        {"too hot: the count grows until 87 or less",
         {{opatemp(1, 95), 1, false, "95"}, {opatemp(1, 95), 2, false, "95"},
          {opatemp(1, 95), 3, false, "95"}, {opatemp(1, 95), 4, false, "95"},
          {opatemp(1, 95), 5, false, "95"}, {opatemp(1, 95), 6, false, "95"},
          {opatemp(1, 95), 7, false, "95"}, {opatemp(1, 88), 8, false, "88"},
          {opatemp(1, 87), 0, true, "87"}}},
        {"below zero never qualifies",
         {{opatemp(1, -5), 1, false, "-5"}, {opatemp(1, -5), 2, false, "-5"},
          {opatemp(1, -5), 3, false, "-5"}, {opatemp(1, -5), 4, false, "-5"},
          {opatemp(1, -5), 5, false, "-5"}, {opatemp(1, -5), 6, false, "-5"},
          {opatemp(1, 0), 0, true, "0"}}},
        {"another flag clears the count; a reply without keyword or comma keeps it",
         {{opatemp(1, 45), 1, false, "45"}, {opatemp(1, 45), 2, false, "45"},
          {"\r\nOK\r\n", 2, false, ""}, {"ERROR", 2, false, ""},
          {"\r\n_OPATEMP: 1\r\n", 2, false, ""}, {"\r\n_OPATEMP: 1, 1\r\n", 2, false, ""},
          {opatemp(0, 45), 0, false, "45"}}},
        {"no line end: no temperature, the flag still counts",
         {{opatemp(1, 45), 1, false, "45"}, {opatemp(1, 45), 2, false, "45"},
          {opatemp(1, 45), 3, false, "45"}, {opatemp(1, 45), 4, false, "45"},
          {opatemp(1, 45), 5, false, "45"}, {"_OPATEMP: 1, 1, 45", 6, false, ""}}},
    };
    // In the flag-0 case, plain OK, ERROR and replies cut short before the degrees leave the count
    // at 2 with an empty temperature, and flag 0 resets it to 0; in the last case a degrees field
    // without a line end still counts (5 to 6) but reports no temperature and sends no power-up.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh driver per case, so each sequence starts with a count of 0.
        ModelDriver d(OPTION);
        // The count is reachable only through the Option class, so the base pointer is cast down;
        // OPTION always builds that type.
        auto &option = static_cast<WwanInterfaceOptionGtmxxx &>(*d.driver);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step &s = c.steps[i];
            d.answer("AT_OPATEMP?\r", s.reply);
            // Clears only the record of earlier steps; the driver's count is kept.
            d.clear();
            // The expected result is true for every reply here, including ERROR and cut-short
            // ones.
            EXPECT_TRUE(option.queryTemperature());
            // The query is always the first command; "AT+CFUN=1" follows it only on a power-up
            // step.
            std::vector<std::string> sent = {"AT_OPATEMP?\r"};
            if (s.powerUp)
                sent.push_back("AT+CFUN=1\r");
            EXPECT_EQ(sent, d.sent()) << "reply " << i;
            EXPECT_EQ(s.count, option.lowPowerCount()) << "reply " << i;
            EXPECT_EQ(std::vector<std::string>{std::string("temperature [") + s.temperature + "]"},
                      d.observer.calls)
                << "reply " << i;
        }
    }

    // A failed power-up is not repeated on the next reply; initModem clears the count.
    ModelDriver d(OPTION);
    // One driver with a fixed 30-degree flag-1 reply and a failing "AT+CFUN=1".
    auto &option = static_cast<WwanInterfaceOptionGtmxxx &>(*d.driver);
    d.answer("AT_OPATEMP?\r", opatemp(1, 30));
    // ok = false makes the power-up exchange fail, with empty reply text.
    d.answer("AT+CFUN=1\r", "", false);
    // Created before the queries so the messages they log are captured.
    SyslogCapture log;
    // Seven queries: the sixth sends the power-up, which fails but still resets the count, so the
    // seventh leaves it at 1 instead of sending a second "AT+CFUN=1".
    for (int i = 0; i < 7; ++i)
        option.queryTemperature();
    EXPECT_EQ(1u, option.lowPowerCount());
    std::vector<std::string> sent = d.sent();
    EXPECT_EQ(1, std::count(sent.begin(), sent.end(), "AT+CFUN=1\r"));
    // Both messages must appear; the second carries the temperature and the count at the attempt,
    // here 30 and 6.
    EXPECT_TRUE(log.has("module is operating in low-power mode!\n"));
    EXPECT_TRUE(log.has("trying to bring up module at 30 degree after 6 times being in "
                        "low-power mode\n"));
    // initModem sends nothing (see the first test) and sets the count back to 0.
    EXPECT_TRUE(option.initModem());
    EXPECT_EQ(0u, option.lowPowerCount());
}

// queryServiceType on Option asks "AT_OWCTI?" first; only when that reports 0 does it ask
// "AT_OCTI?" and take the type from the second field there. The rows give the mapping: "_OWCTI:" 1
// to 4 yield types 4 to 7, other values or no keyword 0; "_OCTI:" second field 1 to 3 passes
// through, spaces allowed, while 7 or a missing field gives 0.
TEST(Option, ServiceTypeInTwoStages)
{
    struct Case {
        const char *owcti; // nullptr: the exchange fails
        const char *octi;  // nullptr: the exchange fails
        // Commands expected in order; the second stage appears only after a first-stage reply of
        // 0.
        std::vector<std::string> sent;
        // Callbacks expected in order; a failed second stage yields two.
        std::vector<std::string> calls;
    } cases[] = {
        {"AT_OWCTI?\r\r\n_OWCTI: 0\r\n\r\nOK\r\n", "AT_OCTI?\r\r\n_OCTI: 1,2\r\n\r\nOK\r\n",
         {"AT_OWCTI?\r", "AT_OCTI?\r"}, {"serviceType 2"}},
        {"\r\n_OWCTI: 0\r\n", "\r\n_OCTI: 1, 3 \r\n", {"AT_OWCTI?\r", "AT_OCTI?\r"},
         {"serviceType 3"}},
        {"\r\n_OWCTI: 0\r\n", "\r\n_OCTI: 1,1\r\n", {"AT_OWCTI?\r", "AT_OCTI?\r"},
         {"serviceType 1"}},
        {"\r\n_OWCTI: 0\r\n", "\r\n_OCTI: 1,7\r\n", {"AT_OWCTI?\r", "AT_OCTI?\r"},
         {"serviceType 0"}},
        {"\r\n_OWCTI: 0\r\n", "\r\n_OCTI: 2\r\n", {"AT_OWCTI?\r", "AT_OCTI?\r"},
         {"serviceType 0"}},
        // The GSM stage fails: its "ERROR" reports 0, then the first stage once more.
        {"\r\n_OWCTI: 0\r\n", nullptr, {"AT_OWCTI?\r", "AT_OCTI?\r"},
         {"serviceType 0", "serviceType 0"}},
        {"AT_OWCTI?\r\r\n_OWCTI: 4\r\n\r\nOK\r\n", "", {"AT_OWCTI?\r"}, {"serviceType 7"}},
        {"\r\n_OWCTI: 1\r\n", "", {"AT_OWCTI?\r"}, {"serviceType 4"}},
        {"\r\n_OWCTI: 2\r\n", "", {"AT_OWCTI?\r"}, {"serviceType 5"}},
        {"\r\n_OWCTI: 3\r\n", "", {"AT_OWCTI?\r"}, {"serviceType 6"}},
        {"\r\n_OWCTI: 5\r\n", "", {"AT_OWCTI?\r"}, {"serviceType 0"}},
        {"\r\nOK\r\n", "", {"AT_OWCTI?\r"}, {"serviceType 0"}},
        {nullptr, "", {"AT_OWCTI?\r"}, {"serviceType 0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.owcti == nullptr ? "failed" : c.owcti);
        ModelDriver d(OPTION);
        // A null reply is scripted as a failed exchange with empty text.
        d.answer("AT_OWCTI?\r", c.owcti ? c.owcti : "", c.owcti != nullptr);
        d.answer("AT_OCTI?\r", c.octi ? c.octi : "", c.octi != nullptr);
        // The return value follows the first exchange only: a failed "AT_OCTI?" still leaves it
        // true.
        EXPECT_EQ(c.owcti != nullptr, d.driver->queryServiceType());
        EXPECT_EQ(c.sent, d.sent());
        EXPECT_EQ(c.calls, d.observer.calls);
    }

    // Each query starts from 0: a GSM reply without a technology after a WCDMA one.
    ModelDriver d(OPTION);
    // Same driver twice: a WCDMA result of 7 must not survive into a later query whose GSM reply
    // names no technology.
    d.answer("AT_OWCTI?\r", "\r\n_OWCTI: 4\r\n");
    d.driver->queryServiceType();
    d.answer("AT_OWCTI?\r", "\r\n_OWCTI: 0\r\n");
    d.answer("AT_OCTI?\r", "\r\n_OCTI:\r\n");
    d.driver->queryServiceType();
    EXPECT_EQ((std::vector<std::string>{"serviceType 7", "serviceType 0"}), d.observer.calls);
}

// Feeds Option replies straight to response() by tag: 11 answers the requested-type query, 12 the
// setting of it, and tag 0 raises no callback. The query reports the first "_OPSYS:" field (3, 0
// or 2 here, surrounding spaces ignored) when a second field follows; 5, a missing second field or
// ERROR give -1. The set reply counts a lowercase "ok" as success.
TEST(Option, RequestedServiceTypeReplies)
{
    struct Case {
        int tag;
        const char *reply;
        const char *call;
    } cases[] = {
        {11, "AT_OPSYS?\r\r\n_OPSYS: 3,2\r\n\r\nOK\r\n", "requestedServiceTypeQueried 3"},
        {11, "\r\n_OPSYS: 0,2\r\n", "requestedServiceTypeQueried 0"},
        {11, "\r\n_OPSYS:  2 ,2\r\n", "requestedServiceTypeQueried 2"},
        {11, "\r\n_OPSYS: 5,2\r\n", "requestedServiceTypeQueried -1"},
        {11, "\r\n_OPSYS: 1\r\n", "requestedServiceTypeQueried -1"},
        {11, "ERROR", "requestedServiceTypeQueried -1"},
        {12, "\r\nok\r\n", "requestedServiceTypeSet 1"},
        {12, "ERROR", "requestedServiceTypeSet 0"},
        {0, "\r\nOK\r\n", ""},
    };
    for (const Case &c : cases) {
        ModelDriver d(OPTION);
        d.reply(c.tag, c.reply);
        std::vector<std::string> want;
        // An empty call means the reply must raise no callback.
        if (*c.call != '\0')
            want.push_back(c.call);
        EXPECT_EQ(want, d.observer.calls) << c.reply;
    }
}

// mc509 reply parsing by tag: 4 the R-UIM status, 18 registration and 20 service type from
// "^SYSINFO", 19 the signal, 24 the MEID, 12 the set-type result, 5 the PIN unlock. Status: any
// reply holding READY gives 3 even with BUSY, a lowercase busy gives 4, PIN 1, PUK 2, SIM PIN or
// ERROR 0. "^SYSINFO" rows with four fields give 0; with five, a fourth field of 8 or 2 gives
// service type 10 and 4 gives 0.
TEST(HuaweiMc509, ReplyRules)
{
    struct Case {
        int tag;
        const char *reply;
        const char *call;
    } cases[] = {
        {4, "\r\n+CPIN: READY\r\n\r\nOK\r\n", "simStatus 3"},
        {4, "\r\n+CPIN: R-UIM PIN READY BUSY\r\n", "simStatus 3"},
        {4, "\r\n+CPIN: r-uim busy\r\n", "simStatus 4"},
        {4, "\r\n+CPIN: R-UIM PIN\r\n", "simStatus 1"},
        {4, "\r\n+CPIN: R-UIM PUK\r\n", "simStatus 2"},
        {4, "\r\n+CPIN: SIM PIN\r\n", "simStatus 0"},
        {4, "ERROR", "simStatus 0"},
        {18, "AT^SYSINFO\r\r\n^SYSINFO:2,255,1,8,1\r\n\r\nOK\r\n", "registrationState 6"},
        {18, "\r\n^SYSINFO:2,255,1,4,1\r\n", "registrationState 0"},
        {18, "\r\n^SYSINFO:2,2,0,2,1\r\n", "registrationState 3"},
        {18, "\r\n^SYSINFO:2,3,2,2,1\r\n", "registrationState 0"},
        {18, "\r\n^SYSINFO:2,4,0,2,1\r\n", "registrationState 0"},
        {18, "\r\n^SYSINFO:1,2,0,2,1\r\n", "registrationState 1"},
        {18, "\r\n^SYSINFO:0,0,0,0,1\r\n", "registrationState 1"},
        {18, "\r\n^SYSINFO:2,2,0,2\r\n", "registrationState 0"},
        {18, "ERROR", "registrationState 0"},
        {20, "\r\n^SYSINFO:2,2,0,8,1\r\n", "serviceType 10"},
        {20, "\r\n^SYSINFO:2,2,0,2,1\r\n", "serviceType 10"},
        {20, "\r\n^SYSINFO:2,2,0,4,1\r\n", "serviceType 0"},
        {20, "\r\n^SYSINFO:2,2,0,8\r\n", "serviceType 0"},
        {20, "ERROR", "serviceType 0"},
        {19, "AT+CSQ\r\r\n+CSQ: 31,99\r\n\r\nOK\r\n", "signalStrength -73"},
        {19, "\r\n+CSQ: 10,99\r\n", "signalStrength -108"},
        {19, "\r\n+CSQ: 0,99\r\n", "signalStrength -124"},
        {19, "\r\n+CSQ: 1,99\r\n", "signalStrength -123"},
        {19, "\r\n+CSQ: 99,99\r\n", "signalStrength -999"},
        {19, "\r\n+CSQ: 2147483647,99\r\n", "signalStrength 2147483647"},
        {19, "\r\n+CSQ: 31\r\n", "signalStrength -999"},
        {19, "ERROR", "signalStrength -999"},
        {24, "AT^DSN\r\r\n^DSN:A1000012345678,1\r\n\r\nOK\r\n", "meid 1 [A1000012345678]"},
        {24, "\r\n^DSN:A1000012345678\r\n", "meid 1 []"},
        {24, "ERROR", "meid 1 []"},
        {12, "\r\nOK\r\n", "requestedServiceTypeSet 1"},
        {12, "ERROR", "requestedServiceTypeSet 0"},
        {5, "\r\nOK\r\n", "pinUnlocked 1"},
    };
    // For registration, first fields 2,2 give 3, and 2,255 gives 6 with a fourth field of 8 but 0
    // with 4; a first field of 0 or 1 gives 1, and 2,3 or 2,4 gives 0.
    for (const Case &c : cases) {
        ModelDriver d(MC509);
        // Signal rows show the scale: "+CSQ:" 0 gives -124, 1 gives -123, 10 gives -108, 31 gives
        // -73, while 99 or a missing second field gives -999. The MEID is reported only when a
        // comma follows it, and its flag stays 1 even on ERROR.
        d.reply(c.tag, c.reply);
        EXPECT_EQ(std::vector<std::string>{c.call}, d.observer.calls) << c.tag << " " << c.reply;
    }
}

// networkStatus on mc509 chains "AT+CIMI" then "AT^BSIN?" and sends one report whose fields are
// joined by '|'. The network code is cut from the IMSI by its length (15 digits give 5, 16 give 6,
// 14 none) and goes to the pdb tool as "-n <code>" only when all digits; the tool's "provider:"
// line fills the name. The cell field joins every "^BSIN:" field but the last, so 13824,4,2345,1
// becomes 1382442345.
TEST(HuaweiMc509, NetworkStatusFromTheImsiAndTheBaseStation)
{
    struct Case {
        const char *imsi;   // the IMSI reply; nullptr: the exchange fails
        const char *bsin;   // nullptr: the exchange fails
        // Expected single callback; the leading 0 or 1 is the success flag.
        const char *report;
        // Argument lists of each pdb run, in order; empty when the tool must not run.
        std::vector<std::vector<std::string>> pdbCalls;
    } cases[] = {
        {"AT+CIMI\r\r\n460030912121001\r\n\r\nOK\r\n",
         "AT^BSIN?\r\r\n^BSIN:13824,4,2345,1\r\n\r\nOK\r\n",
         "networkStatus 1 [46003|Example Mobile||1382442345|||]", {{"-n", "46003"}}},
        {"AT+CIMI\r\r\n3104101234567890\r\n\r\nOK\r\n", "AT^BSIN?\r\r\n^BSIN:1,2,3\r\n",
         "networkStatus 1 [310410|Example Mobile||12|||]", {{"-n", "310410"}}},
        {"AT+CIMI\r\r\n46003091212100\r\n\r\nOK\r\n", "AT^BSIN?\r\r\n^BSIN:7\r\n",
         "networkStatus 1 [||||||]", {}},
        // Not digits: the database never sees the code.
        {"AT+CIMI\r\r\n4600;ls;1212100\r\n\r\nOK\r\n", "AT^BSIN?\r\r\n^BSIN: a,b ,c,d\r\n",
         "networkStatus 1 [4600;||| ab c|||]", {}},
        // Every reply of the chain must hold "AT" (the echo) to go on.
        {"\r\n460030912121001\r\n\r\nOK\r\n", "AT^BSIN?\r\r\n^BSIN:1,2,3,4\r\n",
         "networkStatus 0 [||||||]", {}},
        {"AT+CIMI\r\r\n460030912121001\r\n\r\nOK\r\n", nullptr,
         "networkStatus 0 [46003|Example Mobile|||||]", {{"-n", "46003"}}},
        {nullptr, "", "networkStatus 0 [||||||]", {}},
        {"\r\n460030912121001\r\n\r\nOK\r\n", "", "networkStatus 0 [||||||]", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.imsi == nullptr ? "failed" : c.imsi);
        // Installs a stub pdb that prints a network line and a "provider: Example Mobile" line and
        // records each run's arguments.
        vgfix::BoardRoot root("stub /usr/local/sbin/pdb = network: x\\nprovider: Example Mobile\\n");
        ModelDriver d(MC509);
        d.answer("AT+CIMI\r", c.imsi ? c.imsi : "", c.imsi != nullptr);
        d.answer("AT^BSIN?\r", c.bsin ? c.bsin : "", c.bsin != nullptr);
        // Starts the chain at step 0 with no reply text.
        d.driver->networkStatus(0, "");
        // A reply lacking the "AT" echo stops the chain with flag 0; a failed "AT^BSIN?" keeps
        // code and name but also reports flag 0.
        EXPECT_EQ(std::vector<std::string>{c.report}, d.observer.calls);
        EXPECT_EQ(c.pdbCalls, root.calls("/usr/local/sbin/pdb"));
        // After any outcome the step is back at 0, ready for the next call.
        EXPECT_EQ(0, d.driver->networkStatusStep());
    }

    // No provider known: the name stays empty.
    vgfix::BoardRoot root("stub /usr/local/sbin/pdb = network: 46003\\n");
    // Tool output without a provider line leaves the name empty, and a "^BSIN" reply of only echo
    // and OK still succeeds with an empty cell.
    ModelDriver d(MC509);
    d.answer("AT+CIMI\r", "AT+CIMI\r\r\n460030912121001\r\n\r\nOK\r\n");
    d.answer("AT^BSIN?\r", "AT^BSIN?\r\r\nOK\r\n");
    EXPECT_TRUE(d.driver->networkStatus(0, ""));
    EXPECT_EQ((std::vector<std::string>{"AT+CIMI\r", "AT^BSIN?\r"}), d.sent());
    EXPECT_EQ(std::vector<std::string>{"networkStatus 1 [46003||||||]"}, d.observer.calls);
}

// Cellient reply parsing by tag. "$$CHV1:" needs the echo, four fields, a line end and a final OK
// in either case: 1,1,0,0 gives 2, 1,0,1,1 gives 1, and 0,0,0,0, 1,0,1,0 or 0,1,1,1 give 3,
// anything else 0. PIN replies (5) report status 3 on echo and OK, PUK replies (6) count only with
// the echo. Setting the type (12) gives 1 only for echo plus uppercase OK, else 2; tags 11 and 20
// report 6 and 10 even on ERROR.
TEST(Cellient, ReplyRules)
{
    struct Case {
        int tag;
        const char *reply;
        const char *call;
    } cases[] = {
        {4, "AT$$CHV1?\r\r\n$$CHV1:1,1,0,0\r\n\r\nOK\r\n", "simStatus 2"},
        {4, "AT$$CHV1?\r\r\n$$CHV1:1,0,1,1\r\n\r\nOK\r\n", "simStatus 1"},
        {4, "AT$$CHV1?\r\r\n$$CHV1:0,0,0,0\r\n\r\nOK\r\n", "simStatus 3"},
        {4, "AT$$CHV1?\r\r\n$$CHV1:1,0,1,0\r\n\r\nok\r\n", "simStatus 3"},
        {4, "AT$$CHV1?\r\r\n$$CHV1:0,1,1,1\r\n\r\nOK\r\n", "simStatus 3"},
        {4, "AT$$CHV1?\r\r\n$$CHV1:1,1,0,0\r\n", "simStatus 0"},
        {4, "AT$$CHV1?\r\r\n$$CHV1:1,1,0\r\n\r\nOK\r\n", "simStatus 0"},
        {4, "AT$$CHV1?\r\r\n$$CHV1:1,1,0,0", "simStatus 0"},
        {4, "\r\n$$CHV1:1,1,0,0\r\n\r\nOK\r\n", "simStatus 0"},
        {4, "ERROR", "simStatus 0"},
        {5, "AT$$CHV1=1234\r\r\nOK\r\n", "simStatus 3"},
        {5, "AT$$CHV1=1234\r\r\nERROR\r\n", "simStatus 0"},
        {5, "ERROR", "simStatus 0"},
        {6, "AT$$PUKCHV=12345678,1234\r\r\nOK\r\n", "pukUnlocked 1"},
        {6, "\r\nOK\r\n", "pukUnlocked 0"},
        {6, "ERROR", "pukUnlocked 0"},
        {11, "ERROR", "requestedServiceTypeQueried 6"},
        {12, "AT+CRM=1\r\r\nOK\r\n", "requestedServiceTypeSet 1"},
        {12, "OK\r\n", "requestedServiceTypeSet 2"},
        {12, "AT+CRM=1\r\r\nok\r\n", "requestedServiceTypeSet 2"},
        {12, "ERROR", "requestedServiceTypeSet 2"},
        {15, "AT+GSN\r\r\n0x80A1B2C3\r\n\r\nOK\r\n", "imei 1 [0x80A1B2C3]"},
        {15, "AT+GSN\r\r\n35678,9\r\n\r\nOK\r\n", "imei 1 [35678]"},
        {15, "\r\n0x80A1B2C3\r\n\r\nOK\r\n", "imei 0 []"},
        {15, "AT+GSN\r\r\n0x80A1B2C3\r\n", "imei 0 []"},
        {15, "ERROR", "imei 0 []"},
        {18, "AT$$ROAMIND?\r\r\n$$ROAMIND:1,0\r\n\r\nOK\r\n", "registrationState 3"},
        {18, "\r\n$$ROAMIND:5,2\r\n", "registrationState 6"},
        {18, "\r\n$$ROAMIND:0,0\r\n", "registrationState 1"},
        {18, "\r\n$$ROAMIND:6,0\r\n", "registrationState 0"},
        {18, "\r\n$$ROAMIND:1,0", "registrationState 0"},
        {18, "\r\n$$ROAMIND:1\r\n", "registrationState 0"},
        {18, "ERROR", "registrationState 0"},
        {19, "AT$$RSSI\r\r\n$$RSSI:90,75\r\n\r\nOK\r\n", "signalStrength -75"},
        {19, "\r\n$$RSSI:90,0\r\n", "signalStrength -999"},
        {19, "\r\n$$RSSI:90,300\r\n", "signalStrength -999"},
        {19, "\r\n$$RSSI:90,254\r\n", "signalStrength -254"},
        {19, "\r\n$$RSSI:90,-75\r\n", "signalStrength -999"},
        {19, "\r\n$$RSSI:90\r\n", "signalStrength -999"},
        {19, "ERROR", "signalStrength -999"},
        {20, "ERROR", "serviceType 10"},
        {13, "AT$$MI\r\r\n$$MI: 1,Example Wireless ,3\r\n\r\nOK\r\n",
         "networkStatus 1 [|Example Wireless |||||]"},
        {13, "\r\n$$MI: 1,Example\r\n", "networkStatus 1 [||||||]"},
        {13, "ERROR", "networkStatus 1 [||||||]"},
    };
    for (const Case &c : cases) {
        // The IMEI (15) is the line after the echo, cut at any comma, and needs the closing OK.
        // "$$ROAMIND:" 1,0 gives 3, 5,2 gives 6, 0,0 gives 1, and 6,0 or a cut-short reply 0.
        // "$$RSSI:" second field 75 gives -75 and 254 gives -254, while 0, 300 or a negative value
        // give -999.
        ModelDriver d(CELLIENT);
        d.reply(c.tag, c.reply);
        // The "$$MI:" name is the second field, trailing space kept, only when a third field
        // follows; the flag stays 1 even on ERROR.
        EXPECT_EQ(std::vector<std::string>{c.call}, d.observer.calls) << c.tag << " " << c.reply;
    }
}

// unlockPin sends "AT$$CHV1=<pin>" with a 15 timeout and reports the outcome as a SIM status.
// networkStatus on this model sends one "AT$$MI" per call, whatever the step or reply text passed
// in.
TEST(Cellient, UnlockingAndTheNetworkStatusCommand)
{
    ModelDriver d(CELLIENT);
    d.answer("AT$$CHV1=1234\r", "AT$$CHV1=1234\r\r\nOK\r\n");
    EXPECT_TRUE(d.driver->unlockPin("1234"));
    EXPECT_EQ(std::vector<std::string>{"AT$$CHV1=1234\r"}, d.sent());
    EXPECT_EQ(15, d.transport.timeouts[0]);
    EXPECT_EQ(std::vector<std::string>{"simStatus 3"}, d.observer.calls);

    // One command and one report per call, whatever the step; the step is left alone.
    d.answer("AT$$MI\r", "AT$$MI\r\r\n$$MI: 1,Beta,3\r\n\r\nOK\r\n");
    // Steps outside the chain, 7 and -1, behave like 0.
    for (int step : {0, 1, 2, 7, -1}) {
        d.clear();
        // The reply text passed here has no effect on the report.
        EXPECT_TRUE(d.driver->networkStatus(step, "AT\r\r\nOK\r\n"));
        EXPECT_EQ(std::vector<std::string>{"AT$$MI\r"}, d.sent());
        EXPECT_EQ(5, d.transport.timeouts[0]);
        EXPECT_EQ(std::vector<std::string>{"networkStatus 1 [|Beta|||||]"}, d.observer.calls);
        EXPECT_EQ(0, d.driver->networkStatusStep());
    }
    // A failed "AT$$MI" makes networkStatus return false but still sends a report with flag 1 and
    // empty fields.
    d.answer("AT$$MI\r", "", false);
    d.clear();
    EXPECT_FALSE(d.driver->networkStatus(0, ""));
    EXPECT_EQ(std::vector<std::string>{"networkStatus 1 [||||||]"}, d.observer.calls);
}
