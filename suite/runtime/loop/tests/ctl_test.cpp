// Command-file channel: command runs against golden files, registration, the line parser,
// the directory lock held by another process and a SIGHUP colliding with a run.
#include "loop_fixture.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <regex>
#include <sstream>

#include "held_calls.h"
#include "kx_log.h"
#include "other_user.h"
#include "temp_root.h"

namespace {

// A file that cannot be opened gives an empty string, because nothing can be streamed out of an
// unopened buffer.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Golden files are found under KX_SOURCE_DIR, or under the current directory when that variable is
// unset.
std::string golden(const char *name)
{
    const char *src = getenv("KX_SOURCE_DIR");
    std::string dir = std::string(src ? src : ".") + "/suite/runtime/loop/tests/golden/";
    std::string text = readFile(dir + name);
    // A missing or empty golden file is reported, but the empty text is still returned, so the
    // comparison that follows fails as well.
    EXPECT_FALSE(text.empty()) << "missing golden file " << name;
    return text;
}

// A second sub-application that exercises handlers, after-handlers and the parser.
int g_afterCalls;
// Counts runs of probeHup, so the tests can tell whether a SIGHUP started a new command run.
int g_hupRuns;
// Reads two integers from the current command line; unless both reads set their flag to 1, it
// returns 1 and prints nothing, while "add 2 3" prints "5".
int probeAdd(FILE *out, FILE *, void *)
{
    int ok1 = 0, ok2 = 0;
    int a = kxctl_get_int(&ok1);
    int b = kxctl_get_int(&ok2);
    if (ok1 != 1 || ok2 != 1)
        return 1;
    fprintf(out, "%d\n", a + b);
    return 0;
}
// Counts its calls and writes "after" followed by the command's argument string to the error
// stream.
int probeAfter(FILE *, FILE *err, void *arg)
{
    g_afterCalls++;
    fprintf(err, "after %s\n", static_cast<const char *>(arg));
    return 0;
}
// Writes some output and then raises SIGHUP while the run is still going, so the run sees a
// colliding signal.
int probeHup(FILE *out, FILE *, void *)
{
    g_hupRuns++;
    fputs("partial\n", out);
    kill(getpid(), SIGHUP);
    return 0;
}
// The argument strings are writable arrays because the table's argument field is a void pointer;
// probeAfter reads them back as text.
char g_addArg[] = "add";
char g_bareArg[] = "bare";
// An all-null row ends the table; "bare" has only an after-handler and "hup" has no after-handler.
const KxctlCmd_S g_probeCmds[] = {
    {"add", probeAdd, probeAfter, g_addArg},
    {"bare", nullptr, probeAfter, g_bareArg},
    {"hup", probeHup, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};
// The sub-application is named "probe", so command lines start with "probe".
const KxctlApp_S g_probe = {"probe", g_probeCmds};

// A timer handler that does nothing; it exists only to give timers something to call.
void noTick(void *) {}

class CtlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The registry is cleared before kxTimersSetup, so only the "timers" entry that set-up
        // registers remains, which RegistrationKeepsDeepCopies depends on.
        kxctlCleanup();
        root_ = new TempRoot();
        // The channel's run and lock directories are created under the temporary root.
        root_->mkdirs("/var/run/kxctl");
        root_->mkdirs("/var/lock/kxctl");
        // 1000 s plus 250 ms, in microseconds.
        FakeClock::now = 1000 * 1000000LL + 250000;
        kxClockInject(FakeClock::read);
        kxTimersSetup();
        kxSleepSetup();
        g_afterCalls = 0;
        g_hupRuns = 0;
    }
    void TearDown() override
    {
        kxSleepCleanup();
        kxTimersCleanup();
        kxClockInject(nullptr);
        kxctlCleanup();
        delete root_;
    }
    // All three channel files sit under the temporary root's /var/run/kxctl.
    void writeCmd(const std::string &text) { root_->write("/var/run/kxctl/kxctl.cmd", text); }
    std::string out() { return root_->read("/var/run/kxctl/kxctl.dat"); }
    std::string err() { return root_->read("/var/run/kxctl/kxctl.err"); }
    TempRoot *root_ = nullptr;
};

