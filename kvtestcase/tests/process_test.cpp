// The program itself: exit statuses, standard output, and the hardware type exported to
// the dynamic linker.
#include "vgfixture/board_root.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Outcome {
    int status = -1;
    std::string out;
};

Outcome runTool(const std::vector<std::string> &words)
{
    // Each word is wrapped in single quotes for the shell. Standard input comes from /dev/null so
    // the tool never waits on a terminal. Standard error is dropped, so out holds only standard
    // output.
    std::string cmd = KVTESTCASE_BIN;
    for (const std::string &w : words)
        cmd += " '" + w + "'";
    cmd += " </dev/null 2>/dev/null";
    Outcome o;
    FILE *p = ::popen(cmd.c_str(), "r");
    if (p == nullptr)
        return o;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        o.out.append(buf, n);
    int st = ::pclose(p);
    // A tool ended by a signal gives -1, the same status a failed popen leaves in place.
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return o;
}

} // namespace

TEST(Program, ExitStatusAndOutput)
{
    vgfix::BoardRoot root("sysinfo kvhw = 12");
    auto none = runTool({});
    // With no words the tool prints its usage and ends with 255. "-h" prints exactly the same text
    // but ends with 0.
    EXPECT_EQ(255, none.status);
    EXPECT_EQ(0u, none.out.find("Test Case.\r\nUsage:\n"));
    auto help = runTool({"-h"});
    EXPECT_EQ(0, help.status);
    EXPECT_EQ(none.out, help.out);
    auto version = runTool({"-V", "x"});
    EXPECT_EQ(0, version.status);
    EXPECT_EQ(0u, version.out.find("Version 1.0.20"));
    // A test that finds a fault still ends with 0.
    auto led = runTool({"-l", "9:9", "1"});
    EXPECT_EQ(0, led.status);
    EXPECT_EQ(0u, led.out.find("Error:  led test: cmd \"9:9, 1\", not found!!\r\n"));
}

TEST(Program, RecordsAreDynamicSymbols)
{
    // Each line of the nm output ends with the symbol's type letter, a space and the name.
    FILE *p = ::popen("nm -D --defined-only " KVTESTCASE_BIN, "r");
    ASSERT_NE(nullptr, p);
    std::string all;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        all.append(buf, n);
    ::pclose(p);
    // Data symbols (B in .bss, D in .data).
    for (const char *sym : {"KVHW", "udptestsocket", "G", "gpsMsgBuffer", "gpsMsgLen"}) {
        const std::string s = sym;
        // The space before the type letter and the newline after the name make the match cover
        // whole names only. For example, " D G\n" cannot match a longer name that merely ends in
        // G.
        bool found = all.find(" D " + s + "\n") != std::string::npos ||
                     all.find(" B " + s + "\n") != std::string::npos;
        EXPECT_TRUE(found) << sym << "\n" << all;
    }
}
