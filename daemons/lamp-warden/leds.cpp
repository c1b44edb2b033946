// LED values, override files and the output to the kernel's LED class.
#include "lamp.h"
#include "vgutils.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

void lamp_log(int priority, const char *fmt, ...)
{
    static const char kPrefix[] = "lamp-warden: ";
    char buf[1024];
    // The copy includes the terminating NUL, which vsnprintf then overwrites from the 14th byte
    // on. The whole line, prefix included, is truncated to 1023 characters.
    std::memcpy(buf, kPrefix, sizeof kPrefix);
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf + sizeof kPrefix - 1, sizeof buf - (sizeof kPrefix - 1), fmt, ap);
    va_end(ap);
    ::syslog(priority, "%s", buf);
}

void lamp_write_attr(const char *led, const char *colour, const char *attr, const char *value)
{
    char board[256];
    // A path of 256 characters or more is dropped without a log.
    int n = std::snprintf(board, sizeof board, "%s/%s:%s/%s", "/sys/class/leds", led, colour, attr);
    if (n < 0 || n >= static_cast<int>(sizeof board))
        return;
    const char *path = vg_path(board);
    // An element the board lacks has no attribute to write: skipped without a word.
    if (::access(path, W_OK) != 0)
        return;
    // Never creates a file: only attributes that exist are written.
    int fd = ::open(path, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        lamp_log(LOG_ERR, "unable to open %s", board);
        return;
    }
    char text[64];
    // The value plus LF must fit in 63 characters; a longer value is not written at all.
    int len = std::snprintf(text, sizeof text, "%s\n", value);
    if (len > 0 && len < static_cast<int>(sizeof text)) {
        ssize_t w;
        // The write is retried only when a signal interrupts it.
        do
            w = ::write(fd, text, static_cast<size_t>(len));
        while (w < 0 && errno == EINTR);
    }
    ::close(fd);
}

// The default writer. Every LED write in this file goes through put to this pointer, so a test can
// replace it and record the writes.
lamp_attr_writer_fn lamp_attr_writer = lamp_write_attr;

