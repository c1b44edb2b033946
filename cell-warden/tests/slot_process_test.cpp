// cell-warden as a process managing me909 modules through the fake modemd, with the SIM
// settings from the stand-in configuration daemon.
#include "daemon_support.h"

#include "fake_modemd.h"
#include "vgfixture/log_tap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <syslog.h>

namespace {

const char kTree[] = "/tmp/status/cell-warden/wwan";

std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The slot's status tree as one text: "name = value" as a reader sees the value, its
// line feeds and carriage returns shown as \n and \r, FIFOs as "name (fifo)", files that are not world-readable with their mode;
// sorted by name.
std::string listing(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr)
        return "(no directory)\n";
    while (struct dirent *e = ::readdir(d))
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string &n : names) {
        std::string path = dir + "/" + n;
        struct stat st;
        ::lstat(path.c_str(), &st);
        if (S_ISFIFO(st.st_mode)) {
            out += n + " (fifo)\n";
            continue;
        }
        std::string raw = slurp(path);
        if (!raw.empty() && raw.back() == '\n')
            raw.pop_back(); // the line feed every value is stored with
        std::string v;
        for (char c : raw)
            v += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
        out += n + " = " + v;
        if ((st.st_mode & 0004) == 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
            out += std::string(" (mode ") + mode + ")";
        }
        out += "\n";
    }
    return out;
}

// An answer rule of the fake modemd: the echo, the lines, OK.
std::string answer(const std::string &atRegex, const std::string &lines,
                   const std::string &more = "")
{
    return "hayes " + atRegex + " => ok {at}\\r\\r\\n" + lines + "\\r\\n\\r\\nOK\\r\\n" + more;
}

void loadRules(modemsim::FakeModemd &fake, const std::string &file)
{
    std::ifstream f(file);
    ASSERT_TRUE(f.good()) << file;
    std::string line;
    while (std::getline(f, line))
        if (!line.empty() && line[0] != '#')
            fake.addRule(line);
}

class SlotProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.apply(R"(
            dir /var/run
            file /etc/ploverlog.cfg = cell-warden 7\n
            file /etc/configd/config = sim.0.pincode=1234\nsim.0.pukcode=12345678\nsim.1.pincode=1234\nsim.1.lai=00101\nsim.1.regmode=1\n
        )");
        configd.start();
        ASSERT_TRUE(vgfix::waitUntil([&] { return root.exists("/var/run/configd/daemon.sock"); }));
    }

    // A me909 module in slot with SIM sim inserted and stored as the card's; rules go
    // ahead of the module's own.
    modemsim::FakeModemd &module(int slot, int sim, const std::vector<std::string> &rules = {})
    {
        std::string s = std::to_string(slot);
        root.sysinfo("wwan" + s + "/type", "me909s-120");
        root.sysinfo("wwan" + s + "/operModes", "PPP");
        root.sysinfo("wwan" + s + "/serviceTypes", "GSM,UMTS,LTE");
        root.sysinfo("sim" + std::to_string(sim) + "/state", "1");
        root.write("/etc/nvstatus/modemd/card" + s + "/sim", std::to_string(sim) + "\n");
        root.write("/etc/nvstatus/modemd/card" + s + "/tech", "6\n");
        fakes.emplace_back(new modemsim::FakeModemd(root, slot, "me909s-120"));
        for (const std::string &rule : rules)
            fakes.back()->addRule(rule);
        loadRules(*fakes.back(), std::string(KX_SOURCE_DIR) + "/testing/modemsim/rules/me909.rules");
        return *fakes.back();
    }

    std::string key(int slot, const std::string &name)
    {
        std::string v = slurp(root.at(kTree + std::to_string(slot) + "/" + name));
        if (!v.empty() && v.back() == '\n')
            v.pop_back();
        return v;
    }

    bool waitKey(int slot, const std::string &name, const std::string &value, int ms = 20000)
    {
        return vgfix::waitUntil([&] { return key(slot, name) == value; }, ms);
    }

    bool writeFifo(int slot, const std::string &name, const std::string &data)
    {
        std::string path = root.at(kTree + std::to_string(slot) + "/" + name);
        int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0)
            return false;
        bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
        ::close(fd);
        return ok;
    }

    // Waits until the daemon has read everything written into the FIFO, so that the
    // next write is a request of its own.
    bool fifoDrained(int slot, const std::string &name)
    {
        std::string path = root.at(kTree + std::to_string(slot) + "/" + name);
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0)
            return false;
        bool drained = vgfix::waitUntil([&] {
            int left = -1;
            return ::ioctl(fd, FIONREAD, &left) == 0 && left == 0;
        });
        ::close(fd);
        return drained;
    }

    vgfix::LogTap log; // before every other thread
    vgfix::BoardRoot root;
    cwtest::Warden configd{root, CONFIGD_STANDIN_EXE};
    std::vector<std::unique_ptr<modemsim::FakeModemd>> fakes;
    cwtest::Warden warden{root};
};

} // namespace

