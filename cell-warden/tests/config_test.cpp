// The configuration of a module over a scripted driver, a board root with the modem
// daemon's stored SIM and technology, the SIM settings and the sleep between network
// selections: one table of scenarios.
#include "manager_support.h"
#include "fifo_wait.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

// Every duration passed to the manager's sleep seam during a scenario, in call order. It is
// cleared before each row, and every row except the failing network selection expects it to stay
// empty.
std::vector<unsigned> sleeps;
// Stands in for WwanModuleManager::sleepSeconds while the scenarios run, so retries between
// network selections cost no real time and their lengths can be checked.
void recordSleep(unsigned seconds)
{
    sleeps.push_back(seconds);
}

// One row of the table. The row's arrange runs before the Slot's make, so its board files,
// configuration values and driver answers are in place when the manager is built. Afterwards every
// entry of keys, counters, logs and absent is checked on its own.
struct Scenario {
    const char *name;
    std::function<void(cwtest::Slot &)> arrange;
    const char *state; // "configState" afterwards
    // The driver calls in order (not checked when empty).
    std::vector<std::string> calls;
    // Status keys and their exact expected values; an empty expected value means the key must read
    // as empty.
    std::map<std::string, std::string> keys;     // status keys
    // Per-SIM counters kept apart from the status keys, such as sim.1.invalidPin and
    // sim.1.invalidPuk.
    std::map<std::string, std::string> counters; // second tree
    // Each line must be found in the captured log; other lines may appear as well.
    std::vector<std::string> logs;               // lines that must appear
    // Each named call must have a count of 0 in the driver.
    std::vector<std::string> absent;             // driver calls that must not happen
};

using cwtest::answer;

// The calls that follow the service type and registration mode steps: the SMS centre query, CLIP,
// then the identity reads.
const std::vector<std::string> kTail = {"querySmsCenter", "enableClip", "msisdn", "imsi",
                                        "meid", "iccid"};

// Takes a by value so that the constant tables stay untouched. For example, plus(kHead,
// {"unlockPin 1111"}) yields the four head calls followed by the unlock.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    // Returns a followed by b.
    return a;
}

// The calls every configuration makes before its SIM handling branches. The failing PIN and PUK
// rows expect exactly these calls plus at most one unlock call.
const std::vector<std::string> kHead = {"initModem", "modemInfo", "imei", "querySimStatus"};

// An unlocked SIM without changes: head, protection, network, service type, mode, tail.
const std::vector<std::string> kPlain =
    plus(plus(kHead, {"queryPinProtection", "selectNetwork ", "getRequestedServiceType",
                      "setRegistrationMode 0"}),
         kTail);

