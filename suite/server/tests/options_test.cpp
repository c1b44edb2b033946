// The command line: every option's effect, its refusals and messages, both modes, and the
// exact usage text.
#include "app_state.h"
#include "kx_log.h"
#include "kx_scc.h"
#include "options.h"
#include "startup_cnf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Builds an argv as main would receive it: "kxsp" in front, pointers into the local copies, and a
// null at the end. words outlives the Parse_options call, so the pointers stay valid for it.
int parse(const std::vector<std::string> &args, int mode)
{
    std::vector<std::string> words = args;
    words.insert(words.begin(), "kxsp");
    std::vector<char *> argv;
    // &w[0] gives writable char pointers, as argv's type requires.
    for (std::string &w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    return Parse_options(static_cast<int>(words.size()), argv.data(), mode);
}

// A 255-byte name fits a 256-byte field with its terminator; 256 bytes do not, and the rows expect
// a refusal that leaves the field empty.
const std::string kName255(255, 'n');
const std::string kName256(256, 'n');

} // namespace

// Each row resets all settings, parses its words in the given mode, and then compares the result
// and the exact log text. When check is set, it also inspects the fields afterwards.
TEST(Options, TableOfCases)
{
    AppState_S &app = App();
    KxContext &ctx = kxCtx();
    // Short names keep the table rows narrow.
    const int S = OPT_MODE_STARTUP, C = OPT_MODE_COMMAND;
    struct Case {
        int mode;
        std::vector<std::string> args;
        int result;
        std::string log;                    // exact log text
        std::function<void()> check;        // fields after the run
    } cases[] = {
        // Channels: the last one given wins; command mode refuses them silently.
        {S, {"--com2", "--com1"}, 0, "", [&] { EXPECT_EQ(app.cnf.appNo, 1); }},
        {S, {"--ethts3"}, 0, "", [&] { EXPECT_EQ(app.cnf.appNo, 19); }},
        {S, {"--ethtcpmod1"}, 0, "", [&] { EXPECT_EQ(app.cnf.appNo, 33); }},
        {S, {"--tcp-proxy"}, 0, "", [&] { EXPECT_EQ(app.cnf.appNo, 49); }},
        {C, {"--com2"}, OPT_ERROR, "", [&] { EXPECT_EQ(app.cnf.appNo, 0); }},
        // Verbosities.
        {S, {"-v", "7"}, 0, "", [&] { EXPECT_EQ(ctx.verbApp, 7); EXPECT_EQ(ctx.verbCnf, 0); }},
        {C, {"--verbose", "4"}, 0, "", [&] { EXPECT_EQ(ctx.verbApp, 4); }},
        {S, {"-v", "300", "--com1"}, OPT_ERROR, "KX_CNF_ERROR: Invalid parameter \"--verbose\":300\n",
         [&] { EXPECT_EQ(ctx.verbApp, 0); EXPECT_EQ(app.cnf.appNo, 0); }},
        {S, {"-V", "4"}, 0, "", [&] {
             // -V sets the app, cnf, reserved, pack, socket and imc levels to the same value.
             EXPECT_EQ(ctx.verbApp, 4); EXPECT_EQ(ctx.verbCnf, 4); EXPECT_EQ(app.verb.reserved, 4);
             EXPECT_EQ(ctx.verbPack, 4); EXPECT_EQ(ctx.verbSock, 4); EXPECT_EQ(ctx.verbImc, 4);
         }},
        {S, {"--verbose-all", "-1"}, OPT_ERROR, "KX_CNF_ERROR: Invalid parameter \"--verbose-all\":-1\n", nullptr},
        {S, {"--verbose-sock", "3"}, 0, "", [&] { EXPECT_EQ(ctx.verbSock, 3); EXPECT_EQ(ctx.verbApp, 0); }},
        {S, {"--verbose-cnf", "x"}, OPT_ERROR, "KX_CNF_ERROR: Invalid parameter \"--verbose-cnf\":x\n", nullptr},
        // File names: not an option word, and shorter than their 256-byte fields.
        {S, {"-c", "/a/main.cnf", "--prot-cnf-file", "/a/prot.cnf"}, 0, "", [&] {
             // Both file names are copied as given; the values are not option words and are
             // shorter than the field.
             EXPECT_STREQ(app.names.mainCnf, "/a/main.cnf");
             EXPECT_STREQ(app.names.protCnf, "/a/prot.cnf");
         }},
        {S, {"-c", "-x"}, OPT_ERROR, "KX_CNF_ERROR: Invalid parameter \"-c, --main_cnf-file\":-x\n",
         [&] { EXPECT_STREQ(app.names.mainCnf, ""); }},
        {S, {"-c", kName255}, 0, "", [&] { EXPECT_EQ(std::string(app.names.mainCnf), kName255); }},
        {S, {"-c", kName256}, OPT_ERROR,
         "KX_CNF_ERROR: Invalid parameter \"-c, --main_cnf-file\":" + kName256 + "\n",
         [&] { EXPECT_STREQ(app.names.mainCnf, ""); }},
        {C, {"-p", kName256}, OPT_ERROR,
         "KX_CNF_ERROR: Invalid parameter \"-p, --prot_cnf-file\":" + kName256 + "\n",
         [&] { EXPECT_STREQ(app.names.protCnf, ""); }},
        {S, {"--to-file", "/tmp/kxsp.log"}, 0, "", [&] {
             // Giving a log file also switches the log mode to file.
             EXPECT_STREQ(app.names.logFile, "/tmp/kxsp.log");
             EXPECT_EQ(ctx.logMode, KX_LOG_FILE);
         }},
        // The log target is opened once at start-up: a command cannot move it.
        {C, {"--to-file", "/tmp/kxsp.log"}, OPT_ERROR,
         "KX_CNF_ERROR: Option \"--to-file\" takes effect only at start-up\n",
         [&] { EXPECT_STREQ(app.names.logFile, ""); EXPECT_EQ(ctx.logMode, KX_LOG_STDERR); }},
        {C, {"--to-syslogd"}, OPT_ERROR, "KX_CNF_ERROR: Option \"--to-syslogd\" takes effect only at start-up\n",
         [&] { EXPECT_EQ(ctx.logMode, KX_LOG_STDERR); }},
        {C, {"--to-file", kName256}, OPT_ERROR, "KX_CNF_ERROR: Invalid parameter \"--to-file\":" + kName256 + "\n",
         [&] { EXPECT_STREQ(app.names.logFile, ""); EXPECT_EQ(ctx.logMode, KX_LOG_STDERR); }},
        {S, {"--to-syslogd"}, 0, "", [&] { EXPECT_EQ(ctx.logMode, KX_LOG_SYSLOG); }},
        // Monitor settings: type takes one character and checks the whole setting.
        {S, {"--mon-ipr-type", "hex", "--mon-ipr-len", "8", "--mon-ipr-from", "2"}, 0, "", [&] {
             // Only the first character of the type is kept, so "hex" is stored as 'h'.
             const MonSet_S &m = app.verb.mon[MON_IPR];
             EXPECT_EQ(m.mode, 'h'); EXPECT_EQ(m.length, 8); EXPECT_EQ(m.start, 2);
         }},
        {C, {"--mon-svc-type", "b"}, 0, "", [&] { EXPECT_EQ(app.verb.mon[MON_SVC].mode, 'b'); }},
        {S, {"--mon-svc-type", "x"}, OPT_ERROR, "KX_CNF_ERROR: Invalid parameter \"--mon-svc-type\":x\n", nullptr},
        {S, {"--mon-com-type", ""}, OPT_ERROR, "KX_CNF_ERROR: Invalid parameter \"--mon-com-type\":\n", nullptr},
        // Length and start are checked as they are given, so a later type option still works.
        {S, {"--mon-com-len", "-1", "--mon-com-type", "a"}, OPT_ERROR,
         "KX_CNF_ERROR: Invalid parameter \"--mon-com-len\":-1\n",
         [&] { EXPECT_EQ(app.verb.mon[MON_COM].length, 0x7FFFFFFF); }},
        {S, {"--mon-com-from", "-1"}, OPT_ERROR, "KX_CNF_ERROR: Invalid parameter \"--mon-com-from\":-1\n",
         [&] { EXPECT_EQ(app.verb.mon[MON_COM].start, 0); }},
        {S, {"--mon-com-from", "z"}, OPT_ERROR, "KX_CNF_ERROR: Invalid parameter \"--mon-com-from\":z\n", nullptr},
        // Serial debug options: start-up only.
        {S, {"-P", "4", "-B", "16", "-X", "1", "-S", "2", "-I", "50", "-M", "512"}, 0, "", [&] {
             // Each debug value lands in its serial line field as given; -I 70000 is refused by
             // another row.
             const LineCnf_S &l = app.cnf.line;
             EXPECT_EQ(l.comProtType, 4u); EXPECT_EQ(l.bitRateIdx, 16u); EXPECT_EQ(l.physType, 1);
             EXPECT_EQ(l.handshake, 2); EXPECT_EQ(l.idle, 50); EXPECT_EQ(l.frameSize, 512);
         }},
        {C, {"-I", "50"}, OPT_ERROR, "", [&] { EXPECT_EQ(app.cnf.line.idle, 5); }},
        {S, {"-X", "x"}, OPT_ERROR, "", nullptr},
        {S, {"-S", "256"}, OPT_ERROR, "", nullptr},
        {S, {"-I", "70000"}, OPT_ERROR, "KX_CNF_ERROR: Invalid parameter \"-I\":70000\n", nullptr},
        {S, {"-M", ""}, OPT_ERROR, "KX_CNF_ERROR: Invalid parameter \"-M\":\n", nullptr},
        {S, {"-P", "p"}, OPT_ERROR, "KX_CNF_ERROR: Invalid parameter \"-P\":p\n", nullptr},
        {S, {"-B", "b"}, OPT_ERROR, "KX_CNF_ERROR: Invalid parameter \"-B\":b\n", nullptr},
        // Priority 0 is not a real-time priority: the refusal is logged and parsing goes on.
        {S, {"--sched-prio", "0", "-v", "1"}, 0, "sched_setscheduler: Invalid argument\n",
         [&] { EXPECT_EQ(app.verb.schedPrio, 0); EXPECT_EQ(ctx.verbApp, 1); }},
        // In a command the refusal is an error, and the line changes nothing.
        {C, {"-v", "3", "--sched-prio", "0"}, OPT_ERROR, "sched_setscheduler: Invalid argument\n",
         [&] { EXPECT_EQ(app.verb.schedPrio, 0); EXPECT_EQ(ctx.verbApp, 0); }},
        {S, {"--sched-prio", "x"}, OPT_ERROR, "KX_CNF_ERROR: Invalid parameter \"--sched-prio\":x\n", nullptr},
        // Help and scanner errors in command mode: refused without output.
        {C, {"-h"}, OPT_ERROR, "", nullptr},
        {C, {"--bogus"}, OPT_ERROR, "", nullptr},
        {C, {"-v"}, OPT_ERROR, "", nullptr},
        // Non-option words are left alone.
        {S, {"word", "--com1"}, 0, "", [&] { EXPECT_EQ(app.cnf.appNo, 1); }},
    };
    // Counts rows so that a failure names its case number.
    int i = 0;
    for (Case &c : cases) {
        // Options write into the global App() and kxCtx(), so without the reset one row's values,
        // such as appNo 1, would leak into the next.
        Set_defaults();
        // Begun before the parse, so only that run's log text is compared.
        KxLogCapture cap;
        int r = parse(c.args, c.mode);
        // Every row has at least one word, so args[0] exists.
        std::string where = "case " + std::to_string(i++) + ": " + c.args[0];
        EXPECT_EQ(r, c.result) << where;
        EXPECT_EQ(cap.text, c.log) << where;
        // Rows without a check compare only the result and the log text.
        if (c.check) {
            SCOPED_TRACE(where);
            c.check();
        }
    }
    // Leaves defaults behind for the tests that follow.
    Set_defaults();
}

