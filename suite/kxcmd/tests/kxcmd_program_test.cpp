// The kxcmd program as an operator runs it: its exit status and what lands on standard
// output and standard error.
#include "fake_app.h"
#include "temp_root.h"

#include "kx_cmd.h"
#include "kx_dbuf.h"
#include "kx_socket.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Exit status of the program (-1 when it did not exit normally) and the two streams read back from
// their files.
struct ProgramRun {
    int status;
    std::string out;
    std::string err;
};

// Reads a whole file as bytes; it is used on the stream files after the child has ended.
std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs the built program with the given arguments in a child process and waits for it. Its
// standard output and error go to files in dir, which are truncated on each run.
ProgramRun runProgram(const TempRoot &dir, const std::vector<std::string> &args)
{
    const std::string outPath = dir.path() + "/stdout";
    const std::string errPath = dir.path() + "/stderr";
    // argv points into these strings, so store must live until execv has been called.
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
        // Descriptors 1 and 2 are replaced before execv, so the program's writes land in the
        // files.
        dup2(o, 1);
        dup2(e, 2);
        execv(argv[0], argv.data());
        // Reached only if execv fails; _exit leaves the test process's buffers and exit handlers
        // alone in the child.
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
        // With service 258 the text goes to standard output and the value 3 becomes the exit
        // status.
        FakeApp app({FakeReply{false, 0, 4, 2, 258, replyPayload(3, "line one\nline two\n")}});
        ProgramRun r = runProgram(root, {app.portText(), "status", "dbi"});
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, "line one\nline two\n");
        EXPECT_EQ(r.err, "");
    }
    {
        // Service 259 sends its text to standard error instead.
        FakeApp app({FakeReply{false, 0, 4, 2, 259, replyPayload(202, "Error: no such\n")}});
        ProgramRun r = runProgram(root, {app.portText(), "nosuch"});
        EXPECT_EQ(r.status, 202);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error: no such\n");
    }
    {
        // A value above 255 is out of range (201), never its low byte (256 would be 0).
        FakeApp app({FakeReply{false, 0, 4, 2, 257, be16(0x100)}});
        ProgramRun r = runProgram(root, {app.portText(), "x"});
        EXPECT_EQ(r.status, 201);
        EXPECT_EQ(r.err, "");
    }
    {
        // With no reply at all, the status is 251 after the 200 ms time-out.
        FakeApp app({});
        ProgramRun r = runProgram(root, {"-t", "200", app.portText(), "x"});
        EXPECT_EQ(r.status, 251);
        EXPECT_EQ(r.err, "Error: Reply was not received.\n");
    }
    {
        // Help goes to standard error, not standard output.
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

// ---- An application built on the runtime's own command service -------------------------

namespace {

int cmdDbi(void *, Reply_S *reply, int, char **)
{
    Reply_printf(reply, "dbi: 3 buffers\n");
    return 0;
}

// Echoes the words after the command's own (argv[0]), joined by spaces:
// {"stdout","hello","-v","3"} gives "hello -v 3", so option-like words reach the command
// untouched.
int cmdStdout(void *, Reply_S *reply, int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        Reply_printf(reply, "%s%s", i > 1 ? " " : "", argv[i]);
    Reply_printf(reply, "\n");
    return 0;
}

// Returns the first argument as its value, or 0 when there is none; the rows use it to see which
// values come back as which status.
int cmdExit(void *, Reply_S *, int argc, char **argv) { return argc > 1 ? std::atoi(argv[1]) : 0; }

// Marks the reply as an error before writing to it; the fail row expects this text on standard
// error, with status 6.
int cmdFail(void *, Reply_S *reply, int, char **)
{
    Reply_set_error(reply);
    Reply_printf(reply, "Error: failed\n");
    return 6;
}

// Command tables end with a row whose name is null; "status" in kTopTable is a menu leading to
// kStatusTable, so "status dbi" runs cmdDbi.
const CmdRow_S kStatusTable[] = {
    {"dbi", 0, "Buffer pool.", 0, CMD_KIND_COMMAND, CmdTarget_U(cmdDbi), nullptr},
    {nullptr, 0, nullptr, 0, 0, CmdTarget_U(), nullptr},
};
const CmdRow_S kTopTable[] = {
    {"status", 0, "Status.", 0, CMD_KIND_MENU, CmdTarget_U(kStatusTable), nullptr},
    {"stdout", 0, "Echo.", 0, CMD_KIND_COMMAND, CmdTarget_U(cmdStdout), nullptr},
    {"exit", 0, "Exit with a value.", 0, CMD_KIND_COMMAND, CmdTarget_U(cmdExit), nullptr},
    {"fail", 0, "Fail.", 0, CMD_KIND_COMMAND, CmdTarget_U(cmdFail), nullptr},
    {nullptr, 0, nullptr, 0, 0, CmdTarget_U(), nullptr},
};

// This is global because the endpoint's send callback receives only the packet and the requester's
// address.
Socket_C g_appSock;

int sendReply(Packet_C *packet, const void *requester)
{
    return g_appSock.SendToData(*packet, static_cast<const sSAin *>(requester));
}

// The child process: answers `requests` commands on fd, then ends.
[[noreturn]] void serveCommands(int fd, int requests)
{
    kxDBufSetup();
    // The socket object is set up and then given the descriptor bound in the parent, so replies
    // leave from the port the client addressed.
    g_appSock.Init(AF_INET, 0);
    g_appSock.fd = fd;
    CmdEndpoint_S ep;
    CmdEndpoint_setup(&ep, kTopTable, sendReply);
    // One pass per expected request. The 10 s poll lets the child end if the parent stops sending,
    // and a datagram that cannot be read or analysed still uses up a pass.
    for (int i = 0; i < requests; ++i) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 10000) <= 0)
            break;
        Packet_C *p = new Packet_C(KX_IMC_RX_BUFFER, 0, DTYPE_DATA_ONLY, FTYPE_NONE);
        sSAin from;
        socklen_t len = sizeof from;
        int n = g_appSock.RecvFromData(*p, &from, &len);
        if (n < 0 || p->AnalyseAs(n, 0) < 0) {
            kxPacketFree(&p);
            continue;
        }
        CmdEndpoint_receive(&ep, p, &from);
    }
    CmdEndpoint_cleanup(&ep);
    // The exit status reports whether the buffer pool was given back whole, which the parent
    // checks after all rows.
    _exit(kxDBufCleanup(1) == 0 ? 0 : 1);
}

} // namespace

