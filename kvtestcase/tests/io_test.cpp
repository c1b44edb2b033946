// LED, digital I/O, GPIO and SD pin tests against fixture trees in a temporary root.
#include "tc_fixture.h"

#include "vgfixture/board_root.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using tctest::run;

namespace {

// The trailing slash lets an LED name be appended directly.
const char kLeds[] = "/sys/devices/platform/leds-gpio/leds/";
// The order matches the order of the scan lines expected in the scan test.
const std::vector<std::string> kLedNames = {
    "ind1:green", "ind1:red", "ind2:green", "ind2:red", "status:green", "status:red",
};

// Every brightness starts at 5, which is neither 0 nor 1, so any LED a run touches is visible.
// mmc0:: also gets one, to show that runs leave it alone.
void makeLeds(const vgfix::BoardRoot &root)
{
    for (const std::string &n : kLedNames)
        root.write(kLeds + n + "/brightness", "5");
    root.write(std::string(kLeds) + "mmc0::/brightness", "5");
}

std::string brightness(const vgfix::BoardRoot &root, const std::string &name)
{
    return root.read(kLeds + name + "/brightness");
}

// Standard input replaced by a pipe for the life of the object.
class StdinPipe {
public:
    // Saves the real descriptor 0 with dup and replaces it with the pipe's read end. The write end
    // is kept for key(), and the destructor puts the saved descriptor back.
    StdinPipe()
    {
        int p[2];
        if (::pipe(p) != 0)
            throw std::runtime_error("pipe");
        saved_ = ::dup(0);
        ::dup2(p[0], 0);
        ::close(p[0]);
        write_ = p[1];
    }
    ~StdinPipe()
    {
        closeWriter();
        ::dup2(saved_, 0);
        ::close(saved_);
    }
    void key() { ASSERT_EQ(1, ::write(write_, "k", 1)); }
    // Closing the writer gives readers end of input. The -1 makes a second call, such as the one
    // in the destructor, do nothing.
    void closeWriter()
    {
        if (write_ >= 0)
            ::close(write_);
        write_ = -1;
    }

private:
    int saved_ = -1;
    int write_ = -1;
};

std::string ledHelp()
{
    return "LED Test Help.\r\n"
           "Options:\r\n"
           "output test, led: led 0~6. color: 1:red, 2:green\r\n"
           "    -l [led:color] [brightness]\r\n"
           "        led:        0-6\r\n"
           "        color:      1-2\r\n"
           "        brightness: 0  set to OFF\r\n"
           "                    1  set to ON\r\n"
           "    -l  all\r\n"
           "        scan all and self test \r\n"
           "    -l  set [color]\r\n"
           "        set all to color\r\n"
           "examples:\r\n"
           "1) turn on led 2, red\r\n"
           "\tkvtestcase -l 2:1 1\r\n"
           "2) scan all leds and test on/off\r\n"
           "\tkvtestcase -l all\r\n"
           "3) set all leds to color green (1:red, 2:green, default:off)\r\n"
           "\tkvtestcase -l set 2\r\n";
}

} // namespace

