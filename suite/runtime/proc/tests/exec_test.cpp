// Running children: results, wait statuses, stream wiring and the detached start.
#include "kx_spawn.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs cmd with every stream inherited and no files, returning Spawn_cmdline's code.
int run(const char *cmd, uint32_t flags = 0)
{
    return Spawn_cmdline(cmd, flags, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Reads until end of file or an error, so it returns only after every copy of the write end is
// closed.
std::string readAll(int fd)
{
    std::string s;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, static_cast<size_t>(n));
    return s;
}

std::string tempDir()
{
    char t[] = "/tmp/kxspawnXXXXXX";
    EXPECT_NE(mkdtemp(t), nullptr);
    return t;
}

TEST(SpawnExec, ExitCodesAreNotJudgedButSignalsAre)
{
    EXPECT_EQ(run("/bin/true"), 0);
    // A non-zero exit code still gives 0; only death by signal counts.
    EXPECT_EQ(run("/bin/false"), 0);
    EXPECT_EQ(run("sh -c 'exit 7'"), 0);
    EXPECT_EQ(run("exit 3", SPAWN_SHELL), 0);

    errno = 0;
    // The missing program makes execvp fail, the child aborts, and the waiting parent reports that
    // signal as -5 with EACCES.
    EXPECT_EQ(run("/nonexistent/program arg"), -5);
    EXPECT_EQ(errno, EACCES);
    errno = 0;
    EXPECT_EQ(run("sh -c 'kill -TERM $$'"), -5);
    EXPECT_EQ(errno, EACCES);

    errno = 0;
    EXPECT_EQ(run("   "), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    // The 1100-character word passes the 1022-character limit, so splitting fails with ENOMEM
    // before any fork.
    EXPECT_EQ(run(("x " + std::string(1100, 'y')).c_str()), -1);
    EXPECT_EQ(errno, ENOMEM);
}

TEST(SpawnExec, NoWaitHandsThePidToTheCaller)
{
    struct {
        const char *cmd;
        bool exited;
        int code;
        int sig;
    } cases[] = {
        {"/bin/true", true, 0, 0},
        {"sh -c 'exit 2'", true, 2, 0},
        {"/nonexistent/program", false, 0, SIGABRT},
    };
    for (const auto &c : cases) {
        int pid = run(c.cmd, SPAWN_NOWAIT);
        ASSERT_GT(pid, 0) << c.cmd;
        int st = -1;
        ASSERT_EQ(Spawn_wait(pid, &st), 0) << c.cmd;
        EXPECT_EQ(WIFEXITED(st), c.exited) << c.cmd;
        if (c.exited)
            EXPECT_EQ(WEXITSTATUS(st), c.code) << c.cmd;
        else
            EXPECT_EQ(WTERMSIG(st), c.sig) << c.cmd;
        errno = 0;
        // The child was reaped above, so a second wait finds no such child.
        EXPECT_EQ(Spawn_wait(pid, nullptr), -1);
        EXPECT_EQ(errno, ECHILD);
    }
    int pid = run("sleep 5", SPAWN_NOWAIT);
    ASSERT_GT(pid, 0);
    int st = 0;
    // WNOHANG on a running child makes waitpid return 0, which Spawn_waitOpt turns into -1.
    EXPECT_EQ(Spawn_waitOpt(pid, &st, WNOHANG), -1);
    kill(pid, SIGKILL);
    ASSERT_EQ(Spawn_wait(pid, &st), 0);
    EXPECT_TRUE(WIFSIGNALED(st));
}

TEST(SpawnExec, PipesOnAllThreeStreams)
{
    int in = -1, out = -1, err = -1;
    int pid = Spawn_cmdline("sh -c 'read line; echo \"out:$line\"; echo \"err:$line\" >&2'", SPAWN_NOWAIT, &in,
                            &out, &err, nullptr, nullptr, nullptr);
    ASSERT_GT(pid, 0);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    ASSERT_GE(err, 0);
    ASSERT_EQ(write(in, "hello\n", 6), 6);
    close(in);
    // End of file comes only because Spawn_exec closed the parent's copy of the child's write end;
    // the child's exit closes the last one.
    EXPECT_EQ(readAll(out), "out:hello\n");
    EXPECT_EQ(readAll(err), "err:hello\n");
    close(out);
    close(err);
    int st = -1;
    ASSERT_EQ(Spawn_wait(pid, &st), 0);
    EXPECT_EQ(st, 0);
}

TEST(SpawnExec, FilesAndGivenDescriptors)
{
    std::string dir = tempDir();
    std::string inPath = dir + "/in", outPath = dir + "/out", errPath = dir + "/err";
    {
        int fd = open(inPath.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_EQ(write(fd, "abc", 3), 3);
        close(fd);
    }
    // An old output file is truncated.
    {
        int fd = open(outPath.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_EQ(write(fd, "old old old old", 15), 15);
        close(fd);
        chmod(outPath.c_str(), 0644);
    }
    // With umask 0, the 0644 mode of the newly created error file shows unchanged.
    mode_t old = umask(0);
    EXPECT_EQ(Spawn_cmdline("sh -c 'cat; echo e >&2'", 0, nullptr, nullptr, nullptr, inPath.c_str(),
                            outPath.c_str(), errPath.c_str()),
              0);
    umask(old);
    int fd = open(outPath.c_str(), O_RDONLY);
    // cat copied the three input bytes and none of the old 15 bytes are left, so the output file
    // was truncated.
    EXPECT_EQ(readAll(fd), "abc");
    close(fd);
    fd = open(errPath.c_str(), O_RDONLY);
    EXPECT_EQ(readAll(fd), "e\n");
    close(fd);
    struct stat sb;
    ASSERT_EQ(stat(errPath.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0644u);

    // A descriptor given for output is used as it is.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    int given = p[1];
    EXPECT_EQ(Spawn_cmdline("echo given", 0, nullptr, &given, nullptr, nullptr, nullptr, nullptr), 0);
    // The test's own copy of the write end must be closed before readAll can see end of file. The
    // child has already ended, since flags are 0.
    close(p[1]);
    EXPECT_EQ(readAll(p[0]), "given\n");
    close(p[0]);

    // A file that cannot be opened aborts the child.
    errno = 0;
    // Opening the missing input fails in the child, which aborts before exec.
    EXPECT_EQ(Spawn_cmdline("/bin/true", 0, nullptr, nullptr, nullptr, (dir + "/missing").c_str(), nullptr,
                            nullptr),
              -5);
    EXPECT_EQ(errno, EACCES);
    std::system(("rm -rf " + dir).c_str());
}

TEST(SpawnExec, DetachedChildGetsACleanTableAndItsOwnSession)
{
    // A descriptor of ours that a child would inherit.
    int leak = open("/dev/null", O_RDONLY);
    // Opened without O_CLOEXEC, so a plain child keeps it open across exec.
    ASSERT_GT(leak, 2);
    // ls lists the shell's table (not its own).
    const char *script = "sh -c 'ls -1 /proc/$$/fd; "
                         "set -- $(cat /proc/$$/stat); echo \"pid $1 sid $6\"'";
    // The same script runs detached and not. $$ is the pid Spawn_cmdline returns because sh is the
    // program started, and field 6 of /proc/pid/stat is the session id.
    for (uint32_t flags : {uint32_t{SPAWN_NOWAIT | SPAWN_DETACH}, uint32_t{SPAWN_NOWAIT}}) {
        int out = -1;
        int pid = Spawn_cmdline(script, flags, nullptr, &out, nullptr, nullptr, nullptr, nullptr);
        ASSERT_GT(pid, 0);
        std::string text = readAll(out);
        close(out);
        int st = -1;
        ASSERT_EQ(Spawn_wait(pid, &st), 0);
        EXPECT_EQ(st, 0);
        std::string own = "pid " + std::to_string(pid) + " sid " + std::to_string(pid) + "\n";
        std::string leaked = "\n" + std::to_string(leak) + "\n";
        if (flags & SPAWN_DETACH) {
            // setsid makes the shell a session leader, so its session id equals its pid, and only
            // 0 to 2 remain open.
            EXPECT_EQ(text, "0\n1\n2\n" + own);
        } else {
            EXPECT_NE(text.find(leaked), std::string::npos) << text;
            EXPECT_EQ(text.find(own), std::string::npos) << text;
        }
    }
    close(leak);
}

} // namespace