// Requests and replies as the suite's applications make them: the words reach the command
// table, and each outcome of the command service comes back as output and exit status.
TEST(KxcmdProgram, AgainstTheRuntimeCommandService)
{
    // out and err are the beginnings of the streams. "stat" reaches "status" too, and a menu
    // without a command gives 204. An unknown word gives 202. Exit 300 and 250 come back as 44
    // (300 is 0x12C) and 201.
    struct Row {
        std::vector<std::string> words;
        int status;
        std::string out;
        std::string err;   // beginning of standard error
    } rows[] = {
        {{"status", "dbi"}, 0, "dbi: 3 buffers\n", ""},
        {{"stat", "dbi"}, 0, "dbi: 3 buffers\n", ""},
        {{"stdout", "hello", "-v", "3"}, 0, "hello -v 3\n", ""},
        {{"exit", "7"}, 7, "", ""},
        {{"exit", "300"}, 44, "", ""},
        {{"exit", "250"}, 201, "", ""},
        {{"fail"}, 6, "", "Error: failed\n"},
        {{"nosuch", "x"}, 202, "", "Error: Command not found: nosuch\n"},
        {{"status"}, 204, "", "Error: Command incomplete: status\n"},
        {{"-h"}, 0, "Submenu \"status\": Status.\n", ""},
    };

    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket is bound before the fork so that the child inherits it and its port is known;
    // requests sent before the child polls wait in the socket.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    socklen_t alen = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &alen);
    const std::string port = std::to_string(ntohs(a.sin_port));

    pid_t app = fork();
    if (app == 0)
        serveCommands(fd, static_cast<int>(sizeof rows / sizeof rows[0]));
    // The parent keeps no copy; only the child reads the socket.
    close(fd);

    TempRoot root;
    // Rows run one after another, and the child answers exactly as many requests as there are rows
    // before it ends.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.words[0]);
        std::vector<std::string> args{port};
        args.insert(args.end(), row.words.begin(), row.words.end());
        ProgramRun r = runProgram(root, args);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.out.substr(0, row.out.size()), row.out);
        EXPECT_EQ(r.err.substr(0, row.err.size()), row.err);
        if (row.err.empty()) {
            EXPECT_EQ(r.err, "");
        }
    }
    int ws = 0;
    // The child must have exited on its own, with status 0.
    waitpid(app, &ws, 0);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
}