TEST(Led, SingleLedWords)
{
    vgfix::BoardRoot root;
    makeLeds(root);
    root.write(std::string(kLeds) + "ind6:green/brightness", "5");
    root.write(std::string(kLeds) + "status:green/brightness", "5");

    // The words "2:1" select ind2 and red, so only ind2:red becomes 1 while ind2:green keeps 5.
    // Likewise "0:2" selects status:green.
    auto r = run({"-l", "2:1", "1"});
    EXPECT_EQ("led test: set \"2:1, 1\", DONE!!\r\n", r.out);
    EXPECT_EQ("1", brightness(root, "ind2:red"));
    EXPECT_EQ("5", brightness(root, "ind2:green"));

    EXPECT_EQ("led test: set \"0:2, 0\", DONE!!\r\n", run({"-l", "0:2", "0"}).out);
    EXPECT_EQ("0", brightness(root, "status:green"));
    EXPECT_EQ("5", brightness(root, "status:red"));

    // The longest path of the LED directory (ind6:green) is opened whole.
    EXPECT_EQ("led test: set \"6:2, 1\", DONE!!\r\n", run({"-l", "6:2", "1"}).out);
    EXPECT_EQ("1", root.read(std::string(kLeds) + "ind6:green/brightness"));

    // The refused cases are: missing words; LED 7; colour 3 or 11; level 2; and "x", where the
    // missing third word prints as "(null)". LED 3 has no file on this board, so only the open
    // error is printed, with no help text.
    const struct {
        std::vector<std::string> words;
        std::string out;
    } refused[] = {
        {{"-l"}, "Error:  led test: 2nd parameter cannot be empty!\r\n" + ledHelp()},
        {{"-l", "2:1"}, "Error:  led test: 3rd parameter cannot be empty!\r\n" + ledHelp()},
        {{"-l", "7:1", "1"}, "Error:  led test: cmd \"7:1, 1\", not found!!\r\n\r\n" + ledHelp()},
        {{"-l", "2:3", "1"}, "Error:  led test: cmd \"2:3, 1\", not found!!\r\n\r\n" + ledHelp()},
        {{"-l", "2:1", "2"}, "Error:  led test: cmd \"2:1, 2\", not found!!\r\n\r\n" + ledHelp()},
        {{"-l", "2:11", "1"},
         "Error:  led test: cmd \"2:11, 1\", not found!!\r\n\r\n" + ledHelp()},
        {{"-l", "x"}, "Error:  led test: cmd \"x, (null)\", not found!!\r\n\r\n" + ledHelp()},
        // An LED the board does not have: its file cannot be opened, no DONE line.
        {{"-l", "3:1", "1"}, "cannot open file to writ\r\n"},
    };
    for (const auto &c : refused)
        EXPECT_EQ(c.out, run(c.words).out) << c.words.size();
}

TEST(Led, SetAll)
{
    vgfix::BoardRoot root;
    makeLeds(root);
    // With no colour word, all six are set to 0. Colour 1 turns on the reds, colour 2 the greens,
    // and 3 turns all off. mmc0:: keeps 5 every time.
    EXPECT_EQ("", run({"-l", "set"}).out);
    for (const std::string &n : kLedNames)
        EXPECT_EQ("0", brightness(root, n)) << n;
    EXPECT_EQ("5", brightness(root, "mmc0::"));

    run({"-l", "set", "1"});
    for (const std::string &n : kLedNames)
        EXPECT_EQ(n.find("red") != std::string::npos ? "1" : "0", brightness(root, n)) << n;
    run({"-l", "set", "2"});
    for (const std::string &n : kLedNames)
        EXPECT_EQ(n.find("green") != std::string::npos ? "1" : "0", brightness(root, n)) << n;
    run({"-l", "set", "3"});
    for (const std::string &n : kLedNames)
        EXPECT_EQ("0", brightness(root, n)) << n;
}

TEST(Led, ScanAllWaitsForAKeyEachStep)
{
    vgfix::BoardRoot root;
    makeLeds(root);
    StdinPipe in;
    // The feeder sees each LED at 7 before its first key and back at 0 before the second.
    std::atomic<int> seenOn{0};
    // For each LED in list order, the feeder waits until its brightness is 7, then sends a key,
    // waits for 0, then sends another. A run that stops waiting for keys or changes the order
    // leaves seenOn short.
    std::thread feeder([&] {
        for (const std::string &n : kLedNames) {
            if (vgfix::waitUntil([&] { return brightness(root, n) == "7"; }, 5000))
                ++seenOn;
            in.key();
            vgfix::waitUntil([&] { return brightness(root, n) == "0"; }, 5000);
            in.key();
        }
    });
    auto r = run({"-l", "all"});
    feeder.join();
    EXPECT_EQ(static_cast<int>(kLedNames.size()), seenOn.load());
    std::string expect = "chk led device: /sys/devices/platform/leds-gpio/leds/\r\n";
    for (const std::string &n : kLedNames) {
        // mmc0:: is listed in the scan, just before status:green, yet its brightness stays 5.
        if (n == "status:green")
            expect += "device name: mmc0::\r\n";
        expect += "device name: " + n + "\r\n";
    }
    EXPECT_EQ(expect, r.out);
    EXPECT_EQ("5", brightness(root, "mmc0::"));
}

