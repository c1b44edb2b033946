// The AT engine's request blocks, answer completion, group capture and SIM code masking.
#include "at_engine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// at_request_build fills the command name and text; the answer then overwrites the text, as if the
// card had sent it.
at_request block_of(const std::string &command, const std::string &answer)
{
    at_request b{};
    EXPECT_EQ(0, at_request_build(&b, command.c_str()));
    b.length = 0;
    std::string text = answer;
    memcpy(b.text, text.data(), text.size());
    b.text[text.size()] = '\0';
    b.length = static_cast<uint32_t>(text.size());
    return b;
}

} // namespace

TEST(AtAppend, RefusesEmptyHighBytesAndOverlongCommandsAndEndsWithCr)
{
    struct Case { std::string command; int result; std::string text; };
    // A CR is added unless the command already ends with one; a lone "\n" still gets a CR. Bytes
    // up to 0x7f pass, 0x80 and above are refused, and so is an empty command. With a CR to add,
    // 4093 characters (4094 with the CR) is the most; a command already ending in CR may reach
    // 4095.
    const Case cases[] = {
        {"AT+CSQ", 0, "AT+CSQ\r"},
        {"AT+CSQ\r", 0, "AT+CSQ\r"},
        {"AT+CSQ\r\n", 0, "AT+CSQ\r\n"},
        {"AT\n", 0, "AT\n\r"},
        {"", -1, ""},
        {"AT\x7f", 0, "AT\x7f\r"},
        {"AT\x80", -1, ""},
        {"AT+COPS=\"O\xe4\"", -1, ""},
        {std::string(4093, 'A'), 0, std::string(4093, 'A') + "\r"},
        {std::string(4094, 'A'), -1, ""},
        {std::string(4094, 'A') + "\r", 0, std::string(4094, 'A') + "\r"},
        {std::string(4095, 'A'), -1, ""},
        {std::string(4093, 'A') + "\r\n", 0, std::string(4093, 'A') + "\r\n"},
        {std::string(4094, 'A') + "\r\n", -1, ""},
    };
    for (const Case &c : cases) {
        at_request b{};
        // A refused command leaves length 0 and an empty text.
        EXPECT_EQ(c.result, at_append(&b, c.command.c_str())) << c.command.size();
        EXPECT_EQ(c.text.size(), b.length) << c.command.size();
        EXPECT_EQ(c.text, std::string(b.text)) << c.command.size();
    }
    // Appending continues after the text already there; the limit counts the whole text.
    at_request b{};
    // The first append gives "AT\r" (3); "+CSQ\r" brings the text to 8.
    ASSERT_EQ(0, at_append(&b, "AT"));
    ASSERT_EQ(0, at_append(&b, "+CSQ"));
    EXPECT_EQ("AT\r+CSQ\r", std::string(b.text));
    // 8 + 4088 = 4096 is refused, and so are 4087 and 4086 without a CR, which need one added;
    // each refusal leaves the length at 8.
    EXPECT_EQ(-1, at_append(&b, (std::string(4087, 'B') + "\r").c_str()));
    EXPECT_EQ(-1, at_append(&b, std::string(4087, 'B').c_str()));
    EXPECT_EQ(-1, at_append(&b, std::string(4086, 'B').c_str()));
    EXPECT_EQ(8u, b.length);
    // 8 + 4086 + 1 = 4095, the most the text holds, with its NUL at index 4095.
    EXPECT_EQ(0, at_append(&b, (std::string(4086, 'B') + "\r").c_str()));
    EXPECT_EQ(4095u, b.length);
    EXPECT_EQ('\0', b.text[4095]);
}

