// kxcmd: settings, command line, applications file and help text.
#include "kxcmd_client.h"

#include "kx_log.h"
#include "kx_path.h"
#include "kx_ports.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>

ClientPar_S kxcmdPar;
// Written by Local_input_data_process and by kxcmdMain, and returned by kxcmdMain as the run's
// exit status.
uint8_t kxcmdExitStatus;

namespace {

// Null selects standard output in kxcmdOutput.
FILE *g_out = nullptr;

// The applications file as it is opened: the default lies below $ROUTER_ROOT, a file
// named with -C is used as given.
std::string appsFilePath()
{
    // Both the help list and the application lookup in Parse_cmd_line use this path, so they
    // always read the same file.
    return kxcmdPar.cnfGiven ? std::string(kxcmdPar.cnfFile) : kxPath(kxcmdPar.cnfFile);
}

// Conversion of the whole text in the base into 0..max. A minus sign is refused: strtoul
// would turn "-1" into the largest value of the host's long.
int parseUnsigned(const char *text, int base, unsigned long long max, unsigned long long *value)
{
    const char *p = text;
    // Blanks are skipped because strtoull skips leading whitespace too. Without this, " -1" would
    // get past the minus check.
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p == '-')
        return -1;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(text, &end, base);
    // Rejected here are a value too large for strtoull, any text after the number (for example
    // "12ms"), and a value above max (for example 256 when max is 255).
    if (errno == ERANGE || end == nullptr || *end != '\0' || v > max)
        return -1;
    *value = v;
    return 0;
}

// Each long option returns the same character as its short form, so one switch in Parse_cmd_line
// handles both.
const struct option kLongOptions[] = {
    {"verbose", required_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"help-full", no_argument, nullptr, 'H'},
    {"reply-timeout", required_argument, nullptr, 't'},
    {"cnf-file", required_argument, nullptr, 'C'},
    {"target-addr", required_argument, nullptr, 'T'},
    {nullptr, 0, nullptr, 0},
};

} // namespace

void kxcmdSetOutput(FILE *out) { g_out = out; }
FILE *kxcmdOutput() { return g_out ? g_out : stdout; }

void Set_defaults()
{
    // The zero fill leaves the last byte of cnfFile as 0, and the strncpy below copies at most
    // size − 1 bytes, so the name stays NUL-ended.
    std::memset(&kxcmdPar, 0, sizeof kxcmdPar);
    kxcmdPar.verbosity = 0;
    kxcmdPar.replyTimeout = KXCMD_DEFAULT_TIMEOUT_MS;
    std::strncpy(kxcmdPar.cnfFile, KXCMD_APPS_FILE, sizeof kxcmdPar.cnfFile - 1);
    kxcmdPar.cnfGiven = false;
    kxcmdPar.targetAddr = KXCMD_DEFAULT_TARGET;
    kxcmdPar.targetPort = 0;
}

int Parse_u8(const char *text, uint8_t *value)
{
    unsigned long long v;
    // The 255 cap refuses "256" instead of letting it wrap to 0 in the cast below.
    if (parseUnsigned(text, 10, 255, &v) != 0)
        return -1;
    *value = static_cast<uint8_t>(v);
    return 0;
}

int Parse_u16(const char *text, uint16_t *value)
{
    unsigned long long v;
    // The 65535 cap makes "65536" fail here, so Parse_cmd_line treats it as an application name
    // and looks it up instead.
    if (parseUnsigned(text, 10, 65535, &v) != 0)
        return -1;
    *value = static_cast<uint16_t>(v);
    return 0;
}

int Parse_u32(const char *text, uint32_t *value)
{
    unsigned long long v;
    if (parseUnsigned(text, 10, 0xFFFFFFFFull, &v) != 0)
        return -1;
    *value = static_cast<uint32_t>(v);
    return 0;
}

int Parse_ip_addr(const char *text, uint32_t *addr)
{
    // Dotted form: four byte values, each taken modulo 256; text after them is ignored.
    unsigned b[4];
    if (std::sscanf(text, "%u.%u.%u.%u", &b[0], &b[1], &b[2], &b[3]) == 4) {
        *addr = ((b[0] & 0xFFu) << 24) | ((b[1] & 0xFFu) << 16) | ((b[2] & 0xFFu) << 8) |
                (b[3] & 0xFFu);
        return 0;
    }
    // Else one hexadecimal number, optionally with "0x", that converts whole.
    unsigned long long v;
    // Base 16 accepts an optional "0x", so both "7F000001" and "0x7F000001" give 127.0.0.1.
    if (parseUnsigned(text, 16, 0xFFFFFFFFull, &v) != 0)
        return -1;
    *addr = static_cast<uint32_t>(v);
    return 0;
}