TEST(Led, ScanAllAtEndOfInputAndWithoutLeds)
{
    vgfix::BoardRoot root;
    makeLeds(root);
    {
        StdinPipe in;
        // With the writer closed, every wait for a key meets end of input at once. All six LEDs
        // still end at 0.
        in.closeWriter();
        run({"-l", "all"});
    }
    for (const std::string &n : kLedNames)
        EXPECT_EQ("0", brightness(root, n)) << n;

    // A root without the LED directory gives the "no LED devices" line.
    vgfix::BoardRoot none;
    EXPECT_EQ("chk led device: /sys/devices/platform/leds-gpio/leds/\r\nThere is no LED devices\r\n",
              run({"-l", "all"}).out);
}

namespace {

std::string dioHelp()
{
    return "DIO Test Help.\r\n"
           "Options:\r\n"
           "    -d [inout] [value]\r\n"
           "       inout:   [input|output]\r\n"
           "                input:  in1 and in2\r\n"
           "                output: out1 and out2\r\n"
           "       value:   0 (set [output] to LOW)\r\n"
           "                1 (set [output] to HIGH)\r\n"
           "examples:\r\n"
           "1) set digital io out2 to HIGH\r\n"
           "    kvtestcase -d out2 1\r\n"
           "2) read the digital io in1 status (High or Low)\r\n"
           "    kvtestcase -d in1\r\n";
}

// A 256-byte device image in which byte i holds i*7 truncated to a byte, so any write outside byte
// 0 changes the image. Only the first byte is set by the caller.
std::string devDio(unsigned char first)
{
    std::string s(256, '\0');
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char>(i * 7);
    s[0] = static_cast<char>(first);
    return s;
}

} // namespace

TEST(Dio, ProcReadingsSettle)
{
    const std::string on = "IN1 on\nIN2 off\n", off = "IN1 off\nIN2 off\n";
    // After each 20 ms sleep, the callback rewrites /proc/dio with the next reading. The expected
    // counts fit a rule of three successive readings equal to the one before, capped at ten
    // sleeps. For "one flip", the reading after sleep 1 differs from the first and sleeps 2 to 4
    // repeat it, giving 4 sleeps. In the capped cases the level is the last reading.
    const struct {
        const char *name;
        std::string first;
        std::vector<std::string> readings; // the file after each sleep
        bool cycle;                         // readings repeat (else the last one stays)
        size_t sleeps;
        const char *level;
    } cases[] = {
        {"stable high", on, {on}, false, 3, "HIGH"},
        {"stable low", off, {off}, false, 3, "LOW"},
        {"one flip", on, {off}, false, 4, "LOW"},
        {"bounces then settles", off, {on, off, on, on, off}, false, 8, "LOW"},
        {"settles high after two", off, {on, on, off, on}, false, 7, "HIGH"},
        {"never settles", on, {off, on}, true, 10, "HIGH"},
        {"never settles from low", off, {on, off}, true, 10, "LOW"},
    };
    for (const auto &c : cases) {
        vgfix::BoardRoot root;
        root.write("/proc/dio", c.first);
        std::vector<int> slept;
        tctest::FakeSleep sleeper([&](int ms) {
            const size_t k = slept.size();
            slept.push_back(ms);
            const size_t n = c.readings.size();
            root.write("/proc/dio", c.readings[c.cycle ? k % n : (k < n ? k : n - 1)]);
        });
        auto r = run({"-d", "in1"});
        EXPECT_EQ(std::string("dio test: read in1 level: ") + c.level + "\r\n", r.out) << c.name;
        EXPECT_EQ(c.sleeps, slept.size()) << c.name;
        for (int ms : slept)
            EXPECT_EQ(20, ms);
    }
    // in2 looks for its own text.
    vgfix::BoardRoot root;
    // in2 is HIGH only when the text "IN2 on" is present; without that line it reads LOW.
    root.write("/proc/dio", "IN1 on\nIN2 on\n");
    tctest::FakeSleep sleeper([](int) {});
    EXPECT_EQ("dio test: read in2 level: HIGH\r\n", run({"-d", "in2"}).out);
    root.write("/proc/dio", "IN1 on\n");
    EXPECT_EQ("dio test: read in2 level: LOW\r\n", run({"-d", "in2"}).out);
}

