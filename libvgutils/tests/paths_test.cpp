/*
 * Tests vg_path, which puts the test root in front of certain board paths and leaves real system
 * paths alone. The first test walks a table of paths, and the second covers how long results stay
 * valid and how the root environment variable is read.
 */
#include "vgutils.h"
#include "temp_root.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <string>

TEST(VgPath, PrefixesBoardPathsAndKeepsRealOnes)
{
    TempRoot root;
    const std::string r = root.path();
    // Board locations are expected to be prefixed, while process entries, network state, shells
    // and /dev/null stay real; "/dev/nullx" and "/proc/12ab" show that matching is exact, not by
    // leading text.
    struct Case {
        const char *in;
        bool prefixed;
    } cases[] = {
        {"/tmp/status/modemd/alive0", true},
        {"/etc/nvstatus/modemd/card0/sim", true},
        {"/proc/sysinfo/wwan0/type", true},
        {"/proc/pcie1/power", true},
        {"/sys/class/tty", true},
        {"/sys/class/leds/led1", true},
        {"/dev/sim", true},
        {"/usr/local/sbin/cli", true},
        {"/etc/init.d/gpsd", true},
        {"/proc/self/fd", false},
        {"/proc/1234/cmdline", false},
        {"/proc/net/arp", false},
        {"/proc/sys/net/ipv4/ip_forward", false},
        {"/sys/class/net/eth0/carrier", false},
        {"/bin/sh", false},
        {"/dev/null", false},
        {"/dev/nullx", true},
        {"/proc/12ab", true},
        {"relative/file", false},
        {"", false},
    };
    for (const Case &c : cases) {
        std::string want = c.prefixed ? r + c.in : std::string(c.in);
        EXPECT_EQ(want, vg_path(c.in)) << c.in;
    }
}

TEST(VgPath, RingKeepsSeveralResultsAndRootRules)
{
    TempRoot root;
    // At least three results in a row stay valid together, so each call must not overwrite the
    // previous result.
    const char *a = vg_path("/etc/a");
    const char *b = vg_path("/etc/b");
    const char *c = vg_path("/etc/c");
    EXPECT_EQ(root.path() + "/etc/a", a);
    EXPECT_EQ(root.path() + "/etc/b", b);
    EXPECT_EQ(root.path() + "/etc/c", c);

    // Trailing slashes of the root are dropped; an empty root means no prefix.
    ::setenv("ROUTER_ROOT", (root.path() + "//").c_str(), 1);
    EXPECT_EQ(root.path() + "/var/run/x.pid", vg_path("/var/run/x.pid"));
    ::setenv("ROUTER_ROOT", "", 1);
    EXPECT_STREQ("/var/run/x.pid", vg_path("/var/run/x.pid"));
    ::setenv("ROUTER_ROOT", root.path().c_str(), 1);

    // A path that went through the seam once is not prefixed again.
    std::string once = vg_path("/etc/ploverlog.cfg");
    EXPECT_EQ(once, vg_path(once.c_str()));
    // The root followed directly by "x/y", without a slash, is not treated as inside the root and
    // gets prefixed again.
    EXPECT_EQ(root.path() + root.path() + "x/y", vg_path((root.path() + "x/y").c_str()));

    // A path too long to prefix never falls back to the real board path.
    std::string longPath = "/etc/" + std::string(5000, 'x');
    EXPECT_STREQ("", vg_path(longPath.c_str()));
    // A null path gives a null result rather than an empty string.
    EXPECT_EQ(nullptr, vg_path(nullptr));
}