// Builds a fresh table on each call. None of the arrange lambdas captures anything, so the rows
// share no state.
std::vector<Scenario> scenarios()
{
    // Used both for calls that go unchecked and for rows with no forbidden call.
    const std::vector<std::string> empty;
    return {
        {"every step in the order of a full configuration",
         [](cwtest::Slot &s) {
             // A stored technology of 3 is expected to give "setRequestedServiceType 3", the log
             // line "stype 3" and the status "umtsFirst".
             s.root.write("/etc/nvstatus/modemd/card0/tech", "3\n");
             // The PUK's trailing space and newline must not reach the status, which expects
             // "87654321". Protection 1 against a module that reports it disabled leads to
             // "setPinProtection 1 1234".
             s.config.values = {{"sim.1.pincode", "1234"},     {"sim.1.protection", "1"},
                                {"sim.1.pukcode", "87654321 \n"}, {"sim.1.gateway", "+4917100000"},
                                {"sim.1.lai", "26201"},         {"sim.1.regmode", "1"}};
             // A queued answer for the SIM status query reports that a PIN is needed, which
             // inserts "unlockPin 1234" before the protection query.
             s.driver->queue("querySimStatus", answer(wwan::SIM_PIN));
             // The module reports GSM first, which differs from the stored technology 3, so
             // setRequestedServiceType is sent.
             s.driver->set("getRequestedServiceType", answer(wwan::REQ_GSM_FIRST));
         },
         "finished",
         {"initModem", "modemInfo", "imei", "querySimStatus", "unlockPin 1234",
          "queryPinProtection", "setPinProtection 1 1234", "selectNetwork 26201",
          "getRequestedServiceType", "setRequestedServiceType 3", "setRegistrationMode 1",
          "querySmsCenter", "setSmsCenter +4917100000", "enableClip", "msisdn", "imsi", "meid",
          "iccid"},
         {{"simIndex", "1"},
          {"configState", "finished"},
          {"currentOperation", "idle"},
          {"simStatus", "unlocked"},
          {"puk", "87654321"},
          {"pinProtection", "enabled"},
          {"smsCenter", "+4917100000\n"},
          {"requestedServiceType", "umtsFirst"},
          {"modemInfo", "Example Module LTE"},
          {"imei", "861234567890123"},
          {"imsi", "262011234567890"},
          {"iccid", "89490200001234567890"},
          {"msisdn", "+4917012345678"},
          {"meid", ""},
          {"registrationState", ""},
          {"rssi", ""},
          {"serviceType", ""},
          {"temperature", ""},
          {"currentNetworkLAI", ""}},
         {{"sim.1.invalidPin", "0"}},
         {"wwan0: Configuration triggered (sim 1, stype 3)", "wwan0: sim 1 is present",
          "wwan0: PIN protection is disabled (must be enabled)",
          "wwan0: PIN protection is now enabled", "wwan0: Could not read MEID!",
          "wwan0: Configuration finished."},
         empty},
        {"wrong PIN",
         [](cwtest::Slot &s) {
             // This PIN is valid in form, so it reaches the module, and the failure comes from the
             // module's answer. The failure counts into sim.1.invalidPin (1) and leaves simStatus
             // at "pin".
             s.config.values["sim.1.pincode"] = "1111";
             s.driver->queue("querySimStatus", answer(wwan::SIM_PIN));
             // set, unlike queue, scripts every unlockPin call.
             s.driver->set("unlockPin", answer(wwan::PIN_WRONG));
         },
         "failed", plus(kHead, {"unlockPin 1111"}), {{"simStatus", "pin"}},
         {{"sim.1.invalidPin", "1"}},
         {"wwan0: Supplied PIN is not valid!", "wwan0: Unlocking SIM using PIN failed!",
          "wwan0: Configuration failed!"},
         empty},
        {"wrong PIN that triggers the PUK",
         [](cwtest::Slot &s) {
             s.config.values["sim.1.pincode"] = "1111";
             s.driver->queue("querySimStatus", answer(wwan::SIM_PIN));
             // The module's PUK demand moves simStatus to "puk", yet the wrong PIN is still
             // counted once.
             s.driver->set("unlockPin", answer(wwan::PIN_PUK_REQUIRED));
         },
         "failed", plus(kHead, {"unlockPin 1111"}), {{"simStatus", "puk"}},
         {{"sim.1.invalidPin", "1"}}, {"wwan0: Supplied PIN is not valid, PUK triggered!"},
         empty},
        {"PUK refused for the fifth time",
         [](cwtest::Slot &s) {
             // A stored count of 4 earlier refusals. The module refuses once more, which raises
             // the count to 5. The unlock call carries the PUK first and then the PIN, with the
             // PUK's tab and newline trimmed.
             s.root.write("/etc/nvstatus/cell-warden/wwan0/sim.1.invalidPuk", "4\n");
             s.config.values = {{"sim.1.pincode", "1234"}, {"sim.1.pukcode", "12345678\t\n"}};
             s.driver->queue("querySimStatus", answer(wwan::SIM_PUK));
             // An answer of 0 is expected to end in "Unlocking SIM using PUK failed!".
             s.driver->set("unlockPuk", answer(0));
         },
         "failed", plus(kHead, {"unlockPuk 12345678 1234"}), {{"simStatus", "puk"}},
         {{"sim.1.invalidPuk", "5"}},
         {"wwan0: already performed 4 PUK unlock attempts", "wwan0: Unlocking using PUK",
          "wwan0: Unlocking SIM using PUK failed!"},
         empty},
        {"PUK accepted",
         [](cwtest::Slot &s) {
             // The driver's default answer accepts the PUK, which resets the stored count from 2
             // to 0.
             s.root.write("/etc/nvstatus/cell-warden/wwan0/sim.1.invalidPuk", "2\n");
             s.config.values = {{"sim.1.pincode", "1234"}, {"sim.1.pukcode", "12345678"}};
             s.driver->queue("querySimStatus", answer(wwan::SIM_PUK));
         },
         "finished", empty, {{"simStatus", "unlocked"}}, {{"sim.1.invalidPuk", "0"}}, {},
         empty},
        {"five PUK attempts block the PUK",
         [](cwtest::Slot &s) {
             // A stored count of 5 is the limit: unlockPuk is never sent, and only the head calls
             // happen.
             s.root.write("/etc/nvstatus/cell-warden/wwan0/sim.1.invalidPuk", "5\n");
             s.config.values = {{"sim.1.pincode", "1234"}, {"sim.1.pukcode", "12345678"}};
             s.driver->queue("querySimStatus", answer(wwan::SIM_PUK));
         },
         "failed", kHead, {{"simStatus", "puk"}}, {{"sim.1.invalidPuk", "5"}},
         {"wwan0: max. number of PUK unlock attempts reached!"}, {"unlockPuk"}},
        {"CDMA module without a SIM",
         [](cwtest::Slot &s) {
             ::unlink(s.root.at("/etc/nvstatus/modemd/card0/sim").c_str());
             // With the SIM file gone and CDMA among the service types, no SIM is needed. simIndex
             // becomes -1 and the full plain sequence still runs.
             s.root.sysinfo("wwan0/serviceTypes", "1xRTT,EVDO,CDMA");
         },
         "finished", kPlain, {{"simIndex", "-1"}, {"simStatus", "unlocked"}}, {},
         {"wwan0: no sim is required", "wwan0: Checking SIM status (sim -1)"}, empty},
        {"module that needs a SIM without one",
         [](cwtest::Slot &s) {
             ::unlink(s.root.at("/etc/nvstatus/modemd/card0/sim").c_str());
             // Stale status values written before the run must be emptied when the configuration
             // fails for lack of a SIM. It fails before initModem and modemInfo are ever sent.
             s.root.write(cwtest::kDir + std::string("imei"), "stale\n");
             s.root.write(cwtest::kDir + std::string("rssi"), "-70\n");
         },
         "failed", empty, {{"simIndex", "-1"}, {"imei", ""}, {"rssi", ""}, {"puk", ""}}, {},
         {"wwan0: Configuration failed!"}, {"initModem", "modemInfo"}},
        {"stored technology 7 stays",
         [](cwtest::Slot &s) {
             // Technology 7 is kept as it is, which gives "lteFirst" whatever the module reports.
             s.root.write("/etc/nvstatus/modemd/card0/tech", "7\n");
             s.driver->set("getRequestedServiceType", answer(wwan::REQ_GSM_ONLY));
         },
         "finished", empty, {{"requestedServiceType", "lteFirst"}}, {},
         {"wwan0: Configuring requested service type (7)"}, empty},
        {"network selection failing ten times more",
         [](cwtest::Slot &s) {
             // A six-digit LAI is accepted (four and seven digits are refused below). Every
             // selection then fails, the configuration ends as failed and never reaches the
             // service type query.
             s.config.values["sim.1.lai"] = "262011";
             s.driver->set("selectNetwork", answer(0));
         },
         "failed", empty, {}, {}, {"wwan0: Selecting network failed!"}, {"getRequestedServiceType"}},
        {"SMS centre as configured",
         [](cwtest::Slot &s) { s.config.values["sim.1.gateway"] = "+491710760000"; },
         "finished", empty, {{"smsCenter", "+491710760000"}}, {}, {}, {"setSmsCenter"}},
        {"SMS centre while the SIM is busy",
         [](cwtest::Slot &s) {
             // The busy SMS centre query does not fail the configuration: smsCenter stays empty,
             // setSmsCenter is not sent, and a retry timer of about 5 s is armed.
             s.config.values["sim.1.gateway"] = "+4917100000";
             s.driver->set("querySmsCenter", answer(wwan::SMSC_SIM_BUSY));
         },
         "finished", empty, {{"smsCenter", ""}}, {}, {}, {"setSmsCenter"}},
        {"SIM busy", [](cwtest::Slot &s) { s.driver->set("querySimStatus", answer(wwan::SIM_BUSY)); },
         "inProgress", kHead, {}, {}, {"wwan0: SIM is currently busy, retrying"}, empty},
        {"SIM not inserted", [](cwtest::Slot &s) { s.root.sysinfo("sim1/state", "0"); },
         "inProgress", {"initModem", "modemInfo", "imei"}, {}, {},
         {"wwan0: sim 1 is not present", "wwan0: SIM is not present, retrying"}, empty},
    };
}

} // namespace

