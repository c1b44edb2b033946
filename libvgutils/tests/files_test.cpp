// Status files, directory and file operations, temporary files, lock directories.
#include "vgutils.h"

#include "vgfixture/board_root.h"
#include "vgfixture/namespaces.h"
#include "vgfixture/syslog_capture.h"
#include "vgfixture/temp_watch.h"
#include "fifo_wait.h"
#include "held_calls.h"
#include "other_user.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <dirent.h>
#include <map>
#include <thread>
#include <vector>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <utility>

namespace {

mode_t modeOf(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

bool isLink(const std::string &path) { return S_ISLNK(modeOf(path)); }

// The names in a directory but "." and "..", sorted.
std::vector<std::string> namesIn(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (struct dirent *e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The name k steps after name when its trailing number is a counter ("a.7", 2: "a.9"); a
// name without a trailing number counts from 0 ("a", 2: "a2").
std::string countedOn(const std::string &name, unsigned long long k)
{
    const size_t digits = name.find_last_not_of("0123456789") + 1;
    const unsigned long long n =
        digits < name.size() && name.size() - digits < 19 ? std::stoull(name.substr(digits)) : 0;
    return name.substr(0, digits) + std::to_string(n + k);
}

// Runs call and gives the names that were created in dir meanwhile, in order, as another
// user watching the directory sees them.
template <class Call>
std::vector<std::string> namesCreatedDuring(const std::string &dir, Call call)
{
    std::vector<std::string> names;
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0 || ::inotify_add_watch(fd, dir.c_str(), IN_CREATE) < 0) {
        ADD_FAILURE() << "inotify on " << dir << ": " << std::strerror(errno);
        call();
        return names;
    }
    call();
    alignas(struct inotify_event) char buf[8192];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        for (char *p = buf; p < buf + n;) {
            const auto *e = reinterpret_cast<const struct inotify_event *>(p);
            if (e->len > 0)
                names.emplace_back(e->name);
            p += sizeof(struct inotify_event) + e->len;
        }
    }
    ::close(fd);
    return names;
}

} // namespace

TEST(StatusFiles, ReadTrimsAndNeverFails)
{
    vgfix::BoardRoot root;
    const struct {
        const char *name;
        bool exists;
        std::string content;
        std::string expected;
    } cases[] = {
        {"word and LF", true, "up\n", "up"},
        {"blanks around, CR LF", true, "  a b  \r\n", "a b"},
        {"white only", true, " \t\r\n", ""},
        {"empty file", true, "", ""},
        {"missing file", false, "", ""},
        {"only the first 1022 bytes", true, std::string(3000, 'x'), std::string(1022, 'x')},
    };
    const std::string path = root.at("/tmp/status/f");
    for (const auto &c : cases) {
        ::unlink(path.c_str());
        if (c.exists)
            root.write("/tmp/status/f", c.content);
        const char *got = readfile(path.c_str());
        ASSERT_NE(nullptr, got) << c.name;
        EXPECT_EQ(c.expected, got) << c.name;
    }
    EXPECT_STREQ("", readfile(nullptr));
}

TEST(StatusFiles, WriteDropAndReadAddress)
{
    vgfix::SyslogCapture capture;
    vgfix::BoardRoot root("dir /tmp/status/x");
    const std::string f = root.at("/tmp/status/x/state");

    EXPECT_EQ(0, writefile(f.c_str(), "up"));
    EXPECT_EQ("up\n", root.read("/tmp/status/x/state"));
    EXPECT_STREQ("up", readfile(f.c_str()));
    // The empty value deletes the file: an absent value and an absent file are the same.
    EXPECT_EQ(0, writefile(f.c_str(), ""));
    EXPECT_FALSE(root.exists("/tmp/status/x/state"));
    EXPECT_STREQ("", readfile(f.c_str()));
    EXPECT_EQ(0, writefile(f.c_str(), ""));
    EXPECT_EQ(-1, writefile(nullptr, "x"));
    EXPECT_EQ(-1, writefile(f.c_str(), nullptr));

    const std::string bad = root.at("/tmp/status/missing-dir/state");
    EXPECT_EQ(-1, writefile(bad.c_str(), "1"));
    ASSERT_TRUE(capture.waitFor("unable to open " + bad + " for writing"));
    EXPECT_EQ(LOG_ERR, capture.matching("unable to open")[0].priority);

    EXPECT_EQ(-1, dropfile(f.c_str()));
    EXPECT_EQ(-1, dropfile(nullptr));
    root.write("/tmp/status/x/state", "1\n");
    EXPECT_EQ(0, dropfile(f.c_str()));
    EXPECT_FALSE(root.exists("/tmp/status/x/state"));

    const struct {
        const char *content;
        int rc;
        int family;
        const char *text;
    } addrs[] = {
        {"10.1.2.3\n", 0, AF_INET, "10.1.2.3"},
        {" fe80::1 \n", 0, AF_INET6, "fe80::1"},
        {"", -1, 0, ""},
        {"10.0.0.300\n", -1, AF_INET, nullptr},
        {"up\n", -1, AF_INET, nullptr},
    };
    for (const auto &a : addrs) {
        root.write("/tmp/status/x/addr", a.content);
        struct sockaddr_storage ss;
        std::memset(&ss, 0x5a, sizeof ss);
        auto *sa = reinterpret_cast<struct sockaddr *>(&ss);
        EXPECT_EQ(a.rc, readaddress(root.at("/tmp/status/x/addr").c_str(), sa)) << a.content;
        EXPECT_EQ(a.family, sa->sa_family) << a.content;
        if (a.text != nullptr) {
            char buf[INET6_ADDRSTRLEN];
            EXPECT_STREQ(a.text, addr2str(buf, sa));
        }
    }
    struct sockaddr_in in4;
    EXPECT_EQ(-1, readaddress(nullptr, reinterpret_cast<struct sockaddr *>(&in4)));
    EXPECT_EQ(-1, readaddress(f.c_str(), nullptr));
}

// A status file is replaced whole: a reader polling it while it is rewritten finds the
// old value or the new one, never an empty file (which reads as an absent value) or a
// part. The file keeps its permissions; a directory that takes no new name (a kernel
// interface) has its file written in place.
TEST(StatusFiles, AReaderFindsTheOldValueOrTheNewNeverLess)
{
    vgfix::BoardRoot root("dir /tmp/status/x");
    const std::string f = root.at("/tmp/status/x/status");
    const char *const values[] = {"registering", "active"};
    ASSERT_EQ(0, writefile(f.c_str(), values[0]));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i)
            writefile(f.c_str(), values[i % 2]);
        done = true;
    });
    std::map<std::string, int> seen;
    while (!done)
        ++seen[readfile(f.c_str())];
    writer.join();
    seen.erase(values[0]);
    seen.erase(values[1]);
    EXPECT_TRUE(seen.empty()) << "'" << seen.begin()->first << "' read " << seen.begin()->second << " times";
    // Nothing but the file is left in its directory.
    DIR *d = ::opendir(root.at("/tmp/status/x").c_str());
    ASSERT_NE(nullptr, d);
    std::vector<std::string> names;
    while (struct dirent *e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    ::closedir(d);
    EXPECT_EQ(std::vector<std::string>{"status"}, names);

    // The permissions of the file replaced stay; a new file gets 0666 less the umask.
    ASSERT_EQ(0, ::chmod(f.c_str(), 0600));
    EXPECT_EQ(0, writefile(f.c_str(), "idle"));
    EXPECT_EQ(0600u, modeOf(f) & 07777);
    EXPECT_EQ("idle\n", root.read("/tmp/status/x/status"));
    const mode_t old = ::umask(022);
    EXPECT_EQ(0, writefile(root.at("/tmp/status/x/new").c_str(), "1"));
    ::umask(old);
    EXPECT_EQ(0644u, modeOf(root.at("/tmp/status/x/new")) & 07777);

    // /proc takes no new name: its file is written in place, as the board's files are.
    char name[64] = {0};
    const std::string comm = "/proc/" + std::to_string(::getpid()) + "/comm";
    ASSERT_EQ(0, ::prctl(PR_GET_NAME, name));
    EXPECT_EQ(0, writefile(comm.c_str(), "wf-in-place"));
    EXPECT_STREQ("wf-in-place", readfile(comm.c_str()));
    ASSERT_EQ(0, ::prctl(PR_SET_NAME, name));
}

