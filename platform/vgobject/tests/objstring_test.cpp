/*
 * Table tests of String: integer parsing with clamping, trimming and truncation, index and
 * substring calls with out-of-range arguments, comparison and affix tests, formatting and
 * concatenation, and nextHigherPowerOf2.
 */
#include "vgobject/objstring.h"

#include <gtest/gtest.h>

#include <climits>

TEST(String, ToIntegerTable)
{
    // toInteger reads an optional minus sign and then digits, stopping at the first non-digit; a
    // leading blank or plus gives 0, and values out of range clamp, so "2147483648" gives INT_MAX.
    struct Case {
        const char *text;
        int value;
    } cases[] = {
        {"42", 42},           {"-5x", -5},          {"", 0},
        {"abc", 0},           {" 7", 0},            {"+5", 0},
        {"-", 0},             {"007", 7},           {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN}, {"2147483647", INT_MAX}, {"-2147483648", INT_MIN},
        {"2147483648", INT_MAX}, {"12 34", 12},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.value, String(c.text).toInteger()) << '"' << c.text << '"';
}

TEST(String, TrimAndDeleteRegion)
{
    String s(" \t\r\nvalue with blank \r\n\t ");
    EXPECT_EQ(String("value with blank"), s.trim());
    String blank(" \t\r\n");
    EXPECT_EQ(0, blank.trim().length());
    String t("abcdef");
    // deleteRegion(n) keeps the first n characters; n past the end changes nothing, and a negative
    // n empties the string.
    EXPECT_EQ(String("abc"), t.deleteRegion(3));
    EXPECT_EQ(String("abc"), t.deleteRegion(10));
    EXPECT_EQ(String(""), t.deleteRegion(-1));
}

TEST(String, IndexAndSubstringStayInside)
{
    String s("Hello World, hello");
    EXPECT_EQ(6, s.indexOf("World"));
    EXPECT_EQ(-1, s.indexOf("world"));
    EXPECT_EQ(4, s.indexOf('o'));
    // Searching from 5 skips the 'o' at 4 and finds the one in "World" at 7.
    EXPECT_EQ(7, s.indexOf('o', 5));
    EXPECT_EQ(-1, s.indexOf('o', 1000));
    // A negative start searches from 0.
    EXPECT_EQ(0, s.indexOf("H", -4));
    EXPECT_EQ(6, s.indexOfIgnoreCase(String("WORLD")));
    // Starting at 1 skips "Hello" at 0, so the lowercase "hello" at 13 is found.
    EXPECT_EQ(13, s.indexOfIgnoreCase(String("HELLO"), 1));
    EXPECT_EQ(13, s.lastIndexOfIgnoreCase(String("hello")));
    // The backward search from 12 reaches only the "Hello" at 0.
    EXPECT_EQ(0, s.lastIndexOfIgnoreCase(String("hello"), 12));
    EXPECT_EQ(-1, s.lastIndexOfIgnoreCase(String("a much longer text than the value itself")));
    EXPECT_EQ(String("World"), s.substring(6, 11));
    EXPECT_EQ(String("hello"), s.substring(13));
    EXPECT_EQ(String("hello"), s.substring(13, 500));
    EXPECT_EQ(String(""), s.substring(500));
    // An end before the start gives an empty string, and a negative start (next line) clamps to 0.
    EXPECT_EQ(String(""), s.substring(8, 3));
    EXPECT_EQ(String("Hel"), s.substring(-3, 3));
    // Indexing outside the string gives '\0' instead of reading past it.
    EXPECT_EQ('\0', s[100]);
    EXPECT_EQ('\0', s[-1]);
    EXPECT_EQ('H', s[0]);
}

TEST(String, CompareAndAffixes)
{
    EXPECT_EQ(0, String("ASCII").compareToIgnoreCase(String("ascii")));
    EXPECT_NE(0, String("ascii").compareToIgnoreCase(String("ascii2")));
    EXPECT_LT(String("a").compareToIgnoreCase(String("\x80")), 0); // bytes compare unsigned
    EXPECT_TRUE(String("hmac-md5").startsWith(String("hmac")));
    EXPECT_FALSE(String("hm").startsWith(String("hmac")));
    EXPECT_TRUE(String("hmac-md5").endsWith(String("md5")));
    EXPECT_FALSE(String("5").endsWith(String("md5")));
    EXPECT_TRUE(String("x").equals(String("x")));
    EXPECT_TRUE(String("x") != String("X"));
    EXPECT_EQ(0, String::EMPTY().length());
    EXPECT_EQ(String(""), String::stringOf(nullptr));
}

TEST(String, FormatAndConcat)
{
    String s;
    s.format("%d-%s", 7, "x");
    s.concatf("/%04x", 0xab);
    s += "!";
    s += '?';
    s.concat(String("end"));
    EXPECT_STREQ("7-x/00ab!?end", s.buffer());
    String big;
    // The formatted result keeps all 5000 characters.
    big.format("%s", std::string(5000, 'z').c_str());
    EXPECT_EQ(5000, big.length());
    String copy = big;
    copy.deleteRegion(1);
    EXPECT_EQ(5000, big.length()); // a copy is a value of its own
}

TEST(NextHigherPowerOf2, Table)
{
    struct Case {
        uint32_t in, out;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {10, 16}, {16, 16}, {17, 32},
                 {0x80000000u, 0x80000000u}, {0x80000001u, 0}, {0xFFFFFFFFu, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(c.out, nextHigherPowerOf2(c.in)) << c.in;
}