TEST_F(CtlTest, CommandRunMatchesGoldenFiles)
{
    // kxctlRegister returns 1 on success in every test here.
    ASSERT_EQ(kxctlRegister(&g_probe), 1);
    // Timers in two cascades, enough in one heap to print a tree of three levels.
    const uint32_t ms[] = {150, 900, 300, 120, 450, 800, 600, 700, 200, 110, 990, 130, 5000, 3};
    std::vector<TimerId> ids;
    for (uint32_t m : ms) {
        ids.push_back(kxTimerCreate(static_cast<uint16_t>(m), m, noTick, nullptr, -1));
        kxTimerStart(ids.back());
    }
    // ids[13] is the 3 ms timer; it is stopped again, and idle is created but never started, so
    // both show up as timers that are not running.
    kxTimerStop(ids[13]);
    TimerId idle = kxTimerCreate(0xBEEF, 42, noTick, nullptr, -1);
    (void)idle;
    // The command file's text is copied from the golden kxctl_run.cmd.
    writeCmd(readFile(std::string(getenv("KX_SOURCE_DIR")) + "/suite/runtime/loop/tests/golden/kxctl_run.cmd"));
    // RunCtl is called directly with SIGHUP; no signal is raised.
    RunCtl(SIGHUP);
    std::string o = out();
    std::string pidLine = "PID:" + std::to_string(getpid()) + "\n";
    // The first line must carry this process's real PID before it is replaced by a placeholder.
    ASSERT_EQ(o.compare(0, pidLine.size(), pidLine), 0) << o;
    o = std::regex_replace(o, std::regex("^PID:[0-9]+\n"), "PID:@PID@\n");
    // Hex values after "Hnd:" are replaced as well, so the golden file does not depend on them.
    o = std::regex_replace(o, std::regex("Hnd: 0x[0-9A-F]+"), "Hnd: 0x@HND@");
    EXPECT_EQ(o, golden("kxctl_run.dat"));
    EXPECT_EQ(err(), golden("kxctl_run.err"));
    // The golden command run must have called after-handlers exactly twice.
    EXPECT_EQ(g_afterCalls, 2);
}

