// Name servers: "/tmp/resolv.conf" in a temp root, the nameserver-changed hook counted by a
// stub, the link's dns status files.
#include "routing.h"
#include "uw_fixture.h"
#include "fifo_wait.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct sockaddr_storage dns(const char *text)
{
    struct sockaddr_storage s{};
    if (text != nullptr)
        str2addr(text, reinterpret_cast<struct sockaddr *>(&s));
    return s;
}

class Resolver : public uwtest::Fixture {
protected:
    void SetUp() override
    {
        uwtest::Fixture::SetUp();
        root.stub(kHook, "");
    }
    size_t hookRuns() { return root.calls(kHook).size(); }
    std::string file() { return root.exists(kFile) ? root.read(kFile) : "<none>"; }

    static constexpr const char *kHook = "/usr/local/sbin/nameserver-changed";
    static constexpr const char *kFile = "/tmp/resolv.conf";
};

} // namespace

TEST_F(Resolver, WritesOnlyWhatChanged)
{
    struct Case {
        const char *before; // nullptr: no file
        const char *dns0, *dns1;
        const char *after;
        bool hook;
        const char *logLine;
    };
    const Case cases[] = {
        {"nameserver 10.0.0.1\nnameserver 10.0.0.2\n", "10.0.0.1", "10.0.0.2",
         "nameserver 10.0.0.1\nnameserver 10.0.0.2\n", false, "nameservers have not changed"},
        {"nameserver 10.0.0.2\nnameserver 10.0.0.1\n", "10.0.0.1", "10.0.0.2",
         "nameserver 10.0.0.2\nnameserver 10.0.0.1\n", false, "nameservers have not changed"},
        // One wanted server: the file that lists it still counts as a change.
        {"nameserver 10.0.0.1\n", "10.0.0.1", nullptr, "nameserver 10.0.0.1\n", true,
         "setting primary nameserver 10.0.0.1"},
        // A file listing one server twice does not match the pair.
        {"nameserver 10.0.0.1\nnameserver 10.0.0.1\n", "10.0.0.1", "10.0.0.2",
         "nameserver 10.0.0.1\nnameserver 10.0.0.2\n", true,
         "setting secondary nameserver 10.0.0.2"},
        {"nameserver 10.0.0.9\n", "10.0.0.1", "2001:db8::53",
         "nameserver 10.0.0.1\nnameserver 2001:db8::53\n", true, "nameservers have changed"},
        {nullptr, "10.0.0.1", "10.0.0.2", "nameserver 10.0.0.1\nnameserver 10.0.0.2\n", true,
         "cannot open"},
        // No servers: the file is emptied and the hook does not run.
        {"nameserver 10.0.0.1\n", nullptr, nullptr, "", false, "no nameservers found"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.before != nullptr ? c.before : "<none>") + " -> " +
                     (c.dns0 != nullptr ? c.dns0 : "-") + "," + (c.dns1 != nullptr ? c.dns1 : "-"));
        ::unlink(root.at(kFile).c_str());
        if (c.before != nullptr)
            root.write(kFile, c.before);
        log.clear();
        const size_t runs = hookRuns();
        const auto d0 = dns(c.dns0), d1 = dns(c.dns1);
        EXPECT_EQ(resolver_apply(&d0, &d1), 0);
        EXPECT_EQ(file(), c.after);
        EXPECT_EQ(hookRuns(), runs + (c.hook ? 1 : 0));
        EXPECT_TRUE(log.has(c.logLine)) << log.all();
    }
}

TEST_F(Resolver, FileThatCannotBeWrittenKeepsTheOldServers)
{
    ::mkdir(root.at(kFile).c_str(), 0755);
    const auto d0 = dns("10.0.0.1"), d1 = dns(nullptr);
    EXPECT_EQ(resolver_apply(&d0, &d1), -1);
    EXPECT_TRUE(log.has("nameservers are not applied"));
    EXPECT_EQ(hookRuns(), 0u);
}

TEST_F(Resolver, StartUpEndsWhenTheFileCannotBeWritten)
{
    ::mkdir(root.at(kFile).c_str(), 0755);
    root.write("/etc/uplink-warden/common", "dns0=10.0.0.1\n");
    EXPECT_EXIT(
        {
            settings_table *s = settings_read(root.at("/etc/uplink-warden/common").c_str());
            common_configure(s);
        },
        ::testing::ExitedWithCode(1), "");
}

TEST_F(Resolver, StartUpWritesTheCommonServers)
{
    uw.dns0 = dns("10.0.0.1");
    EXPECT_EQ(resolver_init(), 0);
    EXPECT_TRUE(log.has("initializing resolver"));
    EXPECT_EQ(file(), "nameserver 10.0.0.1\n");
    EXPECT_EQ(hookRuns(), 1u);
}