TEST_F(SlotProcess, ConfiguresAndPollsAModuleAndPublishesTheTree)
{
    // A SIM with PIN protection, which the configuration unlocks and then turns off.
    modemsim::FakeModemd &fake = module(0, 0);
    fake.with([](modemsim::ModemEngine &e) { e.sims[0].pinEnabled = true; });
    warden.start();
    ASSERT_TRUE(waitKey(0, "configState", "finished")) << key(0, "configState");
    // The first poll follows at once; the tree is read once the poll is over (idle, and
    // no command for a second: the next poll is 15 s away).
    ASSERT_TRUE(waitKey(0, "temperature", "38.5"));
    size_t seen = 0;
    auto quietSince = std::chrono::steady_clock::now();
    ASSERT_TRUE(vgfix::waitUntil(
        [&] {
            size_t n = fake.records().size();
            auto now = std::chrono::steady_clock::now();
            if (n != seen) {
                seen = n;
                quietSince = now;
            }
            return now - quietSince > std::chrono::seconds(1) &&
                   key(0, "currentOperation") == "idle";
        },
        10000));
    const std::string goldenFile =
        std::string(KX_SOURCE_DIR) + "/cell-warden/tests/golden/me909_tree.txt";
    const std::string tree = listing(root.at(std::string(kTree) + "0"));
    // CW_UPDATE_GOLDEN=1 rewrites the listing after a deliberate change.
    if (std::getenv("CW_UPDATE_GOLDEN") != nullptr)
        std::ofstream(goldenFile) << tree;
    EXPECT_EQ(slurp(goldenFile), tree);
    EXPECT_FALSE(root.exists(std::string(kTree) + "1"));
    // The wrong-code counters live in the second tree.
    EXPECT_EQ("0\n", root.read("/etc/nvstatus/cell-warden/wwan0/sim.0.invalidPin"));
    // A broken pipe after the exchanges (the modemd client resets SIGPIPE) is survived.
    warden.signal(SIGPIPE);
    ASSERT_TRUE(log.waitFor("received signal 13"));
    EXPECT_TRUE(warden.running());
    EXPECT_EQ(0, warden.stop(SIGTERM));
}

TEST_F(SlotProcess, TwoSlotsAreConfiguredEachWithItsSim)
{
    module(0, 0);
    module(2, 1);
    warden.start();
    ASSERT_TRUE(waitKey(0, "configState", "finished"));
    ASSERT_TRUE(waitKey(2, "configState", "finished"));
    EXPECT_EQ("0", key(0, "simIndex"));
    EXPECT_EQ("1", key(2, "simIndex"));
    EXPECT_TRUE(log.has("wwan2: Selecting requested network (00101)"));
    EXPECT_FALSE(root.exists(std::string(kTree) + "1"));
    EXPECT_EQ(0, warden.stop(SIGINT));
}

// "1\n" written into "configure" while a configuration waits for an answer gives exactly
// one more configuration after it.
TEST_F(SlotProcess, ConfigureRequestDuringAConfigurationGivesOneMore)
{
    modemsim::FakeModemd &fake = module(0, 0);
    fake.addRule("hayes AT\\+CIMI\\s* => ok AT+CIMI\\r\\r\\n262011234567890\\r\\n\\r\\nOK\\r\\n ; "
                 "delay=1500 times=1");
    warden.start();
    ASSERT_TRUE(log.waitFor("wwan0: Getting SIM IMSI", 20000));
    ASSERT_TRUE(writeFifo(0, "configure", "1\n"));
    ASSERT_TRUE(vgfix::waitUntil([&] { return log.count("wwan0: Configuration finished.") == 2; },
                                 20000));
    ::usleep(1500 * 1000);
    EXPECT_EQ(2u, log.count("wwan0: Configuration triggered (sim 0, stype 6)"));
    EXPECT_EQ(2u, log.count("wwan0: Configuration finished."));
    EXPECT_EQ(0, warden.stop(SIGTERM));
}