// A status file that another user planted, with set-user-ID, set-group-ID or sticky bits,
// is replaced by a file of this process with the same permissions and none of these bits;
// replace_file gives only the permission bits of the mode asked for.
TEST(StatusFiles, AReplacedFileKeepsOnlyItsPermissionBits)
{
    vgfix::BoardRoot root("dir /tmp/status/x");
    const std::string f = root.at("/tmp/status/x/state");
    const mode_t planted[] = {06777, 04755, 02775, 01777, 07000, 0640};
    for (mode_t mode : planted) {
        SCOPED_TRACE(std::to_string(mode));
        ::unlink(f.c_str());
        root.write("/tmp/status/x/state", "planted\n");
        ASSERT_EQ(0, ::chown(f.c_str(), 4321, 4321));
        ASSERT_EQ(0, ::chmod(f.c_str(), mode));
        ASSERT_EQ(mode, modeOf(f) & 07777);
        EXPECT_EQ(0, writefile(f.c_str(), "up"));
        EXPECT_EQ("up\n", root.read("/tmp/status/x/state"));
        EXPECT_EQ(mode & 0777, modeOf(f) & 07777);
        struct stat st;
        ASSERT_EQ(0, ::lstat(f.c_str(), &st));
        EXPECT_EQ(::geteuid(), st.st_uid);
    }

    const std::string g = root.at("/tmp/status/x/generated");
    const std::string text = "#!/bin/sh\n";
    EXPECT_EQ(0, replace_file(g.c_str(), text.data(), text.size(), 06755));
    EXPECT_EQ(0755u, modeOf(g) & 07777);
    EXPECT_EQ(text, root.read("/tmp/status/x/generated"));
    // A link at the path is replaced, never written through; an empty file is a file.
    root.write("/tmp/status/x/target", "kept\n");
    ::unlink(g.c_str());
    root.link("/tmp/status/x/generated", root.at("/tmp/status/x/target"));
    EXPECT_EQ(0, replace_file(g.c_str(), nullptr, 0, 0600));
    EXPECT_TRUE(S_ISREG(modeOf(g)));
    EXPECT_EQ(0600u, modeOf(g) & 07777);
    EXPECT_EQ("", root.read("/tmp/status/x/generated"));
    EXPECT_EQ("kept\n", root.read("/tmp/status/x/target"));
    // Failures leave nothing behind.
    errno = 0;
    EXPECT_EQ(-1, replace_file(root.at("/tmp/status/missing/f").c_str(), "1", 1, 0644));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(-1, replace_file(root.at("/tmp/status/x").c_str(), "1", 1, 0644));
    EXPECT_EQ(-1, replace_file(nullptr, "1", 1, 0644));
    EXPECT_EQ(-1, replace_file("", "1", 1, 0644));
    EXPECT_EQ(-1, replace_file(g.c_str(), nullptr, 1, 0644));
    EXPECT_EQ((std::vector<std::string>{"generated", "state", "target"}),
              namesIn(root.at("/tmp/status/x")));

    const mode_t old = ::umask(027);
    EXPECT_EQ(0640u, creation_mode());
    EXPECT_EQ(027u, ::umask(old));
}

// Another user who can list the directory opens each new file the moment it appears and
// keeps the descriptor through its mode change and rename: at no moment does the new file
// grant that user an access the finished file refuses, whatever the writer's umask. The
// writer is held at every system call, so the watcher looks between creation and mode,
// between mode and data, and before the rename.
TEST(StatusFiles, ANewFileNeverGrantsMoreThanItsFinalMode)
{
    vgfix::BoardRoot root("dir /etc/ppp/peers");
    const std::string dir = root.at("/etc/ppp/peers");
    kxtest::letOtherUserReach(dir + "/");
    ASSERT_EQ(0, ::chmod(dir.c_str(), 0555));
    const std::string text = "user \"u\"\npassword \"pw-7b1e\"\n";
    const struct {
        mode_t umask, mode;
    } rows[] = {{022, 0600}, {022, 0555}, {022, 0644}, {0, 0600}, {0, 0555}, {0, 0644}};
    for (const auto &r : rows) {
        SCOPED_TRACE("umask " + std::to_string(r.umask) + " mode " + std::to_string(r.mode));
        const std::string f = dir + "/wanlink0";
        ::unlink(f.c_str());
        const vgfix::TemporaryWatch w = vgfix::watchTemporaries(dir, [&] {
            ::umask(r.umask);
            return replace_file(f.c_str(), text.data(), text.size(), r.mode) == 0 ? 0 : 1;
        });
        if (!w.traced)
            GTEST_SKIP() << "no process can be traced here";
        EXPECT_EQ(0, w.writerStatus);
        EXPECT_EQ(r.mode, modeOf(f) & 07777);
        EXPECT_EQ(text, root.read("/etc/ppp/peers/wanlink0"));
        // The watcher saw the new file, and got no more than the final mode gives others.
        ASSERT_EQ(1u, w.seen.size());
        EXPECT_TRUE(w.writable.empty()) << *w.writable.begin();
        if ((r.mode & S_IROTH) == 0) {
            EXPECT_TRUE(w.readable.empty()) << *w.readable.begin();
            EXPECT_EQ(std::string::npos, w.bytesRead.find("pw-")) << w.bytesRead;
        } else {
            EXPECT_EQ(w.seen, w.readable);
        }
    }
}

