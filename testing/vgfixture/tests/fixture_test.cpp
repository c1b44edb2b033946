/*
 * Exercises the fixture's pieces one by one: the BoardRoot description language and its recording
 * stubs, the event FIFO reader, the syslog capture and the fake LED class. Each test makes its own
 * BoardRoot or capture inside the test, so its files and sockets last only for that test.
 */
#include "vgfixture/board_root.h"
#include "vgfixture/event_reader.h"
#include "vgfixture/led_class.h"
#include "vgfixture/namespaces.h"
#include "vgfixture/syslog_capture.h"

#include <gtest/gtest.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Runs a program with arguments and returns its standard output.
std::string runProgram(const std::string &path, const std::vector<std::string> &args)
{
    // The child's standard output goes into the pipe; the parent reads it to end of file, reaps
    // the child and appends "|exit=N".
    int fds[2];
    EXPECT_EQ(0, ::pipe(fds));
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(path.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Example: a stub printing "x\n" and exiting 3 yields "x\n|exit=3"; an execv failure shows as
    // "|exit=127".
    return out + "|exit=" + std::to_string(WEXITSTATUS(status));
}

} // namespace

TEST(BoardRoot, BuildsTreeFromDescription)
{
    // One entry per line: a kind, a path and a value after "=". As the reads below show, sysinfo
    // keys land under /proc/sysinfo and status keys under /tmp/status, each with a newline added.
    // "\n" in a file value becomes a newline.
    vgfix::BoardRoot root(R"(
        # a comment
        sysinfo kvhw = 5
        status uplink-warden/wanlink0/state = up
        file /etc/default/system-info = MAX_WAN_LINKS=4\nKEY=\n
        file /usr/local/bin/tool mode=0750 = x
        dir /var/run/empty
        fifo /tmp/status/watchdog/config
        link /tmp/status/uplink-warden/hotlink -> wanlink0
    )");
    EXPECT_EQ("5\n", root.read("/proc/sysinfo/kvhw"));
    EXPECT_EQ("up\n", root.read("/tmp/status/uplink-warden/wanlink0/state"));
    EXPECT_EQ("MAX_WAN_LINKS=4\nKEY=\n", root.read("/etc/default/system-info"));
    struct stat st;
    ASSERT_EQ(0, ::stat(root.at("/usr/local/bin/tool").c_str(), &st));
    EXPECT_EQ(0750u, st.st_mode & 07777);
    ASSERT_EQ(0, ::stat(root.at("/var/run/empty").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(0, ::stat(root.at("/tmp/status/watchdog/config").c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The link's target is relative to its directory, so hotlink/state reaches wanlink0/state.
    EXPECT_EQ("up\n", root.read("/tmp/status/uplink-warden/hotlink/state"));

    // An unknown kind, and a link without "->", are both rejected with std::invalid_argument.
    EXPECT_THROW(root.apply("bogus /x"), std::invalid_argument);
    EXPECT_THROW(root.apply("link /x"), std::invalid_argument);
}

TEST(BoardRoot, StubsRecordArgumentsAndPrintCannedOutput)
{
    // One stub prints canned output and exits 0; the other prints nothing and exits 3.
    vgfix::BoardRoot root(R"(
        stub /usr/local/sbin/pdb = provider: Example Mobile\n
        stub /usr/sbin/failing exit=3
    )");
    const std::string pdb = root.at("/usr/local/sbin/pdb");
    EXPECT_EQ("provider: Example Mobile\n|exit=0", runProgram(pdb, {"-n", "24001"}));
    // Spaces, quotes, an empty argument and a newline must all be recorded unchanged, as checked
    // below.
    EXPECT_EQ("provider: Example Mobile\n|exit=0", runProgram(pdb, {"a b", "it's", "", "x\ny"}));
    EXPECT_EQ("|exit=3", runProgram(root.at("/usr/sbin/failing"), {}));

    auto calls = root.calls("/usr/local/sbin/pdb");
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ((std::vector<std::string>{"-n", "24001"}), calls[0]);
    EXPECT_EQ((std::vector<std::string>{"a b", "it's", "", "x\ny"}), calls[1]);
    // Waits up to 1000 ms for the failing stub's one recorded call.
    EXPECT_TRUE(root.waitForCalls("/usr/sbin/failing", 1, 1000));
    // A call with no arguments is recorded as an empty vector.
    EXPECT_TRUE(root.calls("/usr/sbin/failing")[0].empty());
    EXPECT_TRUE(root.calls("/usr/sbin/never").empty());
}

TEST(EventFifoReader, DecodesRecordsInMachineOrder)
{
    vgfix::BoardRoot root;
    vgfix::EventFifoReader reader(root);
    // Each record is 136 bytes: id at offset 0, argument at 4, text from 8. Copying host integers
    // puts them in machine order.
    unsigned char rec[2][136];
    std::memset(rec, 0, sizeof rec);
    uint32_t id = 0x02000003u, arg = 7;
    std::memcpy(rec[0], &id, 4);
    std::memcpy(rec[0] + 4, &arg, 4);
    std::memcpy(rec[0] + 8, "hello", 5);
    id = 0x01000001u;
    std::memcpy(rec[1], &id, 4);

    int fd = ::open(root.at(vgfix::EventFifoReader::kFifo).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Written in pieces that cut a record in two.
    ASSERT_EQ(100, ::write(fd, rec, 100));
    ASSERT_EQ(172, ::write(fd, reinterpret_cast<unsigned char *>(rec) + 100, 172));
    ::close(fd);

    auto got = reader.read(2, 5000);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(0x02000003u, got[0].id);
    EXPECT_EQ(7u, got[0].argument);
    EXPECT_EQ("hello", got[0].text);
    EXPECT_EQ(0x01000001u, got[1].id);
    EXPECT_EQ("", got[1].text);
    // Both records were consumed, so nothing is left over.
    EXPECT_TRUE(reader.drain().empty());
}

TEST(SyslogCapture, ParsesLinesOfThisProcessAndItsChildren)
{
    // The capture must exist before openlog, because LOG_NDELAY connects to "/dev/log" at once.
    vgfix::SyslogCapture cap;
    const auto sent = std::chrono::steady_clock::now();
    ::openlog("fixture-test", LOG_PID | LOG_NDELAY, LOG_DAEMON);
    ::syslog(LOG_WARNING, "first %d", 1);
    pid_t child = ::fork();
    if (child == 0) {
        ::syslog(LOG_DEBUG, "from the child");
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(cap.waitFor("from the child"));
    auto first = cap.matching("first 1");
    ASSERT_EQ(1u, first.size());
    EXPECT_EQ(LOG_WARNING, first[0].priority);
    // facility holds pri >> 3, so LOG_DAEMON is compared after the same shift.
    EXPECT_EQ(LOG_DAEMON >> 3, first[0].facility);
    EXPECT_EQ("fixture-test", first[0].ident);
    EXPECT_EQ(::getpid(), first[0].pid);
    EXPECT_EQ(child, cap.matching("from the child")[0].pid);
    // Each line carries the moment it was taken off the socket, in the order of arrival.
    EXPECT_GE(first[0].received, sent);
    EXPECT_GE(cap.matching("from the child")[0].received, first[0].received);
    EXPECT_LE(cap.matching("from the child")[0].received, std::chrono::steady_clock::now());
    // clear() drains the socket and then empties the list, so lines() stays empty afterwards.
    cap.clear();
    EXPECT_TRUE(cap.lines().empty());
    ::closelog();

    // The private /dev still offers the usual devices.
    int fd = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(3, ::write(fd, "abc", 3));
    ::close(fd);
}

// The fake LED class read the kernel's way: a brightness of 0 written after the trigger
// ends the blinking, a trigger written (in the same clock tick or later) after the
// brightness blinks.
TEST(LedClass, ElementsAndWordsFollowTheOrderOfTheWrites)
{
    vgfix::BoardRoot root;
    vgfix::ledClass(root, {"status", "ind1"});
    // Writes one attribute of ind1 at a given second.
    auto put = [&](const char *colour, const char *attr, const char *value, time_t second) {
        std::string p = std::string("/sys/class/leds/ind1:") + colour + "/" + attr;
        root.write(p, std::string(value) + "\n");
        struct timespec t[2] = {{second, 0}, {second, 0}};
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, root.at(p).c_str(), t, 0));
    };
    struct Write {
        const char *colour, *attr, *value;
        time_t second;
    };
    const struct {
        const char *name;
        std::vector<Write> writes;
        const char *red, *green, *words;
    } cases[] = {
        {"untouched", {}, "dark", "dark", "off"},
        {"solid green", {{"green", "brightness", "1", 10}}, "dark", "lit", "green"},
        {"slow red, trigger in the same tick",
         {{"red", "brightness", "0", 10}, {"red", "trigger", "timer", 10},
          {"red", "delay_on", "500", 10}, {"red", "delay_off", "500", 10}},
         "blink 500/500", "dark", "red blinking"},
        {"fast yellow",
         {{"red", "trigger", "timer", 10}, {"red", "delay_on", "250", 10}, {"red", "delay_off", "250", 10},
          {"green", "trigger", "timer", 10}, {"green", "delay_on", "250", 10},
          {"green", "delay_off", "250", 10}},
         "blink 250/250", "blink 250/250", "yellow blinking fast"},
        {"blinking green, then dark",
         {{"green", "trigger", "timer", 10}, {"green", "delay_on", "300", 10},
          {"green", "delay_off", "300", 10}, {"green", "brightness", "0", 12}},
         "dark", "dark", "off"},
        {"blinking green, then solid",
         {{"green", "trigger", "timer", 10}, {"green", "delay_on", "500", 10},
          {"green", "delay_off", "500", 10}, {"green", "brightness", "0", 12}, {"green", "brightness", "1", 12}},
         "dark", "lit", "green"},
        {"elements that disagree",
         {{"red", "brightness", "1", 10}, {"green", "trigger", "timer", 10}, {"green", "delay_on", "500", 10},
          {"green", "delay_off", "500", 10}},
         "lit", "blink 500/500", "red lit, green blink 500/500"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Before each case, every attribute of both colours is rewritten at second 1 (trigger
        // "none", the rest "0"). Writes from earlier cases are thus older than the case's own
        // writes at seconds 10 and 12.
        vgfix::ledClass(root, {"ind1"});
        for (const char *colour : {"red", "green"})
            for (const char *attr : {"brightness", "trigger", "delay_on", "delay_off"})
                put(colour, attr, attr == std::string("trigger") ? "none" : "0", 1);
        for (const Write &w : c.writes)
            put(w.colour, w.attr, w.value, w.second);
        EXPECT_EQ(c.red, vgfix::ledElement(root, "ind1", "red"));
        EXPECT_EQ(c.green, vgfix::ledElement(root, "ind1", "green"));
        EXPECT_EQ(c.words, vgfix::ledWords(root, "ind1"));
    }
    // ind2 was never created, so it reads as absent and off.
    EXPECT_EQ("absent", vgfix::ledElement(root, "ind2", "red"));
    EXPECT_EQ("off", vgfix::ledWords(root, "ind2"));
}
