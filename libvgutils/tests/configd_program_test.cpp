// The stand-in configuration daemon as a program, driven through the client.
#include "vgutils.h"
#include "temp_root.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// A path under the board root, turned into a real path with root.at.
const char *kSock = "/var/run/configd/daemon.sock";

// Checks lstat every 10 ms, at most 1000 times (about 10 s), until the path exists (present) or is
// gone (!present).
bool waitFor(const std::string &path, bool present)
{
    struct stat st;
    for (int i = 0; i < 1000; i++) {
        if ((lstat(path.c_str(), &st) == 0) == present)
            return true;
        struct timespec t = {0, 10 * 1000 * 1000};
        nanosleep(&t, nullptr);
    }
    return false;
}

// The child runs the daemon with the given arguments and exits with 127 if execv fails. The parent
// gets the child's pid.
pid_t start(const std::vector<std::string> &args)
{
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(CONFIGD_STANDIN_EXE));
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(CONFIGD_STANDIN_EXE, argv.data());
        _exit(127);
    }
    return pid;
}

int finish(pid_t pid)
{
    int st = 0;
    waitpid(pid, &st, 0);
    // Returns the exit code, or 128 plus the signal number for a killed child, so SIGKILL gives
    // 137.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

std::string get(const char *key)
{
    configd_connection *c = configd_open();
    if (c == nullptr)
        return "<no connection>";
    configd_query q[2] = {};
    snprintf(q[0].key, sizeof q[0].key, "%s", key);
    std::string v = configd_get(c, q) == 0 ? q[0].value : "<failed>";
    configd_close(c);
    return v;
}

TEST(ConfigdStandin, ServesTheStoreBelowTheBoardRootAndKeepsWrites)
{
    TempRoot root;  // sets $ROUTER_ROOT, which the child inherits
    root.write("/etc/configd/config", "# comment\nsnmp.community=public\n");

    pid_t d = start({});
    ASSERT_TRUE(waitFor(root.at(kSock), true));
    EXPECT_EQ(get("snmp.community"), "public");
    EXPECT_EQ(get("missing"), "");

    configd_connection *c = configd_open();
    ASSERT_NE(c, nullptr);
    configd_query w[3] = {};
    snprintf(w[0].key, sizeof w[0].key, "system.name");
    snprintf(w[0].value, sizeof w[0].value, "router one");
    snprintf(w[1].key, sizeof w[1].key, "snmp.community");
    snprintf(w[1].value, sizeof w[1].value, "private");
    EXPECT_EQ(configd_set(c, w), 0);
    configd_close(c);

    kill(d, SIGTERM);
    EXPECT_EQ(finish(d), 0);
    struct stat st;
    EXPECT_NE(lstat(root.at(kSock).c_str(), &st), 0) << "socket removed on stop";
    // After a stop, the store holds the written keys in this order and the comment line is gone.
    EXPECT_EQ(root.read("/etc/configd/config"), "snmp.community=private\nsystem.name=router one\n");

    // A restarted daemon serves what was written; a store can also be named.
    root.write("/tmp/other", "x=1\n");
    // -c names another store, and the daemon serves it in place of the default one.
    d = start({"-c", root.at("/tmp/other")});
    ASSERT_TRUE(waitFor(root.at(kSock), true));
    EXPECT_EQ(get("x"), "1");
    kill(d, SIGINT);
    EXPECT_EQ(finish(d), 0);
    d = start({});
    ASSERT_TRUE(waitFor(root.at(kSock), true));
    EXPECT_EQ(get("system.name"), "router one");
    kill(d, SIGTERM);
    EXPECT_EQ(finish(d), 0);

    // -h exits with 0; an unknown option and an extra argument both exit with 2.
    EXPECT_EQ(finish(start({"-h"})), 0);
    EXPECT_EQ(finish(start({"-q"})), 2);
    EXPECT_EQ(finish(start({"extra"})), 2);
}

}  // namespace