TEST(Dio, ProcAndDeviceOutputs)
{
    {
        // The empty /proc/dio receives "OUT1 on", and the next write replaces it with "OUT2 off".
        vgfix::BoardRoot root("file /proc/dio =");
        EXPECT_EQ("dio test: OUT1 set to HIGH. \r\n", run({"-d", "out1", "1"}).out);
        EXPECT_EQ("OUT1 on", root.read("/proc/dio"));
        root.write("/proc/dio", "");
        EXPECT_EQ("dio test: OUT2 set to LOW. \r\n", run({"-d", "out2", "0"}).out);
        EXPECT_EQ("OUT2 off", root.read("/proc/dio"));
    }
    {
        // Without /proc/dio the device's first byte carries the outputs.
        vgfix::BoardRoot root;
        // In the device byte, OUT1 is bit 0x20 and OUT2 is bit 0x10. For example, 0x0f with OUT1
        // set gives 0x2f. Clearing OUT2 leaves 0x2f, because that bit was already clear, and
        // clearing OUT1 gives 0x0f back.
        root.write("/dev/dio", devDio(0x0f));
        EXPECT_EQ("dio test: OUT1 set to HIGH. \r\n", run({"-d", "out1", "1"}).out);
        EXPECT_EQ(devDio(0x2f), root.read("/dev/dio"));
        EXPECT_EQ("dio test: OUT2 set to LOW. \r\n", run({"-d", "out2", "0"}).out);
        EXPECT_EQ(devDio(0x2f & ~0x10), root.read("/dev/dio"));
        EXPECT_EQ("dio test: OUT1 set to LOW. \r\n", run({"-d", "out1", "0"}).out);
        EXPECT_EQ(devDio(0x0f & ~0x10), root.read("/dev/dio"));
        // Bit 0x80 reads as in1 HIGH and bit 0x40 reads as in2 HIGH.
        root.write("/dev/dio", devDio(0x80));
        EXPECT_EQ("dio test: read in1 level: HIGH\r\n", run({"-d", "in1"}).out);
        EXPECT_EQ("dio test: read in2 level: LOW\r\n", run({"-d", "in2"}).out);
        root.write("/dev/dio", devDio(0x40));
        EXPECT_EQ("dio test: read in1 level: LOW\r\n", run({"-d", "in1"}).out);
        EXPECT_EQ("dio test: read in2 level: HIGH\r\n", run({"-d", "in2"}).out);
        // A short device answer is written back at its own length.
        root.write("/dev/dio", std::string(1, '\x01'));
        run({"-d", "out2", "1"});
        EXPECT_EQ(std::string(1, '\x11'), root.read("/dev/dio"));
    }
}

TEST(Dio, FailuresAreReported)
{
    const struct {
        const char *name;
        const char *tree;
        std::vector<std::string> words;
        std::string out;
    } cases[] = {
        {"no driver at all", "", {"-d", "out1", "1"}, "open /dev/dio failed\r\n"},
        {"no driver, input", "", {"-d", "in2"}, "open /dev/dio failed\r\n"},
        {"device reads nothing", "file /dev/dio =", {"-d", "out1", "1"},
         "Error:  dio test: read /dev/dio failed\r\n"},
        {"device reads nothing, input", "file /dev/dio =", {"-d", "in1"},
         "read /dev/dio failed\r\n"},
        {"proc write fails", "link /proc/dio -> /dev/full", {"-d", "out2", "1"},
         "Error:  dio test: write /proc/dio failed\r\n"},
        {"device write fails", "link /dev/dio -> /dev/full", {"-d", "out1", "0"},
         "Error:  dio test: write /dev/dio failed\r\n"},
        {"no words", "", {"-d"}, "Error:  dio test: parameters cannot be empty!\r\n" + dioHelp()},
        {"output without level", "", {"-d", "out2"},
         "Error:  dio test: parameters cannot be empty!\r\n" + dioHelp()},
        {"bad level", "", {"-d", "out1", "2"},
         "Error:  dio test: cmd \"out1, 2\", not found!!\r\n\r\n" + dioHelp()},
        {"bad word", "", {"-d", "in3"},
         "Error:  dio test: cmd \"in3, (null)\", not found!!\r\n\r\n" + dioHelp()},
    };
    for (const auto &c : cases) {
        vgfix::BoardRoot root(c.tree);
        EXPECT_EQ(c.out, run(c.words).out) << c.name;
    }
    // A device that reads nothing is never written: the file stays empty.
    vgfix::BoardRoot root("file /dev/dio =");
    run({"-d", "out1", "1"});
    EXPECT_EQ("", root.read("/dev/dio"));
}

