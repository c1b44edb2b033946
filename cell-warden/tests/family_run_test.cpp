// cell-warden end to end, one module family at a time: the daemon in a board root of that
// module type, the stand-in configuration daemon, and the fake modemd answering by the
// family's rule table. The configuration ends as the family allows, the first status poll
// fills registration, signal and service type, and the fake's request log is the
// family's command sequence.
#include "daemon_support.h"

#include "fake_modemd.h"
#include "module_rules.h"
#include "vgfixture/board_root.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

std::string key(const vgfix::BoardRoot &root, const std::string &name)
{
    std::string path = "/tmp/status/cell-warden/wwan0/" + name;
    if (!root.exists(path))
        return ""; // an empty value removes the key
    std::string v = root.read(path);
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r'))
        v.pop_back();
    return v;
}

// The AT commands the fake received, in order, without their CR.
std::vector<std::string> commands(modemsim::FakeModemd &fake)
{
    std::vector<std::string> out;
    for (const modemsim::FakeRecord &r : fake.records()) {
        if (r.text.compare(0, 7, "hayes '") != 0)
            continue;
        std::string at = r.text.substr(7, r.text.size() - 8);
        if (!at.empty() && at.back() == '\r')
            at.pop_back();
        out.push_back(at);
    }
    return out;
}

struct FamilyCase {
    const char *name;
    const char *family;
    const char *board;       // board lines besides the module type
    const char *config;      // the configuration daemon's store
    const char *configState; // "finished" or "failed"
    const char *registration, *rssi, *serviceType;
    std::vector<std::string> sequence;
    const char *networkCode = nullptr; // currentNetworkLAI and Name when given
    const char *networkName = nullptr;
};

const char *const kSim0 = "sysinfo sim0/state = 1\nfile /etc/nvstatus/modemd/card0/sim = 0\n";
const char *const kCdma = "sysinfo wwan0/serviceTypes = CDMA\n";
const char *const kCdmaSim0 = "sysinfo wwan0/serviceTypes = CDMA\n"
                              "sysinfo sim0/state = 1\nfile /etc/nvstatus/modemd/card0/sim = 0\n";
const char *const kCdmaPdb = "sysinfo wwan0/serviceTypes = CDMA\n"
                             "stub /usr/local/sbin/pdb = provider: Example Mobile\n";
// The generic network status chain.
const char *const kGsmStatus[] = {"AT+COPS=3,2", "AT+COPS?", "AT+COPS=3,0", "AT+COPS?",
                                  "AT+CREG=2",   "AT+CREG?", "AT+CREG=0"};

class FamilyRun : public ::testing::TestWithParam<FamilyCase> {};

} // namespace

TEST_P(FamilyRun, ConfiguredAndPolledThroughTheFakeModemd)
{
    const FamilyCase &run = GetParam();
    vgfix::BoardRoot root(run.board);
    root.sysinfo("wwan0/type", modemsim::moduleType(run.family));
    root.sysinfo("wwan0/operModes", "PPP");
    root.write("/etc/configd/config", run.config);
    root.write("/etc/ploverlog.cfg", "cell-warden 7\n");
    root.dir("/var/run");

    cwtest::Warden configd(root, CONFIGD_EXE);
    configd.start();
    ASSERT_TRUE(vgfix::waitUntil([&] { return root.exists("/var/run/configd/daemon.sock"); }));
    modemsim::FakeModemd fake(root, 0, modemsim::moduleType(run.family));
    for (const std::string &rule : modemsim::moduleRules(run.family))
        fake.addRule(rule);

    cwtest::Warden warden(root);
    warden.start({"-d"});
    ASSERT_TRUE(vgfix::waitUntil(
        [&] {
            std::string s = key(root, "configState");
            return s == "finished" || s == "failed";
        },
        30000))
        << key(root, "configState");
    EXPECT_EQ(run.configState, key(root, "configState"));
    // The first poll follows at once. Between two of its operations the slot shows "idle"
    // for a moment: the poll is over once its last command was answered.
    ASSERT_TRUE(vgfix::waitUntil(
        [&] {
            return commands(fake).size() >= run.sequence.size() &&
                   key(root, "currentOperation") == "idle";
        },
        30000))
        << ::testing::PrintToString(commands(fake));
    EXPECT_EQ(run.registration, key(root, "registrationState"));
    EXPECT_EQ(run.rssi, key(root, "rssi"));
    EXPECT_EQ(run.serviceType, key(root, "serviceType"));
    if (run.networkCode != nullptr) {
        EXPECT_EQ(run.networkCode, key(root, "currentNetworkLAI"));
        EXPECT_EQ(run.networkName, key(root, "currentNetworkName"));
    }
    EXPECT_EQ(0, warden.stop());
    EXPECT_EQ(run.sequence, commands(fake));
}

