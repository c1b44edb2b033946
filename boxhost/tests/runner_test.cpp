/*
 * Tests the program runner. runLines starts a program with an argument vector, passes each output
 * line to a callback and returns the exit status. runWait returns only the status, and runDetached
 * starts a program without waiting for it. The tests check that words reach the program unchanged,
 * how exit codes and signals are reported, that SIGCHLD is left alone, and how long lines are
 * split.
 */
#include "runner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <unistd.h>
#include <vector>

#include "temp_root.h"

namespace {

TEST(Runner, EveryWordArrivesAsOneArgument)
{
    TempRoot root; // sets ROUTER_ROOT: program paths are board paths
    root.write("/usr/bin/args",
               "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\nexit 3\n", 0755);
    // Quotes, separators, substitutions, a glob, a newline and an empty word. The script prints
    // each argument it gets in brackets.
    std::vector<std::string> words = {"a b", "it's", "\"q\"", ";", "$(touch " + root.path() + "/pwned)",
                                      "`id`", "x\ny", "*", ""};
    box::Argv argv = {"args"};
    argv.insert(argv.end(), words.begin(), words.end());
    std::vector<std::string> lines;
    int rc = box::runLines("/usr/bin/args", argv, [&](const std::string &l) {
        lines.push_back(l);
        return true;
    });
    // The script's "exit 3" comes back as the result.
    EXPECT_EQ(rc, 3);
    // The word "x\ny" is printed across two lines, "[x" and "y]". The empty word prints as "[]".
    std::vector<std::string> want = {"[a b]", "[it's]", "[\"q\"]", "[;]",
                                     "[$(touch " + root.path() + "/pwned)]", "[`id`]", "[x", "y]",
                                     "[*]", "[]"};
    EXPECT_EQ(lines, want);
    // No shell evaluated the words, so the substitution never ran touch.
    EXPECT_FALSE(root.exists("/pwned"));
}

TEST(Runner, ExitStatusesAndDetachedStarts)
{
    TempRoot root;
    root.write("/bin/status", "#!/bin/sh\nexit \"$1\"\n", 0755);
    root.write("/bin/slow", "#!/bin/sh\nsleep 0.2\necho done > \"$1\"\n", 0755);
    EXPECT_EQ(box::runWait("/bin/status", {"status", "0"}), 0);
    EXPECT_EQ(box::runWait("/bin/status", {"status", "42"}), 42);
    // A missing program gives 127, and an empty argument vector gives -1.
    EXPECT_EQ(box::runWait("/bin/missing", {"missing"}), 127);
    EXPECT_EQ(box::runWait("/bin/status", {}), -1);
    EXPECT_EQ(box::runDetached("/bin/slow", {"slow", root.path() + "/out"}), 0);
    // The caller's SIGCHLD stays as it was, so waited runs still see their status.
    struct sigaction sa;
    sigaction(SIGCHLD, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_DFL);
    EXPECT_EQ(box::runWait("/bin/status", {"status", "7"}), 7);
    // The shell makes the file before it writes the line: wait for the line itself, with
    // room for a busy machine.
    for (int i = 0; i < 6000 && root.read("/out") != "done\n"; ++i)
        ::usleep(10000);
    EXPECT_EQ(root.read("/out"), "done\n");
    // A signal ends the program: no exit status.
    root.write("/bin/killed", "#!/bin/sh\nkill -9 $$\n", 0755);
    EXPECT_EQ(box::runWait("/bin/killed", {"killed"}), -1);
}

TEST(Runner, LongLinesComeInPiecesAndReadingMayStop)
{
    TempRoot root;
    root.write("/bin/long", "#!/bin/sh\nhead -c 5000 /dev/zero | tr '\\0' a\necho\necho end\n", 0755);
    std::vector<size_t> sizes;
    EXPECT_EQ(box::runLines("/bin/long", {"long"}, [&](const std::string &l) {
        sizes.push_back(l.size());
        return true;
    }), 0);
    // The 5000-byte line is passed on as pieces of 4095 and 905 bytes, then comes "end". No piece
    // includes its newline.
    EXPECT_EQ(sizes, (std::vector<size_t>{4095, 905, 3}));
    int seen = 0;
    EXPECT_EQ(box::runLines("/bin/long", {"long"}, [&](const std::string &) {
        ++seen;
        return false;
    }), 0);
    // A callback that returns false stops the reading after the first piece, and the exit status
    // is still 0.
    EXPECT_EQ(seen, 1);
}

} // namespace