int Find_app_port(const char *path, const char *name, uint16_t *port)
{
    PortEntry_S *list = nullptr;
    // The list is freed on both the found and the not-found paths. A read failure allocates
    // nothing that needs freeing here.
    if (Read_ports_file(path, &list) != 0) {
        kxLogLine("Error: Cannot read port informaton from file %s.", path);
        return -1;
    }
    // Only UDP entries count, since the request goes out over UDP.
    const PortEntry_S *e = Find_port(list, name, KX_PORT_UDP);
    int result = -1;
    if (e == nullptr) {
        kxLogLine("Error: Port for application %s was not found in file %s.", name, path);
    } else {
        *port = e->port;
        result = 0;
    }
    Free_ports_list(list);
    return result;
}

void Print_app_list(const char *prefix)
{
    std::string path = appsFilePath();
    PortEntry_S *list = nullptr;
    if (Read_ports_file(path.c_str(), &list) != 0) {
        // An unreadable file only changes the listing, and the rest of the help text is still
        // printed.
        kxLogf("%s -- no application list (cannot open %s) --\n", prefix, path.c_str());
        return;
    }
    for (const PortEntry_S *e = list; e != nullptr; e = e->next)
        kxLogf("%s%s\n", prefix, e->name);
    Free_ports_list(list);
}

void Print_help(bool withList)
{
    const uint32_t a = kxcmdPar.targetAddr;
    std::snprintf(kxcmdPar.targetText, sizeof kxcmdPar.targetText, "%hu.%hu.%hu.%hu",
                  static_cast<unsigned short>((a >> 24) & 0xFF),
                  static_cast<unsigned short>((a >> 16) & 0xFF),
                  static_cast<unsigned short>((a >> 8) & 0xFF),
                  static_cast<unsigned short>(a & 0xFF));
    kxLogf("\n");
    kxLogf("VERSION:\n   %s\n\n", KXCMD_VERSION);
    kxLogf("USAGE:\n   kxcmd [options] [app] [cmd+parameters...]\n\n");
    kxLogf("OPTIONS:\n"
           "   -v, --verbose=<ver>\n"
           "          Application verbose level (0-5). Default: %d\n"
           "   -h, --help\n"
           "          Print this help (short version).\n"
           "   -H, --help-full\n"
           "          Print help - with list of all registered applications.\n"
           "   -t, --reply-timeout=<time>\n"
           "          Reply timeout (ms) - how long is client waiting for reply.\n"
           "          Default: %lu ms.\n"
           "   -C, --cnf-file=<file>\n"
           "          Configuration file with list of registered applications. Default: %s\n"
           "   -T, --target-addr=<addr>\n"
           "          Target IP address (in hex or dot notation). Default: %s\n\n",
           static_cast<int>(kxcmdPar.verbosity),
           static_cast<unsigned long>(kxcmdPar.replyTimeout), kxcmdPar.cnfFile,
           kxcmdPar.targetText);
    kxLogf("APPLICATION:\n"
           "   [app]\n"
           "          Name of target application or number of its UDP port accepting kxcmd "
           "commands.\n");
    if (withList) {
        kxLogf("          Available applications are:\n");
        Print_app_list("          ");
    }
    kxLogf("\n");
    kxLogf("COMMAND:\n   [cmd+parameters...]\n          Command and its parameters.\n");
    kxLogf("\n");
    // The literals 201, 251, 252 and 255 must stay equal to the client's exit-status constants,
    // and 200 to the top of the range the application may return.
    kxLogf("RETURN VALUE:\n"
           "   0      Command was performed successfully.\n"
           "   1-%3i  Command returned this value. Whether it is error depends on\n"
           "          semantic of the command.\n"
           "   %3i    Command returned value out of range [0-%i].\n"
           "   %3i    Unknown command. Application does not have this service.\n"
           "   %3i    Obsolete command. Application no longer supports it.\n"
           "   %3i    Incomplete command. Command was not fully specified.\n"
           "   %3i    Request corrupted. Application was unable to parse request.\n"
           "   %3i    Processing error. An unexpected error has occured in application\n"
           "          while processing request.\n"
           "   %3i    The reply was not received during \"reply timeout\".\n"
           "   %3i    The reply has invalid format.\n"
           "   %3i    Client errors.\n",
           200, 201, 200, 202, 203, 204, 205, 206, 251, 252, 255);
    kxLogf("\n");
}

