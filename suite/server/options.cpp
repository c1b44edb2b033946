/*
 * Parses kxsp's command-line options with getopt_long into the runtime context's verbosities and
 * the application state: channel choice, configuration and log file names, monitor settings,
 * scheduler priority, log target and serial debug settings. Parse_options runs at start-up and
 * again for command option lines (startupMode 0), where channel, help, log-target and serial
 * options are refused. Every field an option can touch is saved first and restored when any option
 * is refused, so a refused line changes nothing. Effects outside those fields, the scheduler call
 * and the COM monitor hand-over, wait until the whole line has been accepted. Print_usage builds
 * the help text and writes it in one raw log call.
 */
#include "options.h"

#include "app_state.h"
#include "kx_cnf_types.h"
#include "kx_log.h"
#include "kx_monitor.h"
#include "kx_scc.h"
#include "srv_log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <sched.h>

const char *const KXSP_VERSION = "0.1.24.0";

namespace {

// Codes of the long options that have no short letter.
enum : int {
    // Starting above the byte range keeps every long-only code clear of the short option letters
    // and of getopt's '?' and ':'.
    O_VERBOSE_CNF = 0x100,
    O_VERBOSE_SOCK,
    O_COM1,
    O_COM2,
    O_MON_COM_TYPE,
    O_MON_COM_LEN,
    O_MON_COM_FROM,
    O_MON_SVC_TYPE,
    O_MON_SVC_LEN,
    O_MON_SVC_FROM,
    O_MON_IPR_TYPE,
    O_MON_IPR_LEN,
    O_MON_IPR_FROM,
    // O_ETHTS1 to O_ETHTS5 must stay consecutive, because channelOption maps them by their offset
    // from O_ETHTS1.
    O_ETHTS1,
    O_ETHTS2,
    O_ETHTS3,
    O_ETHTS4,
    O_ETHTS5,
    O_ETHTCPMOD1,
    O_SCHED_PRIO,
    O_TCP_PROXY,
    O_TO_FILE,
    O_TO_SYSLOGD,
};

// Every letter but h is followed by ':' and takes an argument. Without a leading ':', getopt
// reports a missing argument as '?' and prints its own message.
const char kShortOptions[] = "hv:V:c:p:P:B:X:S:I:M:";

// The all-null row ends the table, as getopt_long requires.
const struct option kLongOptions[] = {
    {"verbose-cnf", required_argument, nullptr, O_VERBOSE_CNF},
    {"verbose-sock", required_argument, nullptr, O_VERBOSE_SOCK},
    {"com1", no_argument, nullptr, O_COM1},
    {"com2", no_argument, nullptr, O_COM2},
    {"mon-com-type", required_argument, nullptr, O_MON_COM_TYPE},
    {"mon-com-len", required_argument, nullptr, O_MON_COM_LEN},
    {"mon-com-from", required_argument, nullptr, O_MON_COM_FROM},
    {"mon-svc-type", required_argument, nullptr, O_MON_SVC_TYPE},
    {"mon-svc-len", required_argument, nullptr, O_MON_SVC_LEN},
    {"mon-svc-from", required_argument, nullptr, O_MON_SVC_FROM},
    {"mon-ipr-type", required_argument, nullptr, O_MON_IPR_TYPE},
    {"mon-ipr-len", required_argument, nullptr, O_MON_IPR_LEN},
    {"mon-ipr-from", required_argument, nullptr, O_MON_IPR_FROM},
    {"main-cnf-file", required_argument, nullptr, 'c'},
    {"prot-cnf-file", required_argument, nullptr, 'p'},
    {"help", no_argument, nullptr, 'h'},
    {"verbose", required_argument, nullptr, 'v'},
    {"verbose-all", required_argument, nullptr, 'V'},
    {"ethts1", no_argument, nullptr, O_ETHTS1},
    {"ethts2", no_argument, nullptr, O_ETHTS2},
    {"ethts3", no_argument, nullptr, O_ETHTS3},
    {"ethts4", no_argument, nullptr, O_ETHTS4},
    {"ethts5", no_argument, nullptr, O_ETHTS5},
    {"ethtcpmod1", no_argument, nullptr, O_ETHTCPMOD1},
    {"sched-prio", required_argument, nullptr, O_SCHED_PRIO},
    {"tcp-proxy", no_argument, nullptr, O_TCP_PROXY},
    {"to-file", required_argument, nullptr, O_TO_FILE},
    {"to-syslogd", no_argument, nullptr, O_TO_SYSLOGD},
    {nullptr, 0, nullptr, 0},
};

int bad(const char *name, const char *arg)
{
    // Logged under KX_CNF_ERROR, which Srv_log_enabled lets through at every verbosity.
    Srv_log("KX_CNF_ERROR: Invalid parameter \"%s\":%s", name, arg ? arg : "");
    return OPT_ERROR;
}

// A file name for -c, -p or --to-file: not an option word, and it must fit its field.
bool takeFileName(char *dst, const char *arg)
{
    // Refuses an argument that starts with '-', since that would be the next option word taken as
    // a value. Also refuses a name too long to fit with its NUL, so APP_NAME_ROOM - 1 characters
    // is the longest accepted.
    if (arg[0] == '-' || std::strlen(arg) >= APP_NAME_ROOM)
        return false;
    std::strcpy(dst, arg);
    return true;
}

// The monitor point and field that a monitor option sets.
struct MonOpt {
    int code;
    int point;
    char field;             // 't' type, 'l' length, 'f' from
    const char *name;
};
// Searched by handle before its switch; each row ties an option code to a monitor point, the field
// it sets and the name used in error lines.
const MonOpt kMonOpts[] = {
    {O_MON_COM_TYPE, MON_COM, 't', "--mon-com-type"},
    {O_MON_COM_LEN, MON_COM, 'l', "--mon-com-len"},
    {O_MON_COM_FROM, MON_COM, 'f', "--mon-com-from"},
    {O_MON_SVC_TYPE, MON_SVC, 't', "--mon-svc-type"},
    {O_MON_SVC_LEN, MON_SVC, 'l', "--mon-svc-len"},
    {O_MON_SVC_FROM, MON_SVC, 'f', "--mon-svc-from"},
    {O_MON_IPR_TYPE, MON_IPR, 't', "--mon-ipr-type"},
    {O_MON_IPR_LEN, MON_IPR, 'l', "--mon-ipr-len"},
    {O_MON_IPR_FROM, MON_IPR, 'f', "--mon-ipr-from"},
};

// Effects outside the option fields, carried out once the whole line was taken, so that a
// refused line changes nothing.
struct Deferred {
    bool sched;             // --sched-prio given: ask the system for the stored priority
    bool comMon;            // a COM monitor option came once the channel was a COM channel
};

// Every field an option can set, to put back when a line is refused.
struct OptionFields {
    uint8_t verbApp, verbCnf, verbSock, verbPack, verbImc;
    int logMode;
    uint8_t appNo;
    LineCnf_S line;
    CnfFileNames_S names;
    uint8_t schedPrio, reserved;
    MonSet_S mon[MON_COUNT];

