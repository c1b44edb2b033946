/*
 * Checks box_parse_options against a table of argument lists, and box_usage against its exact help
 * text on stderr. Each row gets the program name put in front and becomes a null-terminated argv.
 * Rows expecting 1 stop after the return code; the rest also compare sandbox, mountpoint, size and
 * debug count.
 */
#include "boxhost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Expected results: the four option fields are only compared when rc is 0.
struct Case {
    std::vector<std::string> args;
    int rc;
    const char *sandbox;
    const char *mount;
    int size;
    int debug;
};

TEST(Options, Table)
{
    // Without -s the size is 2. "12abc" gives 12, so letters after the leading digits are ignored.
    // "-dd" counts like two -d. A missing -p or -m, -h, an unknown option or -p without a value
    // all give 1.
    const Case cases[] = {
        {{"-p", "/sb", "-m", "/mnt"}, 0, "/sb", "/mnt", 2, 0},
        {{"-p", "/sb", "-m", "/mnt", "-s", "5", "-d", "-d", "-d"}, 0, "/sb", "/mnt", 5, 3},
        {{"-dd", "-m", "/m", "-p", "/s", "-s", "0"}, 0, "/s", "/m", 0, 2},
        {{"-p", "/sb", "-m", "/mnt", "-s", "12abc"}, 0, "/sb", "/mnt", 12, 0},
        {{"-p", "/sb"}, 1, nullptr, nullptr, 0, 0},
        {{"-m", "/mnt"}, 1, nullptr, nullptr, 0, 0},
        {{"-p", "/sb", "-m", "/mnt", "-h"}, 1, nullptr, nullptr, 0, 0},
        {{"-p", "/sb", "-m", "/mnt", "-x"}, 1, nullptr, nullptr, 0, 0},
        {{"-p"}, 1, nullptr, nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        std::vector<std::string> words = {"boxhost"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char *> argv;
        // argv points into the buffers of words, so words must stay alive and unchanged until the
        // parse returns.
        for (std::string &w : words)
            argv.push_back(&w[0]);
        argv.push_back(nullptr);
        struct box_options o;
        int rc = box_parse_options(static_cast<int>(words.size()), argv.data(), &o);
        SCOPED_TRACE(words.size() > 1 ? words[1] : "");
        ASSERT_EQ(rc, c.rc);
        if (rc != 0)
            continue;
        EXPECT_STREQ(o.sandbox, c.sandbox);
        EXPECT_STREQ(o.mountpoint, c.mount);
        EXPECT_EQ(o.size_mib, c.size);
        EXPECT_EQ(o.debug, c.debug);
    }
}

TEST(Options, UsageText)
{
    // Capturing starts before the call so the whole text, blank line included, is compared as one
    // string.
    testing::internal::CaptureStderr();
    box_usage();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "boxhost <options>\n\n"
              "  -s <maxsize>     max filesystem size\n"
              "  -m <mountpoint>  path to mountpoint\n"
              "  -p <sandbox>     path to sandbox\n"
              "  -d               increase debug\n"
              "  -h               display help\n");
}

} // namespace
