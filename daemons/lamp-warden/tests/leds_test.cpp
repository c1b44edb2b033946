// LED values: override texts, the order of attribute writes, the LED class files and
// frame output.
#include "lamp.h"
#include "lamp_test_util.h"

#include "vgfixture/board_root.h"
#include "vgfixture/syslog_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>
#include <syslog.h>

using lamptest::WriteRecorder;

namespace {

const led_value kOff = LED_MODE_OFF;

// Each text must give its value, and only the cases marked invalid may log the invalid-state line
// that names the file.
TEST(LedOverride, TextGivesValue)
{
    const struct {
        const char *text;
        led_value value;
        bool invalid; // logs "invalid state"
    } cases[] = {
        {"OFF", kOff, false},
        {"OFF GREEN", kOff, false},
        {"OFFSET", kOff, false},
        {"SOLID RED", LED_MODE_SOLID | LED_RED, false},
        {"SOLID GREEN", LED_MODE_SOLID | LED_GREEN, false},
        {"SOLID YELLOW", LED_MODE_SOLID | LED_YELLOW, false},
        {"SLOW RED", LED_MODE_SLOW | LED_RED, false},
        {"SLOW GREEN", LED_MODE_SLOW | LED_GREEN, false},
        {"SLOW YELLOW", LED_MODE_SLOW | LED_YELLOW, false},
        {"FAST RED", LED_MODE_FAST | LED_RED, false},
        {"FAST GREEN", LED_MODE_FAST | LED_GREEN, false},
        {"FAST YELLOW", LED_MODE_FAST | LED_YELLOW, false},
        {"SMOOTH RED", LED_MODE_SMOOTH | LED_RED, false},
        {"SMOOTH GREEN", LED_MODE_SMOOTH | LED_GREEN, false},
        {"SMOOTH YELLOW", LED_MODE_SMOOTH | LED_YELLOW, false},
        // Words are recognised by their beginning; the separator is any one character.
        {"SOLID GREENISH", LED_MODE_SOLID | LED_GREEN, false},
        {"SOLIDXRED", LED_MODE_SOLID | LED_RED, false},
        {"SOLID BLUE", kOff, true},
        {"SOLID OFF", kOff, true},
        {"SOLID", kOff, true},
        {"SOLID ", kOff, true},
        {"SMOOTH", kOff, true},
        {"SOLID  RED", kOff, true},
        {"solid red", kOff, true},
        {"BLINK RED", kOff, true},
        {"", kOff, true},
    };
    lamptest::LogTap log;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The tap is cleared per case so one text's log line cannot satisfy another case.
        log.clear();
        EXPECT_EQ(c.value, led_parse_text(c.text, "/tmp/status/lamp-warden/led0"));
        std::string line = std::string("lamp-warden: invalid state '") + c.text +
                           "' in /tmp/status/lamp-warden/led0";
        EXPECT_EQ(c.invalid, !log.matching(line).empty());
    }
}

