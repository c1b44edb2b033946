// Server log lines: level words gated by verbosity, and the syslog stream.
#include "app_state.h"
#include "kx_log.h"
#include "srv_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Sent {
    std::vector<std::string> lines;
};

// Sender callback for SetSender: arg is the Sent given at registration, and exactly len bytes are
// copied, so a piece need not end in a NUL and keeps its line end.
void collect(const char *text, int len, void *arg)
{
    static_cast<Sent *>(arg)->lines.emplace_back(text, static_cast<size_t>(len));
}

} // namespace

// Each row sets both verbosities and checks that Srv_log_enabled agrees with the real output. Per
// the rows, errors and the termination line pass at 0, WARN needs app 1, MSG 2, INFO 3, DBG 4 and
// TRACE 5, while KX_CNF_DBG follows cnf level 4, not the app level.
TEST(ServerLog, LevelWordsFollowTheirVerbosity)
{
    struct Case {
        const char *text;
        uint8_t app;
        uint8_t cnf;
        bool written;
    } cases[] = {
        {"ERR: x", 0, 0, true},
        {"KX_CNF_ERROR: x", 0, 0, true},
        {"Termination signal received.", 0, 0, true},
        {"WARN: x", 0, 5, false},
        {"WARN: x", 1, 0, true},
        {"MSG: x", 1, 0, false},
        {"MSG: x", 2, 0, true},
        {"INFO: x", 2, 0, false},
        {"INFO: x", 3, 0, true},
        {"DBG: x", 3, 0, false},
        {"DBG: x", 4, 0, true},
        {"TRACE: x", 4, 0, false},
        {"TRACE: x", 5, 0, true},
        {"KX_CNF_DBG: x", 5, 3, false},
        {"KX_CNF_DBG: x", 0, 4, true},
    };
    for (const Case &c : cases) {
        kxCtx().verbApp = c.app;
        kxCtx().verbCnf = c.cnf;
        EXPECT_EQ(Srv_log_enabled(c.text), c.written) << c.text;
        // The capture starts after the levels are set, so only this row's Srv_log output is seen.
        KxLogCapture cap;
        Srv_log("%s", c.text);
        // A written line gets a line end added: "WARN: x" comes out as "WARN: x\n".
        EXPECT_EQ(cap.text, c.written ? std::string(c.text) + "\n" : std::string())
            << c.text << " app " << int(c.app) << " cnf " << int(c.cnf);
        EXPECT_EQ(cap.writes, c.written ? 1u : 0u);
    }
    // The verbosities live in the shared kxCtx, so they are put back for later tests.
    kxCtx().verbApp = 0;
    kxCtx().verbCnf = 0;
}

// A piece goes to the sender as soon as its line end arrives, and bytes after the last line end
// are held until Close sends them without one. For example, "ab" then "c\nd" sends "abc\n" and
// holds "d".
TEST(SyslogStream, SendsEveryCompleteLineAndKeepsTheRest)
{
    struct Case {
        const char *name;
        std::vector<std::string> writes;
        std::vector<std::string> sentBeforeClose;
        std::string atClose;
    } cases[] = {
        {"one line", {"ERR: a\n"}, {"ERR: a\n"}, ""},
        {"several lines in one write", {"a\nb\nc\n"}, {"a\n", "b\n", "c\n"}, ""},
        {"line completed by a later write", {"ab", "c\nd"}, {"abc\n"}, "d"},
        {"partial line waits for close", {"Error No:1007, 00000001,00000000"}, {},
         "Error No:1007, 00000001,00000000"},
        {"empty write", {""}, {}, ""},
    };
    for (const Case &c : cases) {
        SyslogStream_C s;
        Sent sent;
        s.SetSender(collect, &sent);
        for (const std::string &w : c.writes)
            EXPECT_EQ(s.Write(w.data(), w.size()), w.size()) << c.name;
        EXPECT_EQ(sent.lines, c.sentBeforeClose) << c.name;
        s.Close();
        // An empty write sends nothing, not even an empty piece at Close.
        std::vector<std::string> all = c.sentBeforeClose;
        if (!c.atClose.empty())
            all.push_back(c.atClose);
        EXPECT_EQ(sent.lines, all) << c.name;
        EXPECT_EQ(s.Held(), 0u) << c.name;
    }
}

