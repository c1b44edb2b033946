// Argument vectors, running commands, process facts, time and number formatting.
#include "vgutils.h"

#include "vgfixture/board_root.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Returns an empty string when the file cannot be read.
std::string firstLine(const std::string &path)
{
    std::ifstream f(path);
    std::string l;
    std::getline(f, l);
    return l;
}

} // namespace

TEST(MakeArgv, SplitsQuotesAndBlanks)
{
    // The cases fix the splitting rules. Single and double quotes group blanks and may hold the
    // other quote character. A quote inside a word stays literal (x'y'), and a quoted token ends
    // where its quote closes ('a'b gives a and b). Space, tab and newline separate tokens but
    // carriage return does not, and an unclosed quote fails with -1.
    const struct {
        std::string line;
        int rc;
        std::vector<std::string> tokens;
    } cases[] = {
        {"hayes 'AT+CSQ'", 0, {"hayes", "AT+CSQ"}},
        {"a 'b c' d", 0, {"a", "b c", "d"}},
        {"a ''", 0, {"a", ""}},
        {"a 'b", -1, {}},
        {"\"open", -1, {}},
        {"", 0, {}},
        {" \t\n ", 0, {}},
        {"x'y'", 0, {"x'y'"}},
        {"'a'b", 0, {"a", "b"}},
        {"\"it's\" x", 0, {"it's", "x"}},
        {"'say \"hi\"'", 0, {"say \"hi\""}},
        {" \ta\tb\nc ", 0, {"a", "b", "c"}},
        {"a\rb", 0, {"a\rb"}},
        {"setup 1 -1", 0, {"setup", "1", "-1"}},
    };
    for (const auto &c : cases) {
        char **argv = reinterpret_cast<char **>(0x1);
        int count = -7;
        ASSERT_EQ(c.rc, makeargv(c.line.c_str(), &argv, &count)) << c.line;
        if (c.rc != 0) {
            // The out-arguments are not written on failure.
            EXPECT_EQ(reinterpret_cast<char **>(0x1), argv);
            EXPECT_EQ(-7, count);
            continue;
        }
        ASSERT_EQ(static_cast<int>(c.tokens.size()), count) << c.line;
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(c.tokens[static_cast<size_t>(i)], argv[i]) << c.line;
        // The vector is null-terminated after count entries, like main's argv.
        EXPECT_EQ(nullptr, argv[count]);
        freeargv(argv);
    }
    // freeargv accepts nullptr, and a null line fails.
    freeargv(nullptr);
    char **argv = nullptr;
    int count = 0;
    EXPECT_EQ(-1, makeargv(nullptr, &argv, &count));
}

TEST(MakeArgv, TokenAndVectorLimits)
{
    // tokens(2, "t") gives "t t ": each word is followed by one blank.
    auto tokens = [](int n, const std::string &word) {
        std::string line;
        for (int i = 0; i < n; ++i)
            line += word + " ";
        return line;
    };
    // A token holds at most 254 characters, quoted or not, and a line at most 255 tokens. The
    // 256th token fails even without a trailing blank, and empty quoted tokens count toward the
    // limit.
    const struct {
        const char *name;
        std::string line;
        int rc;
        int count;
    } cases[] = {
        {"token of 254", std::string(254, 'a'), 0, 1},
        {"token of 255", std::string(255, 'a'), -1, 0},
        {"quoted token of 254", "'" + std::string(254, 'q') + "'", 0, 1},
        {"quoted token of 255", "'" + std::string(255, 'q') + "'", -1, 0},
        {"255 tokens", tokens(255, "t"), 0, 255},
        {"256 tokens", tokens(256, "t"), -1, 0},
        {"256 tokens, the last one at the end", tokens(255, "t") + "t", -1, 0},
        {"255 empty quoted tokens", tokens(255, "''"), 0, 255},
    };
    for (const auto &c : cases) {
        char **argv = nullptr;
        int count = 0;
        ASSERT_EQ(c.rc, makeargv(c.line.c_str(), &argv, &count)) << c.name;
        if (c.rc == 0) {
            EXPECT_EQ(c.count, count) << c.name;
            EXPECT_EQ(nullptr, argv[count]) << c.name;
            freeargv(argv);
        }
    }
}

