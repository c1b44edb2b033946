// The line functions on modem answers and the answer check of the terminal-device test.
#include "tc_modem.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::string cut(std::string s)
{
    s.push_back('\0');
    return tc_cut_line(&s[0]);
}

std::string next(std::string s)
{
    s.push_back('\0');
    return tc_next_line(&s[0]);
}

// "<none>" when tty_ok_answer gives nothing.
std::string ok(std::string s)
{
    s.push_back('\0');
    const char *r = tty_ok_answer(&s[0]);
    return r ? r : "<none>";
}

} // namespace

TEST(ModemLines, CutAndNextLine)
{
    struct Case {
        const char *in, *cut, *next;
    };
    const std::vector<Case> cases = {
        {"", "", ""},
        {"no line end", "no line end", "no line end"},
        {"abc\r\ndef", "abc", "def"},
        {"abc\ndef\r\nxyz", "abc", "def\r\nxyz"},
        {"AT+CGSN\r\r\n356789012345678\r\n\r\nOK\r\n", "AT+CGSN", "356789012345678\r\n\r\nOK\r\n"},
        {"\r\n\r\nvalue\r\n", "", "value\r\n"},       // LF followed by CR: skipped
        {"a\n\nb", "a", "b"},                         // LF followed by LF: skipped
        {"only\r\n", "only", ""},                     // the last LF: the empty rest
        {"x\n\r\n", "x", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.cut, cut(c.in)) << c.in;
        EXPECT_EQ(c.next, next(c.in)) << c.in;
    }
}

TEST(ModemLines, OkAnswer)
{
    struct Case {
        const char *in, *out;
    };
    const std::vector<Case> cases = {
        {"", "<none>"},
        {"\r\nERROR\r\n", "<none>"},
        {"\r\n+CGMI: x\r\n", "<none>"},
        {"\r\nabc\r\n\r\nOK\r\n", "\r\nabc\r\n\r\nOK"},            // cut right after OK
        {"ATI\r\r\nFSN: X1\r\nOK\r\ntrailing OK\r\n", "ATI\r\r\nFSN: X1\r\nOK"},
        {"\r\nERROR\r\nline after\r\nOK\r\n", "line after\r\nOK"}, // ERROR before OK
        {"\r\nERROR\r\nOK", "OK"},
        {"ERROR OK\r\n", "ERROR OK"},                             // no line after ERROR's own
        {"\r\nOK\r\nERROR\r\n", "\r\nOK"},                         // ERROR after OK: cut away
        {"NOKIA", "NOK"},                                          // plain substring test
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.out, ok(c.in)) << c.in;
}