INSTANTIATE_TEST_SUITE_P(
    Families, FamilyRun,
    ::testing::Values(
        FamilyCase{"em770", "em770", kSim0, "", "finished", "registeredInHomeNetwork", "-73",
                   "umts",
                   {"ATI", "AT+CGSN", "AT+CPIN?", "AT+CLCK=\"SC\",2", "AT+COPS=0,2",
                    "AT^SYSCFG?", "AT^SYSCFG=2,2,3FFFFFFF,1,2", "AT+CSCA?", "AT+CLIP=1",
                    "AT+CNUM", "AT+CIMI", "AT", "AT+CRSM=176,12258,0,0,10",
                    // the first poll
                    "AT+CREG?", "AT+CSQ", "AT^SYSINFO", kGsmStatus[0], kGsmStatus[1],
                    kGsmStatus[2], kGsmStatus[3], kGsmStatus[4], kGsmStatus[5],
                    kGsmStatus[6]}},
        FamilyCase{"me909", "me909", kSim0, "", "finished", "registeredInHomeNetwork", "-73",
                   "lte",
                   {"AT^CURC=0", "ATI", "AT+CGSN", "AT+CPIN?", "AT+CLCK=\"SC\",2", "AT+COPS=0",
                    "AT^SYSCFGEX?", "AT+CSCA?", "AT+CLIP=1", "AT+CNUM", "AT+CIMI", "AT",
                    "AT+CRSM=176,12258,0,0,10",
                    // the first poll
                    "AT+CREG?", "AT+CSQ", "AT^SYSINFOEX", kGsmStatus[0], kGsmStatus[1],
                    kGsmStatus[2], kGsmStatus[3], kGsmStatus[4], kGsmStatus[5], kGsmStatus[6],
                    "AT^HCSQ?", "AT^CHIPTEMP?"}},
        FamilyCase{"mu609", "mu609", kSim0, "", "finished", "registeredInHomeNetwork", "-73",
                   "umts",
                   {"AT^CURC=0", "ATI", "AT+CGSN", "AT+CPIN?", "AT+CLCK=\"SC\",2", "AT+COPS=0",
                    "AT^SYSCFGEX?", "AT+CSCA?", "AT+CLIP=1", "AT+CNUM", "AT+CIMI", "AT",
                    "AT+CRSM=176,12258,0,0,10",
                    // the first poll
                    "AT+CREG?", "AT+CSQ", "AT^SYSINFOEX", kGsmStatus[0], kGsmStatus[1],
                    kGsmStatus[2], kGsmStatus[3], kGsmStatus[4], kGsmStatus[5], kGsmStatus[6],
                    "AT^CHIPTEMP?"}},
        FamilyCase{"sierra", "sierra", kSim0, "", "finished", "registeredInHomeNetwork", "-73",
                   "umts",
                   {"ATI", "AT+CGSN", "AT+CPIN?", "AT+CLCK=\"SC\",2", "AT+COPS=0,2",
                    "AT!SELRAT?", "AT!SELMODE=0", "AT+CSCA?", "AT+CLIP=1", "AT+CNUM", "AT+CIMI",
                    "AT", "AT+CRSM=176,12258,0,0,10",
                    // the first poll
                    "AT+CREG?", "AT+CSQ", "AT*CNTI=0", "AT+COPS=3,0", "AT+COPS?",
                    "AT!GSTATUS?", "AT!GSMINFO?"}},
        FamilyCase{"option", "option", kSim0, "", "finished", "registeredInHomeNetwork", "-73",
                   "gprs",
                   {"ATI", "AT+CGSN", "AT+CPIN?", "AT+CLCK=\"SC\",2", "AT+COPS=0,2",
                    "AT_OPSYS?", "AT_OPSYS=3,2", "AT+CSCA?", "AT+CLIP=1", "AT+CNUM", "AT+CIMI",
                    "AT", "AT+CRSM=176,12258,0,0,10",
                    // the first poll
                    "AT+CREG?", "AT+CSQ", "AT_OWCTI?", "AT_OCTI?", kGsmStatus[0],
                    kGsmStatus[1], kGsmStatus[2], kGsmStatus[3], kGsmStatus[4], kGsmStatus[5],
                    kGsmStatus[6], "AT_OPATEMP?"}},
        FamilyCase{"mc509", "mc509", kCdmaPdb, "", "finished", "registeredInHomeNetwork", "-91",
                   "cdma",
                   {"ATI", "AT+CGSN", "AT+CPIN?", "AT+CLCK=\"SC\",2", "AT+CLIP=1", "AT+CNUM",
                    "AT+CIMI", "AT^DSN", "AT+CRSM=176,12258,0,0,10",
                    // the first poll
                    "AT^SYSINFO", "AT+CSQ", "AT^SYSINFO", "AT+CIMI", "AT^BSIN?"},
                   "46003", "Example Mobile"},
        // The module has no SMS centre to set: a configured one fails the configuration.
        FamilyCase{"mc509_sms_centre", "mc509", kCdmaSim0, "sim.0.gateway=+491710760000\n",
                   "failed", "registeredInHomeNetwork", "-91", "cdma",
                   {"ATI", "AT+CGSN", "AT+CPIN?", "AT+CLCK=\"SC\",2",
                    // the first poll
                    "AT^SYSINFO", "AT+CSQ", "AT^SYSINFO", "AT+CIMI", "AT^BSIN?"}},
        FamilyCase{"cellient", "cellient", kCdma, "", "finished", "registeredInHomeNetwork",
                   "-75", "cdma",
                   {"ATI", "AT+GSN", "AT$$CHV1?", "AT", "AT+CLIP=1", "AT+CIMI", "AT",
                    // the first poll
                    "AT$$ROAMIND?", "AT$$RSSI", "AT", "AT$$MI"},
                   "", "Beta"},
        // PIN protection cannot be switched on this module.
        FamilyCase{"cellient_pin_protection", "cellient", kCdmaSim0,
                   "sim.0.protection=1\nsim.0.pincode=1234\n", "failed",
                   "registeredInHomeNetwork", "-75", "cdma",
                   {"ATI", "AT+GSN", "AT$$CHV1?",
                    // the first poll
                    "AT$$ROAMIND?", "AT$$RSSI", "AT", "AT$$MI"}}),
    [](const ::testing::TestParamInfo<FamilyCase> &info) { return std::string(info.param.name); });