    // Copies from both the runtime context and the application state. It must list every field
    // that handle can change, or a refused line would leave that change in place.
    void Save()
    {
        const AppState_S &app = App();
        const KxContext &ctx = kxCtx();
        verbApp = ctx.verbApp;
        verbCnf = ctx.verbCnf;
        verbSock = ctx.verbSock;
        verbPack = ctx.verbPack;
        verbImc = ctx.verbImc;
        logMode = ctx.logMode;
        appNo = app.cnf.appNo;
        line = app.cnf.line;
        names = app.names;
        schedPrio = app.verb.schedPrio;
        reserved = app.verb.reserved;
        std::memcpy(mon, app.verb.mon, sizeof mon);
    }
    void Restore() const
    {
        AppState_S &app = App();
        KxContext &ctx = kxCtx();
        ctx.verbApp = verbApp;
        ctx.verbCnf = verbCnf;
        ctx.verbSock = verbSock;
        ctx.verbPack = verbPack;
        ctx.verbImc = verbImc;
        ctx.logMode = logMode;
        app.cnf.appNo = appNo;
        app.cnf.line = line;
        app.names = names;
        app.verb.schedPrio = schedPrio;
        app.verb.reserved = reserved;
        std::memcpy(app.verb.mon, mon, sizeof mon);
    }
};

// Every monitor option checks the whole setting it would leave (mode known, length and start
// not negative) before storing it.
int monitorOption(const MonOpt &mo, const char *arg, Deferred *later)
{
    AppState_S &app = App();
    // Works on a copy, so a setting that fails Mon_check leaves the stored one untouched.
    MonSet_S m = app.verb.mon[mo.point];
    if (mo.field == 't') {
        char c;
        // Only the first character of the argument becomes the mode; an empty argument fails the
        // scan and is refused.
        if (std::sscanf(arg, "%c", &c) != 1)
            return bad(mo.name, arg);
        m.mode = static_cast<uint8_t>(c);
    } else {
        uint32_t v;
        // Str_to_s32 writes into an unsigned variable that is cast back, so a value of -1 reaches
        // Mon_check as -1.
        if (Str_to_s32(arg, &v) != 0)
            return bad(mo.name, arg);
        if (mo.field == 'l')
            m.length = static_cast<int32_t>(v);
        else
            m.start = static_cast<int32_t>(v);
    }
    if (Mon_check(&m) != 0)
        return bad(mo.name, arg);
    app.verb.mon[mo.point] = m;
    // The COM setting is only flagged here; Parse_options hands it to kxSccSetMon once the whole
    // line has passed.
    if (mo.point == MON_COM && App_is_com(app.cnf.appNo))
        later->comMon = true;
    return 0;
}

int channelOption(int code)
{
    AppState_S &app = App();
    switch (code) {
    case O_COM1: app.cnf.appNo = APP_COM1; break;
    case O_COM2: app.cnf.appNo = APP_COM2; break;
    case O_ETHTCPMOD1: app.cnf.appNo = APP_ETHTCPMOD1; break;
    case O_TCP_PROXY: app.cnf.appNo = APP_TCPPROXY; break;
    // Only the five ETHTS codes reach this default; for example, O_ETHTS3 gives APP_ETHTS1 + 2.
    default: app.cnf.appNo = static_cast<uint8_t>(APP_ETHTS1 + (code - O_ETHTS1)); break;
    }
    return 0;
}

// 0 when the system took the real-time priority; the refusal is logged.
int setSchedPrio(uint8_t prio)
{
    struct sched_param sp;
    std::memset(&sp, 0, sizeof sp);
    sp.sched_priority = prio;
    // Switches the calling process to SCHED_FIFO at the stored priority (pid 0 means the caller).
    if (sched_setscheduler(0, SCHED_FIFO, &sp) != 0) {
        kxLogLine("sched_setscheduler: %s", std::strerror(errno));
        return -1;
    }
    return 0;
}

// The log target is opened once at start-up; a running server cannot be moved to another.
int startupOnly(const char *name, int startup)
{
    // A non-zero startup means the first option pass, where the log target is still open to
    // choice.
    if (startup)
        return 0;
    Srv_log("KX_CNF_ERROR: Option \"%s\" takes effect only at start-up", name);
    return OPT_ERROR;
}

// Handles one option; 0 or OPT_ERROR.
int handle(int code, const char *arg, int startup, Deferred *later)
{
    AppState_S &app = App();
    KxContext &ctx = kxCtx();
    LineCnf_S &line = app.cnf.line;

    // Monitor options are matched through kMonOpts before the switch and never reach it.
    for (const MonOpt &mo : kMonOpts)
        if (mo.code == code)
            return monitorOption(mo, arg, later);

    switch (code) {
    case O_VERBOSE_CNF: {
        uint8_t v;
        if (Str_to_u8(arg, &v) != 0)
            return bad("--verbose-cnf", arg);
        ctx.verbCnf = v;
        return 0;
    }
    case O_VERBOSE_SOCK: {
        uint8_t v;
        if (Str_to_u8(arg, &v) != 0)
            return bad("--verbose-sock", arg);
        ctx.verbSock = v;
        return 0;
    }
    case O_COM1:
    case O_COM2:
    case O_ETHTS1:
    case O_ETHTS2:
    case O_ETHTS3:
    case O_ETHTS4:
    case O_ETHTS5:
    case O_ETHTCPMOD1:
    case O_TCP_PROXY:
        // After start-up, channel options are refused without a log line.
        if (!startup)
            return OPT_ERROR;
        return channelOption(code);
    case 'c':
        // The name is written in place; if a later option on the line is refused, Parse_options
        // restores the old one.
        if (!takeFileName(app.names.mainCnf, arg))
            return bad("-c, --main_cnf-file", arg);
        return 0;
    case 'p':
        if (!takeFileName(app.names.protCnf, arg))
            return bad("-p, --prot_cnf-file", arg);
        return 0;
    case 'h':
        if (!startup)
            return OPT_ERROR;
        // Prints the usage text and exits the process with status 0.
        Print_usage();
        std::exit(0);
    case 'v': {
        uint8_t v;
        if (Str_to_u8(arg, &v) != 0)
            return bad("--verbose", arg);
        ctx.verbApp = v;
        return 0;
    }
    case 'V': {
        uint8_t v;
        if (Str_to_u8(arg, &v) != 0)
            return bad("--verbose-all", arg);
        // -V sets every verbosity, app.verb.reserved included, to the same value.
        ctx.verbApp = v;
        ctx.verbCnf = v;
        app.verb.reserved = v;
        ctx.verbPack = v;
        ctx.verbSock = v;
        ctx.verbImc = v;
        return 0;
    }
    case O_SCHED_PRIO: {
        uint8_t v;
        if (Str_to_u8(arg, &v) != 0)
            return bad("--sched-prio", arg);
        app.verb.schedPrio = v;
        // The priority is only stored here; the system is asked once the whole line has been
        // accepted.
        later->sched = true;
        return 0;
    }
    case O_TO_FILE:
        // The name is stored before the start-up check; when that check refuses, Parse_options
        // puts the old name back.
        if (!takeFileName(app.names.logFile, arg))
            return bad("--to-file", arg);
        if (startupOnly("--to-file", startup) != 0)
            return OPT_ERROR;
        // This only records the mode; Srv_log_open_target later opens the target it names.
        ctx.logMode = KX_LOG_FILE;
        return 0;
    case O_TO_SYSLOGD:
        if (startupOnly("--to-syslogd", startup) != 0)
            return OPT_ERROR;
        ctx.logMode = KX_LOG_SYSLOG;
        return 0;
    default:
        break;
    }

    // Serial debug options: start-up only.
    if (!startup)
        return OPT_ERROR;
    // Only the start-up pass gets here; each serial debug option writes one field of the line
    // configuration.
    switch (code) {
    case 'P': {
        uint32_t v;
        if (Str_to_s32(arg, &v) != 0)
            return bad("-P", arg);
        line.comProtType = v;
        return 0;
    }
    case 'B': {
        uint32_t v;
        if (Str_to_u32(arg, &v) != 0)
            return bad("-B", arg);
        line.bitRateIdx = v;
        return 0;
    }
    case 'X': {
        uint8_t v;
        if (Str_to_u8(arg, &v) != 0)
            return OPT_ERROR;
        line.physType = v;
        return 0;
    }
    case 'S': {
        uint8_t v;
        if (Str_to_u8(arg, &v) != 0)
            return OPT_ERROR;
        line.handshake = v;
        return 0;
    }
    case 'I': {
        uint16_t v;
        if (Str_to_u16(arg, &v) != 0)
            return bad("-I", arg);
        line.idle = v;
        return 0;
    }
    case 'M': {
        uint16_t v;
        if (Str_to_u16(arg, &v) != 0)
            return bad("-M", arg);
        line.frameSize = v;
        return 0;
    }
    default:
        break;
    }
    // Any code not handled above, including one getopt returned for an unlisted option, is
    // refused.
    return OPT_ERROR;
}

} // namespace