// A command line that is refused anywhere leaves every setting as it was, whatever came
// before the refused word; the next good command is taken.
TEST(Options, RefusedCommandChangesNothing)
{
    AppState_S &app = App();
    KxContext &ctx = kxCtx();
    // Holds every setting a command line could touch, including the monitor settings reported for
    // serial port 0.
    struct Snapshot {
        uint8_t verbApp, verbCnf, verbSock, verbPack, verbImc, reserved, schedPrio, appNo;
        int logMode;
        std::string logFile, mainCnf;
        MonSet_S mon[MON_COUNT], port0;
        // The monitor settings are compared byte by byte with memcmp, so their whole storage must
        // match.
        bool operator==(const Snapshot &o) const
        {
            return verbApp == o.verbApp && verbCnf == o.verbCnf && verbSock == o.verbSock &&
                   verbPack == o.verbPack && verbImc == o.verbImc && reserved == o.reserved &&
                   schedPrio == o.schedPrio && appNo == o.appNo && logMode == o.logMode &&
                   logFile == o.logFile && mainCnf == o.mainCnf &&
                   std::memcmp(mon, o.mon, sizeof mon) == 0 && std::memcmp(&port0, &o.port0, sizeof port0) == 0;
        }
    };
    auto take = [&] {
        Snapshot t;
        // Zeroed first so that bytes the copies below do not set are equal in every snapshot,
        // which the byte comparison needs.
        std::memset(&t.mon, 0, sizeof t.mon);
        std::memset(&t.port0, 0, sizeof t.port0);
        t.verbApp = ctx.verbApp; t.verbCnf = ctx.verbCnf; t.verbSock = ctx.verbSock;
        t.verbPack = ctx.verbPack; t.verbImc = ctx.verbImc; t.reserved = app.verb.reserved;
        t.schedPrio = app.verb.schedPrio; t.appNo = app.cnf.appNo; t.logMode = ctx.logMode;
        t.logFile = app.names.logFile; t.mainCnf = app.names.mainCnf;
        std::memcpy(t.mon, app.verb.mon, sizeof t.mon);
        MonSet_S m;
        // Asks the serial layer for port 0's monitor; a command may reach it only through the COM
        // monitor options.
        t.port0 = *kxSccGetMon(&m, 0);
        return t;
    };
    // Each line is refused by its last word after earlier words would already have changed
    // settings. The refusals are a bad length or start, a channel option, a bad type, priority 0,
    // a start-up-only log option, an unknown option, and -v with no value.
    const std::vector<std::string> refused[] = {
        {"--mon-svc-len", "-5"},
        {"--mon-svc-from", "-1"},
        {"-V", "4", "--mon-svc-type", "h", "--mon-svc-len", "-5"},
        {"--mon-com-type", "h", "--mon-com-len", "8", "--com2"},
        {"--mon-com-type", "a", "--mon-com-type", "x"},
        {"-v", "5", "-c", "/x/main.cnf", "--sched-prio", "0"},
        {"-v", "5", "--to-file", "/x/kxsp.log"},
        {"--verbose-sock", "4", "--to-syslogd"},
        {"-v", "5", "--bogus"},
        {"--mon-ipr-type", "b", "-v"},
    };
    Set_defaults();
    // The start-up parse fixes the channel, so COM monitor settings can reach port 0 in later
    // commands.
    ASSERT_EQ(parse({"--com1"}, OPT_MODE_STARTUP), 0);
    const Snapshot start = take();
    for (const auto &args : refused) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        KxLogCapture cap;
        // Each refused line must return OPT_ERROR and leave the snapshot identical to the one
        // taken after start-up.
        EXPECT_EQ(parse(args, OPT_MODE_COMMAND), OPT_ERROR);
        EXPECT_TRUE(take() == start);
    }
    // After the refused lengths and starts, a monitor type is taken as usual.
    EXPECT_EQ(parse({"--mon-svc-type", "h", "--mon-com-type", "b"}, OPT_MODE_COMMAND), 0);
    EXPECT_EQ(app.verb.mon[MON_SVC].mode, 'h');
    MonSet_S m;
    // In command mode the COM type goes straight to port 0, because the channel is already known
    // from start-up.
    EXPECT_EQ(kxSccGetMon(&m, 0)->mode, 'b');
    Set_defaults();
}

