// The PPP dialer's generated files: byte for byte against golden files without a board
// root, line rules over family x auth x dial number x flags, quoting, modes and writing.
#include "ppp.h"
#include "uw_fixture.h"
#include "other_user.h"
#include "vgfixture/temp_watch.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

// Four family values handed to dialer(); the tests tell modems apart as kMpn or kMc509.
const uint32_t kMpn = 0x200008, kMc509 = 0x100004, kGtm = 0x10001, kOther = 0x80004;

// The baseline dialer is wanlink0 on ppp0 over /dev/ttyUSB2, with auth 0, a packet number and APN
// internet. User, password and address are empty, and the remaining fields are zeroed by {}.
ppp_dialer dialer(uint32_t family)
{
    ppp_dialer d{};
    d.link = "wanlink0";
    d.interface = "ppp0";
    d.device = "/dev/ttyUSB2";
    d.unit = 0;
    d.family = family;
    d.auth = 0;
    d.number = "*99***1#";
    d.apn = "internet";
    d.user = "";
    d.password = "";
    d.address = "";
    return d;
}

// All six texts as one document, each headed by its file name.
std::string document(const ppp_dialer &d)
{
    // The golden files hold exactly this concatenation in this order; the ip-up and ip-down texts
    // depend only on the link name.
    std::string s;
    s += "==> wanlink0 <==\n" + ppp_options_text(d);
    s += "==> wanlink0-connect <==\n" + ppp_connect_text(d);
    s += "==> wanlink0-disconnect <==\n" + ppp_disconnect_text(d);
    s += "==> wanlink0-chat <==\n" + ppp_chat_text(d);
    s += "==> wanlink0-ip-up <==\n" + ppp_ip_up_text(d.link);
    s += "==> wanlink0-ip-down <==\n" + ppp_ip_down_text(d.link);
    return s;
}

