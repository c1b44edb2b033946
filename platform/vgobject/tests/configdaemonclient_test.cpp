// The configuration-daemon client of the object layer against the stand-in daemon.
#include "vgobject/configdaemonclient.h"

#include "standin.h"
#include "vgfixture/board_root.h"

#include <gtest/gtest.h>

#include <csignal>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(ConfigDaemonClient, KeysDefaultsAndIndexedKeys)
{
    vgfix::BoardRoot root;
    // The store gives sim index 0 only a pincode and index 1 only a regmode and lai, so indexed
    // lookups can hit for one index and miss for the other; empty.key has an empty value and
    // bad.number a value that is not a number.
    root.write("/etc/configd.store",
               "sim.0.pincode=1234\nsim.1.regmode=2\nsim.1.lai=26201\nempty.key=\n"
               "bad.number=x7\n");
    configd_standin::Options o;
    o.socketDir = root.at("/var/run/configd");
    o.storePath = root.at("/etc/configd.store");
    // The daemon runs in a forked child; the never flag stays 0, so run never returns by itself
    // and the child ends only through the SIGKILL below.
    pid_t pid = fork();
    if (pid == 0) {
        static volatile std::sig_atomic_t never = 0;
        _exit(configd_standin::run(o, &never) == 0 ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    // The client is only made once the daemon's socket exists, so the first getValue cannot race
    // the daemon's startup.
    ASSERT_TRUE(vgfix::waitUntil([&] { return root.exists("/var/run/configd/daemon.sock"); }));

    {
        ConfigDaemonClient c;
        String v;
        EXPECT_TRUE(c.getValue("sim.0.pincode", v));
        EXPECT_EQ(String("1234"), v);
        EXPECT_TRUE(c.getValue("no.such.key", v));
        EXPECT_EQ(0, v.length());
        EXPECT_EQ(String("1234"), c.getString("sim.%d.pincode", 0, "0000"));
        EXPECT_EQ(String("0000"), c.getString("sim.%d.pincode", 1, "0000"));
        // A key stored with an empty value gives the default, as a missing key does.
        EXPECT_EQ(String("dflt"), c.getString("empty.key", "dflt"));
        EXPECT_EQ(2, c.getInt("sim.%d.regmode", 1, 0));
        // Index 0 builds "sim.0.regmode", which the store lacks, so the default 7 comes back.
        EXPECT_EQ(7, c.getInt("sim.%d.regmode", 0, 7));
        EXPECT_EQ(String("26201"), c.getString("sim.1.lai", ""));
        EXPECT_EQ(0, c.getInt("bad.number", 5)); // present, not a number: its value 0
        EXPECT_EQ(9, c.getInt("missing.number", 9));
    }
    kill(pid, SIGKILL);
    // Reaping the killed child makes sure the daemon is gone before the next client asks.
    waitpid(pid, nullptr, 0);

    // Daemon gone: getValue reports it, the getters give their defaults.
    ConfigDaemonClient c;
    String v("old");
    // The failed call still clears v, from "old" to empty.
    EXPECT_FALSE(c.getValue("sim.0.pincode", v));
    EXPECT_EQ(0, v.length());
    EXPECT_EQ(3, c.getInt("sim.%d.regmode", 1, 3));
}