// At start-up, an unknown option, a missing value or an unknown short option logs "KX_CNF_ERROR:
// Option parsing" followed by the usage text. rfind at position 0 checks that the log begins with
// the message and the start of the usage.
TEST(Options, ScannerErrorAtStartUpAddsMessageAndUsage)
{
    const std::vector<std::string> cases[] = {{"--bogus"}, {"-v"}, {"-q"}};
    for (const auto &args : cases) {
        Set_defaults();
        KxLogCapture cap;
        EXPECT_EQ(parse(args, OPT_MODE_STARTUP), OPT_ERROR);
        EXPECT_EQ(cap.text.rfind("KX_CNF_ERROR: Option parsing\n\nVERSION:\n", 0), 0u) << args[0];
        // The last usage line is present, so the whole usage text was printed.
        EXPECT_NE(cap.text.find("   -M     Com port MTU (size) [chars]\n"), std::string::npos);
    }
}

// The level is cleared between two identical parses, so reading 2 afterwards shows the second pass
// read the words again from the first argument.
TEST(Options, EveryPassStartsAtTheFirstArgument)
{
    Set_defaults();
    EXPECT_EQ(parse({"-v", "2"}, OPT_MODE_STARTUP), 0);
    kxCtx().verbApp = 0;
    EXPECT_EQ(parse({"-v", "2"}, OPT_MODE_STARTUP), 0);
    EXPECT_EQ(kxCtx().verbApp, 2);
    Set_defaults();
}

