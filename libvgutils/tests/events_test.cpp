// Event records into the event manager's FIFO and the short event log.
#include "vgutils.h"
#include "vgevents.h"

#include "vgfixture/board_root.h"
#include "vgfixture/event_reader.h"
#include "vgfixture/namespaces.h"
#include "fifo_wait.h"

#include <gtest/gtest.h>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

TEST(Events, RecordsReachTheFifoWhole)
{
    vgfix::BoardRoot root;
    EXPECT_EQ(-1, vgevent(VGEVENT_TEST, 0, "no event manager"));

    vgfix::EventFifoReader reader(root);
    const std::string longText(200, 'L');
    const struct {
        uint32_t id;
        uint32_t argument;
        const char *text;
        std::string expected;
    } cases[] = {
        {VGEVENT_DIO_IN2_ON, 0, nullptr, ""},
        {VGEVENT_WAN_UP, 3, "ppp0 hotlink 10.1.2.3", "ppp0 hotlink 10.1.2.3"},
        {VGEVENT_MOBILEIP_UP, 0, longText.c_str(), std::string(127, 'L')},
        {VGEVENT_ID(9, 6), 0xFFFFFFFFu, "", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(0, vgevent(c.id, c.argument, c.text));
    auto got = reader.read(4);
    ASSERT_EQ(4u, got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(cases[i].id, got[i].id) << i;
        EXPECT_EQ(cases[i].argument, got[i].argument) << i;
        EXPECT_EQ(cases[i].expected, got[i].text) << i;
        // The text is NUL-padded to the end; the last byte is always NUL.
        for (size_t b = cases[i].expected.size(); b < got[i].textBytes.size(); ++b)
            ASSERT_EQ(0, got[i].textBytes[b]) << i << " byte " << b;
    }
    EXPECT_EQ(0x02000003u, VGEVENT_DIO_IN2_ON);
    EXPECT_EQ(0x0400000Bu, VGEVENT_MOBILEIP_DOWN);
    EXPECT_EQ(0x07000001u, VGEVENT_CALL_INCOMING);
}

TEST(Events, RecordLayoutFollowsTheMachine)
{
    vgfix::BoardRoot root;
    root.fifo(vgfix::EventFifoReader::kFifo);
    int fd = ::open(root.at(vgfix::EventFifoReader::kFifo).c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, vgevent(VGEVENT_WAN_DOWN, 0x01020304u, "x"));
    unsigned char raw[VGEVENT_RECORD_SIZE + 1];
    ASSERT_EQ(VGEVENT_RECORD_SIZE, ::read(fd, raw, sizeof raw));
    ::close(fd);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const unsigned char head[8] = {0x01, 0x00, 0x00, 0x02, 0x01, 0x02, 0x03, 0x04};
#else
    const unsigned char head[8] = {0x02, 0x00, 0x00, 0x01, 0x04, 0x03, 0x02, 0x01};
#endif
    EXPECT_EQ(0, std::memcmp(head, raw, 8));
    EXPECT_EQ('x', raw[8]);
    EXPECT_EQ(0, raw[9]);
}

TEST(Events, TableHoldsEveryEventOnce)
{
    EXPECT_EQ(46u, sizeof vg_event_table / sizeof vg_event_table[0]);
    for (size_t i = 0; i < VGEVENT_TABLE_ROWS; ++i) {
        for (size_t j = i + 1; j < VGEVENT_TABLE_ROWS; ++j) {
            EXPECT_NE(vg_event_table[i].id, vg_event_table[j].id) << vg_event_table[i].name;
            EXPECT_STRNE(vg_event_table[i].name, vg_event_table[j].name);
        }
    }
    EXPECT_STREQ("IPsec connection came up", vg_event_table[14].text);
    EXPECT_EQ(VGEVENT_IPSEC_UP, vg_event_table[14].id);
}

namespace {

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> v;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l))
        v.push_back(l);
    return v;
}

int semaphoreValue(const vgfix::BoardRoot &root)
{
    key_t key = ::ftok(root.at("/etc/fstab").c_str(), 'E');
    int id = ::semget(key, 1, 0);
    return id < 0 ? -100 : ::semctl(id, 0, GETVAL);
}

} // namespace

