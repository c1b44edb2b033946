/*
 * Seeds and reads a fake LED class under a TempRoot. ledClass creates the attribute files.
 * ledElement interprets one element from its file contents and modification times. ledWords
 * combines an LED's red and green elements into a phrase.
 */
#include "led_class.h"

#include <sys/stat.h>

namespace vgfix {

namespace {

std::string firstLine(const TempRoot &root, const std::string &boardPath)
{
    std::string s = root.read(boardPath);
    size_t nl = s.find('\n');
    return nl == std::string::npos ? s : s.substr(0, nl);
}

// The nanosecond part of the mtime is kept, so two writes within the same second are still
// ordered.
bool mtime(const std::string &path, struct timespec *t)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    *t = st.st_mtim;
    return true;
}

bool notBefore(const struct timespec &a, const struct timespec &b)
{
    // Equal times count as not before, so a trigger and a brightness written at the same instant
    // still blink.
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

} // namespace

void ledClass(const TempRoot &root, const std::vector<std::string> &leds)
{
    for (const std::string &led : leds) {
        for (const char *colour : {"red", "green"}) {
            std::string dir = "/sys/class/leds/" + led + ":" + colour;
            for (const char *attr : {"brightness", "trigger", "delay_on", "delay_off"})
                root.write(dir + "/" + attr, attr == std::string("trigger") ? "none\n" : "0\n");
        }
    }
}

std::string ledElement(const TempRoot &root, const std::string &led, const std::string &colour)
{
    const std::string dir = "/sys/class/leds/" + led + ":" + colour + "/";
    struct timespec brightness, trigger;
    if (!mtime(root.at(dir + "brightness"), &brightness))
        return "absent";
    // E.g. trigger "timer" written after brightness 0, with delay_on and delay_off holding 500,
    // gives "blink 500/500". A brightness written after the trigger means the timer counts as
    // dropped.
    if (firstLine(root, dir + "trigger") == "timer" && mtime(root.at(dir + "trigger"), &trigger) &&
        notBefore(trigger, brightness))
        return "blink " + firstLine(root, dir + "delay_on") + "/" + firstLine(root, dir + "delay_off");
    const std::string b = firstLine(root, dir + "brightness");
    // An empty brightness reads as "dark".
    return !b.empty() && b != "0" ? "lit" : "dark";
}

std::string ledWords(const TempRoot &root, const std::string &led)
{
    const std::string red = ledElement(root, led, "red");
    const std::string green = ledElement(root, led, "green");
    auto dark = [](const std::string &e) { return e == "dark" || e == "absent"; };
    if (dark(red) && dark(green))
        return "off";
    if (!dark(red) && !dark(green) && red != green)
        return "red " + red + ", green " + green;
    const std::string &shown = dark(red) ? green : red;
    // E.g. red "lit" and green "dark" give "red"; both "blink 250/250" give "yellow blinking
    // fast"; red "blink 100/900" alone gives "red blink 100/900".
    std::string words = dark(red) ? "green" : dark(green) ? "red" : "yellow";
    if (shown == "blink 500/500")
        words += " blinking";
    else if (shown == "blink 250/250")
        words += " blinking fast";
    else if (shown == "blink 300/300")
        words += " blinking smooth";
    else if (shown != "lit")
        words += " " + shown;
    return words;
}

} // namespace vgfix