TEST_F(CtlTest, RegistrationKeepsDeepCopies)
{
    EXPECT_EQ(kxctlCount(), 1) << "the timer library registers \"timers\"";
    EXPECT_STREQ(kxctlEntry(0)->name, "timers");
    // Registering the existing "timers" entry again, from the registry's own pointer, replaces it
    // in place.
    EXPECT_EQ(kxctlRegister(kxctlEntry(0)), 1);
    EXPECT_EQ(kxctlCount(), 1) << "a second registration replaces the first";
    // The channel copies names and tables.
    char name[] = "mutable";
    char cmd[] = "one";
    KxctlCmd_S rows[] = {{cmd, probeAdd, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
    KxctlApp_S app = {name, rows};
    ASSERT_EQ(kxctlRegister(&app), 1);
    // The caller's strings and rows are changed after registration; the registered copy must keep
    // the old values.
    name[0] = 'X';
    cmd[0] = 'X';
    rows[0].handler = nullptr;
    const KxctlApp_S *copy = kxctlEntry(1);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->name, "mutable");
    EXPECT_STREQ(copy->cmds[0].name, "one");
    EXPECT_EQ(copy->cmds[0].handler, probeAdd);
    // The terminating null row is copied as well.
    EXPECT_EQ(copy->cmds[1].name, nullptr);
    // Growth past 16 entries, and removal moving the last entry into the hole.
    std::vector<std::string> names;
    // Twenty more entries bring the total to 22 ("timers", "mutable" and app0 to app19), which is
    // past 16 and leaves the capacity at 32.
    for (int i = 0; i < 20; ++i)
        names.push_back("app" + std::to_string(i));
    for (const std::string &n : names) {
        // a is a local that points into names; only the registry's copies outlive it.
        KxctlApp_S a = {n.c_str(), g_probeCmds};
        ASSERT_EQ(kxctlRegister(&a), 1);
    }
    EXPECT_EQ(kxctlCount(), 22);
    EXPECT_EQ(kxctlCapacity(), 32);
    // Unregister returns 1 when the name is found and 0 when it is not; the freed index 1 is
    // filled by the last entry, app19.
    EXPECT_EQ(kxctlUnregister("mutable"), 1);
    EXPECT_STREQ(kxctlEntry(1)->name, "app19");
    EXPECT_EQ(kxctlUnregister("mutable"), 0);
    EXPECT_EQ(kxctlCount(), 21);
    // File names follow the board root.
    EXPECT_EQ(std::string(kxctlCmdFile()), root_->at("/var/run/kxctl/kxctl.cmd"));
    EXPECT_EQ(std::string(kxctlOutFile()), root_->at("/var/run/kxctl/kxctl.dat"));
    EXPECT_EQ(std::string(kxctlErrFile()), root_->at("/var/run/kxctl/kxctl.err"));
    // After cleanup the capacity is 0, and a run only logs that the channel is uninitialized.
    kxctlCleanup();
    EXPECT_EQ(kxctlCapacity(), 0);
    KxLogCapture cap;
    RunCtl(SIGHUP);
    EXPECT_EQ(cap.text, "kxctl: In RunCtl. but uninitialized!\n");
}

TEST_F(CtlTest, LineParser)
{
    struct Case {
        const char *line;
        const char *words;      // what next_word/get_int/get_double read, joined by '|'
    } cases[] = {
        {"  alpha\tbeta  gamma", "alpha|beta|gamma"},
        {"", ""},
        {" \t ", ""},
    };
    for (const Case &c : cases) {
        // fmemopen over zero bytes may give no stream, hence the check before fclose; a null
        // stream also reads as no line, as checked below.
        FILE *f = fmemopen(const_cast<char *>(c.line), strlen(c.line), "r");
        if (strlen(c.line) == 0) {
            EXPECT_FALSE(kxctl_read_line(f)) << "an empty stream has no line";
            if (f)
                fclose(f);
            continue;
        }
        ASSERT_TRUE(kxctl_read_line(f));
        std::string got;
        // kxctl_next_word returns a malloc'ed word that the caller frees, or null once the line
        // holds no more words.
        for (;;) {
            kxctl_skip_blanks();
            char *w = kxctl_next_word();
            if (!w)
                break;
            got += got.empty() ? "" : "|";
            got += w;
            free(w);
        }
        EXPECT_EQ(got, c.words) << c.line;
        EXPECT_TRUE(kxctl_at_end());
        fclose(f);
    }
    EXPECT_FALSE(kxctl_read_line(nullptr));

    // The parser reads the line without its newline: the position below shows exactly "2.5".
    char nums[] = " 12 -7 x 2.5\n";
    FILE *f = fmemopen(nums, strlen(nums), "r");
    ASSERT_TRUE(kxctl_read_line(f));
    // ok starts at -5 so that every call is seen to overwrite it.
    int ok = -5;
    EXPECT_EQ(kxctl_get_int(&ok), 12);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(kxctl_get_int(&ok), -7);
    EXPECT_EQ(ok, 1);
    // A failed read at "x" sets ok to 0 and still moves past that word, leaving the position at
    // "2.5".
    kxctl_get_int(&ok);
    EXPECT_EQ(ok, 0) << "no number at x";
    EXPECT_EQ(std::string(kxctl_position()), "2.5");
    EXPECT_DOUBLE_EQ(kxctl_get_double(&ok), 2.5);
    EXPECT_EQ(ok, 1);
    EXPECT_TRUE(kxctl_at_end());
    kxctl_get_int(&ok);
    EXPECT_EQ(ok, -1) << "nothing left";
    EXPECT_TRUE(kxctl_at_end()) << "never moves past the end of the line";
    fclose(f);

    // A line longer than 999 characters is read as two lines.
    std::string longLine(1200, 'a');
    longLine += "\n";
    f = fmemopen(const_cast<char *>(longLine.data()), longLine.size(), "r");
    ASSERT_TRUE(kxctl_read_line(f));
    EXPECT_EQ(strlen(kxctl_position()), 999u);
    ASSERT_TRUE(kxctl_read_line(f));
    EXPECT_EQ(strlen(kxctl_position()), 201u);
    EXPECT_FALSE(kxctl_read_line(f));
    fclose(f);

    // Only a positive decimal followed directly by a newline counts: this process's own PID is
    // returned as is, 999999999 gives -1, and every other form, including an empty file or a null
    // stream, gives 0.
    struct Pid {
        std::string text;
        long result;
    } pids[] = {
        {std::to_string(getpid()) + "\n", getpid()},
        {"999999999\n", -1},
        {std::to_string(getpid()), 0},          // no line end
        {std::to_string(getpid()) + " \n", 0},
        {"0\n", 0},
        {"-5\n", 0},
        {"abc\n", 0},
        {"99999999999999999999\n", 0},
        {"", 0},
    };
    for (const Pid &p : pids) {
        std::string t = p.text;
        // The empty case reads /dev/null, so that no zero-length memory stream is needed.
        FILE *pf = t.empty() ? fopen("/dev/null", "r") : fmemopen(const_cast<char *>(t.data()), t.size(), "r");
        ASSERT_NE(pf, nullptr);
        EXPECT_EQ(kxctl_read_pid(pf), p.result) << p.text;
        fclose(pf);
    }
    EXPECT_EQ(kxctl_read_pid(nullptr), 0);
}

TEST_F(CtlTest, LockHeldByAnotherProcessStopsTheRun)
{
    writeCmd("timers debug\n");
    // ready tells the parent the child holds the lock; release lets the child go.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    std::string lockPath = root_->at("/var/lock/kxctl/kxctldir.lock");
    // fcntl record locks belong to a process, so the lock must be held by another process to block
    // this one.
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        int fd = open(lockPath.c_str(), O_WRONLY | O_CREAT, 0600);
        // memset leaves l_start and l_len at 0, which locks the whole file.
        struct flock fl;
        memset(&fl, 0, sizeof fl);
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        CHILD_CHECK(fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0);
        CHILD_CHECK(write(ready[1], "l", 1) == 1);
        char c;
        CHILD_CHECK(read(release[0], &c, 1) == 1);
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    {
        KxLogCapture cap;
        RunCtl(SIGHUP);
        std::string refused = std::string("kxctl: Failed to lock comm directory (r:-2 e:");
        EXPECT_EQ(cap.text.compare(0, refused.size(), refused), 0) << cap.text;
        // A refused lock gives one log write and no output or error file.
        EXPECT_EQ(cap.writes, 1u);
    }
    EXPECT_FALSE(root_->exists("/var/run/kxctl/kxctl.dat"));
    EXPECT_FALSE(root_->exists("/var/run/kxctl/kxctl.err"));
    ASSERT_EQ(write(release[1], "g", 1), 1);
    int status;
    // The child's exit drops its lock.
    waitpid(holder, &status, 0);
    // Free again: the run goes through and gives the lock back.
    RunCtl(SIGHUP);
    EXPECT_EQ(out().compare(0, 4, "PID:"), 0);
    int fd = open(lockPath.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    // The lock file keeps the 0600 mode it was created with.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    close(fd);
    for (int p : {ready[0], ready[1], release[0], release[1]})
        close(p);
    // Without the lock directory the open fails with r:-1.
    ::remove(lockPath.c_str());
    ASSERT_EQ(::rmdir(root_->at("/var/lock/kxctl").c_str()), 0);
    KxLogCapture cap;
    RunCtl(SIGHUP);
    EXPECT_EQ(cap.text.rfind("kxctl: Failed to lock comm directory (r:-1 e:2 es:", 0), 0u) << cap.text;
}

TEST_F(CtlTest, MissingCommandFileIsReportedAndReleasesTheLock)
{
    KxLogCapture cap;
    RunCtl(SIGHUP);
    // Opening without O_CREAT below works only because the run created the lock file, and F_SETLK
    // in the child succeeds only if the run released its lock.
    EXPECT_EQ(cap.text, "kxctl: Error opening command file: No such file or directory\n");
    // The lock was given back: another process can take it.
    std::string lockPath = root_->at("/var/lock/kxctl/kxctldir.lock");
    runInChild([&] {
        int fd = open(lockPath.c_str(), O_WRONLY);
        struct flock fl;
        memset(&fl, 0, sizeof fl);
        fl.l_type = F_WRLCK;
        CHILD_CHECK(fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0);
    });
}

// The channel's directory is the outside tool's, which other users may write. Whatever one
// of them plants at the output or the error file's name, before a run or while it goes on
// (the run held at each of its system calls), root's file is never opened for writing:
// the run writes into files it made anew.
TEST_F(CtlTest, ALinkPlantedAtAResultFileIsNeverWrittenThrough)
{
    const std::string dir = root_->at("/var/run/kxctl");
    // The run directory is made writable by everyone and reachable by another user, so that user
    // can plant links there.
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    kxtest::letOtherUserReach(dir);
    const std::string precious = root_->at("/var/precious");
    kxctlRegister(&g_probe);
    for (const char *file : {"kxctl.dat", "kxctl.err"}) {
        for (kxtest::LinkAttack row : kxtest::kLinkAttacks) {
            SCOPED_TRACE(std::string(file) + ", " + kxtest::linkAttackName(row));
            const std::string name = dir + "/" + file;
            // Each row starts over: no result files, and a fresh precious file that only root may
            // read.
            unlink((dir + "/kxctl.dat").c_str());
            unlink((dir + "/kxctl.err").c_str());
            unlink(precious.c_str());
            root_->write("/var/precious", "root's own\n", 0600);
            writeCmd("probe add 2 3\nprobe bare\n");
            // attackName runs RunCtl under trace with the given kind of link at name pointing at
            // precious; the report holds the run's status, any fault and the stat of each file it
            // opened for writing.
            const kxtest::AttackReport r = kxtest::attackName(row, precious, name, [] {
                RunCtl(SIGHUP);
                return 0;
            });
            // Tracing a process is not possible everywhere; without it the check cannot run.
            if (!r.run.traced)
                GTEST_SKIP() << "no process can be traced here";
            EXPECT_EQ("", r.fault());
            EXPECT_EQ(0, r.run.status);
            EXPECT_EQ(root_->read("/var/precious"), "root's own\n");
            // A link count of 1 on each opened file means none of them was a second name for
            // precious.
            EXPECT_EQ(3u, r.writeOpens.size()); // the lock, the output and the error file
            for (const struct stat &st : r.writeOpens)
                EXPECT_EQ(1u, st.st_nlink);
            // In this row the other user removes the new file again, so its contents cannot be
            // checked.
            if (row == kxtest::LinkAttack::HardLinkSwapped)
                continue; // the other user took the new file away again
            // "probe add 2 3" prints 5, and the error file holds only the bare command's
            // after-handler line.
            EXPECT_EQ(readFile(dir + "/kxctl.dat"), "5\n");
            EXPECT_EQ(readFile(dir + "/kxctl.err"), "after bare\n");
        }
    }

    // Nor is a link at the lock's name followed to make a file where it points.
    const std::string lockDir = root_->at("/var/lock/kxctl");
    ASSERT_EQ(chmod(lockDir.c_str(), 0777), 0);
    kxtest::letOtherUserReach(lockDir);
    unlink((lockDir + "/kxctldir.lock").c_str());
    // A symbolic link now stands at the lock's name; the run must fail to open it, with the errno
    // shown in the log, and must not create /var/made.
    ASSERT_EQ(kxtest::plantSymlink(root_->at("/var/made"), lockDir + "/kxctldir.lock"), 0);
    KxLogCapture cap;
    RunCtl(SIGHUP);
    EXPECT_EQ(cap.text, "kxctl: Failed to lock comm directory (r:-1 e:40 es:Too many levels of symbolic links)!\n");
    EXPECT_FALSE(root_->exists("/var/made"));
}

// Ending the sleep after one pass lets each kxSleepFor below handle pending signals exactly once.
int endPass(void *) { return 1; }

TEST_F(CtlTest, SighupDuringARunVoidsItsResults)
{
    // Runs in a child, so that the SIGHUP handler installed by kxctlEnable never reaches the test
    // program.
    kxctlRegister(&g_probe);
    writeCmd("probe hup\ntimers debug\n");
    std::string outPath = root_->at("/var/run/kxctl/kxctl.dat");
    std::string errPath = root_->at("/var/run/kxctl/kxctl.err");
    runInChild([&] {
        CHILD_CHECK(kxctlEnable() == 1);
        int p[2];
        CHILD_CHECK(pipe(p) == 0);
        // The write end of an empty pipe is ready at once, so each kxSleepFor returns after one
        // pass.
        kxFdRegister(p[1], endPass, nullptr, KX_FD_WRITE);
        kill(getpid(), SIGHUP);
        // The pending SIGHUP starts a run; probeHup raises a second SIGHUP during it, so the run
        // drops its output, writes the collision message and leaves kxSigCount at 0.
        kxSleepFor(1000);
        CHILD_CHECK(g_hupRuns == 1);
        CHILD_CHECK(readFile(outPath).empty());
        CHILD_CHECK(readFile(errPath) == "kxctl: Collision detected - operation aborted.\n");
        CHILD_CHECK(kxSigCount(SIGHUP) == 0);
        // The signal that collided starts no second run.
        kxSleepFor(1000);
        kxSleepFor(1000);
        CHILD_CHECK(g_hupRuns == 1);
        // The next SIGHUP runs again.
        kill(getpid(), SIGHUP);
        kxSleepFor(1000);
        CHILD_CHECK(g_hupRuns == 2);
        // Cleanup puts SIGHUP back to its default disposition.
        kxctlCleanup();
        struct sigaction cur;
        sigaction(SIGHUP, nullptr, &cur);
        CHILD_CHECK(cur.sa_handler == SIG_DFL);
    });
}

} // namespace
