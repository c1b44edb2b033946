// kxcmd's command line: options, application argument, applications file, help text and
// the exit statuses of everything that goes wrong before a reply is awaited.
#include "fake_app.h"
#include "run_client.h"
#include "temp_root.h"

#include <gtest/gtest.h>

namespace {

// The default applications file as a path below the board root: TempRoot::write places it under
// the temporary root, and the client's messages name it with that root in front, which is why
// appsPath below starts with "{root}".
const char *const kAppsFile = "/etc/kxconf/ports/ports_kxcmdapps.cnf";

// Makes n distinct filler command words, "w0" up to "w<n-1>", so words(3) is w0, w1, w2; the rows
// use it to reach the 64-word limit and to go one word beyond it.
std::vector<std::string> words(int n)
{
    std::vector<std::string> w;
    for (int i = 0; i < n; ++i)
        w.push_back("w" + std::to_string(i));
    return w;
}

// Joins two word lists so that a row can be written as {"5000"} + words(65); the left list is
// taken by value, extended and returned, so neither argument changes.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// Each row is one command line. "{app}" stands for the port of a fake application that
// answers every request with "done\n" and the value 42 (rows with fake set), "{root}" for
// the temporary board root. appsFile is written to the default applications file; null
// leaves it missing.
TEST(KxcmdCommandLine, StatusErrorAndOutputPerCommandLine)
{
    // Expected messages hold "{root}" because each row gets a new TempRoot whose path is known
    // only inside the loop, where fillIn puts it in.
    const std::string appsPath = std::string("{root}") + kAppsFile;
    // One command line and everything it must produce: status is the exit status (255 for the
    // client's own errors, 42 when the fake application answered), and out is the whole standard
    // output.
    struct Row {
        const char *what;
        std::vector<std::string> args;
        const char *appsFile;
        bool fake;
        int status;
        std::string err;        // whole standard error, or its beginning when errPrefix
        // Set where the expected text is only the head of a long output such as the help text, so
        // that the rest of the wording need not match.
        bool errPrefix;
        std::string out;
    } rows[] = {
        {"no application", {}, nullptr, false, 255,
         "Error: Target application has not been specified!\n", false, ""},
        {"no command", {"5000"}, nullptr, false, 255, "Error: No command has been specified.\n",
         false, ""},
        {"time-out 0", {"-t", "0", "5000", "x"}, nullptr, false, 255,
         "Error: Invalid parameter \"--reply-timeout\":0\n", false, ""},
        {"time-out with trailing text", {"-t", "12x", "5000", "x"}, nullptr, false, 255,
         "Error: Invalid parameter \"--reply-timeout\":12x\n", false, ""},
        {"time-out negative", {"--reply-timeout=-1", "5000", "x"}, nullptr, false, 255,
         "Error: Invalid parameter \"--reply-timeout\":-1\n", false, ""},
        {"time-out overflows 32 bits", {"-t", "4294967296", "5000", "x"}, nullptr, false, 255,
         "Error: Invalid parameter \"--reply-timeout\":4294967296\n", false, ""},
        {"verbosity 300", {"-v", "300", "5000", "x"}, nullptr, false, 255,
         "Error: Invalid parameter \"--verbose\":300\n", false, ""},
        {"three-part address", {"-T", "10.1.2", "5000", "x"}, nullptr, false, 255,
         "Error: Invalid parameter \"--target-addr\":10.1.2\n", false, ""},
        {"unknown option", {"--bogus", "5000", "x"}, nullptr, false, 255,
         "Error: Option parsing\n\nVERSION:\n   0.0.13.0\n", true, ""},
        {"port 0", {"0", "x"}, nullptr, false, 255, "Error: Invalid port number.\n", false, ""},
        {"65 words", std::vector<std::string>{"5000"} + words(65), nullptr, false, 255,
         "Error: Number of command arguments exceeds server limit (65 > 64).\n", false, ""},
        {"name without applications file", {"kxsp1", "status"}, nullptr, false, 255,
         "Error: Cannot read port informaton from file " + appsPath + ".\n", false, ""},
        {"unknown application", {"nosuch", "status"}, "kxsp1 5001 udp\n", false, 255,
         "Error: Port for application nosuch was not found in file " + appsPath + ".\n", false,
         ""},
        {"65536 is a name", {"65536", "status"}, "kxsp1 5001 udp\n", false, 255,
         "Error: Port for application 65536 was not found in file " + appsPath + ".\n", false,
         ""},
        {"name listed only as tcp", {"kxsp1", "status"}, "kxsp1 {app} tcp\n", false, 255,
         "Error: Port for application kxsp1 was not found in file " + appsPath + ".\n", false,
         ""},
        {"comment line", {"kxsp1", "status"}, "# applications\nkxsp1 {app} udp\n", false, 255,
         "Error: Cannot read port informaton from file " + appsPath + ".\n", false, ""},
        {"port 0 from the file", {"kxsp1", "status"}, "kxsp1 0 udp\n", false, 255,
         "Error: Invalid port number.\n", false, ""},
        {"name listed twice: the last line wins", {"kxsp1", "status"},
         "kxsp1 1 udp\nkxsp1 {app} tcp\nkxsp1 {app} udp\nother 2 udp\n", true, 42, "", false,
         "done\n"},
        {"udp line besides a tcp line", {"kxsp1", "status"}, "kxsp1 1 tcp\nkxsp1 {app} udp extra\n",
         true, 42, "", false, "done\n"},
        {"help option after the application is a word", {"{app}", "-h"}, nullptr, true, 42, "",
         false, "done\n"},
        {"64 words", std::vector<std::string>{"{app}"} + words(64), nullptr, true, 42, "", false,
         "done\n"},
        {"hexadecimal target", {"-T", "0x7f000001", "{app}", "x"}, nullptr, true, 42, "", false,
         "done\n"},
        {"dotted target with trailing text", {"-T", "127.0.0.1x", "{app}", "x"}, nullptr, true,
         42, "", false, "done\n"},
        {"help", {"-h"}, nullptr, false, 0, "\nVERSION:\n   0.0.13.0\n\nUSAGE:\n", true, ""},
        {"help stops at once", {"-h", "-t", "0"}, nullptr, false, 0, "\nVERSION:\n", true, ""},
    };

    // Each row runs with its own board root and, when fake is set, its own fake application, so no
    // file or pending datagram carries over into the next row.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        TempRoot root;
        std::unique_ptr<FakeApp> app;
        // Rows that must reach an application get one that answers with service 258, value 42 and
        // "done\n"; status 42 together with that output shows the request went to the intended
        // port.
        if (row.fake)
            app.reset(new FakeApp({FakeReply{false, 0, 4, 2, 258, replyPayload(42, "done\n")}}));
        // Without a fake application "{app}" becomes port 1; the rows that use it that way are
        // expected to stop before anything is sent, as with a tcp line that is never taken.
        const std::string port = app ? app->portText() : "1";
        // A null appsFile leaves the file absent, which is what the name rows without a file
        // expect ("Cannot read port informaton").
        if (row.appsFile)
            root.write(kAppsFile, fillIn(row.appsFile, "app", port));
        std::vector<std::string> args;
        for (const std::string &a : row.args)
            args.push_back(fillIn(a, "app", port));

        // runClient gives the exit status and the captured standard output and standard error of
        // one client run.
        ClientRun r = runClient(args);
        EXPECT_EQ(r.status, row.status);
        const std::string err = fillIn(row.err, "root", root.path());
        if (row.errPrefix) {
            // Prefix compare: if the actual text is shorter than the expected head, substr returns
            // all of it and the comparison fails as it should.
            EXPECT_EQ(r.err.substr(0, err.size()), err);
        } else {
            EXPECT_EQ(r.err, err);
        }
        EXPECT_EQ(r.out, row.out);
        // Every path gives the pool back whole.
        EXPECT_EQ(kxDBufIsSetUp(), 0u);
        // Standard error may hold only the row's message: no text containing "remaining" may
        // follow it, even on the rows that are compared by prefix.
        EXPECT_EQ(r.err.find("remaining"), std::string::npos);
    }
}