int Parse_options(int argc, char **argv, int startupMode)
{
    // The snapshot is taken before any option is handled, so every refusal below can undo the
    // whole line.
    OptionFields before;
    before.Save();
    Deferred later{false, false};
    // With GNU getopt, optind = 0 forces a full restart, so argv can be parsed again on each call.
    optind = 0;
    int longIndex = 0;
    for (;;) {
        longIndex = 0;
        int c = getopt_long(argc, argv, kShortOptions, kLongOptions, &longIndex);
        if (c == -1)
            break;
        // An unknown option or a missing argument arrives here. The usage text is printed only at
        // start-up, and the line is undone in either mode.
        if (c == '?' || c == ':') {
            if (startupMode) {
                Srv_log("KX_CNF_ERROR: Option parsing");
                Print_usage();
            }
            before.Restore();
            return OPT_ERROR;
        }
        // The first option that handle refuses restores every saved field and ends parsing with
        // its result.
        int r = handle(c, optarg, startupMode, &later);
        if (r != 0) {
            before.Restore();
            return r;
        }
    }

    // At start-up a refused priority is logged and ignored; a command that asks for one
    // the system refuses is refused whole.
    if (later.sched && setSchedPrio(App().verb.schedPrio) != 0 && !startupMode) {
        // A refused priority undoes the line only outside start-up. At start-up the refused value
        // stays stored in schedPrio.
        before.Restore();
        return OPT_ERROR;
    }
    // The accepted COM monitor setting goes to kxSccSetMon only when monitorOption flagged it.
    if (later.comMon)
        kxSccSetMon(0, &App().verb.mon[MON_COM]);
    return 0;
}

