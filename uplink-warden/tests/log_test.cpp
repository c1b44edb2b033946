// The log function: 1023 characters, text handed over as text, the fatal flag.
#include "log.h"
#include "log_sink.h"
#include "vgfixture/syslog_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <syslog.h>

TEST(Log, FormatsAtMost1023CharactersAndHandsTheTextOver)
{
    vgfix::SyslogCapture capture;
    openlog("uplink-warden", 0, LOG_DAEMON);
    LogSink sink;
    const std::string longText(2000, 'x');
    uw_log(0, LOG_INFO, "%s: %s", "wanlink0", longText.c_str());
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0].first, LOG_INFO);
    EXPECT_EQ(sink.lines[0].second.size(), 1023u);

    // Conversion characters inside the formatted text reach the log unchanged.
    uw_log(0, LOG_ERR, "cannot find notified link '%s'", "%n%s%x");
    ASSERT_TRUE(capture.waitFor("cannot find notified link '%n%s%x'"));
    const auto lines = capture.matching("cannot find notified link");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, LOG_ERR);
    EXPECT_EQ(lines[0].ident, "uplink-warden");
    closelog();
}

TEST(Log, FatalLinesEndTheProcessWithStatusOne)
{
    EXPECT_EXIT(uw_log(1, LOG_CRIT, "unable to initialize"), ::testing::ExitedWithCode(1), "");
}