// A "1" written into an idle slot's configure FIFO (modemd's wake-up after a card setup)
// starts a new configuration: the module gets its configuration commands again.
TEST(FamilyRunFifo, ConfigureFifoStartsAConfigurationOfAnIdleSlot)
{
    vgfix::BoardRoot root(kSim0);
    root.sysinfo("wwan0/type", modemsim::moduleType("em770"));
    root.sysinfo("wwan0/operModes", "PPP");
    root.write("/etc/configd/config", "");
    root.write("/etc/ploverlog.cfg", "cell-warden 7\n");
    root.dir("/var/run");
    cwtest::Warden configd(root, CONFIGD_EXE);
    configd.start();
    ASSERT_TRUE(vgfix::waitUntil([&] { return root.exists("/var/run/configd/daemon.sock"); }));
    modemsim::FakeModemd fake(root, 0, modemsim::moduleType("em770"));
    for (const std::string &rule : modemsim::moduleRules("em770"))
        fake.addRule(rule);
    cwtest::Warden warden(root);
    warden.start({"-d"});
    auto configurations = [&] {
        size_t n = 0;
        for (const std::string &c : commands(fake))
            n += c == "ATI";
        return n;
    };
    ASSERT_TRUE(vgfix::waitUntil(
        [&] { return key(root, "configState") == "finished" && commands(fake).size() >= 23 &&
                     key(root, "currentOperation") == "idle"; },
        30000));
    EXPECT_EQ(1u, configurations());
    {
        int fd = ::open(root.at("/tmp/status/cell-warden/wwan0/configure").c_str(),
                        O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(2, ::write(fd, "1\n", 2));
        ::close(fd);
    }
    EXPECT_TRUE(vgfix::waitUntil([&] { return configurations() == 2; }, 20000))
        << ::testing::PrintToString(commands(fake));
    EXPECT_EQ(0, warden.stop());
}
