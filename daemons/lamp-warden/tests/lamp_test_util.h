// Shared pieces of lamp-warden's tests: a recorder of LED attribute writes, a fake LED
// class in a board root, a fake sleep and a fake CAN socket.
#pragma once

#include "lamp.h"

#include "vgfixture/board_root.h"
#include "vgfixture/led_class.h"
#include "vgfixture/log_tap.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lamptest {

// One attribute write: "<led>:<colour>/<attribute>=<value>".
inline std::vector<std::string> &writes()
{
    static std::vector<std::string> w;
    return w;
}

inline void recordWrite(const char *led, const char *colour, const char *attr, const char *value)
{
    writes().push_back(std::string(led) + ":" + colour + "/" + attr + "=" + value);
}

// Records every write while it lives (nothing reaches a file).
struct WriteRecorder {
    WriteRecorder()
    {
        writes().clear();
        lamp_attr_writer = recordWrite;
    }
    ~WriteRecorder() { lamp_attr_writer = lamp_write_attr; }
    std::vector<std::string> take()
    {
        std::vector<std::string> w;
        w.swap(writes());
        return w;
    }
};

// The fake LED class below a root (both colours of each named LED).
inline void makeLedClass(const TempRoot &root, const std::vector<std::string> &leds)
{
    vgfix::ledClass(root, leds);
}

inline std::vector<std::string> allLeds()
{
    return {"status", "ind1", "ind2", "ind3", "ind4", "ind5", "ind6", "ind7", "ind8"};
}

// What one element of the fake LED class shows: "dark", "lit" or "blink <on>/<off>".
inline std::string element(const TempRoot &root, const std::string &led, const char *colour)
{
    return vgfix::ledElement(root, led, colour);
}

// Resets the elements' files to dark.
inline void darken(const TempRoot &root)
{
    makeLedClass(root, allLeds());
}

// A sleep that only counts.
inline unsigned &sleeps()
{
    static unsigned n;
    return n;
}
inline void fakeSleep()
{
    ++sleeps();
}

// The digital I/O word as the driver gives it: the machine's own byte order.
inline std::string dioWord(uint32_t w)
{
    std::string s(4, '\0');
    std::memcpy(&s[0], &w, 4);
    return s;
}

using LogTap = vgfix::LogTap;

} // namespace lamptest