TEST(ShortLog, KeepsTheNewest33Lines)
{
    vgfix::privateIpc();
    vgfix::BoardRoot root("file /etc/fstab = proc /proc proc defaults 0 0\\n\ndir /var/log");

    for (int i = 0; i < 40; ++i) {
        std::string msg = "  event " + std::to_string(i) + " \n";
        ASSERT_EQ(0, kvlog(i, &msg[0])) << i;
    }
    auto log = lines(root.read("/var/log/kvlog"));
    ASSERT_EQ(33u, log.size());
    const std::regex form(R"((\d+): \d{4}-\d{2}-\d{2} \d{2}:\d{2} event (\d+))");
    for (size_t i = 0; i < log.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(log[i], m, form)) << log[i];
        EXPECT_EQ(std::to_string(39 - i), m[1].str());
        EXPECT_EQ(std::to_string(39 - i), m[2].str());
    }
    struct stat st;
    ASSERT_EQ(0, ::stat(root.at("/var/log/kvlog").c_str(), &st));
    EXPECT_EQ(0666u, st.st_mode & 07777);
    EXPECT_FALSE(root.exists("/var/log/kvlog.tmp"));

    // The semaphore was made for everybody and is free again.
    key_t key = ::ftok(root.at("/etc/fstab").c_str(), 'E');
    int id = ::semget(key, 1, 0);
    ASSERT_GE(id, 0);
    // The argument is the union itself: on PowerPC a union is passed by reference.
    union {
        int val;
        struct semid_ds *buf;
        unsigned short *array;
    } arg;
    struct semid_ds ds;
    arg.buf = &ds;
    ASSERT_EQ(0, ::semctl(id, 0, IPC_STAT, arg));
    EXPECT_EQ(0666u, ds.sem_perm.mode & 0777);
    EXPECT_EQ(1, semaphoreValue(root));

    // A blank message is refused and the log stays as it was; the message is trimmed in
    // the caller's buffer.
    const std::string before = root.read("/var/log/kvlog");
    char blank[] = "  \t\n";
    EXPECT_EQ(-1, kvlog(1, blank));
    EXPECT_EQ(-1, kvlog(1, nullptr));
    EXPECT_EQ(before, root.read("/var/log/kvlog"));
    char padded[] = "padded  \n";
    EXPECT_EQ(0, kvlog(-3, padded));
    EXPECT_STREQ("padded", padded);
    EXPECT_EQ(0u, root.read("/var/log/kvlog").find("-3: "));
}

TEST(ShortLog, ReadClearAndFailures)
{
    vgfix::privateIpc();
    vgfix::BoardRoot root("file /etc/fstab = x\ndir /var/log");
    std::vector<char> buf(4096, 'Z');
    EXPECT_EQ(-1, kvlog_read(buf.data(), 256));
    EXPECT_EQ(-1, kvlog_read(nullptr, 4096));
    EXPECT_EQ(0, kvlog_read(buf.data(), buf.size()));
    EXPECT_STREQ("", buf.data());

    for (int i = 0; i < 20; ++i) {
        char msg[32];
        std::snprintf(msg, sizeof msg, "message number %d", i);
        ASSERT_EQ(0, kvlog(i, msg));
    }
    ASSERT_EQ(0, kvlog_read(buf.data(), buf.size()));
    EXPECT_EQ(root.read("/var/log/kvlog"), buf.data());
    EXPECT_EQ(20u, lines(buf.data()).size());

    // A small buffer is cut at size - 2 characters.
    std::vector<char> small(300, 'Z');
    ASSERT_EQ(0, kvlog_read(small.data(), small.size()));
    EXPECT_EQ(298u, std::strlen(small.data()));
    EXPECT_EQ(0, std::string(buf.data()).compare(0, 298, small.data()));

    EXPECT_EQ(0, kvlog_clear());
    EXPECT_EQ("", root.read("/var/log/kvlog"));
    struct stat st;
    ASSERT_EQ(0, ::stat(root.at("/var/log/kvlog").c_str(), &st));
    EXPECT_EQ(0666u, st.st_mode & 07777);

    // A temporary file that cannot be made fails the call and gives the lock back.
    root.dir("/var/log/kvlog.tmp");
    char msg[] = "blocked";
    EXPECT_EQ(-1, kvlog(1, msg));
    EXPECT_EQ(1, semaphoreValue(root));
    ::rmdir(root.at("/var/log/kvlog.tmp").c_str());
    EXPECT_EQ(0, kvlog(2, msg));
    EXPECT_EQ(1u, lines(root.read("/var/log/kvlog")).size());

    // Without the key file there is no semaphore.
    ::unlink(root.at("/etc/fstab").c_str());
    EXPECT_EQ(-1, kvlog(3, msg));
    EXPECT_EQ(-1, kvlog_clear());
    EXPECT_EQ(-1, kvlog_read(buf.data(), buf.size()));
}