TEST(SyslogStream, LongLinesAreSentInFullPiecesAndWritingGoesOn)
{
    SyslogStream_C s;
    Sent sent;
    s.SetSender(collect, &sent);

    // 300 bytes and a line end: one full piece of 256 bytes, then the remaining 44 and "\n".
    std::string longLine(300, 'x');
    // 301 bytes: the full 256-byte buffer goes out without a line end, then the other 44 bytes and
    // "\n" go out as one line.
    longLine += "\n";
    s.Write(longLine.data(), longLine.size());
    ASSERT_EQ(sent.lines.size(), 2u);
    EXPECT_EQ(sent.lines[0], std::string(256, 'x'));
    EXPECT_EQ(sent.lines[1], std::string(44, 'x') + "\n");

    // The stream is not stuck: the next short line goes out whole.
    sent.lines.clear();
    s.Write("WARN: next\n", 11);
    ASSERT_EQ(sent.lines.size(), 1u);
    EXPECT_EQ(sent.lines[0], "WARN: next\n");

    // Exactly 256 bytes without a line end fill the buffer and are sent at once; nothing
    // of the text is lost when it spans many buffers.
    sent.lines.clear();
    std::string big;
    for (int i = 0; i < 1000; i++)
        big += static_cast<char>('a' + i % 26);
    s.Write(big.data(), big.size());
    s.Close();
    std::string joined;
    for (const std::string &l : sent.lines) {
        EXPECT_LE(l.size(), 256u);
        joined += l;
    }
    // Joining the pieces gives the input back, so no byte is dropped or repeated at buffer edges.
    EXPECT_EQ(joined, big);
    EXPECT_EQ(sent.lines.size(), 4u);   // 256 + 256 + 256 + 232 (at close)
}

TEST(SyslogStream, IsTheLogStreamInSyslogMode)
{
    Sent sent;
    Srv_syslog_stream().SetSender(collect, &sent);
    App().cnf.appNo = APP_ETHTS1;
    kxCtx().logMode = KX_LOG_SYSLOG;
    ASSERT_EQ(Srv_log_open_target(), 0);
    EXPECT_STREQ(App().syslogIdent, "kxsp11");

    Srv_log("ERR: first");
    // This text has no line end, so it is held while the first line is already sent.
    kxLogf("Error No:%hd, %08lX,%08lX", static_cast<short>(1007), 1ul, 0ul);
    ASSERT_EQ(sent.lines.size(), 1u);
    EXPECT_EQ(sent.lines[0], "ERR: first\n");
    Srv_log_close();
    ASSERT_EQ(sent.lines.size(), 2u);
    EXPECT_EQ(sent.lines[1], "Error No:1007, 00000001,00000000");

    // The stream and the log state are global and sent dies with the test, so the sender is
    // cleared and the modes are restored.
    kxLogResetSink();
    kxCtx().logMode = KX_LOG_STDERR;
    Srv_syslog_stream().SetSender(nullptr, nullptr);
    App().cnf.appNo = APP_NONE;
}

// The ident is "kxsp" plus the channel number in hex: 21 is 0x15, giving "kxsp15", and 49 is 0x31,
// giving "kxsp31".
TEST(SyslogStream, IdentCarriesTheChannelInHex)
{
    struct Case {
        uint8_t app;
        const char *ident;
    } cases[] = {{1, "kxsp1"}, {2, "kxsp2"}, {21, "kxsp15"}, {33, "kxsp21"}, {49, "kxsp31"}};
    Sent sent;
    Srv_syslog_stream().SetSender(collect, &sent);
    for (const Case &c : cases) {
        App().cnf.appNo = c.app;
        kxCtx().logMode = KX_LOG_SYSLOG;
        Srv_log_open_target();
        EXPECT_STREQ(App().syslogIdent, c.ident);
        Srv_log_close();
        kxLogResetSink();
    }
    kxCtx().logMode = KX_LOG_STDERR;
    Srv_syslog_stream().SetSender(nullptr, nullptr);
    App().cnf.appNo = APP_NONE;
}