// Another user who watches a status directory and takes the temporary names that the
// next writes would use (each name after the one just seen, its number counted on) gains
// nothing: the file is still replaced whole, never written in place, so a reader polling
// it never finds it empty, a hard link to the old file keeps the old value and the taken
// names are left as they are.
TEST(StatusFiles, TakenTemporaryNamesNeverTurnAWriteIntoAnInPlaceOne)
{
    vgfix::BoardRoot root("dir /tmp/status/x");
    const std::string dir = root.at("/tmp/status/x");
    const std::string f = dir + "/status";
    root.write("/tmp/status/x/status", "old\n");
    std::vector<std::string> made =
        namesCreatedDuring(dir, [&] { EXPECT_EQ(0, writefile(f.c_str(), "old")); });
    ASSERT_EQ(1u, made.size());
    ASSERT_EQ(0, ::link(f.c_str(), (dir + "/keep").c_str()));
    const std::string seen = made[0];
    EXPECT_EQ('.', seen[0]) << seen;
    // The next thousand names as a counter would give them.
    std::vector<std::string> taken;
    for (unsigned long long k = 1; k <= 1000; ++k) {
        taken.push_back(countedOn(seen, k));
        root.write("/tmp/status/x/" + taken.back(), "taken\n");
    }

    const char *const values[] = {"registering", "active"};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 1; i <= 2000; ++i)
            EXPECT_EQ(0, writefile(f.c_str(), values[i % 2]));
        done = true;
    });
    std::map<std::string, int> reads;
    while (!done)
        ++reads[readfile(f.c_str())];
    writer.join();
    for (const char *value : {"old", values[0], values[1]})
        reads.erase(value);
    EXPECT_TRUE(reads.empty()) << "'" << reads.begin()->first << "' read " << reads.begin()->second << " times";
    EXPECT_EQ("registering\n", root.read("/tmp/status/x/status"));
    EXPECT_EQ("old\n", root.read("/tmp/status/x/keep"));
    for (const std::string &name : taken)
        ASSERT_EQ("taken\n", root.read("/tmp/status/x/" + name)) << name;
    std::vector<std::string> expected = taken;
    expected.push_back("keep");
    expected.push_back("status");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, namesIn(dir));

    // No two writes use one name, and no name is a step from the one before it.
    std::vector<std::string> names = namesCreatedDuring(dir, [&] {
        for (int i = 0; i < 200; ++i)
            writefile(f.c_str(), values[i % 2]);
    });
    ASSERT_EQ(200u, names.size());
    size_t steps = 0;
    for (size_t i = 1; i < names.size(); ++i)
        steps += countedOn(names[i - 1], 1) == names[i] ? 1 : 0;
    EXPECT_EQ(0u, steps) << names[0] << ", " << names[1];
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names.end(), std::unique(names.begin(), names.end()));
}

