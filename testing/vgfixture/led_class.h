// A fake of the kernel's LED class below a TempRoot, for lamp-warden and the boards it runs
// on: each LED element is a directory "/sys/class/leds/<led>:<colour>" with the attribute
// files "brightness", "trigger", "delay_on" and "delay_off".
//
// Plain files only keep what was written last, while the kernel drops a running blink
// timer when 0 is written to the brightness. What an element shows is therefore read the
// kernel's way: the timer blinks only while the trigger was written no earlier than the
// brightness (lamp-warden writes the brightness 0 of both elements first and the trigger
// after it, in one go).
#pragma once

#include "temp_root.h"

#include <string>
#include <vector>

namespace vgfix {

// Makes the attribute files of the named LEDs, both colours, dark with no trigger.
void ledClass(const TempRoot &root, const std::vector<std::string> &leds);

// What one element shows: "dark", "lit", "blink <on>/<off>", or "absent" when the board
// lacks it.
std::string ledElement(const TempRoot &root, const std::string &led, const std::string &colour);

// What one LED shows, as words: "off", or the colour ("red", "green", "yellow" for both
// elements) followed by "blinking" (500 ms), "blinking fast" (250 ms) or "blinking smooth"
// (300 ms) while it blinks. Elements that disagree are named one by one.
std::string ledWords(const TempRoot &root, const std::string &led);

} // namespace vgfix