// In one pass the COM type is handled before --com1 sets the channel, so port 0 gets nothing yet.
// The second pass over the same words hands the type to the port.
TEST(Options, ComMonitorReachesSerialPortOnceChannelIsKnown)
{
    Set_defaults();
    std::vector<std::string> args = {"--mon-com-type", "h", "--com1"};
    MonSet_S m;
    ASSERT_EQ(parse(args, OPT_MODE_STARTUP), 0);
    EXPECT_EQ(App().verb.mon[MON_COM].mode, 'h');
    EXPECT_EQ(kxSccGetMon(&m, 0)->mode, 0);     // first pass: channel not yet known
    ASSERT_EQ(parse(args, OPT_MODE_STARTUP), 0);
    EXPECT_EQ(kxSccGetMon(&m, 0)->mode, 'h');   // second pass: handed to port 0
    Set_defaults();
    // Set_defaults also clears port 0's monitor setting.
    EXPECT_EQ(kxSccGetMon(&m, 0)->mode, 0);
}

// The usage text shows the current levels as defaults: verbApp 2 and verbSock 3 appear as
// "Default: 2" and "Default: 3", and progName appears on the USAGE line.
TEST(Options, UsageTextIsExact)
{
    Set_defaults();
    App().progName = "/usr/bin/kxsp";
    kxCtx().verbApp = 2;
    kxCtx().verbSock = 3;
    KxLogCapture cap;
    Print_usage();
    const std::string expected =
        "\n"
        "VERSION:\n   0.1.24.0\n\n"
        "USAGE:\n   /usr/bin/kxsp [options]\n\n"
        "OPTIONS:\n"
        "   -v, --verbose=<ver>\n"
        "          Application verbose level (0-5).Default: 2\n"
        "   -V, --verbose-all=<ver>\n"
        "          Application and all modules verbose level (0-5).Default: 0\n"
        "   --verbose-sock=<ver>\n"
        "          Socket modul verbose level (0-5).Default: 3\n"
        "   --com1\n"
        "          This application controls /dev/ttyS0 port\n"
        "   --com2\n"
        "          This application controls /dev/ttyS1 port\n"
        "   -c, --main-cnf-file\n"
        "          Main configuration file.\n"
        "   -p, --prot-cnf-file\n"
        "          Protocol configuration file.\n"
        "   -h, --help\n"
        "          Print this help.\n"
        "   --mon-com-type\n"
        "          COM monitoring type (h/a/b/-)\n"
        "   --mon-com-len\n"
        "          COM monitoring length\n"
        "   --mon-com-from\n"
        "          COM monitoring from position\n"
        "   --mon-svc-type\n"
        "          Service monitoring type (h/a/b/-)\n"
        "   --mon-svc-len\n"
        "          Service monitoring length\n"
        "   --mon-svc-from\n"
        "          Service monitoring from position\n"
        "   --mon-ipr-type\n"
        "          IP routing monitoring type (h/a/b/-)\n"
        "   --mon-ipr-len\n"
        "          IP routing monitoring length\n"
        "   --mon-ipr-from\n"
        "          IP routing monitoring from position\n"
        "   --sched-prio\n"
        "          Set scheduler priority for kxsp daemon.\n"
        "   --to-file\n"
        "          Write log to this spec. file. Default to stderr.\n"
        "   --to-syslogd\n"
        "          Write system messages to syslogd. Default to stderr\n"
        "   === Debug only ===\n"
        "   -P     Com port protocol id. (FT=1,BR=2,AS=3,MDB=4,IEC=5,DNP3=6,UNI=7,COMLI=8,DF1=9,PROF=10,BCAST=11)\n"
        "   -B     Com port bitrate id. (300=6, 19k2=13, 115k=16, 1M5=24)\n"
        "   -X     Com port type id (RS232=0, RS485=1).\n"
        "   -S     Com port handshake id. (Off=0, On=1, Envelop=2)\n"
        "   -I     Com port idle [chars] (ignored by FT protocol)\n"
        "   -M     Com port MTU (size) [chars]\n";
    EXPECT_EQ(cap.text, expected);
    // progName is reset so later tests do not print this test's path.
    App().progName = nullptr;
    Set_defaults();
}