// A directory that takes no new file for the moment (its file system has no inode left,
// which another user can bring about in a shared /tmp) is no directory that takes no new
// name: the write fails and is logged, and the old file, and a hard link to it, keep the
// old value. A file system without room for the value fails the same way.
TEST(StatusFiles, AFullFileSystemLeavesTheOldValue)
{
    vgfix::SyslogCapture capture;
    vgfix::privateMounts();
    vgfix::BoardRoot root("dir /tmp/status");
    const std::string dir = root.at("/tmp/status");
    const struct {
        const char *name;
        size_t inodes;
    } cases[] = {{"no inode left", 16}, {"no block left", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        capture.clear();
        vgfix::mountTmpfs(dir, 64 * 1024, c.inodes);
        const std::string f = dir + "/status";
        ASSERT_EQ(0, writefile(f.c_str(), "old"));
        ASSERT_EQ(0, ::link(f.c_str(), (dir + "/keep").c_str()));
        // Fill the file system: names up to the last inode, or blocks up to the last one.
        for (int i = 0; c.inodes > 0; ++i) {
            const int fd = ::open((dir + "/fill" + std::to_string(i)).c_str(),
                                  O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0) {
                ASSERT_EQ(ENOSPC, errno);
                break;
            }
            ::close(fd);
        }
        if (c.inodes == 0) {
            const int fd = ::open((dir + "/fill").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            char block[4096] = {};
            while (::write(fd, block, sizeof block) > 0) {
            }
            ::close(fd);
        }
        const std::vector<std::string> before = namesIn(dir);
        EXPECT_EQ(-1, writefile(f.c_str(), "a longer value than the old one"));
        EXPECT_EQ("old\n", root.read("/tmp/status/status"));
        EXPECT_EQ("old\n", root.read("/tmp/status/keep"));
        EXPECT_EQ(before, namesIn(dir));
        if (c.inodes > 0) {
            EXPECT_TRUE(capture.waitFor("unable to open " + f + " for writing"));
        }
        vgfix::unmount(dir);
    }
}

// A FIFO, or anything else that is no regular file, where a status file is expected is a
// file that cannot be opened: read as the empty text, never written, never waited on
// (opening a FIFO nobody holds would wait for its other end for good). A file that is
// regular but makes a read wait (/proc/kmsg, or a link to it) is opened, non-blocking,
// and reads as the empty text at once. A link at the target of a write is still replaced
// by the file.
TEST(StatusFiles, NothingButRegularFilesIsOpenedAndNoneIsWaitedOn)
{
    vgfix::SyslogCapture capture;
    vgfix::BoardRoot root("dir /tmp/status/x");
    const std::string f = root.at("/tmp/status/x/f");
    const std::string pipe = root.at("/tmp/status/x/pipe");
    enum Kind { Regular, Fifo, FifoWithReader, LinkToFifo, Directory, Kmsg, LinkToKmsg };
    const struct {
        const char *name;
        Kind kind;
        const char *read;  // what readfile gives
        int write;         // what writefile gives (not tried on /proc/kmsg itself)
        bool regularAfter; // a regular file holding the written text stands there afterwards
    } cases[] = {
        {"regular file", Regular, "up", 0, true},
        {"FIFO nobody holds", Fifo, "", -1, false},
        {"FIFO with a reader", FifoWithReader, "", -1, false},
        {"link to a FIFO", LinkToFifo, "", 0, true},
        {"directory", Directory, "", -1, false},
        {"/proc/kmsg", Kmsg, "", 0, false},
        {"link to /proc/kmsg", LinkToKmsg, "", 0, true},
    };
    std::string noKmsg;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const bool kmsg = c.kind == Kmsg || c.kind == LinkToKmsg;
        if (kmsg && (!noKmsg.empty() || !kmsgDrained(&noKmsg)))
            continue;
        delete_directory(f.c_str());
        ::unlink(pipe.c_str());
        capture.clear();
        int reader = -1;
        switch (c.kind) {
        case Regular: root.write("/tmp/status/x/f", "up\n"); break;
        case Fifo: root.fifo("/tmp/status/x/f"); break;
        case FifoWithReader:
            root.fifo("/tmp/status/x/f");
            reader = ::open(f.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
            break;
        case LinkToFifo:
            root.fifo("/tmp/status/x/pipe");
            root.link("/tmp/status/x/f", pipe);
            break;
        case Directory: root.dir("/tmp/status/x/f"); break;
        case Kmsg: break;
        case LinkToKmsg: root.link("/tmp/status/x/f", "/proc/kmsg"); break;
        }
        const std::string path = c.kind == Kmsg ? std::string("/proc/kmsg") : f;
        const std::string fifo = c.kind == LinkToFifo ? pipe : f;
        bool waited = false;
        auto past = [&](auto call) {
            return kmsg ? callPastKmsg(call, waited) : callPastFifo(fifo, call, waited);
        };

        EXPECT_EQ(c.read, past([&] { return std::string(readfile(path.c_str())); }));
        EXPECT_FALSE(waited) << "readfile";
        // The descriptor and errno (which belongs to the thread of the call).
        auto opened = past([&] { return std::make_pair(open_regular(path.c_str(), O_RDONLY, 0), errno); });
        EXPECT_FALSE(waited) << "open_regular";
        if (c.kind == Regular || kmsg) {
            ASSERT_GE(opened.first, 0);
            EXPECT_EQ(O_NONBLOCK, ::fcntl(opened.first, F_GETFL) & O_NONBLOCK);
            EXPECT_EQ(FD_CLOEXEC, ::fcntl(opened.first, F_GETFD) & FD_CLOEXEC);
            ::close(opened.first);
        } else {
            EXPECT_EQ(-1, opened.first);
            EXPECT_EQ(EINVAL, opened.second);
        }
        if (c.kind == Regular) {
            // Opened for writing, a file is in blocking mode, as the board's files have
            // always been written.
            int fd = open_regular(f.c_str(), O_WRONLY, 0);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(0, ::fcntl(fd, F_GETFL) & O_NONBLOCK);
            ::close(fd);
        }
        if (c.kind == Kmsg)
            continue;

        EXPECT_EQ(c.write, past([&] { return writefile(f.c_str(), "down"); }));
        EXPECT_FALSE(waited) << "writefile";
        EXPECT_EQ(c.regularAfter, S_ISREG(modeOf(f)));
        if (c.regularAfter) {
            EXPECT_EQ("down\n", root.read("/tmp/status/x/f"));
        }
        if (c.write != 0) {
            EXPECT_TRUE(capture.waitFor("unable to open " + f + " for writing"));
        }
        if (c.kind != Regular && c.kind != Directory && !kmsg) {
            EXPECT_TRUE(S_ISFIFO(modeOf(fifo)));
        }
        if (reader >= 0) {
            char buf[16];
            EXPECT_EQ(0, ::read(reader, buf, sizeof buf)) << "something went into the FIFO";
            ::close(reader);
        }
    }
    // copy_file writes its target the same way.
    root.write("/tmp/status/x/src", "1\n");
    ::unlink(f.c_str());
    root.fifo("/tmp/status/x/f");
    bool waited = false;
    EXPECT_EQ(-1, callPastFifo(f, [&] { return copy_file(root.at("/tmp/status/x/src").c_str(), f.c_str()); }, waited));
    EXPECT_FALSE(waited);
    EXPECT_EQ(-1, open_regular(nullptr, O_RDONLY, 0));
    if (!noKmsg.empty())
        GTEST_SKIP() << "the rows of /proc/kmsg did not run: " << noKmsg;
}

// fopen_regular opens as fopen does with the same mode (a link followed, a missing file
// created with 0666 less the umask, truncated or appended to), but only a regular file,
// and nothing is waited on: a FIFO, a directory or a bad mode gives NULL with errno, and a
// read of a file that would wait (/proc/kmsg behind a link) sets the stream's error.
TEST(StatusFiles, StreamsOpenAsFopenDoesButOnlyRegularFilesAndNeverWait)
{
    vgfix::BoardRoot root("dir /tmp/status/x");
    const std::string f = root.at("/tmp/status/x/f");
    const std::string target = root.at("/tmp/status/x/target");
    const mode_t mask = ::umask(022);
    ::umask(mask);
    enum Kind { Regular, Missing, Fifo, Directory, LinkToRegular, LinkToKmsg };
    const struct {
        const char *name;
        Kind kind;
        int errnoR, errnoW, errnoRPlus, errnoWPlus; // 0: opens ("r"; "w", "a"; "r+"; "w+", "a+")
    } kinds[] = {
        {"regular file", Regular, 0, 0, 0, 0},
        {"missing file", Missing, ENOENT, 0, ENOENT, 0},
        {"FIFO nobody holds", Fifo, EINVAL, ENXIO, EINVAL, EINVAL},
        {"directory", Directory, EINVAL, EISDIR, EISDIR, EISDIR},
        {"link to a regular file", LinkToRegular, 0, 0, 0, 0},
        {"link to /proc/kmsg", LinkToKmsg, 0, 0, 0, 0},
    };
    std::string noKmsg;
    for (const auto &k : kinds) {
        if (k.kind == LinkToKmsg && (!noKmsg.empty() || !kmsgDrained(&noKmsg)))
            continue;
        for (const char *mode : {"r", "w", "a", "r+", "w+", "a+"}) {
            SCOPED_TRACE(std::string(k.name) + ", mode " + mode);
            delete_directory(f.c_str());
            ::unlink(target.c_str());
            root.write("/tmp/status/x/target", "old\n");
            ::chmod(target.c_str(), 0640);
            switch (k.kind) {
            case Regular: root.write("/tmp/status/x/f", "old\n"); break;
            case Missing: break;
            case Fifo: root.fifo("/tmp/status/x/f"); break;
            case Directory: root.dir("/tmp/status/x/f"); break;
            case LinkToRegular: root.link("/tmp/status/x/f", target); break;
            case LinkToKmsg: root.link("/tmp/status/x/f", "/proc/kmsg"); break;
            }
            const bool plus = mode[1] == '+';
            const bool reads = mode[0] == 'r' || plus;
            const int wantErrno = mode[0] == 'r' ? (plus ? k.errnoRPlus : k.errnoR)
                                                 : (plus ? k.errnoWPlus : k.errnoW);
            bool waited = false;
            auto past = [&](auto call) {
                return k.kind == LinkToKmsg ? callPastKmsg(call, waited) : callPastFifo(f, call, waited);
            };
            // The stream and errno (which belongs to the thread of the call).
            auto opened = past([&] { return std::make_pair(fopen_regular(f.c_str(), mode), errno); });
            EXPECT_FALSE(waited) << "open";
            FILE *s = opened.first;
            if (wantErrno != 0) {
                EXPECT_EQ(nullptr, s);
                EXPECT_EQ(wantErrno, opened.second);
                if (s != nullptr)
                    std::fclose(s);
                EXPECT_EQ(k.kind == Missing, modeOf(f) == 0);
                EXPECT_EQ(k.kind == Fifo, S_ISFIFO(modeOf(f)));
                EXPECT_EQ(k.kind == Directory, S_ISDIR(modeOf(f)));
                continue;
            }
            ASSERT_NE(nullptr, s);
            // Reading keeps the descriptor non-blocking; writing only is in blocking mode.
            EXPECT_EQ(reads ? O_NONBLOCK : 0, ::fcntl(::fileno(s), F_GETFL) & O_NONBLOCK);
            EXPECT_EQ(FD_CLOEXEC, ::fcntl(::fileno(s), F_GETFD) & FD_CLOEXEC);
            if (reads) {
                auto got = past([&] {
                    std::string text;
                    char buf[64];
                    size_t n;
                    while ((n = std::fread(buf, 1, sizeof buf, s)) > 0)
                        text.append(buf, n);
                    return std::make_pair(text, std::ferror(s) != 0 ? errno : 0);
                });
                EXPECT_FALSE(waited) << "read";
                if (k.kind == LinkToKmsg) {
                    EXPECT_EQ("", got.first);
                    EXPECT_EQ(EAGAIN, got.second);
                } else {
                    EXPECT_EQ(mode[0] == 'w' || k.kind == Missing ? "" : "old\n", got.first);
                    EXPECT_EQ(0, got.second);
                }
            }
            if (k.kind == LinkToKmsg) {
                std::fclose(s);
                EXPECT_TRUE(isLink(f));
                continue;
            }
            if (mode[0] != 'r' || plus) {
                std::fseek(s, 0, SEEK_END);
                EXPECT_LE(0, std::fputs("new\n", s));
            }
            EXPECT_EQ(0, std::fclose(s));
            std::string want = "old\n";
            if (mode[0] == 'w' || k.kind == Missing)
                want = "new\n";
            else if (mode[0] == 'a' || plus)
                want = "old\nnew\n";
            const std::string at = k.kind == LinkToRegular ? "/tmp/status/x/target" : "/tmp/status/x/f";
            EXPECT_EQ(want, root.read(at));
            EXPECT_EQ(k.kind == LinkToRegular, isLink(f));
            if (k.kind == Missing) {
                EXPECT_EQ(S_IFREG | (0666 & ~mask), modeOf(f));
            }
            if (k.kind == LinkToRegular) {
                EXPECT_EQ(S_IFREG | 0640u, modeOf(target));
            }
        }
    }
    // Modes: "b" and "e" change nothing; anything else is refused and nothing is created.
    delete_directory(f.c_str());
    root.write("/tmp/status/x/f", "old\n");
    for (const char *mode : {"rb", "re", "rb+", "r+be", "wbe"}) {
        SCOPED_TRACE(mode);
        FILE *s = fopen_regular(f.c_str(), mode);
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(mode[0] == 'r' ? "old\n" : "", root.read("/tmp/status/x/f"));
        EXPECT_EQ(0, std::fclose(s));
        root.write("/tmp/status/x/f", "old\n");
    }
    ::unlink(f.c_str());
    for (const char *mode : {"", "x", "+", "rw", "r++", "wx", "a+m"}) {
        SCOPED_TRACE(mode);
        errno = 0;
        EXPECT_EQ(nullptr, fopen_regular(f.c_str(), mode));
        EXPECT_EQ(EINVAL, errno);
        EXPECT_FALSE(root.exists("/tmp/status/x/f"));
    }
    errno = 0;
    EXPECT_EQ(nullptr, fopen_regular(f.c_str(), nullptr));
    EXPECT_EQ(EINVAL, errno);
    errno = 0;
    EXPECT_EQ(nullptr, fopen_regular(nullptr, "r"));
    EXPECT_EQ(EINVAL, errno);
    if (!noKmsg.empty())
        GTEST_SKIP() << "the rows of /proc/kmsg did not run: " << noKmsg;
}

// A spool another user may write, a file m1 of root's program in it, and root's secret
// elsewhere.
class SharedSpool : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, ::chmod(dir.c_str(), 0777));
        kxtest::letOtherUserReach(dir);
    }
    // No m1; the secret as it was.
    void fresh()
    {
        ::unlink(f.c_str());
        ::unlink(secret.c_str());
        root.write("/etc/secret", "root's\n", 0600);
    }
    // m1 made anew over what stands there and written with text: its identity afterwards.
    vg_file_id made(const char *text)
    {
        vg_file_id id{};
        const int fd = create_anew(f.c_str(), 0600);
        EXPECT_GE(fd, 0) << std::strerror(errno);
        const ssize_t n = fd >= 0 ? ::write(fd, text, std::strlen(text)) : -1;
        EXPECT_EQ(static_cast<ssize_t>(std::strlen(text)), n);
        EXPECT_EQ(0, file_id_of(fd, &id)); // after the last change
        ::close(fd);
        return id;
    }
    vgfix::BoardRoot root{"dir /var/spool/x\ndir /etc"};
    const std::string dir = root.at("/var/spool/x");
    const std::string f = dir + "/m1";
    const std::string secret = root.at("/etc/secret");
};

