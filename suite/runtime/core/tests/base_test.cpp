// Runtime context, log sink and path seam.
#include "kx_context.h"
#include "kx_log.h"
#include "kx_path.h"
#include "temp_root.h"

#include <gtest/gtest.h>

TEST(Log, RawWritesExactlyOnceWithoutLineEnd)
{
    KxLogCapture cap;
    // The format prints 1007 as a short and each unsigned long as eight zero-padded upper-case hex
    // digits (1 becomes 00000001), and kxLogf adds no line end of its own.
    kxLogf("Error No:%hd, %08lX,%08lX", static_cast<short>(1007), 1ul, 0ul);
    EXPECT_EQ(cap.text, "Error No:1007, 00000001,00000000");
    EXPECT_EQ(cap.writes, 1u);
}

TEST(Log, LineAddsOneLineEndUnlessPresent)
{
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"ERR: x", "ERR: x\n"},
        {"ERR: x\n", "ERR: x\n"},
        {"", "\n"},
        {"SigAlloc: Error: No memory left.\n", "SigAlloc: Error: No memory left.\n"},
    };
    for (auto &c : cases) {
        KxLogCapture cap;
        // The text goes through "%s" so it is never read as a format; a newline already at the end
        // is not doubled, and an empty input gives a lone newline.
        kxLogLine("%s", c.in);
        EXPECT_EQ(cap.text, c.out) << c.in;
        EXPECT_EQ(cap.writes, 1u);
    }
}

TEST(Log, LongMessageIsOneWrite)
{
    KxLogCapture cap;
    std::string big(3000, 'a');
    kxLogLine("INFO: %s", big.c_str());
    EXPECT_EQ(cap.writes, 1u);
    // "INFO: " is 6 bytes, then the 3000 'a's, then the added newline: 3007 bytes delivered in one
    // write.
    EXPECT_EQ(cap.text.size(), 6 + 3000 + 1u);
    EXPECT_EQ(cap.text.back(), '\n');
}

TEST(Log, AreaLinesGatedByVerbosity)
{
    KxLogCapture cap;
    // Only the calls with (0,0) and (4,4) reach the sink, each with a newline added; the (3,4)
    // line is dropped.
    kxLogArea(0, 0, "KX_CNF_ERROR: always");
    kxLogArea(3, 4, "KX_CNF_DBG: hidden");
    kxLogArea(4, 4, "KX_CNF_DBG: shown");
    EXPECT_EQ(cap.text, "KX_CNF_ERROR: always\nKX_CNF_DBG: shown\n");
}

TEST(Context, ResetRestoresDefaults)
{
    kxCtx().stopFlag = 1;
    kxCtx().verbApp = 5;
    kxCtx().logMode = KX_LOG_SYSLOG;
    // Each field changed above must be back at its default, and curProt must be null, though the
    // test never set it.
    kxContextReset();
    EXPECT_EQ(kxCtx().stopFlag, 0);
    EXPECT_EQ(kxCtx().verbApp, 0);
    EXPECT_EQ(kxCtx().logMode, KX_LOG_STDERR);
    EXPECT_EQ(kxCtx().curProt, nullptr);
}

TEST(PathSeam, PrefixesRouterRootWhenSet)
{
    // With no root set, an absolute path comes back unchanged.
    unsetenv("ROUTER_ROOT");
    EXPECT_EQ(kxPath("/etc/kxconf/ports/ports_services.cnf"), "/etc/kxconf/ports/ports_services.cnf");
    {
        // While root is alive, kxPath prefixes absolute paths with root.path(); relative paths are
        // left as they are.
        TempRoot root;
        EXPECT_EQ(kxPath("/dev/ttyS0"), root.path() + "/dev/ttyS0");
        EXPECT_EQ(kxPath("relative/x"), "relative/x");
    }
    // The slash at the end of the root is not doubled: "/r/" and "/var/run/kxctl" give
    // "/r/var/run/kxctl".
    setenv("ROUTER_ROOT", "/r/", 1);
    EXPECT_EQ(kxPath("/var/run/kxctl"), "/r/var/run/kxctl");
    // An empty root is treated like no root.
    setenv("ROUTER_ROOT", "", 1);
    EXPECT_EQ(kxPath("/usr/bin/ip"), "/usr/bin/ip");
    // Removed so that later tests start with no root.
    unsetenv("ROUTER_ROOT");
}