// The help text, with the values in force when -h or -H is reached.
TEST(KxcmdCommandLine, HelpTextShowsCurrentSettings)
{
    // End of the APPLICATION section; with -H the list of applications comes between this and
    // rest, and with -h nothing does.
    const std::string tail =
        "   [app]\n"
        "          Name of target application or number of its UDP port accepting kxcmd "
        "commands.\n";
    // The fixed part after the application section, the command form and the table of exit
    // statuses, which is the same whatever options were given.
    const std::string rest =
        "\nCOMMAND:\n   [cmd+parameters...]\n          Command and its parameters.\n\n"
        "RETURN VALUE:\n"
        "   0      Command was performed successfully.\n"
        "   1-200  Command returned this value. Whether it is error depends on\n"
        "          semantic of the command.\n"
        "   201    Command returned value out of range [0-200].\n"
        "   202    Unknown command. Application does not have this service.\n"
        "   203    Obsolete command. Application no longer supports it.\n"
        "   204    Incomplete command. Command was not fully specified.\n"
        "   205    Request corrupted. Application was unable to parse request.\n"
        "   206    Processing error. An unexpected error has occured in application\n"
        "          while processing request.\n"
        "   251    The reply was not received during \"reply timeout\".\n"
        "   252    The reply has invalid format.\n"
        "   255    Client errors.\n\n";
    // Builds the part of the help that depends on settings, putting verbosity, time-out,
    // applications file and target address into their Default fields, in that order.
    auto head = [](const char *verb, const char *timeout, const char *file, const char *addr) {
        return std::string("\nVERSION:\n   0.0.13.0\n\n"
                           "USAGE:\n   kxcmd [options] [app] [cmd+parameters...]\n\n"
                           "OPTIONS:\n   -v, --verbose=<ver>\n"
                           "          Application verbose level (0-5). Default: ") +
               verb +
               "\n   -h, --help\n          Print this help (short version).\n"
               "   -H, --help-full\n          Print help - with list of all registered "
               "applications.\n"
               "   -t, --reply-timeout=<time>\n"
               "          Reply timeout (ms) - how long is client waiting for reply.\n"
               "          Default: " +
               timeout +
               " ms.\n   -C, --cnf-file=<file>\n"
               "          Configuration file with list of registered applications. Default: " +
               file + "\n   -T, --target-addr=<addr>\n"
                      "          Target IP address (in hex or dot notation). Default: " +
               addr + "\n\nAPPLICATION:\n";
    };

    TempRoot root;
    {
        // The time-out given before -h shows in its Default field, so options are applied in order
        // until help is reached; nothing goes to standard output.
        ClientRun r = runClient({"-t", "500", "-h"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, head("0", "500", kAppsFile, "127.0.0.1") + tail + rest);
    }
    {
        // The longest address text still fits its field.
        ClientRun r = runClient({"-v", "7", "-T", "255.255.255.255", "-C", "/x/apps.cnf", "-H"});
        // -v 7 is printed as given, and -C names a file that -H then fails to open; the failure is
        // reported inside the list and the status is still 0.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, head("7", "2000", "/x/apps.cnf", "255.255.255.255") + tail +
                             "          Available applications are:\n"
                             "           -- no application list (cannot open /x/apps.cnf) --\n" +
                             rest);
    }
    {
        // The list runs from the last line of the file to the first, every kind.
        root.write(kAppsFile, "alpha 5001 udp\nbeta 5002 tcp\ngamma 5003 udp\n");
        // The file has a tcp line between two udp lines; the list shows every name whatever its
        // kind, starting from the last line.
        ClientRun r = runClient({"-H"});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.err.find("          Available applications are:\n"
                             "          gamma\n          beta\n          alpha\n\nCOMMAND:"),
                  std::string::npos);
    }
}

