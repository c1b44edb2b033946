// Word splitting and the argument vector record.
#include "kx_spawn.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

struct Split {
    int result = 0;
    int err = 0;
    std::vector<std::string> words;
};

// Runs Spawn_split on a fresh vector and copies the words out before Spawn_argvFree releases them.
// It also checks two rules of the record: a vector that was allocated ends with a null entry after
// its last word, and freeing it leaves v null and capacity 0.
Split split(const std::string &line)
{
    Spawn_argv a;
    Spawn_argvInit(&a);
    Split s;
    // errno is cleared first, so err shows only what Spawn_split set; after a successful split it
    // stays 0.
    errno = 0;
    s.result = Spawn_split(&a, line.c_str());
    s.err = errno;
    for (int i = 0; i < a.count; ++i)
        s.words.emplace_back(a.v[i]);
    // An empty or blank line may leave v unallocated, so the null entry is checked only when a
    // vector exists.
    if (a.v != nullptr) {
        EXPECT_EQ(a.v[a.count], nullptr);
    }
    Spawn_argvFree(&a);
    EXPECT_EQ(a.v, nullptr);
    EXPECT_EQ(a.capacity, 0);
    return s;
}

struct Case {
    const char *line;
    std::vector<std::string> words;
};

TEST(SpawnSplit, QuotingAndEscapes)
{
    // Quoted parts join the text next to them into one word, as in "\"a b\"c" giving "a bc". Empty
    // quotes alone give no word. A backslash before a newline removes both characters. Inside
    // double quotes a backslash before any other letter is kept. An unterminated quote still
    // yields its word, and a trailing backslash is dropped.
    const Case cases[] = {
        {"ip \"a b\"c 'd e'", {"ip", "a bc", "d e"}},
        {"a\\ b c", {"a b", "c"}},
        {"", {}},
        {"   \t\n\v\f\r ", {}},
        {"\"a\\b\"", {"a\\b"}},
        {"\"a\\\"b\"", {"a\"b"}},
        {"\"a\\\\b\"", {"a\\b"}},
        {"\"a\\\nb\"", {"ab"}},
        {"a\\\nb", {"ab"}},
        {"a'b c'd", {"ab cd"}},
        {"'' x \"\"", {"x"}},
        {"x '' y", {"x", "y"}},
        {"  lead  trail  ", {"lead", "trail"}},
        {"'it''s'", {"its"}},
        {"\"$HOME\" `id` ;|&", {"$HOME", "`id`", ";|&"}},
        {"'unterminated word", {"unterminated word"}},
        {"end\\", {"end"}},
        {"\\a \\\\b", {"\\a", "\\b"}},
    };
    for (const Case &c : cases) {
        Split s = split(c.line);
        EXPECT_EQ(s.result, 0) << c.line;
        EXPECT_EQ(s.words, c.words) << c.line;
    }
}

TEST(SpawnSplit, WordLengthLimit)
{
    // 1022 bytes is the longest word that is accepted; the words on either side of it still split
    // out normally.
    Split ok = split("x " + std::string(1022, 'a') + " y");
    EXPECT_EQ(ok.result, 0);
    ASSERT_EQ(ok.words.size(), 3u);
    EXPECT_EQ(ok.words[1].size(), 1022u);

    // Each of these lines has a word of 1023 bytes or more. The third reaches 1023 as 1021 'c', a
    // backslash and 'd', because inside double quotes the backslash before 'd' is kept.
    for (const std::string &line : {std::string(1023, 'a'), "x " + std::string(1023, 'b') + " y",
                                    "\"" + std::string(1021, 'c') + "\\d\"", std::string(5000, 'e')}) {
        Split bad = split(line);
        EXPECT_EQ(bad.result, -1);
        EXPECT_EQ(bad.err, ENOMEM);
    }
    // A backslash that still fits, with the letter after it, keeps the word at 1022.
    Split edge = split("\"" + std::string(1020, 'c') + "\\d\"");
    // 1020 'c' plus the kept backslash and 'd' makes 1022 bytes, exactly the limit.
    EXPECT_EQ(edge.result, 0);
    ASSERT_EQ(edge.words.size(), 1u);
    EXPECT_EQ(edge.words[0], std::string(1020, 'c') + "\\d");
}

TEST(SpawnArgv, GrowsAndRefusesLongArguments)
{
    Spawn_argv a;
    Spawn_argvInit(&a);
    // 100 appends make the vector grow more than once. A capacity of at least 101 leaves room for
    // the null entry after the 100th argument.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(Spawn_argvAppend(&a, "arg%d", i), 0);
    EXPECT_EQ(a.count, 100);
    EXPECT_GE(a.capacity, 101);
    EXPECT_EQ(std::string(a.v[0]), "arg0");
    EXPECT_EQ(std::string(a.v[99]), "arg99");
    EXPECT_EQ(a.v[100], nullptr);

    errno = 0;
    // The argument limit is checked after formatting: 1024 bytes is refused with EINVAL and the
    // count is left unchanged, while 1023 bytes is accepted.
    EXPECT_EQ(Spawn_argvAppend(&a, "%s", std::string(1024, 'z').c_str()), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(a.count, 100);
    EXPECT_EQ(Spawn_argvAppend(&a, "%s", std::string(1023, 'z').c_str()), 0);
    EXPECT_EQ(a.count, 101);
    Spawn_argvFree(&a);
    EXPECT_EQ(a.capacity, 0);
    EXPECT_EQ(a.count, 0);
}

TEST(SpawnArgv, ShellFlagRefusedForReadyVectors)
{
    Spawn_argv a;
    Spawn_argvInit(&a);
    ASSERT_EQ(Spawn_argvAppend(&a, "true"), 0);
    errno = 0;
    // SPAWN_SHELL is refused with EINVAL for vectors that are already split, in both the list and
    // the array form, and also when it is combined with SPAWN_NOWAIT.
    EXPECT_EQ(Spawn_argvList(&a, SPAWN_SHELL, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(Spawn_argvArray(a.v, SPAWN_SHELL | SPAWN_NOWAIT, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr),
              -1);
    EXPECT_EQ(errno, EINVAL);
    Spawn_argvFree(&a);
}

} // namespace