namespace {

bool begins(const char *text, const char *prefix)
{
    // A prefix match, so an empty prefix matches any text.
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

void put(const char *led, const char *colour, const char *attr, const char *value)
{
    lamp_attr_writer(led, colour, attr, value);
}

} // namespace

led_value led_parse_text(const char *text, const char *path)
{
    if (text == nullptr)
        text = "";
    // "OFF" is checked first; any text that starts with it means off, whatever follows.
    if (begins(text, "OFF"))
        return LED_MODE_OFF;
    static const struct {
        const char *word;
        size_t colourAt;
        // colourAt is the word's length plus one separating character. For "SLOW RED", the colour
        // is read from offset 5 and the result is LED_MODE_SLOW | LED_RED.
        led_value mode;
    } kModes[] = {
        {"SOLID", 6, LED_MODE_SOLID},
        {"SLOW", 5, LED_MODE_SLOW},
        {"SMOOTH", 7, LED_MODE_SMOOTH},
        {"FAST", 5, LED_MODE_FAST},
    };
    static const struct {
        const char *word;
        led_value colour;
    } kColours[] = {{"RED", LED_RED}, {"GREEN", LED_GREEN}, {"YELLOW", LED_YELLOW}};

    size_t len = std::strlen(text);
    // The first mode word that matches decides. If its colour word is not recognised, the loop
    // stops and the text is logged as invalid.
    for (const auto &m : kModes) {
        if (!begins(text, m.word))
            continue;
        // A text that ends before its colour word has no colour.
        if (len < m.colourAt)
            break;
        for (const auto &c : kColours) {
            if (begins(text + m.colourAt, c.word))
                return static_cast<led_value>(m.mode | c.colour);
        }
        break;
    }
    lamp_log(LOG_ERR, "invalid state '%s' in %s", text, path != nullptr ? path : "");
    return LED_MODE_OFF;
}

int led_read_override(const char *board_path, led_value *value)
{
    const char *path = vg_path(board_path);
    if (::access(path, R_OK) != 0)
        return -1;
    const char *text = readfile(path);
    // readfile gives "" for a file that went away meanwhile: that is no override.
    if (*text == '\0' && ::access(path, R_OK) != 0)
        return -1;
    *value = led_parse_text(text, board_path);
    return 0;
}

const char *led_describe(led_value value)
{
    // The result lives in a static buffer that the next call overwrites, so use one result per log
    // statement.
    static char buf[64];
    const char *mode;
    switch (value & 0xFF) {
    case LED_MODE_SOLID: mode = "solid "; break;
    case LED_MODE_SLOW: mode = "slow blinking "; break;
    case LED_MODE_FAST: mode = "fast blinking "; break;
    case LED_MODE_SMOOTH: mode = "smooth blinking "; break;
    default: return std::strcpy(buf, "off");
    }
    const char *colour = "";
    // Only the three exact colour values are named. A mix such as LED_RED | LED_GREEN (0x300)
    // gives just the mode, for example "solid ".
    switch (value & 0xFF00) {
    case LED_GREEN: colour = "green"; break;
    case LED_YELLOW: colour = "yellow"; break;
    case LED_RED: colour = "red"; break;
    default: break;
    }
    std::snprintf(buf, sizeof buf, "%s%s", mode, colour);
    return buf;
}

void led_apply(led_value value, const char *led)
{
    // Brightness 0 first: both elements dark, and a running blink timer ends.
    put(led, "red", "brightness", "0");
    put(led, "green", "brightness", "0");
    lamp_log(LOG_DEBUG, "applying %s to LED '%s'", led_describe(value), led);

    unsigned colour = value & 0xFF00u;
    // Yellow lights both elements; any other colour bits light neither.
    bool red = colour == LED_RED || colour == LED_YELLOW;
    bool green = colour == LED_GREEN || colour == LED_YELLOW;
    const char *delay = nullptr;
    // Solid sets brightness 1 on the lit elements. Each blink mode instead gives both elements the
    // timer trigger with equal on and off delays in milliseconds.
    switch (value & 0xFF) {
    case LED_MODE_SOLID:
        if (green)
            put(led, "green", "brightness", "1");
        if (red)
            put(led, "red", "brightness", "1");
        return;
    case LED_MODE_SLOW: delay = "500"; break;
    case LED_MODE_FAST: delay = "250"; break;
    case LED_MODE_SMOOTH: delay = "300"; break;
    default: return; // off, or a mode without meaning: both dark
    }
    // Red is set up before green, so for yellow both timers start in that order.
    const char *order[2] = {red ? "red" : nullptr, green ? "green" : nullptr};
    for (const char *element : order) {
        if (element == nullptr)
            continue;
        put(led, element, "trigger", "timer");
        put(led, element, "delay_on", delay);
        put(led, element, "delay_off", delay);
    }
}

void led_put_frame(const led_frame *frame, const lamp_layout *layout, led_frame *last)
{
    // The comparison covers all nine values, unused ones included, and happens only with both a
    // layout and last. Without a layout the frame is always written.
    if (layout != nullptr && last != nullptr &&
        std::memcmp(frame->v, last->v, sizeof frame->v) == 0) {
        lamp_log(LOG_DEBUG, "states are equal");
        return;
    }
    led_apply(frame->v[0], "status");
    // Without a layout, all eight indicators are written.
    int count = layout != nullptr ? layout->count : LAMP_MAX_LEDS;
    for (int i = 1; i <= count && i <= LAMP_MAX_LEDS; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "ind%d", i);
        led_apply(frame->v[i], name);
    }
    // last is only updated under the same condition as the comparison above.
    if (layout != nullptr && last != nullptr)
        *last = *frame;
}