namespace {

// A FIFO at the board path, held open for reading by the test so that writers never
// block; what was written so far comes back from drain().
class FifoTap {
public:
    // Opening a FIFO read-write does not wait for a partner and keeps a reader present, so writers
    // do not block. O_NONBLOCK makes drain's read fail once the FIFO is empty, which ends its
    // loop.
    FifoTap(const vgfix::BoardRoot &root, const std::string &boardPath)
    {
        root.fifo(boardPath);
        fd_ = ::open(root.at(boardPath).c_str(), O_RDWR | O_NONBLOCK);
    }
    ~FifoTap() { ::close(fd_); }
    std::string drain()
    {
        std::string s;
        char buf[256];
        ssize_t n;
        while ((n = ::read(fd_, buf, sizeof buf)) > 0)
            s.append(buf, static_cast<size_t>(n));
        return s;
    }

private:
    int fd_ = -1;
};

std::string gpioHelp()
{
    return "GPIO Test Help.\r\n"
           "Options:\r\n"
           "          [gpio_pin]  gpio output test, (1, 2 or 3)\r\n"
           "                 for [gpio_pin], it can test\r\n"
           "                       0   set [output] to LOW  \r\n"
           "                       1   set [output] to HIGH \r\n"
           "examples:\r\n"
           "1) kvtestcase -g 1 1\r\n"
           "2) kvtestcase -g 2 0 \r\n"
           "remark: GPIO3 is available on hardware type 9 only, the other boards have GPIO1 "
           "and GPIO2\r\n";
}

// GPIO pins 1 to 3 correspond to gpio11 to gpio13, all starting with direction in and value 0.
const char kGpioTree[] = R"(
  file /sys/class/gpio/gpio11/direction = in\n
  file /sys/class/gpio/gpio11/value = 0\n
  file /sys/class/gpio/gpio12/direction = in\n
  file /sys/class/gpio/gpio12/value = 0\n
  file /sys/class/gpio/gpio13/direction = in\n
  file /sys/class/gpio/gpio13/value = 0\n
)";

} // namespace

TEST(Gpio, PinsAndValues)
{
    const struct {
        const char *kvhw;
        const char *pin;
        const char *value;
        std::string out;
    } cases[] = {
        {"09", "1", "1", "gpio test: GPIO1 set to HIGH. \r\n"},
        {"12", "2", "0", "gpio test: GPIO2 set to LOW. \r\n"},
        {"08", "1", "0", "gpio test: GPIO1 set to LOW. \r\n"},
        {"09", "3", "1", "gpio test: GPIO3 set to HIGH. \r\n"},
        {"12", "3", "1", "Error:  gpio test: cmd \"3, 1\", not found!!\r\n\r\n" + gpioHelp()},
        {"08", "3", "0", "Error:  gpio test: cmd \"3, 0\", not found!!\r\n\r\n" + gpioHelp()},
        {"09", "4", "1", "Error:  gpio test: cmd \"4, 1\", not found!!\r\n\r\n" + gpioHelp()},
        {"09", "1", "2", "Error:  gpio test: cmd \"1, 2\", not found!!\r\n\r\n" + gpioHelp()},
        {"09", "11", "1", "Error:  gpio test: cmd \"11, 1\", not found!!\r\n\r\n" + gpioHelp()},
    };
    for (const auto &c : cases) {
        vgfix::BoardRoot root(kGpioTree);
        // kvhw "09" allows GPIO3, while "12" and "08" refuse it. Pin 4, pin 11 and level 2 are
        // refused on any board.
        root.write("/proc/sysinfo/kvhw", c.kvhw);
        FifoTap exports(root, "/sys/class/gpio/export");
        EXPECT_EQ(c.out, run({"-g", c.pin, c.value}).out) << c.pin << " " << c.kvhw;
        // Successful runs export "1" followed by the pin, set the direction to out and write the
        // value. Refused runs write nothing to export.
        if (c.out.compare(0, 5, "gpio ") == 0) {
            const std::string dir = std::string("/sys/class/gpio/gpio1") + c.pin;
            EXPECT_EQ(std::string("1") + c.pin + "\n", exports.drain());
            EXPECT_EQ("out\n", root.read(dir + "/direction"));
            EXPECT_EQ(std::string(c.value) + "\n", root.read(dir + "/value"));
        } else {
            EXPECT_EQ("", exports.drain());
        }
    }
}