// A log that cannot be opened or read is no log, and nothing is waited on: a FIFO at the
// log's path (opening it would wait for a writer) or a link to /proc/kmsg there (regular
// to fstat, but its read waits for the next kernel message) reads as the empty log, and
// kvlog writes its line as into a missing log, replacing what stood there, and
// kvlog_clear replaces it with an empty log; each call gives the lock back. (What stands
// at the temporary file's name: ALinkAtTheLogOrItsTemporaryFileIsNeverFollowed.)
TEST(ShortLog, ALogThatCannotBeReadIsNoLogAndIsNeverWaitedOn)
{
    vgfix::privateIpc();
    vgfix::BoardRoot root("file /etc/fstab = x\ndir /var/log");
    const std::string log = root.at("/var/log/kvlog");
    const std::string tmp = root.at("/var/log/kvlog.tmp");
    enum Put { FifoAsLog, KmsgAsLog };
    enum Call { Read, Add, Clear };
    const struct {
        const char *name;
        Put put;
        Call call;
        int result;
        const char *after; // the log afterwards as a regular file ("": empty), nullptr: as it was put
    } cases[] = {
        {"reading a FIFO", FifoAsLog, Read, 0, nullptr},
        {"reading a link to /proc/kmsg", KmsgAsLog, Read, 0, nullptr},
        {"adding to a FIFO", FifoAsLog, Add, 0, "new"},
        {"adding to a link to /proc/kmsg", KmsgAsLog, Add, 0, "new"},
        {"clearing a FIFO", FifoAsLog, Clear, 0, ""},
    };
    std::string noKmsg;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.put == KmsgAsLog && (!noKmsg.empty() || !kmsgDrained(&noKmsg)))
            continue;
        ::unlink(log.c_str());
        ::unlink(tmp.c_str());
        switch (c.put) {
        case FifoAsLog: root.fifo("/var/log/kvlog"); break;
        case KmsgAsLog: root.link("/var/log/kvlog", "/proc/kmsg"); break;
        }
        std::vector<char> buf(4096, 'Z');
        char msg[] = "new";
        bool waited = false;
        const int rc = callPastKmsg(
            [&] {
                switch (c.call) {
                case Read: return kvlog_read(buf.data(), buf.size());
                case Add: return kvlog(7, msg);
                case Clear: return kvlog_clear();
                }
                return -2;
            },
            waited);
        EXPECT_FALSE(waited);
        EXPECT_EQ(c.result, rc);
        if (c.call == Read) {
            EXPECT_STREQ("", buf.data());
        }
        EXPECT_EQ(1, semaphoreValue(root));
        struct stat st = {};
        EXPECT_EQ(0, ::lstat(log.c_str(), &st));
        if (c.after == nullptr) {
            EXPECT_TRUE(c.put == KmsgAsLog ? S_ISLNK(st.st_mode) : S_ISFIFO(st.st_mode));
        } else {
            EXPECT_TRUE(S_ISREG(st.st_mode));
            // (What is no regular file is not read here: a FIFO would hold the test up.)
            auto kept = S_ISREG(st.st_mode) ? lines(root.read("/var/log/kvlog"))
                                            : std::vector<std::string>{"<no regular file>"};
            EXPECT_EQ(*c.after == '\0' ? 0u : 1u, kept.size());
            if (!kept.empty()) {
                EXPECT_NE(std::string::npos, kept[0].find(c.after)) << kept[0];
            }
        }
    }
    if (!noKmsg.empty())
        GTEST_SKIP() << "the rows of /proc/kmsg did not run: " << noKmsg;
}

