// Network namespaces of the fixture: own interfaces and /sys, veth peers, clean-up.
#include "vgfixture/board_root.h"
#include "vgfixture/netns.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <net/if.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

namespace {

// Names in the calling thread's view of /sys/class/net, without dot entries; the set is empty when
// the directory cannot be opened.
std::set<std::string> sysNet()
{
    std::set<std::string> names;
    DIR *d = opendir("/sys/class/net");
    if (d == nullptr)
        return names;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] != '.')
            names.insert(e->d_name);
    }
    closedir(d);
    return names;
}

} // namespace

TEST(NetNs, OwnInterfacesAndSysfsThenGone)
{
    // The starting view, compared again once InNetNs has been left.
    const std::set<std::string> before = sysNet();
    int peerPid;
    {
        vgfix::NetNs ns, peer;
        peerPid = peer.pid();
        // wan0 stays in ns and p0 goes to peer, whereas lan0 and lan0p below are both in ns.
        ns.veth("wan0", "p0", &peer);
        ns.bridge("br0");
        ns.veth("lan0", "lan0p");
        ns.bridgePort("br0", "lan0");

        std::string out;
        ASSERT_EQ(ns.run({"ls", "/sys/class/net"}, &out), 0);
        // ls sorts the names; lo is listed because each namespace starts with its loopback
        // interface.
        EXPECT_EQ(out, "br0\nlan0\nlan0p\nlo\nwan0\n");
        ASSERT_EQ(peer.run({"ls", "/sys/class/net"}, &out), 0);
        EXPECT_EQ(out, "lo\np0\n");
        // p0 lives only in the peer, so ip fails here with a nonzero status.
        EXPECT_NE(ns.run({"ip", "link", "show", "p0"}), 0);
        EXPECT_THROW(ns.must({"ip", "link", "show", "nosuch0"}), std::runtime_error);

        {
            // While in is alive, this thread sees ns's interfaces both by name lookup and in /sys.
            vgfix::InNetNs in(ns);
            EXPECT_NE(if_nametoindex("wan0"), 0u);
            EXPECT_EQ(sysNet(), (std::set<std::string>{"br0", "lan0", "lan0p", "lo", "wan0"}));
        }
        // The destructor has brought back the starting namespace and /sys.
        EXPECT_EQ(if_nametoindex("wan0"), 0u);
        EXPECT_EQ(sysNet(), before);
    }
    // The holders are gone, and with them the namespaces.
    EXPECT_NE(kill(peerPid, 0), 0);
}

TEST(NetNs, SpawnedProgramsRunInsideWithTheirEnvironment)
{
    vgfix::NetNs ns;
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // The extra entry reaches sh's environment; standard output goes to the pipe and standard
    // error stays the test's.
    pid_t pid = ns.spawn({"sh", "-c", "echo $VGFIX_MARK; ls /sys/class/net"}, {"VGFIX_MARK=here"},
                         p[1]);
    // The parent's write end is closed so the read loop ends when the shell exits.
    close(p[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(p[0]);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_EQ(WEXITSTATUS(st), 0);
    // A fresh namespace has only lo.
    EXPECT_EQ(out, "here\nlo\n");
}
