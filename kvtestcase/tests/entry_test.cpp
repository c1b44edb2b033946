// The tool's entry: test selection, general help, version, hardware type, factory reset,
// and the command runner every test group uses.
#include "tc_fixture.h"

#include "kx_mtd.h"
#include "vgfixture/board_root.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using tctest::run;

namespace {

// Exact expected help text; its first line ends in \r\n and the rest in \n, so any change to the
// tool's spacing or line ends breaks the comparisons below.
const std::string kHelp =
    "Test Case.\r\n"
    "Usage:\n"
    "         kvtestcase [options]\n\n"
    "Options:\n"
    "         -h  this help\n"
    "         -b  NAND bad block scan\n"
    "         -e  eth test\n"
    "         -d  digital io test\n"
    "         -g  gpio test\n"
    "         -l  led test\n"
    "         -m  modem test\n"
    "         -u  usb test\n"
    "         -r  uart test\n"
    "         -s  sdcard test\n"
    "         -p  pcie bus test\n"
    "         -psi  production system information test\n"
    "         -gps  gps test\n"
    "         -q  qmi test\n"
    "         -V  print the version\n"
    "         -reset  factory reset device ignore the maintenance lock\n\n";

// True when s begins with p; compare takes at most p.size() characters of s, so a shorter s
// compares unequal: startsWith("Ver", "Version") is false, and an empty p always matches.
bool startsWith(const std::string &s, const std::string &p)
{
    return s.compare(0, p.size(), p) == 0;
}

} // namespace

// With no words run returns -1 and prints the help; a first word naming no test prints the same
// help with status 0. The near misses show matching by whole word and case: "-ps" and "-psix" miss
// "-psi", "-v" misses "-V", "--reset" misses "-reset", and the trailing "more" changes nothing.
TEST(Entry, HelpAndExitStatus)
{
    vgfix::BoardRoot root;
    auto none = run({});
    EXPECT_EQ(-1, none.rc);
    EXPECT_EQ(kHelp, none.out);
    for (const char *w : {"-h", "-x", "", "-psix", "-ps", "e", "-E", "--reset", "-v"}) {
        auto r = run({w, "more"});
        EXPECT_EQ(0, r.rc) << w;
        EXPECT_EQ(kHelp, r.out) << w;
    }
}

TEST(Entry, EachWordReachesItsTest)
{
    vgfix::BoardRoot root("dir /tmp");
    mtd::TableBackend noFlash;
    mtd::setBackend(&noFlash);
    // Each test is reached with words that end it at once (the GNSS test would otherwise
    // connect to its daemon).
    const struct {
        const char *word;
        const char *firstLine;
        // Optional second word; only the GNSS case sets it, so its run ends on the missing antenna
        // power mode.
        const char *more = nullptr;
    } cases[] = {
        {"-e", "eth test: parameters cannot be empty\r\n"},
        {"-l", "Error:  led test: 2nd parameter cannot be empty!\r\n"},
        {"-g", "Error:  gpio test: parameters cannot be empty!\r\n"},
        {"-d", "Error:  dio test: parameters cannot be empty!\r\n"},
        {"-m", "\r\nModem, SIM, 3G Test Help.\r\n"},
        {"-r", "Error: uart test: device number incorrect!\r\n"},
        {"-u", "Error:  usb test: parameters cannot be empty!\r\n"},
        {"-s", "Error:  mmc/sd test: parameter cannot be empty!\r\n"},
        {"-p", "Error:  pcie test"},
        {"-b", "NAND bad block:\n"},
        {"-psi", "Production System Information Test Help.\r\n"},
        {"-gps", "Error:  gps test: antenna power mode cannot be empty\r\n", "set"},
        {"-q", "Error:  qmi test"},
        {"-V", "Version 1.0.20"},
    };
    for (const auto &c : cases) {
        auto r = c.more != nullptr ? run({c.word, c.more}) : run({c.word});
        EXPECT_EQ(0, r.rc) << c.word;
        // Only the start is matched, so each case pins which test group ran, not its full output.
        EXPECT_TRUE(startsWith(r.out, c.firstLine)) << c.word << ": " << r.out;
    }
    mtd::setBackend(nullptr);
}

// The -V output must be one line: it ends in a newline and holds no other, so the extra words add
// nothing.
TEST(Entry, VersionIgnoresFurtherWords)
{
    vgfix::BoardRoot root;
    auto r = run({"-V", "extra", "words"});
    EXPECT_EQ(0, r.rc);
    // ASSERT stops on a mismatch, which also keeps back() below from being called on an empty
    // string.
    ASSERT_TRUE(startsWith(r.out, "Version 1.0.20")) << r.out;
    EXPECT_EQ('\n', r.out.back());
    EXPECT_EQ(1u, std::count(r.out.begin(), r.out.end(), '\n'));
}