// The file's contents are returned as they are, for an exact comparison with the generated
// document.
std::string golden(const std::string &name)
{
    std::ifstream in(std::string(GOLDEN_DIR "/") + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Splits at newlines and drops them; a last line without a newline is still kept.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        v.push_back(l);
    return v;
}

// Matches whole lines only, so "maxfail 7" does not match "maxfail 70".
bool hasLine(const std::string &text, const std::string &line)
{
    for (const auto &l : lines(text))
        if (l == line)
            return true;
    return false;
}

// Runs f with ROUTER_ROOT unset, as on the board.
template <typename F> auto onBoard(F f)
{
    // The value is copied before unsetenv, because the pointer from getenv may not survive it. The
    // variable is restored only if it had been set.
    const char *r = std::getenv("ROUTER_ROOT");
    std::string keep = r != nullptr ? r : "";
    ::unsetenv("ROUTER_ROOT");
    auto out = f();
    if (r != nullptr)
        ::setenv("ROUTER_ROOT", keep.c_str(), 1);
    return out;
}

class PppFiles : public uwtest::Fixture {};

TEST_F(PppFiles, GoldenFilesPerFamily)
{
    struct Case {
        const char *file;
        ppp_dialer d;
    };
    // Each family gets different settings (auth 3 with credentials, debug and negdns, header
    // compression with maxfail, mtu and unit 4, isdn with an address), so the four golden files
    // cover different lines.
    ppp_dialer mpn = dialer(kMpn);
    mpn.number = "#777";
    mpn.auth = 3;
    mpn.user = "card";
    mpn.password = "secret";
    ppp_dialer mc509 = dialer(kMc509);
    mc509.number = "#777";
    mc509.debug = 1;
    mc509.auth = 1;
    mc509.negdns = true;
    ppp_dialer gtm = dialer(kGtm);
    gtm.auth = 2;
    gtm.hdrcomp = true;
    gtm.maxfail = 3;
    gtm.mtu = 1400;
    gtm.unit = 4;
    gtm.interface = "wwan4";
    ppp_dialer other = dialer(kOther);
    other.number = "0800123456";
    other.isdn = true;
    other.softcomp = true;
    other.address = "10.1.2.3";
    other.debug = 2;
    const Case cases[] = {{"ppp_mpn.txt", mpn},
                          {"ppp_mc509.txt", mc509},
                          {"ppp_gtm.txt", gtm},
                          {"ppp_other.txt", other}};
    for (const auto &c : cases) {
        // Built without a root, so the paths in the texts do not depend on the test's temporary
        // directory.
        std::string got = onBoard([&] { return document(c.d); });
        // UPDATE_GOLDEN=1 rewrites the files (review the difference before committing).
        if (std::getenv("UPDATE_GOLDEN") != nullptr)
            std::ofstream(std::string(GOLDEN_DIR "/") + c.file) << got;
        EXPECT_EQ(got, golden(c.file)) << c.file;
    }
}

// 4 families × 4 auth values × 2 numbers × 8 flag combinations = 256 cases. A number starting with
// '*' counts as a packet number.
TEST_F(PppFiles, LinesByFamilyAuthNumberAndFlags)
{
    const struct {
        const char *name;
        uint32_t family;
    } families[] = {{"mpn", kMpn}, {"mc509", kMc509}, {"gtm", kGtm}, {"other", kOther}};
    for (const auto &f : families) {
        for (int auth = 0; auth <= 3; ++auth) {
            for (const char *number : {"*99#", "0800"}) {
                for (int flags = 0; flags < 8; ++flags) {
                    SCOPED_TRACE(std::string(f.name) + " auth " + std::to_string(auth) + " " +
                                 number + " flags " + std::to_string(flags));
                    ppp_dialer d = dialer(f.family);
                    d.auth = auth;
                    d.number = number;
                    d.hdrcomp = flags & 1;
                    d.softcomp = flags & 2;
                    d.isdn = flags & 4;
                    const std::string opts = ppp_options_text(d);
                    const std::string chat = ppp_chat_text(d);
                    const bool modem = f.family == kMpn || f.family == kMc509;
                    const bool star = number[0] == '*';
                    // Authentication lines.
                    EXPECT_EQ(hasLine(opts, "-pap"), auth == 0 || auth == 2);
                    // Auth 0 writes both -pap and -chap, 1 writes only -chap, 2 writes only -pap,
                    // and 3 writes neither.
                    EXPECT_EQ(hasLine(opts, "-chap"), auth == 0 || auth == 1);
                    // Family blocks.
                    EXPECT_EQ(hasLine(opts, "persist"), modem);
                    EXPECT_EQ(hasLine(opts, "-detach"), !modem);
                    EXPECT_EQ(hasLine(chat, "ABORT VOICE"), modem);
                    EXPECT_EQ(hasLine(chat, "'OK' ATS7=60"), modem);
                    // Echo and compression.
                    if (modem) {
                        // Modems keep compression on and use echo-failure 5. On other cards a
                        // packet number forces both compressions off with interval 10, while a
                        // plain number has interval 20 and lets the flags decide.
                        EXPECT_TRUE(hasLine(opts, "lcp-echo-failure 5"));
                        EXPECT_FALSE(hasLine(opts, "novj"));
                    } else if (star) {
                        EXPECT_TRUE(hasLine(opts, "lcp-echo-interval 10"));
                        EXPECT_TRUE(hasLine(opts, "novj"));
                        EXPECT_TRUE(hasLine(opts, "noccp"));
                    } else {
                        EXPECT_TRUE(hasLine(opts, "lcp-echo-interval 20"));
                        EXPECT_EQ(hasLine(opts, "novj"), !d.hdrcomp);
                        EXPECT_EQ(hasLine(opts, "noccp"), !d.softcomp);
                    }
                    // The APN line only for packet numbers on the other cards.
                    EXPECT_EQ(hasLine(chat, std::string("OK AT+CGDCONT=1,\"IP\",\"internet\",,0,") +
                                                (d.hdrcomp ? "1" : "")),
                              !modem && star);
                    // Only the kGtm family gets this line: AT_OCHAP=0 with auth 1, and 1
                    // otherwise.
                    EXPECT_EQ(hasLine(chat, std::string("OK \"AT_OCHAP=") + (auth == 1 ? "0" : "1") + "\""),
                              f.family == kGtm);
                    // The dial line.
                    std::string dial = f.family == kMc509
                                           ? std::string("OK \"ATD") + number + "\""
                                           : std::string("OK \"ATDT") + (d.isdn ? "I" : "T") + number + "\"";
                    EXPECT_TRUE(hasLine(chat, dial)) << chat;
                }
            }
        }
    }
}

// Each case changes one field on the kOther dialer. In quoted values, a double quote or a
// backslash gets a backslash in front. A device path with a blank is written quoted, and its bare
// form must not appear.
TEST_F(PppFiles, OptionalOptionLines)
{
    const struct {
        const char *name;
        void (*set)(ppp_dialer &);
        const char *line; // expected line ("" none)
        const char *absent;
    } cases[] = {
        {"debug", [](ppp_dialer &d) { d.debug = 1; }, "debug", ""},
        {"no debug", [](ppp_dialer &) {}, "", "debug"},
        {"maxfail", [](ppp_dialer &d) { d.maxfail = 7; }, "maxfail 7", ""},
        {"no maxfail", [](ppp_dialer &) {}, "", "maxfail 0"},
        {"mtu", [](ppp_dialer &d) { d.mtu = 1380; }, "mtu 1380", ""},
        {"negdns", [](ppp_dialer &d) { d.negdns = true; }, "usepeerdns", ""},
        {"no negdns", [](ppp_dialer &) {}, "", "usepeerdns"},
        {"address", [](ppp_dialer &d) { d.address = "192.0.2.9"; }, "192.0.2.9:", ""},
        {"user", [](ppp_dialer &d) { d.user = "me"; }, "user \"me\"", ""},
        {"password", [](ppp_dialer &d) { d.password = "pw"; }, "password \"pw\"", ""},
        {"quote in password", [](ppp_dialer &d) { d.password = "a\" plugin /x.so \""; },
         "password \"a\\\" plugin /x.so \\\"\"", ""},
        {"backslash in user", [](ppp_dialer &d) { d.user = "dom\\me"; }, "user \"dom\\\\me\"", ""},
        {"blank in device", [](ppp_dialer &d) { d.device = "/dev/tty x"; }, "\"/dev/tty x\"", "/dev/tty x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ppp_dialer d = dialer(kOther);
        c.set(d);
        const std::string opts = ppp_options_text(d);
        // An empty expected or absent string skips that half of the check.
        if (*c.line)
            EXPECT_TRUE(hasLine(opts, c.line)) << opts;
        if (*c.absent)
            EXPECT_FALSE(hasLine(opts, c.absent)) << opts;
    }
}

// With a password set, the options file is 0600; the scripts are 0555 and the chat file 0644.
TEST_F(PppFiles, WrittenIntoTheRootWithModes)
{
    ppp_dialer d = dialer(kOther);
    d.password = "secret";
    ASSERT_EQ(ppp_write_dialer(d), 0) << log.all();
    const struct {
        const char *suffix;
        unsigned mode;
    } files[] = {{"", 0600}, {"-connect", 0555}, {"-disconnect", 0555},
                 {"-chat", 0644}, {"-ip-up", 0555}, {"-ip-down", 0555}};
    for (const auto &f : files) {
        const std::string path = std::string("/etc/ppp/peers/wanlink0") + f.suffix;
        struct stat st;
        ASSERT_EQ(::stat(root.at(path).c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 07777, f.mode) << path;
    }
    // Inside a root, the scripts and options point into it.
    const std::string peers = root.at("/etc/ppp/peers");
    EXPECT_TRUE(hasLine(root.read("/etc/ppp/peers/wanlink0"),
                        "connect \"" + peers + "/wanlink0-connect\""));
    EXPECT_TRUE(hasLine(root.read("/etc/ppp/peers/wanlink0-ip-up"),
                        "PPPDIR=" + root.at("/tmp/status/uplink-warden") + "/wanlink0/ppp"));
    // Without a password the options file is an ordinary one; an older 0600 file does not
    // keep its mode, and a symbolic link at the path is replaced.
    d.password = "";
    // The symlink replaces the chat file, and /victim must keep its content once the chat file is
    // rewritten.
    root.write("/victim", "keep\n");
    ::unlink(root.at("/etc/ppp/peers/wanlink0-chat").c_str());
    ASSERT_EQ(::symlink(root.at("/victim").c_str(), root.at("/etc/ppp/peers/wanlink0-chat").c_str()), 0);
    ASSERT_EQ(ppp_write_dialer(d), 0);
    struct stat st;
    ASSERT_EQ(::stat(root.at("/etc/ppp/peers/wanlink0").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(root.read("/victim"), "keep\n");
    EXPECT_FALSE(hasLine(root.read("/etc/ppp/peers/wanlink0"), "password \"secret\""));
    // Removal deletes all six files.
    ppp_remove_link_files("wanlink0");
    for (const auto &f : files)
        EXPECT_FALSE(root.exists(std::string("/etc/ppp/peers/wanlink0") + f.suffix));
    // A file that cannot be replaced: logged, -1.
    root.dir("/etc/ppp/peers/wanlink0-ip-up/held");
    log.clear();
    EXPECT_EQ(ppp_write_dialer(d), -1);
    EXPECT_TRUE(log.has("wanlink0: unable to open " + peers + "/wanlink0-ip-up")) << log.all();
}

// Another user who lists /etc/ppp/peers opens every new file there the moment it appears
// and keeps the descriptor: under the daemon's umask, whichever it inherited, that user
// reads no byte of the options file that holds the password and can write none of the
// scripts that root runs.
TEST_F(PppFiles, AnotherUserWatchingThePeersGetsNoPasswordAndNoScript)
{
    // The peers directory is made 0555, so the other user can list and open entries but cannot
    // create any. Both umasks are tried, because the files must not depend on the inherited one.
    ppp_dialer d = dialer(kOther);
    d.password = "pw-5c0de";
    root.dir("/etc/ppp/peers");
    const std::string peers = root.at("/etc/ppp/peers");
    kxtest::letOtherUserReach(peers + "/");
    ASSERT_EQ(::chmod(peers.c_str(), 0555), 0);
    for (mode_t mask : {022, 0}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        // Removing the files first makes every pass create all six anew, which is why six are
        // seen.
        ppp_remove_link_files("wanlink0");
        const vgfix::TemporaryWatch w = vgfix::watchTemporaries(peers, [&] {
            ::umask(mask);
            return ppp_write_dialer(d) == 0 ? 0 : 1;
        });
        // Without a traceable process nothing is measured, so the test is skipped rather than
        // passed.
        if (!w.traced)
            GTEST_SKIP() << "no process can be traced here";
        EXPECT_EQ(w.writerStatus, 0);
        EXPECT_EQ(w.seen.size(), 6u);
        EXPECT_TRUE(w.writable.empty()) << *w.writable.begin();
        EXPECT_EQ(w.bytesRead.find("pw-"), std::string::npos) << w.bytesRead;
        for (const std::string &name : w.readable)
            EXPECT_NE(name.rfind(".wanlink0.", 0), 0u) << name;
        // The finished options file still holds the password.
        EXPECT_TRUE(hasLine(root.read("/etc/ppp/peers/wanlink0"), "password \"pw-5c0de\""));
    }
}

} // namespace