// Each row gets a fresh Slot, an empty log and an empty sleep list, so rows cannot see one
// another's calls or lines.
TEST(Configuration, Scenarios)
{
    vgfix::LogTap log;
    // Restores the real sleep function when the test's scope ends, including when an ASSERT
    // returns early.
    struct SleepSeam {
        void (*real)(unsigned) = WwanModuleManager::sleepSeconds;
        SleepSeam() { WwanModuleManager::sleepSeconds = recordSleep; }
        ~SleepSeam() { WwanModuleManager::sleepSeconds = real; }
    } seam;
    for (const Scenario &sc : scenarios()) {
        SCOPED_TRACE(sc.name);
        log.clear();
        sleeps.clear();
        cwtest::Slot s;
        sc.arrange(s);
        s.make();
        // The argument "1\n" names SIM 1, which the first row expects to see in simIndex and in
        // the log line "sim 1".
        ASSERT_TRUE(s.m->scheduleOperation(WwanModuleManager::OP_CONFIG, String("1\n")));
        EXPECT_EQ(sc.state, s.key("configState"));
        // An empty calls vector means the call order is not checked for that row.
        if (!sc.calls.empty()) {
            EXPECT_EQ(sc.calls, s.driver->calls);
        }
        for (const auto &k : sc.keys)
            EXPECT_EQ(k.second, s.key(k.first)) << k.first;
        for (const auto &k : sc.counters)
            EXPECT_EQ(k.second, s.counter(k.first)) << k.first;
        for (const std::string &line : sc.logs)
            EXPECT_TRUE(log.has(line)) << line;
        for (const std::string &call : sc.absent)
            EXPECT_EQ(0u, s.driver->count(call)) << call;
        // The special checks below find their rows by exact name, so a renamed row silently loses
        // them.
        if (std::string(sc.name) == "network selection failing ten times more") {
            // One first attempt plus ten retries gives 11 selections, with a one-second sleep
            // before each retry.
            EXPECT_EQ(11u, s.driver->count("selectNetwork"));
            EXPECT_EQ(std::vector<unsigned>(10, 1u), sleeps);
        } else {
            EXPECT_TRUE(sleeps.empty());
        }
        if (std::string(sc.name) == "SMS centre while the SIM is busy") {
            // The remaining time is read right after the configuration, so 4900 to 5200 ms
            // brackets a 5 s timer. Firing the timer starts the configuration over, which is why
            // initModem is counted twice.
            long left = cwtest::timerLeftMs(s.m->retryTimer());
            EXPECT_GT(left, 4900);
            EXPECT_LE(left, 5200);
            ASSERT_TRUE(cwtest::fireTimer(s.m->retryTimer()));
            EXPECT_EQ(2u, s.driver->count("initModem"));
            EXPECT_TRUE(log.has("wwan0: Retrying configuration"));
        }
        if (std::string(sc.name) == "SIM busy" || std::string(sc.name) == "SIM not inserted") {
            // A busy SIM is retried after 1000 ms and a missing SIM after 5000 ms, with a
            // tolerance of 100 ms below and 200 ms above. Meanwhile currentOperation stays
            // "config", and firing the timer arms it again.
            long want = std::string(sc.name) == "SIM busy" ? 1000 : 5000;
            long left = cwtest::timerLeftMs(s.m->stepTimer());
            EXPECT_GT(left, want - 100);
            EXPECT_LE(left, want + 200);
            EXPECT_EQ("config", s.key("currentOperation"));
            // Again and again while the state lasts.
            ASSERT_TRUE(cwtest::fireTimer(s.m->stepTimer()));
            EXPECT_GT(cwtest::timerLeftMs(s.m->stepTimer()), want - 100);
        }
        // Matches a row whose name starts with "every step".
        if (std::string(sc.name).find("every step") == 0) {
            struct stat st;
            ASSERT_EQ(0, ::stat(s.root.at(cwtest::kDir + std::string("puk")).c_str(), &st));
            // Only the permission bits are compared, so the stored PUK must be readable and
            // writable by its owner alone.
            EXPECT_EQ(0600u, st.st_mode & 07777);
        }
    }
}