// A link at the log's path or at its temporary file is never followed: the log (cleared or
// with its new line) replaces it, and the file it pointed to keeps its content and mode, or
// stays missing. Whatever else another user who may write the log's directory puts at the
// temporary name is removed, never opened: a file hard-linked there keeps its content and
// mode and is not made the log, a FIFO gets nothing; a directory there (which is not
// removed) fails the call. The log has mode 0666 afterwards; each call gives the lock back.
TEST(ShortLog, ALinkAtTheLogOrItsTemporaryFileIsNeverFollowed)
{
    vgfix::privateIpc();
    vgfix::BoardRoot root("file /etc/fstab = x\ndir /var/log");
    const std::string log = root.at("/var/log/kvlog");
    const std::string tmp = root.at("/var/log/kvlog.tmp");
    const std::string other = root.at("/var/log/other");
    enum Put { LinkAsLog, LinkToMissingAsLog, LinkAsTemporary, HardLinkAsTemporary,
               FifoAsTemporary, DirectoryAsTemporary };
    enum Call { Add, Clear };
    const struct {
        const char *name;
        Put put;
        Call call;
        int result;
        size_t lines; // in the log afterwards
    } cases[] = {
        {"clearing a link to another file", LinkAsLog, Clear, 0, 0},
        {"clearing a link to a missing file", LinkToMissingAsLog, Clear, 0, 0},
        {"adding with a link as the temporary file", LinkAsTemporary, Add, 0, 2},
        {"clearing with a link as the temporary file", LinkAsTemporary, Clear, 0, 0},
        {"adding with a hard link as the temporary file", HardLinkAsTemporary, Add, 0, 2},
        {"clearing with a hard link as the temporary file", HardLinkAsTemporary, Clear, 0, 0},
        {"adding with a FIFO as the temporary file", FifoAsTemporary, Add, 0, 2},
        {"clearing with a FIFO as the temporary file", FifoAsTemporary, Clear, 0, 0},
        {"adding with a directory as the temporary file", DirectoryAsTemporary, Add, -1, 1},
        {"clearing with a directory as the temporary file", DirectoryAsTemporary, Clear, -1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ::rmdir(tmp.c_str());
        for (const std::string &p : {log, tmp, other})
            ::unlink(p.c_str());
        const std::string otherText = "1: 2026-01-01 00:00 other\n";
        if (c.put != LinkToMissingAsLog) {
            root.write("/var/log/other", otherText);
            ASSERT_EQ(0, ::chmod(other.c_str(), 0600));
        }
        int reader = -1;
        switch (c.put) {
        case LinkAsLog:
        case LinkToMissingAsLog: root.link("/var/log/kvlog", other); break;
        case LinkAsTemporary: root.link("/var/log/kvlog.tmp", other); break;
        case HardLinkAsTemporary: ASSERT_EQ(0, ::link(other.c_str(), tmp.c_str())); break;
        case FifoAsTemporary:
            root.fifo("/var/log/kvlog.tmp");
            reader = ::open(tmp.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
            break;
        case DirectoryAsTemporary: root.dir("/var/log/kvlog.tmp"); break;
        }
        if (c.put != LinkAsLog && c.put != LinkToMissingAsLog)
            root.write("/var/log/kvlog", "1: 2026-01-01 00:00 old\n");
        char msg[] = "new";
        EXPECT_EQ(c.result, c.call == Add ? kvlog(7, msg) : kvlog_clear());
        EXPECT_EQ(1, semaphoreValue(root));
        struct stat st = {};
        ASSERT_EQ(0, ::lstat(log.c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        if (c.result == 0) {
            EXPECT_EQ(0666u, st.st_mode & 07777);
        }
        auto kept = lines(root.read("/var/log/kvlog"));
        EXPECT_EQ(c.lines, kept.size());
        if (c.call == Add && kept.size() == 2) {
            EXPECT_NE(std::string::npos, kept[0].find("new")) << kept[0];
            EXPECT_NE(std::string::npos, kept[1].find("old")) << kept[1];
        }
        if (c.put == DirectoryAsTemporary) {
            EXPECT_TRUE(::lstat(tmp.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
            EXPECT_NE(std::string::npos, kept[0].find("old"));
        } else {
            EXPECT_FALSE(::lstat(tmp.c_str(), &st) == 0) << "the temporary file is left";
        }
        if (c.put == LinkToMissingAsLog) {
            EXPECT_FALSE(root.exists("/var/log/other"));
        } else {
            EXPECT_EQ(otherText, root.read("/var/log/other"));
            ASSERT_EQ(0, ::lstat(other.c_str(), &st));
            EXPECT_EQ(S_IFREG | 0600u, st.st_mode);
            EXPECT_EQ(1u, st.st_nlink);
        }
        if (reader >= 0) {
            char buf[16];
            EXPECT_EQ(0, ::read(reader, buf, sizeof buf)) << "something went into the FIFO";
            ::close(reader);
        }
    }
}