// Number and address texts of the options.
TEST(KxcmdCommandLine, NumberAndAddressTexts)
{
    // result is what the parser returns, 0 on success and -1 on failure; value is compared only
    // for rows that succeed.
    struct U32Row {
        const char *text;
        int result;
        uint32_t value;
    } u32rows[] = {
        {"0", 0, 0},          {"", 0, 0},          {"4294967295", 0, 4294967295u},
        {"4294967296", -1, 0}, {"12x", -1, 0},      {"-1", -1, 0},
        {"99999999999999999999999", -1, 0},
    };
    // Worked cases: the empty text gives 0, 4294967295 is the largest value accepted and one more
    // fails, and a trailing character or a minus sign fails the whole text.
    for (const U32Row &r : u32rows) {
        uint32_t v = 0;
        EXPECT_EQ(Parse_u32(r.text, &v), r.result) << r.text;
        if (r.result == 0) {
            EXPECT_EQ(v, r.value) << r.text;
        }
    }
    // The 16-bit and 8-bit parsers stop at their type's maximum: 65535 and 255 pass, while 65536
    // and 256 return -1.
    uint16_t p = 0;
    EXPECT_EQ(Parse_u16("65535", &p), 0);
    EXPECT_EQ(p, 65535);
    EXPECT_EQ(Parse_u16("65536", &p), -1);
    uint8_t b = 0;
    EXPECT_EQ(Parse_u8("255", &b), 0);
    EXPECT_EQ(b, 255);
    EXPECT_EQ(Parse_u8("256", &b), -1);

    struct AddrRow {
        const char *text;
        int result;
        uint32_t addr;
    } addrRows[] = {
        {"10.1.2.3", 0, 0x0A010203},   {"0a010203", 0, 0x0A010203}, {"0x0A010203", 0, 0x0A010203},
        {"10.1.2.3x", 0, 0x0A010203},  {"10.1.2.300", 0, 0x0A01022C}, {"10.1.2", -1, 0},
        {"1ffffffff", -1, 0},          {"zz", -1, 0},                {"-1", -1, 0},
    };
    // Hexadecimal passes with or without 0x, and dotted text may carry trailing text. A part above
    // 255 keeps its low byte: 300 is 0x12C and gives 0x2C. Three parts, nine hex digits or a sign
    // fail.
    for (const AddrRow &r : addrRows) {
        uint32_t a = 0;
        EXPECT_EQ(Parse_ip_addr(r.text, &a), r.result) << r.text;
        if (r.result == 0) {
            EXPECT_EQ(a, r.addr) << r.text;
        }
    }
}