// A file of a fixed name in a directory another user may write (a spool): it is made anew
// whatever that user planted at the name (a symbolic or hard link to a file of root's, a
// FIFO), never opened through it, and opened again only as the very file made.
TEST_F(SharedSpool, AFileOfItsOwnIsMadeNewAndReopenedOnlyAsTheRecordedFile)
{
    auto writeAll = [](int fd, const char *text) {
        const ssize_t n = ::write(fd, text, std::strlen(text));
        ::close(fd);
        return n == static_cast<ssize_t>(std::strlen(text));
    };

    enum Before { Nothing, Old, Symlink, HardLink, Fifo };
    const struct {
        const char *name;
        Before before;
    } befores[] = {{"nothing", Nothing}, {"an older file", Old}, {"symbolic link to root's file", Symlink},
                   {"hard link to root's file", HardLink}, {"FIFO nobody holds", Fifo}};
    for (const auto &b : befores) {
        SCOPED_TRACE(std::string("made over ") + b.name);
        fresh();
        switch (b.before) {
        case Nothing: break;
        case Old: root.write("/var/spool/x/m1", "old\n"); break;
        case Symlink: ASSERT_EQ(0, kxtest::plantSymlink(secret, f)); break;
        case HardLink: ASSERT_EQ(0, kxtest::plantHardLink(secret, f)); break;
        case Fifo: ASSERT_EQ(0, kxtest::asOtherUser([&] { return ::mkfifo(f.c_str(), 0666); })); break;
        }
        const vg_file_id id = made("new");
        const int again = reopen_recorded(f.c_str(), O_WRONLY | O_APPEND, &id);
        ASSERT_GE(again, 0) << std::strerror(errno);
        EXPECT_TRUE(writeAll(again, "+more"));
        EXPECT_EQ("new+more", root.read("/var/spool/x/m1"));
        EXPECT_EQ(S_IFREG | 0600u, modeOf(f));
        EXPECT_EQ("root's\n", root.read("/etc/secret"));
    }

    // What the other user does at the name after the file was made: only the very file,
    // with that one name, is opened again.
    enum After { Kept, Removed, OtherFile, SymlinkToIt, HardLinkToSecret, SecondName, MovedBack };
    const struct {
        const char *name;
        After after;
        int error; // 0: opened
    } afters[] = {
        {"left alone", Kept, 0},
        {"removed", Removed, ENOENT},
        {"replaced by another file of root's", OtherFile, EPERM},
        {"replaced by a symbolic link to it", SymlinkToIt, EPERM},
        {"replaced by a hard link to root's file", HardLinkToSecret, EPERM},
        {"given a second name", SecondName, EPERM},
        {"moved away and back again", MovedBack, EPERM},
    };
    const std::string moved = dir + "/moved";
    for (const auto &a : afters) {
        SCOPED_TRACE(std::string("reopened after the name was ") + a.name);
        fresh();
        ::unlink(moved.c_str());
        const vg_file_id id = made("made");
        const int rc = kxtest::asOtherUser([&] {
            switch (a.after) {
            case Kept: return 0;
            case Removed: return ::unlink(f.c_str()) == 0 ? 0 : 1;
            case OtherFile: return ::rename(f.c_str(), moved.c_str()) == 0 ? 0 : 1;
            case SymlinkToIt:
                return ::rename(f.c_str(), moved.c_str()) == 0 && ::symlink(moved.c_str(), f.c_str()) == 0 ? 0 : 1;
            case HardLinkToSecret: return ::unlink(f.c_str()) == 0 ? 0 : 1;
            case SecondName: return 0;
            case MovedBack: // the same inode, but not as recorded: as a file whose number came back
                ::usleep(20000); // past the clock tick of the time recorded (timestamps may be coarse)
                return ::rename(f.c_str(), moved.c_str()) == 0 && ::rename(moved.c_str(), f.c_str()) == 0 ? 0 : 1;
            }
            return 1;
        });
        ASSERT_EQ(0, rc);
        if (a.after == OtherFile)
            root.write("/var/spool/x/m1", "another\n", 0600);
        if (a.after == HardLinkToSecret) {
            ASSERT_EQ(0, kxtest::plantHardLink(secret, f));
        }
        if (a.after == SecondName) {
            ASSERT_EQ(0, kxtest::plantHardLink(f, moved));
        }
        errno = 0;
        const int again = reopen_recorded(f.c_str(), O_WRONLY | O_APPEND, &id);
        const int error = errno;
        if (again >= 0) {
            EXPECT_TRUE(writeAll(again, "+more"));
        }
        EXPECT_EQ("root's\n", root.read("/etc/secret"));
        if (a.error != 0) {
            EXPECT_EQ(-1, again);
            EXPECT_EQ(a.error, error) << std::strerror(error);
            EXPECT_NE("made+more", root.read("/var/spool/x/m1"));
        } else {
            EXPECT_EQ("made+more", root.read("/var/spool/x/m1"));
        }
    }

    // Never made or emptied here.
    fresh();
    vg_file_id id = made("kept");
    for (int flags : {O_WRONLY | O_TRUNC, O_WRONLY | O_CREAT, O_RDWR | O_EXCL, O_PATH}) {
        errno = 0;
        EXPECT_EQ(-1, reopen_recorded(f.c_str(), flags, &id)) << flags;
        EXPECT_EQ(EINVAL, errno);
    }
    EXPECT_EQ("kept", root.read("/var/spool/x/m1"));
    errno = 0;
    EXPECT_EQ(-1, reopen_recorded(nullptr, O_WRONLY, &id));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(-1, reopen_recorded(f.c_str(), O_WRONLY, nullptr));
    EXPECT_EQ(-1, file_id_of(-1, &id));
}

