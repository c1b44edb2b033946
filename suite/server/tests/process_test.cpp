// The kxsp program as a process: exit statuses, start-up with a pseudo-terminal as COM1
// under a temporary board root, and a clean stop on each termination signal.
#include "private_net.h"
#include "temp_root.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef KXSP_PROGRAM
#error "KXSP_PROGRAM must name the kxsp program"
#endif

namespace {

const char kPorts[] =
    "kxadm 7000 udp\nkxlp 7001 udp\nkxmon 7002 udp\nkxsp1 7005 udp\nkxsp2 7006 udp\n";
const char kCom1Main[] =
    "kxsp.1.Main_v1.0.UDP_PORT_BASE=5000\n"
    "kxsp.1.Kxsp1Main_v1.0.COM_PROT_TYPE=3\n"
    "kxsp.1.Kxsp1Main_v1.0.COM_IDLE_SIZE=20\n"
    "kxsp.1.Kxsp1Main_v1.0.COM_MTU=256\n"
    "kxsp.1.Kxsp1Main_v1.0.COM_BREAK_LEN=100\n"
    "serial.opt.baud_rate=9600\n";
const char kCom1Prot[] = "kxsp.1.ComP_AsyncLink.0.COM_PAS_IP=127.0.0.1\n";

using Clock = std::chrono::steady_clock;

std::string readFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A started kxsp whose standard error goes to a file in the temporary root.
struct Server {
    pid_t pid = -1;
    std::string errFile;