// The stored technology gives the requested service type: 0 to 5 and 7 as they are,
// anything else automatic. A file that cannot be read is no stored technology and is never
// waited on: a FIFO, or a link to a file that is regular but makes a read wait (/proc/kmsg).
TEST(Configuration, StoredTechnologyGivesTheRequestedServiceType)
{
    // These markers are compared by pointer (c.tech == kFifo), not by text; a row holding the same
    // text in another string would be written as a plain file.
    const char *const kFifo = "FIFO";
    const char *const kKmsg = "link to /proc/kmsg";
    const struct {
        const char *tech; // nullptr: no file
        int requested;
    } cases[] = {{"6\n", 6}, {"-1\n", 6},   {"9\n", 6},       {"7\n", 7},       {"0\n", 0},
                 {"5\n", 5}, {nullptr, 6}, {"junk\n", 6}, {kFifo, 6}, {kKmsg, 6}};
    // Receives the reason whenever /proc/kmsg cannot be used. The row is then skipped, and the
    // test is reported as skipped at its end.
    std::string noKmsg;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tech ? c.tech : "none");
        // kmsgDrained is asked anew for each /proc/kmsg row, and a false answer skips only that
        // row.
        if (c.tech == kKmsg && !kmsgDrained(&noKmsg))
            continue;
        cwtest::Slot s;
        // The path inside the board root is taken before the FIFO is made, so that callPastFifo
        // can work on it.
        const std::string tech = s.root.at("/etc/nvstatus/modemd/card0/tech");
        if (c.tech == kFifo)
            s.root.fifo("/etc/nvstatus/modemd/card0/tech");
        else if (c.tech == kKmsg)
            s.root.link("/etc/nvstatus/modemd/card0/tech", "/proc/kmsg");
        else if (c.tech)
            s.root.write("/etc/nvstatus/modemd/card0/tech", c.tech);
        // An indeterminate answer from the module makes setRequestedServiceType go out for every
        // row, carrying the value that the stored file gives.
        s.driver->set("getRequestedServiceType", answer(wwan::REQ_INDETERMINATE));
        s.make();
        bool waited = false;
        // The operation runs through callPastKmsg or callPastFifo, which report through waited
        // whether the read held it up; it must never have held it up.
        auto configure = [&] { return s.m->scheduleOperation(WwanModuleManager::OP_CONFIG, String()); };
        ASSERT_TRUE(c.tech == kKmsg ? callPastKmsg(configure, waited)
                                    : callPastFifo(tech, configure, waited));
        EXPECT_FALSE(waited);
        EXPECT_EQ(c.requested, s.m->requestedServiceType());
        // Exactly one set call with the expected value. For example, "9\n" must give
        // "setRequestedServiceType 6".
        EXPECT_EQ(1u, s.driver->count("setRequestedServiceType " + std::to_string(c.requested)));
    }
    if (!noKmsg.empty())
        GTEST_SKIP() << "the row of /proc/kmsg did not run: " << noKmsg;
}