// The same writer held at every system call while the other user plants a link at the name
// (before, left, removed right after the open, removed and planted again between every two
// later calls): root's file is never opened for writing, and what the writer writes lands
// in the file it made, or its call fails.
TEST_F(SharedSpool, NoLinkPlantedWhileTheWriterRunsIsEverWrittenThrough)
{
    for (kxtest::LinkAttack row : kxtest::kLinkAttacks) {
        SCOPED_TRACE(kxtest::linkAttackName(row));
        fresh();
        // 0: made and written twice; 1: the making failed; 2: the reopen was refused.
        const kxtest::AttackReport r = kxtest::attackName(row, secret, f, [&] {
            const int fd = create_anew(f.c_str(), 0600);
            vg_file_id id;
            if (fd < 0 || ::write(fd, "made", 4) != 4 || file_id_of(fd, &id) != 0)
                return 1;
            ::close(fd);
            const int again = reopen_recorded(f.c_str(), O_WRONLY | O_APPEND, &id);
            if (again < 0)
                return 2;
            const bool ok = ::write(again, "+more", 5) == 5;
            ::close(again);
            return ok ? 0 : 3;
        });
        if (!r.run.traced)
            GTEST_SKIP() << "no process can be traced here";
        EXPECT_EQ("", r.fault());
        EXPECT_EQ("root's\n", root.read("/etc/secret"));
        EXPECT_TRUE(r.run.status == 0 || r.run.status == 2) << r.run.status;
        if (row != kxtest::LinkAttack::HardLinkSwapped)
            EXPECT_EQ("made+more", root.read("/var/spool/x/m1"));
        else
            EXPECT_GE(r.swaps, 2u);
    }
}

TEST(Directories, CreateReplacesWhatStandsInTheWay)
{
    vgfix::BoardRoot root("file /data/a = plain file\ndir /outside/keep");
    const std::string deep = root.at("/data/a/b/c");
    EXPECT_EQ(0, create_directory(deep.c_str()));
    for (const char *p : {"/data/a", "/data/a/b", "/data/a/b/c"}) {
        EXPECT_TRUE(S_ISDIR(modeOf(root.at(p)))) << p;
        EXPECT_EQ(0555u, modeOf(root.at(p)) & 07777) << p;
    }
    // A link leading to a directory is replaced as well, and its target stays.
    root.link("/data/l", root.at("/outside"));
    EXPECT_EQ(0, create_directory(root.at("/data/l/x").c_str()));
    EXPECT_TRUE(S_ISDIR(modeOf(root.at("/data/l"))));
    EXPECT_TRUE(root.exists("/data/l/x"));
    EXPECT_TRUE(root.exists("/outside/keep"));
    EXPECT_FALSE(root.exists("/outside/x"));
    // Existing directories are fine.
    EXPECT_EQ(0, create_directory(deep.c_str()));
    EXPECT_EQ(-1, create_directory(nullptr));
    EXPECT_EQ(-1, create_directory(""));
}