TEST(AtRequest, BuildTakesTheCommandNameAndRefusedCommandsLeaveAnEmptyBlock)
{
    struct Case { const char *text; size_t size; const char *name; };
    static const std::string forty(40, 'A');
    // The name ends before "?", "=", a quote, CR or LF, and is cut to size - 1 characters: 31 for
    // a size of 32, 7 for 8.
    const Case names[] = {
        {"AT+COPS?", 32, "AT+COPS"},  {"AT+CPIN=\"1234\"", 32, "AT+CPIN"},
        {"ATE1\r\nOK", 32, "ATE1"},   {"AT\nX", 32, "AT"},
        {"", 32, ""},                 {"AT+VERYLONGCOMMANDNAME", 8, "AT+VERY"},
        {forty.c_str(), 32, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
    };
    for (const Case &c : names) {
        char dst[64];
        EXPECT_EQ(strlen(c.name), at_command_name(c.text, dst, c.size)) << c.text;
        EXPECT_STREQ(c.name, dst);
    }

    at_request b{};
    ASSERT_EQ(0, at_request_build(&b, "AT+COPS?"));
    EXPECT_STREQ("AT+COPS?\r", b.text);
    EXPECT_STREQ("AT+COPS", b.command);
    // A refused build clears the text, the length and the command name.
    EXPECT_EQ(-1, at_request_build(&b, "AT\xff"));
    EXPECT_EQ(0u, b.length);
    EXPECT_STREQ("", b.text);
    EXPECT_STREQ("", b.command);
}

TEST(AtComplete, FinalResultAfterTheEchoCompletesAnAnswer)
{
    struct Case { const char *command; const char *answer; int complete; };
    // An answer completes only when it starts with the command name's echo and holds a final
    // result (OK, ERROR, CONNECT, BUSY, +CME/+CMS ERROR and the like) after a line feed. For
    // AT+CUSD the OK is not enough: the +CUSD line must follow, ended by CRLF, unless an error
    // came.
    const Case cases[] = {
        {"AT+CSQ", "AT+CSQ\r\r\n+CSQ: 17,99\r\n", 0},
        {"AT+CSQ", "AT+CSQ\r\r\n+CSQ: 17,99\r\n\r\nOK\r\n", 1},
        {"AT+CSQ", "AT+CSQ\r\r\nOK", 1},
        {"AT+CSQ", "\r\n+CSQ: 17,99\r\n\r\nOK\r\n", 0},          // echo off
        {"AT+CSQ", "AT+CREG\r\r\nOK\r\n", 0},                    // someone else's echo
        {"AT+CSQ", "AT+CSQ\r\r\nERROR\r\n", 1},
        {"ATD*99#", "ATD*99#\r\r\nCONNECT 100000\r\n", 1},
        {"ATD1", "ATD1\r\nNO DIAL TONE\r\n", 1},
        {"ATD1", "ATD1\r\nBUSY\r\n", 1},
        {"ATD1", "ATD1\r\nNO ANSWER\r\n", 1},
        {"ATD1", "ATD1\r\nRINGING\r\n", 1},
        {"AT+CPIN?", "AT+CPIN?\r\r\n+CME ERROR: 10\r\n", 1},
        {"AT+CMGS=1", "AT+CMGS=1\r\r\n+CMS ERROR: 500\r\n", 1},
        {"AT+CSQ", "AT+CSQ\r OK", 0},                              // no line feed before it
        {"AT+CUSD=1,\"*100#\"", "AT+CUSD=1\r\r\nOK\r\n", 0},
        {"AT+CUSD=1,\"*100#\"", "AT+CUSD=1\r\r\nOK\r\n+CUSD: 0,\"12.00\",15", 0},
        {"AT+CUSD=1,\"*100#\"", "AT+CUSD=1\r\r\nOK\r\n+CUSD: 0,\"12.00\",15\r\n", 1},
        {"AT+CUSD=1,\"*100#\"", "AT+CUSD=1\r\r\n+CME ERROR: 100\r\n", 1},
        {"AT+CUSD=1,\"*100#\"", "\r\nOK\r\n+CUSD: 0,\"1\",15\r\n", 0},
    };
    for (const Case &c : cases) {
        at_request b = block_of(c.command, c.answer);
        EXPECT_EQ(c.complete, at_complete(&b)) << c.command << " / " << c.answer;
    }
    // No block, an empty block and a block without a command name are all incomplete.
    EXPECT_EQ(0, at_complete(nullptr));
    at_request empty{};
    EXPECT_EQ(0, at_complete(&empty));
    at_request nameless = block_of("AT", "AT\r\nOK\r\n");
    nameless.command[0] = '\0';
    EXPECT_EQ(0, at_complete(&nameless));
}

TEST(AtMatch, PatternSearchedInANonEmptyBlock)
{
    at_request b = block_of("AT+CPIN?", "AT+CPIN?\r\r\n+CPIN: READY\r\n\r\nOK\r\n");
    EXPECT_EQ(1, at_match(&b, "\\+CPIN: READY"));
    // Without (?m), ^ and $ match only at the ends of the whole text, which holds more than OK.
    EXPECT_EQ(0, at_match(&b, "^OK$"));
    EXPECT_EQ(1, at_match(&b, "(?m)^OK$"));  // any of CR, LF or CRLF ends a line
    EXPECT_EQ(0, at_match(&b, "SIM PIN"));
    // A pattern that does not compile counts as no match; an empty block never matches, not even
    // the empty pattern.
    EXPECT_EQ(0, at_match(&b, "(unclosed"));
    at_request empty{};
    EXPECT_EQ(0, at_match(&empty, ""));
    EXPECT_EQ(0, at_match(nullptr, "x"));
}

TEST(RegexCapture, GroupsCopiedCutAt254AndFailuresReported)
{
    char a[AT_CAPTURE_SIZE], b[AT_CAPTURE_SIZE], c[AT_CAPTURE_SIZE];
    // Returns the number of groups copied, in order, into the destinations.
    EXPECT_EQ(2, regex_capture("\r\n+CSQ: 17,99\r\nOK", "\\+CSQ: (\\d+),(\\d+)", 2, a, b));
    EXPECT_STREQ("17", a);
    EXPECT_STREQ("99", b);
    // Fewer destinations than groups, and a group that did not take part.
    strcpy(c, "stale");
    // Only the first alternative took part, so the second destination is emptied rather than left
    // "stale".
    EXPECT_EQ(1, regex_capture("x=5", "x=(\\d)|y=(\\d)", 2, a, c));
    EXPECT_STREQ("5", a);
    EXPECT_STREQ("", c);
    // With no destinations, a match returns 0.
    EXPECT_EQ(0, regex_capture("OK", "OK", 0));
    // No match, a pattern that does not compile and 1024 destinations each give -1.
    EXPECT_EQ(-1, regex_capture("OK", "ERROR", 1, a));
    EXPECT_EQ(-1, regex_capture("OK", "(unclosed", 1, a));
    EXPECT_EQ(-1, regex_capture("OK", "(OK)", 1024, a));
    // A long group is cut to 254 characters.
    std::string longtext = "<" + std::string(300, 'x') + ">";
    // 300 x's in the group come back as the first 254.
    EXPECT_EQ(1, regex_capture(longtext.c_str(), "<(x+)>", 1, a));
    EXPECT_EQ(std::string(254, 'x'), std::string(a));
    // Lines end at CR, LF or CRLF.
    EXPECT_EQ(1, regex_capture("AT+CGSN\r\r\n351234567890123\r\nOK", "(?m)^(\\d+)$", 1, a));
    EXPECT_STREQ("351234567890123", a);
}