TEST(Gpio, MissingWordsAndFailedWrites)
{
    vgfix::BoardRoot root;
    EXPECT_EQ("Error:  gpio test: parameters cannot be empty!\r\n" + gpioHelp(),
              run({"-g"}).out);
    EXPECT_EQ("Error:  gpio test: parameters cannot be empty!\r\n" + gpioHelp(),
              run({"-g", "1"}).out);
    // No GPIO class: every write fails, each named, and no "set to" line.
    EXPECT_EQ("Error:  gpio test: write \"12\" to /sys/class/gpio/export failed\r\n"
              "Error:  gpio test: write \"out\" to /sys/class/gpio/gpio12/direction failed\r\n"
              "Error:  gpio test: write \"1\" to /sys/class/gpio/gpio12/value failed\r\n",
              run({"-g", "2", "1"}).out);
}

namespace {

std::string sdHelp()
{
    return "MMC/SD Test Help.\r\n"
           "Options:\r\n"
           "     -s 1     set all mmc/sd related pins to all high\r\n"
           "     -s 0     set all mmc/sd related pins to all low\r\n"
           "examples:\r\n"
           "1)set all the mmc/sd pins to high\r\n"
           "     kvtestcase -s 1\r\n"
           "2)set all the mmc/sd pins to low\r\n"
           "     kvtestcase -s 0\r\n";
}

} // namespace

TEST(SdPins, ExportsAndDirectionsOncePerRun)
{
    // The mux device starts empty and the eight pins 240 to 247 start as inputs.
    // sd_reset_run_state clears what the run remembers, so the first pass exports them.
    vgfix::BoardRoot root("file /dev/kv_mmc_iomux =");
    for (int n = 240; n <= 247; ++n)
        root.write("/sys/class/gpio/gpio" + std::to_string(n) + "/direction", "in\n");
    FifoTap exports(root, "/sys/class/gpio/export");
    sd_reset_run_state();

    // The first pass exports all eight pins, writes "gpio" to the mux, sets each direction to out
    // and each value to 1. The directions are then set back to in so that the next pass can show
    // it leaves them alone.
    EXPECT_EQ("\n\n all sd buses related pins are all HIGH!\r\n", run({"-s", "1"}).out);
    EXPECT_EQ("240\n241\n242\n243\n244\n245\n246\n247\n", exports.drain());
    EXPECT_EQ("gpio\n", root.read("/dev/kv_mmc_iomux"));
    for (int n = 240; n <= 247; ++n) {
        const std::string dir = "/sys/class/gpio/gpio" + std::to_string(n);
        EXPECT_EQ("out\n", root.read(dir + "/direction"));
        EXPECT_EQ("1\n", root.read(dir + "/value"));
        root.write(dir + "/direction", "in\n");
    }

    // A second pass in the same run sets the values only.
    EXPECT_EQ("\n\n all sd buses related pins are all LOW!\r\n", run({"-s", "0"}).out);
    EXPECT_EQ("", exports.drain());
    for (int n = 240; n <= 247; ++n) {
        const std::string dir = "/sys/class/gpio/gpio" + std::to_string(n);
        EXPECT_EQ("in\n", root.read(dir + "/direction"));
        EXPECT_EQ("0\n", root.read(dir + "/value"));
    }
    // After a reset, the pins are exported again. The final reset leaves a clean state for later
    // tests.
    sd_reset_run_state();
    run({"-s", "0"});
    EXPECT_EQ("240\n241\n242\n243\n244\n245\n246\n247\n", exports.drain());
    sd_reset_run_state();
}

TEST(SdPins, RefusedWordsAndFailures)
{
    vgfix::BoardRoot root;
    sd_reset_run_state();
    EXPECT_EQ("Error:  mmc/sd test: parameter cannot be empty!\r\n" + sdHelp(), run({"-s"}).out);
    // Level 2 is refused, and the message names the pcie test, as the program prints it.
    EXPECT_EQ("Error:  pcie test: cmd \"2\", not found!!\r\n\r\n" + sdHelp(),
              run({"-s", "2"}).out);
    // Without the multiplexer and the GPIO class nothing can be written: no HIGH line.
    auto r = run({"-s", "1"});
    EXPECT_EQ(std::string::npos, r.out.find("HIGH")) << r.out;
    EXPECT_EQ(0u, r.out.find("Error:  mmc/sd test: write \"gpio\" to /dev/kv_mmc_iomux failed\r\n"))
        << r.out;
    sd_reset_run_state();
}