TEST(Directories, WalksNeverLeaveTheTree)
{
    vgfix::BoardRoot root("file /outside/precious = keep me\ndir /outside/inner");
    auto build = [&] {
        root.apply(R"(
            file /tree/file = 1
            file /tree/.hidden = 2
            file /tree/sub/file2 = 3
            dir /tree/sub/deeper/deepest
        )");
        root.link("/tree/link_out", root.at("/outside"));
        root.link("/tree/sub/link_file", root.at("/outside/precious"));
    };
    auto outsideIntact = [&] {
        return root.read("/outside/precious") == "keep me" && root.exists("/outside/inner");
    };

    build();
    root.link("/tree/sub/dangling", root.at("/nowhere"));
    EXPECT_EQ(0, empty_directory(root.at("/tree/link_out").c_str()));
    EXPECT_EQ(0, delete_directory_contents(root.at("/tree").c_str()));
    EXPECT_TRUE(root.exists("/tree"));
    EXPECT_EQ(1, empty_directory(root.at("/tree").c_str()));
    EXPECT_TRUE(outsideIntact());

    build();
    EXPECT_EQ(0, copy_directory(root.at("/tree").c_str(), root.at("/copy").c_str()));
    EXPECT_EQ("3", root.read("/copy/sub/file2"));
    EXPECT_EQ("2", root.read("/copy/.hidden"));
    EXPECT_TRUE(S_ISDIR(modeOf(root.at("/copy/sub/deeper/deepest"))));
    EXPECT_EQ(0755u, modeOf(root.at("/copy")) & 07777);
    // Links are copied as links, to a file or to a directory alike.
    EXPECT_TRUE(isLink(root.at("/copy/sub/link_file")));
    EXPECT_EQ("keep me", root.read("/copy/sub/link_file"));
    EXPECT_TRUE(isLink(root.at("/copy/link_out")));
    EXPECT_EQ(0, delete_directory(root.at("/copy").c_str()));
    EXPECT_FALSE(root.exists("/copy"));
    EXPECT_TRUE(outsideIntact());

    EXPECT_EQ(0, delete_directory(root.at("/tree").c_str()));
    EXPECT_FALSE(root.exists("/tree"));
    EXPECT_TRUE(outsideIntact());

    // A link given as the directory itself is removed, not walked.
    root.link("/top", root.at("/outside"));
    EXPECT_EQ(0, delete_directory_contents(root.at("/top").c_str()));
    EXPECT_EQ(0, delete_directory(root.at("/top").c_str()));
    EXPECT_FALSE(root.exists("/top"));
    EXPECT_TRUE(outsideIntact());

    EXPECT_EQ(-1, delete_directory(nullptr));
    EXPECT_EQ(-1, delete_directory(""));
    EXPECT_EQ(0, delete_directory(root.at("/missing").c_str()));
    EXPECT_EQ(0, delete_directory_contents(root.at("/missing").c_str()));
    EXPECT_EQ(-1, copy_directory(root.at("/missing").c_str(), root.at("/c2").c_str()));
    root.write("/plain", "x");
    EXPECT_EQ(-1, copy_directory(root.at("/outside").c_str(), root.at("/plain").c_str()));
}