// The table shows that only the first two characters of the kvhw entry count, and both must be
// digits, else the type is 9: "0812" gives 8 and "12x" gives 12, while "8", "1", " 12", an empty
// file and a missing one give 9.
TEST(Entry, HardwareType)
{
    const struct {
        bool present;
        std::string content;
        int kvhw;
    } cases[] = {
        {true, "12\n", 12}, {true, "8", 9},    {true, "12x", 12}, {true, "09", 9},
        {true, "08\n", 8},  {true, "", 9},     {true, "1", 9},    {true, " 12", 9},
        {true, "0812", 8},  {false, "", 9},
    };
    for (const auto &c : cases) {
        vgfix::BoardRoot root;
        if (c.present)
            root.write("/proc/sysinfo/kvhw", c.content);
        // Clearing the global first makes the KVHW check show that this run set it, not an earlier
        // case.
        KVHW = 0;
        run({"-V"});
        EXPECT_EQ(c.kvhw, tc_kvhw()) << "'" << c.content << "'";
        EXPECT_EQ(c.kvhw, KVHW);
    }
    // An unreadable entry (a directory) leaves the type at 9.
    vgfix::BoardRoot root;
    root.mkdirs("/proc/sysinfo/kvhw");
    run({"-V"});
    EXPECT_EQ(9, tc_kvhw());
}

// -reset removes the backup tree with its subdirectory and the finished mark, leaves a
// factory-reset mark, keeps other files under /sticky and calls the reboot tool once with no
// arguments.
TEST(Entry, FactoryResetInTempRoot)
{
    vgfix::BoardRoot root(R"(
      file /sticky/update/backup/config.tgz = old
      file /sticky/update/backup/sub/x = y
      file /sticky/update/finished = 1
      file /sticky/keep = stays
      stub /usr/local/sbin/system-reboot
    )");
    auto r = run({"-reset", "ignored", "words"});
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ("[factory-reset] Rebooting system\n\n", r.out);
    EXPECT_FALSE(root.exists("/sticky/update/backup"));
    EXPECT_FALSE(root.exists("/sticky/update/finished"));
    EXPECT_TRUE(root.exists("/sticky/update/factory-reset"));
    EXPECT_EQ("stays", root.read("/sticky/keep"));
    auto calls = root.calls("/usr/local/sbin/system-reboot");
    ASSERT_EQ(1u, calls.size());
    EXPECT_TRUE(calls[0].empty());
}

TEST(Entry, FactoryResetWithoutUpdateArea)
{
    // Nothing to remove and no reboot tool: the mark cannot be created either, and the tool
    // still ends normally.
    vgfix::BoardRoot root;
    auto r = run({"-reset"});
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ("[factory-reset] Rebooting system\n\n", r.out);
    EXPECT_FALSE(root.exists("/sticky/update/factory-reset"));
}

// A ';' or '>' ends a word, so "/sticky/a;touch" maps only the path before ';', and ">/tmp/y"
// keeps '>' outside the quotes.
TEST(Runner, FixedTextPathsAreMapped)
{
    vgfix::BoardRoot root;
    const std::string r = root.path();
    EXPECT_EQ("rm -rf '" + r + "/sticky/a';touch '" + r + "/tmp/x' >'" + r + "/tmp/y'",
              tc::mapCommand("rm -rf /sticky/a;touch /tmp/x >/tmp/y"));
    EXPECT_EQ("cat '" + r + "/proc/sysinfo/bd/0/eth_mac0' > '" + r + "/tmp/eth_mac0.txt'",
              tc::mapCommand("cat /proc/sysinfo/bd/0/eth_mac0 > /tmp/eth_mac0.txt"));
    // Words that are no absolute paths, and paths that stay real, are left alone.
    EXPECT_EQ("echo a/b x=/c /dev/null", tc::mapCommand("echo a/b x=/c /dev/null"));
}