    void start(const TempRoot &root, std::vector<std::string> args)
    {
        errFile = root.at("/stderr.txt");
        args.insert(args.begin(), KXSP_PROGRAM);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 2);
                close(fd);
            }
            std::vector<char *> argv;
            for (std::string &a : args)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            // The loop must see the signals, whatever the test runner ignores.
            signal(SIGINT, SIG_DFL);
            signal(SIGHUP, SIG_DFL);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }

    // Waits for the end of the process; false when it is still running at the deadline (it
    // is killed then).
    bool wait(int *status, std::chrono::milliseconds limit)
    {
        auto end = Clock::now() + limit;
        for (;;) {
            pid_t r = waitpid(pid, status, WNOHANG);
            if (r == pid) {
                pid = -1;
                return true;
            }
            if (Clock::now() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, status, 0);
                pid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::string err() const { return readFile(errFile); }

    ~Server()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Exit status of a run that ends by itself.
int runToEnd(const TempRoot &root, const std::vector<std::string> &args, std::string *err)
{
    Server s;
    s.start(root, args);
    int status = 0;
    bool ended = s.wait(&status, std::chrono::seconds(60));
    *err = s.err();
    EXPECT_TRUE(ended) << "kxsp did not end";
    EXPECT_TRUE(WIFEXITED(status));
    return WEXITSTATUS(status);
}

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

std::string procStatusField(pid_t pid, const char *field)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    size_t n = std::strlen(field);
    while (std::getline(f, line))
        if (line.compare(0, n, field) == 0)
            return line.substr(n);
    return std::string();
}

bool hasOpen(pid_t pid, const std::string &target)
{
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return false;
    bool found = false;
    while (dirent *e = readdir(d)) {
        char buf[256];
        ssize_t n = readlink((dir + "/" + e->d_name).c_str(), buf, sizeof buf - 1);
        if (n > 0 && std::string(buf, static_cast<size_t>(n)) == target)
            found = true;
    }
    closedir(d);
    return found;
}

// Running in its main loop: the termination signals are caught, the serial device is open
// and the process sleeps in its poll.
bool idleInLoop(pid_t pid, const std::string &tty)
{
    std::string caught = procStatusField(pid, "SigCgt:");
    if (caught.empty())
        return false;
    unsigned long long mask = std::strtoull(caught.c_str(), nullptr, 16);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        if (!(mask & (1ull << (sig - 1))))
            return false;
    std::string state = procStatusField(pid, "State:");
    return hasOpen(pid, tty) && state.find('S') != std::string::npos;
}

// Waits until the server has been seen idle in its main loop. Sleeping in its poll is a
// moment's state (the one-second tick wakes it), so the sighting counts, not a second look.
bool waitIdleInLoop(pid_t pid, const std::string &tty)
{
    auto end = Clock::now() + std::chrono::seconds(60);
    while (!idleInLoop(pid, tty)) {
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class KxspProcess : public ::testing::Test {
protected:
    TempRoot root;
    int master = -1;
    std::string slave;

    void SetUp() override
    {
        // The server binds fixed ports: keep them away from tests running in parallel.
        Private_loopback_net();
        root.write("/etc/kxconf/ports/ports_services.cnf", kPorts);
        root.write("/cnf/main.cnf", kCom1Main);
        root.write("/cnf/prot.cnf", kCom1Prot);
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        slave = ptsname(master);
        root.mkdirs("/dev");
        ASSERT_EQ(symlink(slave.c_str(), root.at("/dev/ttyS0").c_str()), 0);
    }
    void TearDown() override
    {
        if (master >= 0)
            close(master);
    }
};

} // namespace

TEST_F(KxspProcess, ExitStatusesOfStartUpFailures)
{
    struct Case {
        const char *name;
        std::string ports;              // ports file content, empty = keep
        std::vector<std::string> args;
        int status;
        std::vector<std::string> logged;
    } cases[] = {
        {"no channel", "", {"-c", root.at("/cnf/main.cnf")}, 2,
         {"ERR: Com port number not entered.\nParameter '--com1' or '--com2' is mandatory!\n"
          "ERR: Can't execute command.\n"}},
        {"bad option value", "", {"--com1", "-v", "300"}, 2,
         {"KX_CNF_ERROR: Invalid parameter \"--verbose\":300\nERR: Can't execute command.\n"}},
        {"unknown option", "", {"--com1", "--bogus"}, 2,
         {"KX_CNF_ERROR: Option parsing\n", "ERR: Can't execute command.\n"}},
        // Only /dev/ttyS0 exists in the board root.
        {"COM2 device missing", "", {"--com2", "-c", root.at("/cnf/main.cnf"), "-v", "3"}, 255,
         {"ERR: Setup Serial /dev/ttyS1 device failed:-3\nINFO: Main cleanup...\nINFO: System cleanup...\n"
          "ERR: Critical error (Main setup). Rebooting the system!\n"}},
        {"no kxmon in the ports file", "kxadm 7000 udp\nkxlp 7001 udp\nkxsp1 7005 udp\n",
         {"--com1", "-c", root.at("/cnf/main.cnf")}, 255,
         {"ERR: Can't find services port of \"kxmon\" application\n"
          "ERR: Critical error (Main cnf init). Rebooting the system!\n\nSTOP WATCHDOG"}},
        {"help", "", {"-h", "--com1"}, 0, {"\nVERSION:\n   0.1.24.0\n\nUSAGE:\n   " KXSP_PROGRAM " [options]\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.ports.empty())
            root.write("/etc/kxconf/ports/ports_services.cnf", c.ports);
        std::string err;
        EXPECT_EQ(runToEnd(root, c.args, &err), c.status);
        for (const std::string &l : c.logged)
            EXPECT_TRUE(has(err, l)) << l << " in:\n" << err;
        EXPECT_FALSE(has(err, "Error No:")) << err;
    }
}

TEST_F(KxspProcess, TerminationSignalsStopTheIdleServerCleanly)
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        Server s;
        s.start(root, {"--com1", "-c", root.at("/cnf/main.cnf"), "-p", root.at("/cnf/prot.cnf"), "-v", "3"});
        ASSERT_TRUE(waitIdleInLoop(s.pid, slave)) << s.err();

        ASSERT_EQ(kill(s.pid, sig), 0);
        // The signal ends the current 10 s slice at once: the process is gone long before
        // the slice would have ended by itself.
        int status = 0;
        ASSERT_TRUE(s.wait(&status, std::chrono::milliseconds(8000))) << s.err();
        ASSERT_TRUE(WIFEXITED(status)) << s.err();
        EXPECT_EQ(WEXITSTATUS(status), 0);
        std::string err = s.err();
        EXPECT_TRUE(has(err, "INFO: Main setup...\n")) << err;
        EXPECT_TRUE(has(err, "Termination signal received.\nINFO: Main cleanup...\nINFO: System cleanup...\n"))
            << err;
        EXPECT_FALSE(has(err, "ERR:")) << err;
        EXPECT_FALSE(has(err, "Error No:")) << err;
    }
}

TEST_F(KxspProcess, LogFileTakesTheLogAfterTheFirstPass)
{
    Server s;
    std::string logFile = root.at("/var/log/kxsp.log");
    root.mkdirs("/var/log");
    s.start(root, {"--com1", "-c", root.at("/cnf/main.cnf"), "-v", "3", "--to-file", logFile});
    ASSERT_TRUE(waitIdleInLoop(s.pid, slave)) << s.err();
    ASSERT_EQ(kill(s.pid, SIGTERM), 0);
    int status = 0;
    ASSERT_TRUE(s.wait(&status, std::chrono::seconds(60)));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string log = readFile(logFile);
    EXPECT_TRUE(has(log, "INFO: Main setup...\n")) << log;
    EXPECT_TRUE(has(log, "Termination signal received.\n")) << log;
    EXPECT_EQ(s.err(), "");
}