std::string linkTarget(const std::string &path)
{
    char buf[4096];
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

// Copies and status writes run as root: a link standing where a file or directory is
// written is replaced, never written through, and the target directory itself is never
// followed. A source entry that cannot be copied is reported and the rest still copied.
TEST(Directories, CopiesNeverWriteThroughLinks)
{
    vgfix::SyslogCapture capture;
    vgfix::BoardRoot root(R"(
        file /outside/precious = keep me
        dir /outside/inner
        file /tree/a = 1
        file /tree/sub/b = 2
        file /src = new
        dir /copy
    )");
    root.link("/tree/dangling", root.at("/nowhere"));
    root.link("/tree/sub/to_file", "../a");
    // Planted in the target: a link where a file goes and one where a directory goes.
    root.link("/copy/a", root.at("/outside/precious"));
    root.link("/copy/sub", root.at("/outside/inner"));
    root.link("/copy/dangling", root.at("/outside/created"));
    auto outsideIntact = [&] {
        return root.read("/outside/precious") == "keep me" && empty_directory(root.at("/outside/inner").c_str()) == 1 &&
               !root.exists("/outside/created");
    };

    EXPECT_EQ(0, copy_directory(root.at("/tree").c_str(), root.at("/copy").c_str()));
    EXPECT_TRUE(outsideIntact());
    EXPECT_FALSE(isLink(root.at("/copy/a")));
    EXPECT_EQ("1", root.read("/copy/a"));
    EXPECT_TRUE(S_ISDIR(modeOf(root.at("/copy/sub"))));
    EXPECT_EQ("2", root.read("/copy/sub/b"));
    EXPECT_EQ(root.at("/nowhere"), linkTarget(root.at("/copy/dangling")));
    EXPECT_EQ("../a", linkTarget(root.at("/copy/sub/to_file")));

    // A directory where a link goes cannot be replaced: that entry is reported, the others
    // are copied, and the result is -1.
    root.apply("dir /copy2/dangling/keep\nfile /tree/c = 3");
    EXPECT_EQ(-1, copy_directory(root.at("/tree").c_str(), root.at("/copy2").c_str()));
    EXPECT_EQ("1", root.read("/copy2/a"));
    EXPECT_EQ("2", root.read("/copy2/sub/b"));
    EXPECT_EQ("3", root.read("/copy2/c"));
    EXPECT_TRUE(root.exists("/copy2/dangling/keep"));
    EXPECT_TRUE(capture.waitFor("unable to copy " + root.at("/tree/dangling")));

    // A target that is itself a link is refused, not followed.
    root.link("/tlink", root.at("/outside/inner"));
    EXPECT_EQ(-1, copy_directory(root.at("/tree").c_str(), root.at("/tlink").c_str()));
    EXPECT_TRUE(outsideIntact());

    // copy_file and writefile replace a link at their target.
    root.link("/t1", root.at("/outside/precious"));
    EXPECT_EQ(0, copy_file(root.at("/src").c_str(), root.at("/t1").c_str()));
    EXPECT_FALSE(isLink(root.at("/t1")));
    EXPECT_EQ("new", root.read("/t1"));
    root.link("/t2", root.at("/outside/precious"));
    EXPECT_EQ(0, writefile(root.at("/t2").c_str(), "up"));
    EXPECT_FALSE(isLink(root.at("/t2")));
    EXPECT_EQ("up\n", root.read("/t2"));
    root.link("/t3", root.at("/outside/created"));
    EXPECT_EQ(0, writefile(root.at("/t3").c_str(), "up"));
    EXPECT_FALSE(isLink(root.at("/t3")));
    EXPECT_TRUE(outsideIntact());
    // A link to the source itself is replaced by the copy, the source is left as it was.
    root.link("/t4", root.at("/src"));
    EXPECT_EQ(0, copy_file(root.at("/src").c_str(), root.at("/t4").c_str()));
    EXPECT_EQ("new", root.read("/src"));
    EXPECT_EQ("new", root.read("/t4"));
}

TEST(Directories, EmptinessAndSingleFiles)
{
    vgfix::BoardRoot root(R"(
        dir /empty
        file /hidden/.x = 1
        file /f = data
        dir /d
    )");
    root.link("/l", root.at("/f"));
    const struct {
        const char *path;
        int empty;
    } empties[] = {{"/empty", 1}, {"/hidden", 0}, {"/missing", 1}};
    for (const auto &e : empties)
        EXPECT_EQ(e.empty, empty_directory(root.at(e.path).c_str())) << e.path;
    EXPECT_EQ(-1, empty_directory(nullptr));
    EXPECT_EQ(-1, empty_directory(""));

    const struct {
        const char *path;
        int rc;
        bool remains;
    } deletes[] = {{"/missing", 0, false}, {"/d", -1, true}, {"/l", -1, true}, {"/f", 0, false}};
    for (const auto &d : deletes) {
        EXPECT_EQ(d.rc, delete_file(root.at(d.path).c_str())) << d.path;
        EXPECT_EQ(d.remains, root.exists(d.path)) << d.path;
    }
}

TEST(Files, CopyFileCreatesTargetDirectoryAndRefusesBadCases)
{
    vgfix::BoardRoot root("file /src/data = " + std::string(5000, 'q') + "\nfile /blocker = x");
    const std::string src = root.at("/src/data");
    EXPECT_EQ(0, copy_file(src.c_str(), root.at("/new/dir/data").c_str()));
    EXPECT_EQ(std::string(5000, 'q'), root.read("/new/dir/data"));
    // A file standing where the target's directory belongs is replaced by the directory.
    EXPECT_EQ(0, copy_file(src.c_str(), root.at("/blocker/data").c_str()));
    EXPECT_EQ(std::string(5000, 'q'), root.read("/blocker/data"));
    // Copying a file onto itself would truncate it.
    EXPECT_EQ(-1, copy_file(src.c_str(), src.c_str()));
    EXPECT_EQ(std::string(5000, 'q'), root.read("/src/data"));
    EXPECT_EQ(-1, copy_file(root.at("/missing").c_str(), root.at("/t").c_str()));
    EXPECT_FALSE(root.exists("/t"));
    EXPECT_EQ(-1, copy_file(nullptr, src.c_str()));
    EXPECT_EQ(-1, copy_file(src.c_str(), ""));
}

TEST(Files, CopyFileReportsAFullFileSystem)
{
    vgfix::privateMounts();
    vgfix::BoardRoot root("dir /small");
    root.write("/big", std::string(256 * 1024, 'b'));
    root.write("/tiny", std::string(100, 't'));
    const std::string small = root.at("/small");
    vgfix::mountTmpfs(small, 64 * 1024);

    // The write of a block fails.
    EXPECT_EQ(-1, copy_file(root.at("/big").c_str(), (small + "/big").c_str()));
    // Fill the file system; the tiny copy then fails only when its buffer is flushed.
    int fd = ::open((small + "/filler").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    char block[4096] = {};
    while (::write(fd, block, sizeof block) > 0) {
    }
    ::close(fd);
    EXPECT_EQ(-1, copy_file(root.at("/tiny").c_str(), (small + "/tiny").c_str()));
    // With room again the same copy works.
    ::unlink((small + "/filler").c_str());
    ::unlink((small + "/big").c_str());
    EXPECT_EQ(0, copy_file(root.at("/tiny").c_str(), (small + "/tiny").c_str()));
    EXPECT_EQ(std::string(100, 't'), root.read("/small/tiny"));
    vgfix::unmount(small);
}

TEST(Files, TemporaryFilesAndXmlAttributes)
{
    vgfix::BoardRoot root("dir /tmp");
    const std::string tmpl = root.at("/tmp/upload.XXXXXX");
    const char *name = create_tmpfile(tmpl.c_str());
    ASSERT_NE(nullptr, name);
    std::string first = name;
    EXPECT_EQ(tmpl.size(), first.size());
    EXPECT_EQ(0, first.compare(0, tmpl.size() - 6, tmpl, 0, tmpl.size() - 6));
    struct stat st;
    ASSERT_EQ(0, ::stat(first.c_str(), &st));
    EXPECT_EQ(0, st.st_size);
    ASSERT_NE(nullptr, create_tmpfile(tmpl.c_str()));
    EXPECT_NE(first, create_tmpfile(tmpl.c_str()));
    EXPECT_EQ(nullptr, create_tmpfile(nullptr));
    EXPECT_EQ(nullptr, create_tmpfile(""));
    EXPECT_EQ(nullptr, create_tmpfile(root.at("/tmp/no-pattern").c_str()));
    EXPECT_EQ(nullptr, create_tmpfile(root.at("/missing/x.XXXXXX").c_str()));
    std::string tooLong = root.at("/tmp/") + std::string(1100, 'n') + "XXXXXX";
    EXPECT_EQ(nullptr, create_tmpfile(tooLong.c_str()));

    const struct {
        const char *doc;
        const char *tag;
        const char *value; // nullptr: NULL expected
    } cases[] = {
        {"<r><name>modem</name></r>", "name", "modem"},
        {"<a>1</a><a>2</a>", "a", "1"},
        {"<a></a>", "a", ""},
        {"<b>1</b>", "a", nullptr},
        {"<a>", "a", nullptr},
        {"<a>open", "a", nullptr},
        {"", "a", nullptr},
        {nullptr, "a", nullptr},
        {"<a>1</a>", "", nullptr},
        {"<a>1</a>", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        const char *got = xml_readattr(c.doc, c.tag);
        if (c.value == nullptr)
            EXPECT_EQ(nullptr, got) << (c.doc ? c.doc : "NULL");
        else
            EXPECT_STREQ(c.value, got) << c.doc;
    }
    // Only the document's first 1023 characters are looked at.
    std::string longDoc = std::string(1020, ' ') + "<a>1</a>";
    EXPECT_EQ(nullptr, xml_readattr(longDoc.c_str(), "a"));
}

TEST(Locks, ContentionBetweenProcesses)
{
    vgfix::BoardRoot root("dir /var/lock");
    const std::string lock = root.at("/var/lock/wan");
    const std::string released = root.at("/var/lock/released");

    EXPECT_EQ(-1, acquire_lock(lock.c_str(), 0));
    EXPECT_FALSE(root.exists("/var/lock/wan"));
    EXPECT_EQ(0, acquire_lock(lock.c_str(), 1));
    EXPECT_EQ(-1, acquire_lock(lock.c_str(), 1));
    EXPECT_EQ(0, release_lock(lock.c_str()));
    EXPECT_FALSE(root.exists("/var/lock/wan"));
    EXPECT_EQ(0, release_lock(lock.c_str()));

    // Another process holds the lock for a while; the waiting caller gets it after the
    // release, not before.
    int ready[2];
    ASSERT_EQ(0, ::pipe(ready));
    pid_t holder = ::fork();
    if (holder == 0) {
        ::close(ready[0]);
        if (acquire_lock(lock.c_str(), 1) != 0)
            ::_exit(1);
        ssize_t w = ::write(ready[1], "x", 1);
        (void)w;
        ::sleep(2);
        int fd = ::open(released.c_str(), O_CREAT | O_WRONLY, 0644);
        ::close(fd);
        release_lock(lock.c_str());
        ::_exit(0);
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(1, ::read(ready[0], &c, 1));
    ::close(ready[0]);
    EXPECT_EQ(0, acquire_lock(lock.c_str(), 10));
    EXPECT_TRUE(root.exists("/var/lock/released"));
    int status = 0;
    ::waitpid(holder, &status, 0);
    EXPECT_EQ(0, WEXITSTATUS(status));
    release_lock(lock.c_str());
}