// exec passes each word as one argument with no shell, so the space, $(x) and ';' reach the stub
// unchanged; started tells whether the program ran at all, and status is its exit code, as false
// gives 1.
TEST(Runner, ArgumentVectorsAndEcho)
{
    vgfix::BoardRoot root(R"(
      stub /usr/bin/tool = out\n
      dir /tmp
    )");
    auto r = tc::exec({"/usr/bin/tool", "a b", "$(x)", ";c"});
    EXPECT_TRUE(r.started);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("out\n", r.out);
    auto calls = root.calls("/usr/bin/tool");
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ((std::vector<std::string>{"a b", "$(x)", ";c"}), calls[0]);

    auto missing = tc::exec({"/usr/bin/none"});
    EXPECT_FALSE(missing.started);
    auto missingBare = tc::exec({"kvt-no-such-program"});
    EXPECT_FALSE(missingBare.started);
    auto failing = tc::exec({"false"});
    EXPECT_TRUE(failing.started);
    EXPECT_EQ(1, failing.status);

    // echo writes the value with a newline and replaces what was there: the second call leaves
    // "1\n", not "gpio\n1\n".
    EXPECT_EQ(0, tc::echo("/tmp/e", "gpio"));
    EXPECT_EQ("gpio\n", root.read("/tmp/e"));
    EXPECT_EQ(0, tc::echo("/tmp/e", "1"));
    EXPECT_EQ("1\n", root.read("/tmp/e"));
    errno = 0;
    EXPECT_EQ(-1, tc::echo("/nodir/e", "1"));
    EXPECT_EQ(ENOENT, errno);

    EXPECT_EQ("/tmp/e", tc::shown(root.at("/tmp/e")));
    EXPECT_EQ("/elsewhere", tc::shown("/elsewhere"));
}

// isDigits holds only for a non-empty run of decimal digits; the optional count caps the length,
// so "123" passes with 3 and "1234" fails.
TEST(Runner, DigitWords)
{
    EXPECT_TRUE(tc::isDigits("0"));
    EXPECT_TRUE(tc::isDigits("123", 3));
    EXPECT_FALSE(tc::isDigits("1234", 3));
    EXPECT_FALSE(tc::isDigits(""));
    EXPECT_FALSE(tc::isDigits(nullptr));
    EXPECT_FALSE(tc::isDigits("1;"));
    EXPECT_FALSE(tc::isDigits("-1"));
    EXPECT_FALSE(tc::isDigits("1 "));
}

// Values are taken from the text the tool holds in the pieces fgets would read from a file
// holding it: whole lines, longer lines cut, each piece ending at a NUL.
TEST(Runner, PiecesAreWhatFgetsReads)
{
    // The texts cover empty input, a missing last line end, a 70-character line that smaller sizes
    // cut, embedded NULs and empty lines. With size 5, "one\ntwo\n" reads as "one\n" and "two\n";
    // with size 2 each piece is one character.
    const std::string texts[] = {
        "",
        "one\ntwo\n",
        "no line end",
        "cpu\t\t: e500v2\n" + std::string(70, 'x') + "\nlast",
        std::string("a\0b\nc\0\0d", 9),
        "\n\n\n",
    };
    for (const std::string &text : texts) {
        for (size_t size : {2u, 5u, 35u, 300u}) {
            SCOPED_TRACE("\"" + text + "\" in pieces of " + std::to_string(size));
            std::vector<std::string> read;
            FILE *f = ::fmemopen(const_cast<char *>(text.data()), text.size(), "r");
            ASSERT_NE(nullptr, f);
            // Pushing line.data() keeps only what lies before the first NUL, so "a\0b\n" yields
            // the piece "a".
            std::vector<char> line(size);
            // fmemopen gives no stream for an empty buffer on every C library: none to read.
            while (!text.empty() && std::fgets(line.data(), static_cast<int>(size), f) != nullptr)
                read.push_back(line.data());
            std::fclose(f);
            EXPECT_EQ(read, tc::fgetsPieces(text, size));
        }
    }
}

// A file made anew gets the mode fopen would give it, and a directory at its name stays.
TEST(Runner, FileMadeAnew)
{
    vgfix::BoardRoot root("dir /tmp/d");
    root.write("/tmp/f", "old text\n", 0600);
    // Under umask 022 a file made by fopen gets 0666 & ~022 = 0644; the old 0600 is not kept, so
    // the file is made anew, not cut in place. The mask is restored at once for later tests.
    const mode_t mask = ::umask(022);
    EXPECT_EQ(0, tc::writeAnew("/tmp/f", "new"));
    ::umask(mask);
    struct stat st;
    ASSERT_EQ(0, ::lstat(root.at("/tmp/f").c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);
    EXPECT_EQ("new", root.read("/tmp/f"));
    errno = 0;
    EXPECT_EQ(nullptr, tc::createAnew("/tmp/d"));
    EXPECT_EQ(EISDIR, errno);
    EXPECT_TRUE(root.exists("/tmp/d"));
    EXPECT_EQ(-1, tc::writeAnew("/nodir/f", "x"));
    EXPECT_EQ(ENOENT, errno);
}
