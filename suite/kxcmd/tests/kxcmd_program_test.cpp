// The kxcmd program as an operator runs it: its exit status and what lands on standard
// output and standard error.
#include "fake_app.h"
#include "temp_root.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ProgramRun {
    int status;
    std::string out;
    std::string err;
};

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

ProgramRun runProgram(const TempRoot &dir, const std::vector<std::string> &args)
{
    const std::string outPath = dir.path() + "/stdout";
    const std::string errPath = dir.path() + "/stderr";
    std::vector<std::string> store{KXCMD_PROGRAM};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &s : store)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(e, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    ProgramRun r;
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    return r;
}

} // namespace

TEST(KxcmdProgram, ExitStatusAndStreams)
{
    TempRoot root;
    {
        FakeApp app({FakeReply{false, 0, 4, 2, 258, replyPayload(3, "line one\nline two\n")}});
        ProgramRun r = runProgram(root, {app.portText(), "status", "dbi"});
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, "line one\nline two\n");
        EXPECT_EQ(r.err, "");
    }
    {
        FakeApp app({FakeReply{false, 0, 4, 2, 259, replyPayload(202, "Error: no such\n")}});
        ProgramRun r = runProgram(root, {app.portText(), "nosuch"});
        EXPECT_EQ(r.status, 202);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error: no such\n");
    }
    {
        // A value above 255 leaves the process as its low byte.
        FakeApp app({FakeReply{false, 0, 4, 2, 257, be16(0x107)}});
        ProgramRun r = runProgram(root, {app.portText(), "x"});
        EXPECT_EQ(r.status, 7);
        EXPECT_EQ(r.err, "");
    }
    {
        FakeApp app({});
        ProgramRun r = runProgram(root, {"-t", "200", app.portText(), "x"});
        EXPECT_EQ(r.status, 251);
        EXPECT_EQ(r.err, "Error: Reply was not received.\n");
    }
    {
        ProgramRun r = runProgram(root, {"-h"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, 21), "\nVERSION:\n   0.0.13.0");
    }
    {
        // The default applications file lies below the board root.
        FakeApp app({FakeReply{false, 0, 4, 2, 258, replyPayload(0, "found\n")}});
        root.write("/etc/kxconf/ports/ports_kxcmdapps.cnf", "kxsp1 " + app.portText() + " udp\n");
        ProgramRun r = runProgram(root, {"kxsp1", "status"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "found\n");
    }
}