TEST_F(Resolver, HotlinkServersUnlessCommonOnesAreSet)
{
    wan_link *l = add(0, "type=eth\ninterface=eth0\nprio=1\n");
    ASSERT_NE(l, nullptr);
    l->dns0 = dns("10.9.0.1");
    l->dns1 = dns("10.9.0.2");
    EXPECT_EQ(resolver_for_link(l), 0);
    EXPECT_EQ(status("wanlink0", "dns0"), "10.9.0.1\n");
    EXPECT_EQ(status("wanlink0", "dns1"), "10.9.0.2\n");
    EXPECT_EQ(file(), "nameserver 10.9.0.1\nnameserver 10.9.0.2\n");
    EXPECT_EQ(hookRuns(), 1u);

    // Common servers set: the new hotlink only updates its own status files.
    uw.dns0 = dns("10.0.0.1");
    l->dns0 = dns("10.9.0.3");
    l->dns1 = dns(nullptr);
    EXPECT_EQ(resolver_for_link(l), 0);
    EXPECT_TRUE(log.has("wanlink0: using global nameservers"));
    EXPECT_EQ(status("wanlink0", "dns0"), "10.9.0.3\n");
    EXPECT_EQ(status("wanlink0", "dns1"), "<none>");
    EXPECT_EQ(file(), "nameserver 10.9.0.1\nnameserver 10.9.0.2\n");
    EXPECT_EQ(hookRuns(), 1u);
}

// "/tmp/resolv.conf" lies in a directory every user may write. Whatever stands there is
// read only as a regular file and never waited on: a FIFO, or a link to /proc/kmsg (whose
// read waits for the next kernel message), is a file that cannot be opened, and the file
// is written again. The new file replaces what stood at the path, so a link there is
// never followed: the file it points to keeps its content and mode, or stays missing.
TEST_F(Resolver, WhatStandsAtTheFileIsNeitherWaitedOnNorFollowed)
{
    const std::string path = root.at(kFile);
    const std::string other = root.at("/tmp/other");
    const mode_t mask = ::umask(022);
    ::umask(mask);
    enum Put { Fifo, LinkToOther, LinkToMissing, LinkToKmsg };
    const struct {
        const char *name;
        Put put;
    } cases[] = {
        {"a FIFO nobody holds", Fifo},
        {"a link to another file", LinkToOther},
        {"a link to a missing file", LinkToMissing},
        {"a link to /proc/kmsg", LinkToKmsg},
    };
    const std::string otherText = "nameserver 10.0.0.9\n";
    std::string noKmsg;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.put == LinkToKmsg && !kmsgDrained(&noKmsg))
            continue;
        ::unlink(path.c_str());
        ::unlink(other.c_str());
        switch (c.put) {
        case Fifo: root.fifo(kFile); break;
        case LinkToOther:
            root.write("/tmp/other", otherText);
            ASSERT_EQ(0, ::chmod(other.c_str(), 0600));
            root.link(kFile, other);
            break;
        case LinkToMissing: root.link(kFile, other); break;
        case LinkToKmsg: root.link(kFile, "/proc/kmsg"); break;
        }
        log.clear();
        const size_t runs = hookRuns();
        const auto d0 = dns("10.0.0.1"), d1 = dns("10.0.0.2");
        bool waited = false;
        EXPECT_EQ(0, callPast(c.put == LinkToKmsg, path, [&] { return resolver_apply(&d0, &d1); }, waited));
        EXPECT_FALSE(waited);
        if (c.put == Fifo || c.put == LinkToKmsg) {
            EXPECT_TRUE(log.has("cannot open " + path)) << log.all();
        }
        struct stat st = {};
        const bool regular = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        EXPECT_TRUE(regular) << "mode " << std::oct << st.st_mode;
        if (regular) { // (a FIFO would hold the test up)
            EXPECT_EQ(0666 & ~mask, st.st_mode & 07777);
            EXPECT_EQ(file(), "nameserver 10.0.0.1\nnameserver 10.0.0.2\n");
        }
        EXPECT_EQ(hookRuns(), runs + 1);
        if (c.put == LinkToOther) {
            EXPECT_EQ(otherText, root.read("/tmp/other"));
            ASSERT_EQ(0, ::lstat(other.c_str(), &st));
            EXPECT_EQ(S_IFREG | 0600u, st.st_mode);
        } else {
            EXPECT_FALSE(root.exists("/tmp/other"));
        }
    }
    if (!noKmsg.empty())
        GTEST_SKIP() << "the row of /proc/kmsg did not run: " << noKmsg;
}