int Parse_cmd_line(int argc, char **argv, int *firstWord)
{
    optind = 0;   // full reset of the scanner (a run may be repeated in one process)
    for (;;) {
        // The leading "+" stops scanning at the first non-option, so the application and any
        // command words beginning with "-" are never taken as options.
        int c = getopt_long(argc, argv, "+hHv:t:C:T:", kLongOptions, nullptr);
        if (c == -1)
            break;
        switch (c) {
        case 'T':
            if (Parse_ip_addr(optarg, &kxcmdPar.targetAddr) != 0) {
                kxLogLine("Error: Invalid parameter \"--target-addr\":%s", optarg);
                return KXCMD_PARSE_ERROR;
            }
            break;
        case 't': {
            uint32_t t = 0;
            // A time-out of 0 is refused, which keeps replyTimeout non-zero as the settings
            // require.
            if (Parse_u32(optarg, &t) != 0 || t == 0) {
                kxLogLine("Error: Invalid parameter \"--reply-timeout\":%s", optarg);
                return KXCMD_PARSE_ERROR;
            }
            kxcmdPar.replyTimeout = t;
            break;
        }
        case 'v': {
            uint8_t v = 0;
            if (Parse_u8(optarg, &v) != 0) {
                kxLogLine("Error: Invalid parameter \"--verbose\":%s", optarg);
                return KXCMD_PARSE_ERROR;
            }
            // Any value from 0 to 255 is accepted, even though the help text names the range 0-5.
            kxcmdPar.verbosity = v;
            break;
        }
        case 'C':
            // A name longer than 255 characters is cut short, and the zero fill keeps the result
            // NUL-ended.
            std::memset(kxcmdPar.cnfFile, 0, sizeof kxcmdPar.cnfFile);
            std::strncpy(kxcmdPar.cnfFile, optarg, sizeof kxcmdPar.cnfFile - 1);
            kxcmdPar.cnfGiven = true;
            break;
        case 'h':
            Print_help(false);
            return KXCMD_PARSE_HELP;
        case 'H':
            Print_help(true);
            return KXCMD_PARSE_HELP;
        // getopt_long returns '?' for an unknown option or a missing argument, and ':' does not
        // occur because the option string does not start with it.
        default:
            kxLogLine("Error: Option parsing");
            Print_help(false);
            return KXCMD_PARSE_ERROR;
        }
    }

    if (optind >= argc) {
        kxLogLine("Error: Target application has not been specified!");
        return KXCMD_PARSE_ERROR;
    }
    const char *app = argv[optind];
    uint16_t port = 0;
    // Text that parses as a number is used directly as the port, for example "5000". Anything else
    // is looked up by name in the applications file. "0" parses but is refused below.
    if (Parse_u16(app, &port) != 0) {
        std::string path = appsFilePath();
        if (Find_app_port(path.c_str(), app, &port) != 0)
            return KXCMD_PARSE_NO_APP;
    }
    if (port == 0) {
        kxLogLine("Error: Invalid port number.");
        return KXCMD_PARSE_ERROR;
    }
    kxcmdPar.targetPort = port;

    // For "kxcmd -v 3 app get x", optind is 3, so there are 6 − 3 − 1 = 2 words and the first of
    // them is argv[4].
    int words = argc - optind - 1;
    if (words <= 0) {
        kxLogLine("Error: No command has been specified.");
        return KXCMD_PARSE_ERROR;
    }
    // This is the same limit Send_command checks, so a run refused there is refused here first,
    // before any set-up.
    if (words > KXCMD_MAX_WORDS) {
        kxLogLine("Error: Number of command arguments exceeds server limit (%i > %i).", words,
                  KXCMD_MAX_WORDS);
        return KXCMD_PARSE_ERROR;
    }
    *firstWord = optind + 1;
    return KXCMD_PARSE_SEND;
}