void Print_usage()
{
    // The two null rows are filled in order with live values: the first with the application
    // verbosity, the second with the socket verbosity.
    static const char *const kLines[] = {
        "OPTIONS:",
        "   -v, --verbose=<ver>",
        nullptr,    // application verbosity line
        "   -V, --verbose-all=<ver>",
        "          Application and all modules verbose level (0-5).Default: 0",
        "   --verbose-sock=<ver>",
        nullptr,    // socket verbosity line
        "   --com1",
        "          This application controls /dev/ttyS0 port",
        "   --com2",
        "          This application controls /dev/ttyS1 port",
        "   -c, --main-cnf-file",
        "          Main configuration file.",
        "   -p, --prot-cnf-file",
        "          Protocol configuration file.",
        "   -h, --help",
        "          Print this help.",
        "   --mon-com-type",
        "          COM monitoring type (h/a/b/-)",
        "   --mon-com-len",
        "          COM monitoring length",
        "   --mon-com-from",
        "          COM monitoring from position",
        "   --mon-svc-type",
        "          Service monitoring type (h/a/b/-)",
        "   --mon-svc-len",
        "          Service monitoring length",
        "   --mon-svc-from",
        "          Service monitoring from position",
        "   --mon-ipr-type",
        "          IP routing monitoring type (h/a/b/-)",
        "   --mon-ipr-len",
        "          IP routing monitoring length",
        "   --mon-ipr-from",
        "          IP routing monitoring from position",
        "   --sched-prio",
        "          Set scheduler priority for kxsp daemon.",
        "   --to-file",
        "          Write log to this spec. file. Default to stderr.",
        "   --to-syslogd",
        "          Write system messages to syslogd. Default to stderr",
        "   === Debug only ===",
        "   -P     Com port protocol id. (FT=1,BR=2,AS=3,MDB=4,IEC=5,DNP3=6,UNI=7,COMLI=8,DF1=9,PROF=10,BCAST=11)",
        "   -B     Com port bitrate id. (300=6, 19k2=13, 115k=16, 1M5=24)",
        "   -X     Com port type id (RS232=0, RS485=1).",
        "   -S     Com port handshake id. (Off=0, On=1, Envelop=2)",
        "   -I     Com port idle [chars] (ignored by FT protocol)",
        "   -M     Com port MTU (size) [chars]",
    };
    // Falls back to "kxsp" when no program name has been recorded.
    const char *prog = App().progName ? App().progName : "kxsp";
    std::string text = "\n";
    text += kxFormat("VERSION:\n   %s\n\n", KXSP_VERSION);
    text += kxFormat("USAGE:\n   %s [options]\n\n", prog);
    int nulls = 0;
    for (const char *l : kLines) {
        if (l == nullptr) {
            // nulls++ == 0 is true only for the first null row. It prints App_verb() as it stands,
            // so a -v placed before -h shows up as the default.
            if (nulls++ == 0)
                text += kxFormat("          Application verbose level (0-5).Default: %d", App_verb());
            else
                text += kxFormat("          Socket modul verbose level (0-5).Default: %d", kxCtx().verbSock);
        } else {
            text += l;
        }
        text += "\n";
    }
    // The help goes out as one raw write and never passes through Srv_log's level gating.
    kxLogRaw(text.data(), text.size());
}