// The board's files of the slot are read as every settings file is: the module's service
// types or the SIM's state as a FIFO, or as a link to /proc/kmsg (regular to fstat, its
// read waits for the next kernel message), hold nothing up and are files that cannot be
// read: the module needs a SIM, and the SIM is not present.
TEST(Configuration, BoardFilesThatCannotBeReadAreNeverWaitedOn)
{
    vgfix::LogTap log;
    const struct {
        const char *name;
        const char *file;
        bool kmsg;        // a link to /proc/kmsg, else a FIFO
        const char *line; // logged
    } cases[] = {
        {"service types as a FIFO", "/proc/sysinfo/wwan0/serviceTypes", false, "wwan0: sim 1 is present"},
        {"service types as a link to /proc/kmsg", "/proc/sysinfo/wwan0/serviceTypes", true,
         "wwan0: sim 1 is present"},
        {"SIM state as a FIFO", "/proc/sysinfo/sim1/state", false, "wwan0: sim 1 is not present"},
        {"SIM state as a link to /proc/kmsg", "/proc/sysinfo/sim1/state", true,
         "wwan0: sim 1 is not present"},
    };
    std::string noKmsg;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // After one /proc/kmsg row is skipped, later /proc/kmsg rows are skipped without asking
        // kmsgDrained again.
        if (c.kmsg && (!noKmsg.empty() || !kmsgDrained(&noKmsg)))
            continue;
        cwtest::Slot s;
        // Replaces the slot's board file with a FIFO or a link to /proc/kmsg and returns the path
        // used to run past it.
        const std::string path = s.root.waitingFile(c.file, c.kmsg);
        s.make();
        // The log is cleared after make, so only lines from the configuration are counted.
        log.clear();
        bool waited = false;
        ASSERT_TRUE(callPast(c.kmsg, path, [&] {
            return s.m->scheduleOperation(WwanModuleManager::OP_CONFIG, String());
        }, waited));
        EXPECT_FALSE(waited);
        // An unreadable service types file means no CDMA, so a SIM is needed and the present SIM
        // is used. An unreadable SIM state means the SIM is not present. Neither case may log "no
        // sim is required".
        EXPECT_TRUE(log.waitFor(c.line));
        EXPECT_EQ(0u, log.count("no sim is required"));
    }
    if (!noKmsg.empty())
        GTEST_SKIP() << "the rows of /proc/kmsg did not run: " << noKmsg;
}