// The PUK counter is kept under "/etc/nvstatus" and counts on after a restart.
TEST_F(SlotProcess, PukCounterSurvivesARestart)
{
    modemsim::FakeModemd &fake = module(0, 0);
    fake.with([](modemsim::ModemEngine &e) {
        e.sims[0].pinTries = 0; // the SIM asks for its PUK
        e.sims[0].puk = "87654321";
    });
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        log.clear();
        cwtest::Warden w(root);
        w.start();
        ASSERT_TRUE(log.waitFor("wwan0: Configuration failed!", 20000));
        EXPECT_TRUE(log.has("wwan0: already performed " + std::to_string(round - 1) +
                            " PUK unlock attempts"));
        EXPECT_EQ("puk", key(0, "simStatus"));
        EXPECT_EQ(std::to_string(round) + "\n",
                  root.read("/etc/nvstatus/cell-warden/wwan0/sim.0.invalidPuk"));
        EXPECT_EQ(0, w.stop(SIGTERM));
    }
}

// A termination signal ends the daemon at once, also while it waits for an answer.
TEST_F(SlotProcess, TerminationInsideAnExchange)
{
    modemsim::FakeModemd &fake = module(0, 0);
    fake.addRule("hayes AT\\+CGSN\\s* => ok AT+CGSN\\r\\r\\n861234567890123\\r\\n\\r\\nOK\\r\\n ; "
                 "delay=8000");
    warden.start();
    ASSERT_TRUE(log.waitFor("wwan0: Getting modem IMEI", 20000));
    ::usleep(200 * 1000);
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(0, warden.stop(SIGTERM));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    EXPECT_TRUE(log.waitFor("Terminating..."));
}

// SIGUSR1 makes the daemon read its log level again from its loop; the new level also
// holds for the line of the termination handler.
TEST_F(SlotProcess, LogLevelIsReadAgainOnSigusr1)
{
    module(0, 0);
    warden.start();
    ASSERT_TRUE(waitKey(0, "configState", "finished"));
    root.write("/etc/ploverlog.cfg", "cell-warden 3\n");
    warden.signal(SIGUSR1);
    ASSERT_TRUE(log.waitFor("[loglevel for cell-warden set to 3]"));
    log.clear();
    ::unlink(root.at(std::string(kTree) + "0/imei").c_str());
    ASSERT_TRUE(writeFifo(0, "configure", "1\n"));
    ASSERT_TRUE(waitKey(0, "imei", "356789012345678"));
    ASSERT_TRUE(waitKey(0, "configState", "finished"));
    EXPECT_EQ(0, warden.stop(SIGTERM));
    EXPECT_FALSE(log.has("Configuration triggered"));
    EXPECT_FALSE(log.has("Terminating..."));
}

// A configuration that fails at its first step still reads the identities and the SIM
// status (its later steps) while the configuration queued behind it already waits for a
// busy SIM: only that live configuration may arm the step timer, so it goes on once the
// SIM answers and finishes.
TEST_F(SlotProcess, FailedConfigurationLeavesTheStepTimerToTheLiveOne)
{
    modemsim::FakeModemd &fake = module(0, 0);
    root.sysinfo("sim0/state", "0"); // the first configuration waits for the SIM
    fake.addRule(answer("AT\\+CPIN\\?\\s*", "+CPIN: READY", " ; times=1"));
    fake.addRule("hayes AT\\+CPIN\\?\\s* => ok {at}\\r\\r\\n+CME ERROR: SIM busy\\r\\n ; times=2");
    warden.start();
    ASSERT_TRUE(log.waitFor("wwan0: SIM is not present, retrying", 20000));
    // Two more configurations queue behind it; the first of them fails at AT^CURC=0.
    fake.addRule("hayes AT\\^CURC=0\\s* => error ; times=1");
    ASSERT_TRUE(writeFifo(0, "configure", "1\n"));
    ASSERT_TRUE(fifoDrained(0, "configure"));
    ASSERT_TRUE(writeFifo(0, "configure", "1\n"));
    ASSERT_TRUE(fifoDrained(0, "configure"));
    root.sysinfo("sim0/state", "1");
    ASSERT_TRUE(vgfix::waitUntil(
        [&] { return log.count("wwan0: Configuration finished.") == 2; }, 30000))
        << key(0, "configState");
    EXPECT_EQ(1u, log.count("wwan0: Configuration failed!"));
    EXPECT_EQ(3u, log.count("wwan0: Configuration triggered (sim 0, stype 6)"));
    EXPECT_TRUE(waitKey(0, "configState", "finished"));
    EXPECT_EQ(0, warden.stop(SIGTERM));
}