// Cases share one file and run in order, so the missing-file case comes last and unlinks what
// earlier cases wrote.
TEST(LedOverride, FileIsReadTrimmedAndAMissingFileIsNoOverride)
{
    vgfix::BoardRoot root;
    const struct {
        const char *content; // nullptr: no file
        int result;
        led_value value;
    } cases[] = {
        {"  SLOW GREEN \n", 0, LED_MODE_SLOW | LED_GREEN},
        {"\tFAST YELLOW\r\n", 0, LED_MODE_FAST | LED_YELLOW},
        {"OFF\n", 0, kOff},
        {"", 0, kOff},
        {nullptr, -1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(none)");
        if (c.content)
            root.write("/tmp/status/lamp-warden/led2", c.content);
        else
            ::unlink(root.at("/tmp/status/lamp-warden/led2").c_str());
        // v starts at 0, so the missing-file case also shows the value is left untouched when -1
        // is returned.
        led_value v = 0;
        EXPECT_EQ(c.result, led_read_override("/tmp/status/lamp-warden/led2", &v));
        EXPECT_EQ(c.value, v);
    }
}

TEST(LedOutput, ValueGivesOrderedAttributeWrites)
{
    // Every value first darkens both elements, red then green, before any lighting writes.
    const std::vector<std::string> dark = {"ind3:red/brightness=0", "ind3:green/brightness=0"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> all = dark;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // Blinking uses the timer trigger with equal delays: 500 for slow, 250 for fast, 300 for
    // smooth. Yellow lights both elements, green first when solid and red first when blinking.
    const struct {
        const char *name;
        led_value value;
        std::vector<std::string> writes;
    } cases[] = {
        {"off", kOff, dark},
        {"unknown mode", 0x0240, dark},
        {"solid without colour", LED_MODE_SOLID, dark},
        {"solid red", LED_MODE_SOLID | LED_RED, with({"ind3:red/brightness=1"})},
        {"solid green", LED_MODE_SOLID | LED_GREEN, with({"ind3:green/brightness=1"})},
        {"solid yellow: green then red", LED_MODE_SOLID | LED_YELLOW,
         with({"ind3:green/brightness=1", "ind3:red/brightness=1"})},
        {"slow green", LED_MODE_SLOW | LED_GREEN,
         with({"ind3:green/trigger=timer", "ind3:green/delay_on=500", "ind3:green/delay_off=500"})},
        {"fast yellow: red then green", LED_MODE_FAST | LED_YELLOW,
         with({"ind3:red/trigger=timer", "ind3:red/delay_on=250", "ind3:red/delay_off=250",
               "ind3:green/trigger=timer", "ind3:green/delay_on=250", "ind3:green/delay_off=250"})},
        {"smooth red", LED_MODE_SMOOTH | LED_RED,
         with({"ind3:red/trigger=timer", "ind3:red/delay_on=300", "ind3:red/delay_off=300"})},
    };
    // The recorder replaces the attribute writer, so led_apply touches no files, and take()
    // empties the list between cases.
    WriteRecorder rec;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        led_apply(c.value, "ind3");
        EXPECT_EQ(c.writes, rec.take());
    }
}

TEST(LedOutput, LedClassFilesShowTheValueAndMissingLedsAreSkipped)
{
    vgfix::BoardRoot root;
    lamptest::LogTap log;
    const struct {
        led_value value;
        const char *red;
        const char *green;
    } cases[] = {
        {LED_MODE_SLOW | LED_GREEN, "dark", "blink 500/500"},
        {LED_MODE_FAST | LED_YELLOW, "blink 250/250", "blink 250/250"},
        {LED_MODE_SMOOTH | LED_RED, "blink 300/300", "dark"},
        {LED_MODE_SOLID | LED_YELLOW, "lit", "lit"},
        {LED_MODE_SOLID | LED_GREEN, "dark", "lit"},
        {kOff, "dark", "dark"},
    };
    // The LED class is rebuilt for each case, which also resets the elements left by the previous
    // case.
    for (const auto &c : cases) {
        SCOPED_TRACE(led_describe(c.value));
        // A board with the status LED and two indicators only.
        lamptest::makeLedClass(root, {"status", "ind1", "ind2"});
        led_frame f{};
        for (auto &v : f.v)
            v = c.value;
        // With no layout and no previous frame, the frame goes to every LED. LEDs the board lacks
        // must be skipped without creating files or logging an open failure.
        led_put_frame(&f, nullptr, nullptr);
        for (const char *led : {"status", "ind1", "ind2"}) {
            EXPECT_EQ(c.red, lamptest::element(root, led, "red")) << led;
            EXPECT_EQ(c.green, lamptest::element(root, led, "green")) << led;
        }
        // Nothing was made for the LEDs the board lacks, and nothing was complained about.
        EXPECT_FALSE(root.exists("/sys/class/leds/ind3:red"));
        EXPECT_FALSE(root.exists("/sys/class/leds/ind8:green/brightness"));
        EXPECT_TRUE(log.matching("unable to open").empty());
    }
}

// A layout of 2 covers the status LED plus ind1 and ind2. An unchanged frame is suppressed only
// when both a layout and the last frame are given.
TEST(LedOutput, AnUnchangedFrameIsWrittenOnceWhileALayoutExists)
{
    lamp_layout layout{};
    layout.count = 2;
    led_frame last{};
    led_frame f{};
    f.v[0] = LED_MODE_SOLID | LED_GREEN;
    f.v[1] = LED_MODE_SLOW | LED_RED;
    f.v[2] = kOff;

    WriteRecorder rec;
    lamptest::LogTap log;
    // Expected writes: status solid green takes 2 darkening writes plus 1, ind1 slow red takes 2
    // plus 3 timer writes, and ind2 off takes 2, for 10.
    led_put_frame(&f, &layout, &last);
    std::vector<std::string> first = rec.take();
    // status, ind1 and ind2; nothing for the LEDs behind the layout.
    EXPECT_EQ(3u + 5u + 2u, first.size());
    for (const std::string &w : first)
        EXPECT_EQ(std::string::npos, w.find("ind3")) << w;

    // Sending the same frame again gives no writes, and the skip is logged.
    led_put_frame(&f, &layout, &last);
    EXPECT_TRUE(rec.take().empty());
    EXPECT_FALSE(log.matching("lamp-warden: states are equal").empty());

    // One LED changed: the whole frame goes out again.
    f.v[2] = LED_MODE_SOLID | LED_RED;
    // ind2 changed to solid red, so all three LEDs are written again.
    led_put_frame(&f, &layout, &last);
    EXPECT_FALSE(rec.take().empty());

    // Without a layout every frame goes out, to all eight indicators.
    led_put_frame(&f, nullptr, &last);
    led_put_frame(&f, nullptr, &last);
    std::vector<std::string> w = rec.take();
    // Each frame without a layout writes status 3, ind1 5, ind2 (now solid red) 3, and six dark
    // indicators ind3 to ind8 at 2 each, so 23 writes, twice.
    EXPECT_EQ(2u * (3u + 5u + 3u + 6u * 2u), w.size());
    EXPECT_NE(std::find(w.begin(), w.end(), "ind8:red/brightness=0"), w.end());
}

// An unrecognised mode describes as "off", and a mode without a colour gives the mode word
// followed by a space.
TEST(LedOutput, Describes)
{
    const struct {
        led_value value;
        const char *text;
    } cases[] = {
        {kOff, "off"},
        {0, "off"},
        {0x0220, "off"},
        {LED_MODE_SOLID | LED_GREEN, "solid green"},
        {LED_MODE_SLOW | LED_YELLOW, "slow blinking yellow"},
        {LED_MODE_FAST | LED_RED, "fast blinking red"},
        {LED_MODE_SMOOTH | LED_GREEN, "smooth blinking green"},
        {LED_MODE_SOLID, "solid "},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(c.text, led_describe(c.value)) << c.value;
}

} // namespace