// Values from the configuration that would not be a code or number are refused before
// anything is sent, and the configuration fails at that step.
TEST(Configuration, InvalidValuesAreRefusedBeforeSending)
{
    vgfix::LogTap log;
    const struct {
        const char *key;
        const char *value;
        int simState;          // what the SIM reports
        const char *refused;   // the driver call that must not happen
        const char *line;      // the error line
    } cases[] = {
        {"sim.1.pincode", "12a4", wwan::SIM_PIN, "unlockPin",
         "wwan0: PIN for sim1 is invalid, please configure correct PIN!"},
        {"sim.1.pincode", "123", wwan::SIM_PIN, "unlockPin", "PIN for sim1 is invalid"},
        {"sim.1.pincode", "123456789", wwan::SIM_PIN, "unlockPin", "PIN for sim1 is invalid"},
        {"sim.1.pincode", "-1234", wwan::SIM_PIN, "unlockPin", "PIN for sim1 is invalid"},
        {"sim.1.pincode", "1234\r\nATD123", wwan::SIM_PIN, "unlockPin",
         "PIN for sim1 is invalid"},
        {"sim.1.pincode", "12;4", wwan::SIM_PUK, "unlockPuk", "PIN for sim1 is invalid"},
        {"sim.1.pukcode", "1234567", wwan::SIM_PUK, "unlockPuk",
         "wwan0: PUK for sim1 is invalid, please configure correct PUK!"},
        {"sim.1.pukcode", "1234567x", wwan::SIM_PUK, "unlockPuk", "PUK for sim1 is invalid"},
        {"sim.1.gateway", "+49 171", wwan::SIM_READY, "setSmsCenter",
         "wwan0: SMS center for sim1 is invalid"},
        {"sim.1.gateway", "+", wwan::SIM_READY, "setSmsCenter", "SMS center for sim1 is invalid"},
        {"sim.1.gateway", "0171\"", wwan::SIM_READY, "setSmsCenter",
         "SMS center for sim1 is invalid"},
        {"sim.1.lai", "2620", wwan::SIM_READY, "selectNetwork",
         "wwan0: Network for sim1 is invalid"},
        {"sim.1.lai", "2620112", wwan::SIM_READY, "selectNetwork", "Network for sim1 is invalid"},
        {"sim.1.lai", "26201,2", wwan::SIM_READY, "selectNetwork", "Network for sim1 is invalid"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        log.clear();
        cwtest::Slot s;
        // A valid PIN and PUK form the baseline, so only the row's own key is invalid.
        s.config.values = {{"sim.1.pincode", "1234"}, {"sim.1.pukcode", "12345678"}};
        s.config.values[c.key] = c.value;
        // The reported SIM state picks the step that is reached. SIM_PIN leads to unlockPin.
        // SIM_PUK leads to unlockPuk, which needs the PIN too, which is why "12;4" is refused
        // there with the PIN's line. SIM_READY leads on to the network and SMS centre steps.
        s.driver->queue("querySimStatus", answer(c.simState));
        s.make();
        ASSERT_TRUE(s.m->scheduleOperation(WwanModuleManager::OP_CONFIG, String()));
        EXPECT_EQ("failed", s.key("configState"));
        EXPECT_EQ(0u, s.driver->count(c.refused));
        EXPECT_TRUE(log.has(c.line));
        // One refusal gives exactly one failure line.
        EXPECT_EQ(1u, log.count("wwan0: Configuration failed!"));
    }
    // PIN protection changes need a valid PIN too.
    cwtest::Slot s;
    // A two-digit PIN with protection requested fails before setPinProtection, using the driver's
    // default SIM answer.
    s.config.values = {{"sim.1.pincode", "12"}, {"sim.1.protection", "1"}};
    s.make();
    ASSERT_TRUE(s.m->scheduleOperation(WwanModuleManager::OP_CONFIG, String()));
    EXPECT_EQ("failed", s.key("configState"));
    EXPECT_EQ(0u, s.driver->count("setPinProtection"));
}