namespace {

// The names of the regular files in dir.
std::vector<std::string> regularFiles(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (struct dirent *e = ::readdir(d)) {
            struct stat st;
            if (::lstat((dir + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                names.push_back(e->d_name);
        }
        ::closedir(d);
    }
    return names;
}

// The longest value a key of the tree holds.
size_t bound(const std::string &key)
{
    static const std::map<std::string, size_t> kBounds = {
        {"modemInfo", 256}, {"imsi", 15}, {"imei", 16}, {"iccid", 20}, {"meid", 18}};
    auto it = kBounds.find(key);
    return it == kBounds.end() ? 64 : it->second;
}

// True when text holds no control character (below 32, DEL, U+0080 to U+009F) and no
// byte out of place in UTF-8 (a stray continuation byte, a character cut short).
bool printableUtf8(const std::string &text)
{
    size_t follow = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (follow > 0) {
            if ((c & 0xc0) != 0x80)
                return false;
            --follow;
            continue;
        }
        if (c < 0x20 || c == 0x7f || c >= 0xf8 || (c & 0xc0) == 0x80)
            return false;
        if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0)
            return false;
        follow = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
    }
    return follow == 0;
}

} // namespace

// Values from the module's answers (from the network or the SIM) may hold line breaks or
// thousands of characters: each status file keeps one line, cut at the first line break
// and at the bound of its field, identities to their digits.
TEST_F(SlotProcess, ModuleTextIsKeptAsOneBoundedLine)
{
    const std::string big(3000, 'A');
    struct Case {
        const char *name;
        std::vector<std::string> rules;
        std::map<std::string, std::string> keys;
        std::vector<std::string> lines = {}; // DBG lines besides the name's cut
    } cases[] = {
        {"line breaks",
         {answer("AT\\+COPS\\?\\s*", "+COPS: 0,2,\"26201\\r\\nregistrationState = x\",7",
                 " ; times=1"),
          answer("AT\\+COPS\\?\\s*", "+COPS: 0,0,\"Evil\\nregistrationState = x\\nrssi = 0\",7",
                 " ; times=1"),
          answer("AT\\+CREG\\?\\s*", "+CREG: 2,1,\"00C3\\r\\nx = y\",\"0012ABCD\\nz = w\",7"),
          answer("AT\\+CNUM\\s*", "+CNUM: \"\",\"+4917012345678\\r\\nsimStatus = x\",145"),
          answer("AT\\+CSCA\\?\\s*", "+CSCA: \"+491710760000\\r\\nx = y\",145"),
          answer("AT\\+CIMI\\s*", "262011234567890 imsi = x"),
          answer("ATI\\s*", "Manufacturer: Example\\r\\nModel: ME909s-120\\r\\n\\r\\nRevision: 1")},
         {{"currentNetworkLAI", "26201"},
          {"currentNetworkName", "Evil"},
          {"currentNetworkLAC", "00C3"},
          {"currentNetworkCID", "0012ABCD"},
          {"msisdn", "+4917012345678"},
          {"smsCenter", "+491710760000"},
          {"imsi", "262011234567890"},
          {"modemInfo", "Manufacturer: Example; Model: ME909s-120; Revision: 1"}}},
        {"3000 characters",
         {answer("AT\\+COPS\\?\\s*", "+COPS: 0,2,\"" + std::string(3000, '2') + "\",7",
                 " ; times=1"),
          answer("AT\\+COPS\\?\\s*", "+COPS: 0,0,\"" + big + "\",7", " ; times=1"),
          answer("AT\\+CREG\\?\\s*", "+CREG: 2,1,\"" + std::string(1500, 'C') + "\",\"" +
                                      std::string(1500, 'D') + "\",7"),
          answer("AT\\+CNUM\\s*", "+CNUM: \"\",\"+" + std::string(3000, '4') + "\",145"),
          answer("AT\\+CSCA\\?\\s*", "+CSCA: \"+" + std::string(3000, '9') + "\",145"),
          answer("AT\\+CIMI\\s*", big),
          answer("AT\\+CGSN\\s*", std::string(3000, '3')),
          answer("AT\\+CRSM=[^']*", "+CRSM: 144,0,\"" + std::string(3000, '8') + "\""),
          answer("ATI\\s*", big)},
         {{"currentNetworkLAI", std::string(64, '2')},
          {"currentNetworkName", std::string(64, 'A')},
          {"currentNetworkLAC", std::string(64, 'C')},
          {"currentNetworkCID", std::string(64, 'D')},
          {"msisdn", "+" + std::string(63, '4')},
          {"smsCenter", "+" + std::string(63, '9')},
          {"imsi", ""},
          {"imei", std::string(16, '3')},
          {"iccid", std::string(20, '8')},
          {"modemInfo", std::string(256, 'A')}}},
        // Control characters (C0, DEL, C1 in UTF-8) are left out, a TAB is a blank, bytes
        // that are no UTF-8 become "?".
        {"control characters",
         {answer("AT\\+COPS\\?\\s*", "+COPS: 0,2,\"262\xc2\x9b" "01\",7", " ; times=1"),
          answer("AT\\+COPS\\?\\s*", "+COPS: 0,0,\"Op\x1b[2J\x1b]0;owned\x07\x0bline2\x0cline3\",7",
                 " ; times=1"),
          answer("AT\\+CREG\\?\\s*", "+CREG: 2,1,\"00\x7f" "C3\",\"0012\x9b" "ABCD\",7"),
          answer("AT\\+CNUM\\s*", "+CNUM: \"\",\"+49\t17012345678\",145"),
          answer("AT\\+CSCA\\?\\s*", "+CSCA: \"+4917107\xc0\xaf" "60000\",145"),
          answer("ATI\\s*", "Manufacturer: Ex\x1b[31mample\\r\\nModel: \xc2\x9b" "ME909s-120")},
         {{"currentNetworkLAI", "26201"},
          {"currentNetworkName", "Op[2J]0;ownedline2line3"},
          {"currentNetworkLAC", "00C3"},
          {"currentNetworkCID", "0012?ABCD"},
          {"msisdn", "+49 17012345678"},
          {"smsCenter", "+4917107??60000"},
          {"modemInfo", "Manufacturer: Ex[31mample; Model: ME909s-120"}},
         {"wwan0: msisdn from the module had characters replaced",
          "wwan0: smsCenter from the module had characters replaced",
          "wwan0: currentNetworkCID from the module had characters replaced",
          "wwan0: currentNetworkLAC from the module cut from 5 to 4 characters"}},
        // The bound falls between UTF-8 characters, never inside one; UTF-8 text that fits
        // is kept as it is.
        {"UTF-8 at the bound",
         {answer("AT\\+COPS\\?\\s*", "+COPS: 0,0,\"" + std::string(63, 'A') + "\xc3\xa9\",7"),
          answer("AT\\+CNUM\\s*", "+CNUM: \"\",\"+" + std::string(61, '4') + "\xf0\x9f\x93\xb6\",145"),
          answer("AT\\+CSCA\\?\\s*", "+CSCA: \"T\xc3\xa9l\xc3\xa9 S\xc3\xbc" "d\",145"),
          answer("ATI\\s*", std::string(254, 'M') + "\xe2\x82\xac")},
         {{"currentNetworkName", std::string(63, 'A')},
          {"msisdn", "+" + std::string(61, '4')},
          {"smsCenter", "T\xc3\xa9l\xc3\xa9 S\xc3\xbc" "d"},
          {"modemInfo", std::string(254, 'M')}}},
    };
    const std::string dir = root.at(std::string(kTree) + "0");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        fakes.clear();
        for (const std::string &name : regularFiles(dir)) // the tree of the case before
            ::unlink((dir + "/" + name).c_str());
        module(0, 0, c.rules);
        cwtest::Warden w(root);
        w.start();
        ASSERT_TRUE(waitKey(0, "configState", "finished")) << key(0, "configState");
        // The first poll follows at once; its network status request ends it.
        ASSERT_TRUE(vgfix::waitUntil([&] {
            std::string state = key(0, "networkStatusRequestState");
            return (state == "finished" || state == "failed") &&
                   key(0, "currentOperation") == "idle";
        }, 20000)) << key(0, "networkStatusRequestState");
        EXPECT_EQ(0, w.stop(SIGTERM));
        for (const auto &kv : c.keys)
            EXPECT_EQ(kv.second, key(0, kv.first)) << kv.first;
        EXPECT_TRUE(log.has("wwan0: currentNetworkName from the module cut from"));
        for (const std::string &line : c.lines)
            EXPECT_TRUE(log.has(line)) << line;
        // Every file of the tree holds one line of printable UTF-8 within its field's bound.
        for (const std::string &name : regularFiles(dir)) {
            std::string v = slurp(dir + "/" + name);
            if (!v.empty() && v.back() == '\n')
                v.pop_back();
            EXPECT_EQ(std::string::npos, v.find_first_of("\r\n")) << name;
            EXPECT_LE(v.size(), bound(name)) << name;
            EXPECT_TRUE(printableUtf8(v)) << name << ": " << v;
        }
    }
}