TEST(RunCommand, WaitingModeReportsTheExitStatus)
{
    // Waiting mode returns 0 only for exit status 0. A non-zero status, death by signal (kill -9
    // $$ kills the command's own shell), a missing program and an empty command all give -1, as
    // does a null command in either mode.
    const struct {
        const char *command;
        int rc;
    } cases[] = {
        {"exit 0", 0}, {"exit 1", -1}, {"true; false", -1}, {"kill -9 $$", -1},
        {"/nonexistent/program", -1}, {"", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.rc, run_command(c.command, 0)) << c.command;
    EXPECT_EQ(-1, run_command(nullptr, 0));
    EXPECT_EQ(-1, run_command(nullptr, 1));
}

TEST(RunCommand, DetachedReturnsAtOnceAndLeavesTheCallerAbleToWait)
{
    vgfix::BoardRoot root("dir /out");
    const std::string gate = root.at("/out/gate");
    const std::string done = root.at("/out/done");
    const std::string result = root.at("/out/result");

    // A descriptor of the caller that the command must not inherit.
    int leak = ::open(root.at("/out").c_str(), O_RDONLY);
    ASSERT_GE(leak, 0);

    struct sigaction before;
    // SIGCHLD's disposition is saved so the test can show that run_command leaves it as it was.
    ASSERT_EQ(0, ::sigaction(SIGCHLD, nullptr, &before));

    // What the command finds is taken before its own redirection of the result.
    const std::string command =
        "while [ ! -e '" + gate + "' ]; do sleep 0.05; done; "
        "a=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 /proc/$$/cwd); "
        "b=$(ls -l /proc/$$/fd); "
        "printf '%s\\n%s\\n' \"$a\" \"$b\" > '" + result + "'; "
        "echo to-stdout; echo to-stderr >&2; touch '" + done + "'";
    // The command blocks until the gate file exists, so the checks below run while it is still
    // alive. $$ is the command's shell; readlink prints the targets of its descriptors 0, 1 and 2
    // and its working directory, one per line, and ls -l lists every descriptor it has open.
    int pid = run_command(command.c_str(), 1);
    ASSERT_GT(pid, 0);
    // The command is still waiting for its gate: run_command did not wait for it.
    EXPECT_FALSE(root.exists("/out/done"));
    // The intermediate process was reaped: no zombie is left.
    EXPECT_EQ(-1, ::waitpid(pid, nullptr, WNOHANG));
    EXPECT_EQ(ECHILD, errno);

    // The caller's SIGCHLD handling is unchanged and it can still wait for commands.
    struct sigaction after;
    ASSERT_EQ(0, ::sigaction(SIGCHLD, nullptr, &after));
    EXPECT_EQ(before.sa_handler, after.sa_handler);
    EXPECT_EQ(0, run_command("exit 0", 0));
    EXPECT_EQ(-1, run_command("exit 1", 0));
    // If SIGCHLD were ignored, the kernel would reap this child itself and waitpid would fail with
    // ECHILD; getting status 5 shows that ordinary waiting still works.
    pid_t child = ::fork();
    if (child == 0)
        ::_exit(5);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_EQ(5, WEXITSTATUS(status));

    // Creating the gate lets the command finish; waitUntil polls until the done file appears.
    root.write("/out/gate", "");
    ASSERT_TRUE(vgfix::waitUntil([&] { return root.exists("/out/done"); }));
    std::ifstream r(result);
    std::string l;
    // The four readlink lines: descriptors 0, 1 and 2 on /dev/null, then the working directory /.
    for (const char *expected : {"/dev/null", "/dev/null", "/dev/null", "/"}) {
        std::getline(r, l);
        EXPECT_EQ(expected, l);
    }
    // The rest of the file is the ls -l listing. /dev/null appears in it and the directory that
    // leak holds does not, so leak was not inherited.
    std::string fds((std::istreambuf_iterator<char>(r)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, fds.find("/dev/null")) << fds;
    EXPECT_EQ(std::string::npos, fds.find(root.at("/out"))) << fds;
    ::close(leak);
}

TEST(RunProgram, ArgumentsReachTheProgramVerbatim)
{
    vgfix::BoardRoot root(R"(
        stub /usr/sbin/ip = 10.0.0.1/24\n
        stub /usr/sbin/failing exit=2 = partial
    )");
    const std::string ip = root.at("/usr/sbin/ip");
    const std::string failing = root.at("/usr/sbin/failing");
    // These arguments are full of shell syntax that a shell would split or run, so the recorded
    // calls below show they were passed without one.
    char a0[] = "ip", a1[] = "addr", a2[] = "10.0.0.1/24; reboot", a3[] = "$(touch x) 'q'";
    char *argv[] = {a0, a1, a2, a3, nullptr};
    EXPECT_EQ(0, run_program(ip.c_str(), argv, 0));
    EXPECT_EQ(-1, run_program(failing.c_str(), argv, 0));
    EXPECT_EQ(-1, run_program(root.at("/usr/sbin/missing").c_str(), argv, 0));
    char buf[64];
    EXPECT_EQ(12, eval_program(ip.c_str(), argv, buf, sizeof buf));
    EXPECT_STREQ("10.0.0.1/24\n", buf);
    EXPECT_EQ(7, eval_program(failing.c_str(), argv, buf, sizeof buf));
    EXPECT_EQ(0, eval_program(root.at("/usr/sbin/missing").c_str(), argv, buf, sizeof buf));
    EXPECT_EQ(-1, eval_program(ip.c_str(), argv, buf, 0));
    char *none[] = {nullptr};
    // An argv without even argv[0] fails, as does a null path.
    EXPECT_EQ(-1, run_program(ip.c_str(), none, 0));
    EXPECT_EQ(-1, run_program(nullptr, argv, 0));

    // Detached mode returns the pid at once. waitForCalls then waits until three ip calls are
    // recorded, and every recorded call must hold exactly the three arguments after argv[0].
    EXPECT_GT(run_program(ip.c_str(), argv, 1), 0);
    ASSERT_TRUE(root.waitForCalls("/usr/sbin/ip", 3));
    for (const auto &call : root.calls("/usr/sbin/ip"))
        EXPECT_EQ((std::vector<std::string>{"addr", "10.0.0.1/24; reboot", "$(touch x) 'q'"}),
                  call);
}

// A daemon may run with its standard streams closed: the pipe of a program's output then
// takes descriptor 1 itself, and the output must still arrive.
TEST(RunProgram, OutputArrivesWhenTheCallerHasNoStandardStreams)
{
    vgfix::BoardRoot root(R"(
        stub /usr/sbin/ip = 10.0.0.1/24\n
        stub /usr/local/sbin/pdb = provider: Example Mobile\n
        stub /usr/sbin/brctl = br0\t\t8000.001122334455\tno\t\teth0\n
    )");
    const std::string ip = root.at("/usr/sbin/ip");
    int report[2];
    ASSERT_EQ(0, ::pipe(report));
    pid_t child = ::fork();
    if (child == 0) {
        // Descriptors 0 and 1 free: the next pipe gets exactly them.
        ::close(report[0]);
        ::close(0);
        ::close(1);
        char a0[] = "ip", a1[] = "addr";
        char *argv[] = {a0, a1, nullptr};
        char buf[64] = "";
        char members[64] = "";
        // The results are packed into one string with | separators and sent through report, since
        // the child's standard output is closed.
        std::string out = std::to_string(eval_program(ip.c_str(), argv, buf, sizeof buf)) + "|" +
                          buf + "|";
        const char *provider = pdb_find_provider("24001");
        out += std::string(provider != nullptr ? provider : "NULL") + "|";
        // bridge_members returns 5, the length of the stored "eth0 ".
        out += std::to_string(bridge_members("br0", members, sizeof members)) + "|" + members;
        ssize_t w = ::write(report[1], out.data(), out.size());
        (void)w;
        ::_exit(0);
    }
    ::close(report[1]);
    std::string got;
    char b[256];
    ssize_t n;
    // read reaches end of file only once the child exits, because the parent has already closed
    // its own write end.
    while ((n = ::read(report[0], b, sizeof b)) > 0)
        got.append(b, static_cast<size_t>(n));
    ::close(report[0]);
    ::waitpid(child, nullptr, 0);
    // The provider field is the stub's text after "provider: ".
    EXPECT_EQ("12|10.0.0.1/24\n|Example Mobile|5|eth0 ", got);
}

TEST(EvalCommand, StoresTheOutputCut)
{
    // At most size - 2 bytes of output are stored, followed by a NUL, and their count is returned:
    // size 3 keeps "a" (1), size 1 keeps "" (0), and 4096 keeps 4094 of 6000 bytes. A failing exit
    // status still returns 0 with an empty buffer, while size 0, an empty command and a null
    // command give -1.
    const struct {
        const char *command;
        size_t size;
        int rc;
        const char *out;
    } cases[] = {
        {"printf 'a\\nb\\n'", 100, 4, "a\nb\n"},
        {"printf 'a\\nb\\n'", 3, 1, "a"},
        {"printf 'abc'", 1, 0, ""},
        {"exit 3", 100, 0, ""},
        {"printf x", 0, -1, nullptr},
        {"", 100, -1, nullptr},
        {nullptr, 100, -1, nullptr},
    };
    for (const auto &c : cases) {
        char buf[128];
        std::memset(buf, 'Z', sizeof buf);
        EXPECT_EQ(c.rc, eval_command(c.command, buf, c.size)) << (c.command ? c.command : "NULL");
        if (c.out != nullptr) {
            EXPECT_STREQ(c.out, buf);
            // buf[size] still holding Z shows that nothing was written past the given size.
            EXPECT_EQ('Z', buf[c.size]);
        }
    }
    std::string big(5000, '\0');
    EXPECT_EQ(4094, eval_command("head -c 6000 /dev/zero | tr '\\0' y", &big[0], 4096));
}

TEST(ProcessFacts, ParentsCallersAndNames)
{
    EXPECT_EQ(1, pid_alive(::getpid()));
    EXPECT_EQ(::getppid(), get_parent_pid(::getpid()));
    EXPECT_EQ(-1, get_parent_pid(-5));
    const std::string ownName = firstLine("/proc/self/comm");

    // Runs a chain of processes whose names are given (all but the last one renamed);
    // the last one reports get_caller's result and the parent pid it sees.
    auto chain = [](std::vector<const char *> names) -> std::string {
        int fds[2];
        if (::pipe(fds) != 0)
            return "pipe";
        // Each renamed level forks the next one and waits for it, so the reporting process's
        // ancestors are the named levels and then this test process. Every level holds the write
        // end, so the read loop below ends only after the whole chain has exited.
        pid_t first = ::fork();
        if (first == 0) {
            ::close(fds[0]);
            for (size_t i = 0;; ++i) {
                // The names.empty() check lets an empty list report from the first process as
                // well.
                if (i + 1 == names.size() || names.empty()) {
                    char buf[64];
                    int rc = get_caller(buf, sizeof buf);
                    std::string out = std::to_string(rc) + ":" + (rc == 0 ? buf : "") + ":" +
                                      std::to_string(get_parent_pid(::getpid()) == ::getppid());
                    ssize_t w = ::write(fds[1], out.data(), out.size());
                    (void)w;
                    ::_exit(0);
                }
                ::prctl(PR_SET_NAME, names[i], 0, 0, 0);
                pid_t next = ::fork();
                if (next != 0) {
                    ::waitpid(next, nullptr, 0);
                    ::_exit(0);
                }
            }
        }
        ::close(fds[1]);
        std::string out;
        char b[128];
        ssize_t n;
        while ((n = ::read(fds[0], b, sizeof b)) > 0)
            out.append(b, static_cast<size_t>(n));
        ::close(fds[0]);
        ::waitpid(first, nullptr, 0);
        return out;
    };
    // get_caller passes over ancestors named sh: one or two are skipped to reach this test's name,
    // three give -1, and a name containing ") " comes back whole.
    EXPECT_EQ("0:" + ownName + ":1", chain({"me"}));
    EXPECT_EQ("0:" + ownName + ":1", chain({"sh", "me"}));
    EXPECT_EQ("0:" + ownName + ":1", chain({"sh", "sh", "me"}));
    EXPECT_EQ("-1::1", chain({"sh", "sh", "sh", "me"}));
    EXPECT_EQ("0:a) b c:1", chain({"a) b c", "me"}));

    char small[1];
    // A one-byte buffer and a null buffer both fail.
    EXPECT_EQ(-1, get_caller(small, sizeof small));
    EXPECT_EQ(-1, get_caller(nullptr, 64));
    // The name is cut to the buffer.
    char two[2] = {'Z', 'Z'};
    EXPECT_EQ(0, get_caller(two, sizeof two));
    EXPECT_EQ(1u, std::strlen(two));

    // procname: the first word of the command line; for a shell, the script it runs.
    std::ifstream cmd("/proc/self/cmdline");
    std::string argv0;
    std::getline(cmd, argv0, '\0');
    EXPECT_EQ(argv0, procname(::getpid()));
    // An invalid pid gives an empty string, not null.
    EXPECT_STREQ("", procname(-5));

    vgfix::BoardRoot root;
    // $0 is the script's own path, so the script exits once waiter.go appears beside it.
    root.script("/bin/waiter", "while [ ! -e \"$0.go\" ]; do sleep 0.05; done");
    const std::string script = root.at("/bin/waiter");
    pid_t shell = ::fork();
    if (shell == 0) {
        ::execl("/bin/sh", "sh", script.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    // procname is polled because the shell may not have started the script when it is first asked.
    EXPECT_TRUE(vgfix::waitUntil([&] { return script == procname(shell); }))
        << procname(shell);
    root.write("/bin/waiter.go", "");
    ::waitpid(shell, nullptr, 0);
    // Once the shell is reaped, its pid counts as not alive.
    EXPECT_EQ(0, pid_alive(shell));
}

TEST(Time, ClockStampsAndDifferences)
{
    std::string uptime = firstLine("/proc/uptime");
    // /proc/uptime starts with the seconds since boot; atol stops at the decimal point, and jiffy
    // may be up to 2 s later.
    long boot = std::atol(uptime.c_str());
    time_t j = jiffy();
    EXPECT_LE(boot, j);
    EXPECT_LE(j, boot + 2);

    const char *oldTz = std::getenv("TZ");
    std::string savedTz = oldTz ? oldTz : "";
    // timeformat prints local time for TZ as YYYY-MM-DD HH:MM:SS, and timeparse reads it back. CET
    // is one hour ahead of UTC in November and CEST two hours in July; EST is five hours behind.
    const struct {
        const char *tz;
        time_t t;
        const char *text;
    } stamps[] = {
        {"UTC0", 0, "1970-01-01 00:00:00"},
        {"UTC0", 1700000000, "2023-11-14 22:13:20"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1700000000, "2023-11-14 23:13:20"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1690000000, "2023-07-22 06:26:40"},
        {"EST5EDT,M3.2.0,M11.1.0", 946684800, "1999-12-31 19:00:00"},
    };
    for (const auto &s : stamps) {
        ::setenv("TZ", s.tz, 1);
        ::tzset();
        EXPECT_STREQ(s.text, timeformat(&s.t)) << s.tz;
        EXPECT_EQ(s.t, timeparse(s.text)) << s.tz;
        // The two-digit year form.
        EXPECT_EQ(s.t, timeparse(s.text + 2)) << s.tz;
    }
    time_t before = ::time(nullptr);
    std::string now = timeformat(nullptr);
    time_t after = ::time(nullptr);
    std::string b = timeformat(&before), a = timeformat(&after);
    // timeformat(nullptr) formats the current time, which may fall in either of the two seconds.
    EXPECT_TRUE(now == b || now == a) << now;
    EXPECT_EQ(0, timeparse("garbage"));
    EXPECT_EQ(0, timeparse(""));
    EXPECT_EQ(0, timeparse(nullptr));
    // TZ is restored so later tests see the environment they started with.
    if (oldTz)
        ::setenv("TZ", savedTz.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();

    struct timespec r;
    // diffts(r, earlier, later) borrows a second when the nanoseconds would go negative:
    // 7.000000050 - 5.000000100 gives 1 s and 999999950 ns, and 7.000000200 - 5.000000100 gives 2
    // s and 100 ns. It returns r.
    struct timespec e1 = {5, 100}, l1 = {7, 50}, l2 = {7, 200};
    EXPECT_EQ(&r, diffts(&r, &e1, &l1));
    EXPECT_EQ(1, r.tv_sec);
    EXPECT_EQ(999999950, r.tv_nsec);
    diffts(&r, &e1, &l2);
    EXPECT_EQ(2, r.tv_sec);
    EXPECT_EQ(100, r.tv_nsec);

    // uselapsed gives the absolute difference in microseconds whatever the order, e.g. 3.2 s - 1.5
    // s = 1700000. 4295 s is 4295000000 µs, which wraps to 4295000000 - 4294967296 = 32704 in 32
    // bits.
    const struct {
        struct timeval a, b;
        uint32_t us;
    } elapsed[] = {
        {{3, 5}, {3, 5}, 0},
        {{1, 500000}, {3, 200000}, 1700000},
        {{3, 200000}, {1, 500000}, 1700000},
        {{10, 0}, {10, 999999}, 999999},
        {{0, 0}, {4295, 0}, uint32_t(4295000000ull)},
    };
    for (const auto &e : elapsed)
        EXPECT_EQ(e.us, uselapsed(&e.a, &e.b));

    // The upper 16 bits of mkid come from the time as (t & 0xFFFF) % 65535, so a low half of 65535
    // gives 0; the seconds both before and after the call are accepted. The lower 16 bits stay
    // below 65535.
    time_t t0 = ::time(nullptr);
    uint32_t id = mkid();
    time_t t1 = ::time(nullptr);
    uint32_t high = id >> 16;
    EXPECT_TRUE(high == (uint32_t(t0) & 0xFFFF) % 65535 || high == (uint32_t(t1) & 0xFFFF) % 65535);
    EXPECT_LT(id & 0xFFFF, 65535u);
}

TEST(NumberFormatting, RatesAndSizes)
{
    // Rates are bytes per second, shown in bits with steps of 1024 and one decimal. 100 B/s is 800
    // / 1024 = 0.78, printed as 0.8 Kbit/s; 1000000 B/s is 8000000 / 1048576 = 7.63, printed as
    // 7.6 Mbit/s. Negative rates print as zero.
    const struct {
        int64_t rate;
        const char *text;
    } rates[] = {
        {0, "0.0 Kbit/s"},
        {100, "0.8 Kbit/s"},
        {124, "1.0 Kbit/s"},
        {125, "1.0 Kbit/s"},
        {1000000, "7.6 Mbit/s"},
        {125000000, "953.7 Mbit/s"},
        {-1, "0.0 Kbit/s"},
        {INT64_MAX, "83886.1 Tbit/s"},
    };
    for (const auto &r : rates)
        EXPECT_STREQ(r.text, format_rate(r.rate)) << r.rate;

    // Sizes stay in bytes below 10000 and otherwise round to whole units of 1024, stepping up
    // where rounding would reach 10000. 10239487 / 1024 = 9999.49 gives 9999 KB, while 10239488 /
    // 1024 = 9999.5 gives 10 MB. Negative sizes stay in bytes.
    const struct {
        int64_t size;
        const char *text;
    } sizes[] = {
        {0, "0 B"},
        {9999, "9999 B"},
        {10000, "10 KB"},
        {5000000, "4883 KB"},
        {10239487, "9999 KB"},
        {10239488, "10 MB"},
        {INT64_MAX, "8388608 TB"},
        {-5, "-5 B"},
    };
    for (const auto &s : sizes)
        EXPECT_STREQ(s.text, format_size(s.size)) << s.size;
}
