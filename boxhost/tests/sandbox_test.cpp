// The sandbox operations called directly (as the dispatch calls them), on a sandbox in a
// temporary directory: accounting, limits, offsets and the escapes a script may try.
#include "boxhost.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "temp_root.h"

namespace {

using Seen = std::set<std::pair<dev_t, ino_t>>;

// What the tree at name (in the directory dirFd) costs: a node charge per name, a
// directory's blocks, the data of every file or link once however many names it has.
// Walked by descriptors, so paths of any length are counted.
uint64_t charge(int dirFd, const char *name, Seen &seen)
{
    struct stat st;
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    uint64_t sum = BOX_NODE_COST;
    if (!S_ISDIR(st.st_mode)) {
        if (seen.insert({st.st_dev, st.st_ino}).second)
            sum += static_cast<uint64_t>(st.st_size);
        return sum;
    }
    sum += static_cast<uint64_t>(st.st_blocks) * 512;
    int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    DIR *d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (d == nullptr)
        return sum;
    std::vector<std::string> names;
    while (struct dirent *de = ::readdir(d)) {
        if (std::strcmp(de->d_name, ".") != 0 && std::strcmp(de->d_name, "..") != 0)
            names.push_back(de->d_name);
    }
    for (const std::string &n : names)
        sum += charge(::dirfd(d), n.c_str(), seen);
    ::closedir(d);
    return sum;
}

uint64_t diskCharge(const std::string &dir)
{
    Seen seen;
    return charge(AT_FDCWD, dir.c_str(), seen);
}

// Free bytes as statfs tells a script.
uint64_t statfsFree()
{
    struct statvfs sv;
    EXPECT_EQ(sb_statfs("/", &sv), 0);
    return static_cast<uint64_t>(sv.f_bavail) * sv.f_bsize;
}

class Sandbox : public testing::Test {
protected:
    void SetUp() override
    {
        sb = root.path() + "/sandbox";
        outside = root.path() + "/outside";
        mkdirsAbs(sb);
        root.write("/outside", "secret");
        ::chmod(outside.c_str(), 0600);
    }
    void init(uint32_t limit = 2u << 20) { sandbox_init(sb.c_str(), limit); }
    std::string disk(const std::string &rel) const { return sb + rel; }
    off_t diskSize(const std::string &rel) const
    {
        struct stat st;
        return ::lstat(disk(rel).c_str(), &st) == 0 ? st.st_size : -1;
    }
    struct fuse_file_info openFile(const char *path, int flags, bool create = false)
    {
        struct fuse_file_info fi;
        std::memset(&fi, 0, sizeof fi);
        fi.flags = flags;
        int rc = create ? sb_create(path, 0644, &fi) : sb_open(path, &fi);
        EXPECT_EQ(rc, 0) << path;
        return fi;
    }
    int write(const char *path, struct fuse_file_info &fi, const std::string &data, off_t off)
    {
        return sb_write(path, data.data(), data.size(), off, &fi);
    }
    TempRoot root;
    std::string sb, outside;
};

TEST_F(Sandbox, ScanCountsEveryEntryAsLstatSeesIt)
{
    root.write("/sandbox/a", std::string(5000, 'a'));
    root.write("/sandbox/d/b", std::string(123, 'b'));
    root.write("/sandbox/d/e/c", "");
    ASSERT_EQ(::symlink("/nowhere/at/all", disk("/d/link").c_str()), 0);
    ASSERT_EQ(::mkfifo(disk("/d/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::link(disk("/a").c_str(), disk("/d/hard").c_str()), 0);
    init();
    // Nodes, names and directory blocks counted; /a's bytes once for its two names.
    EXPECT_EQ(acct_used(), diskCharge(sb));
    EXPECT_EQ(acct_count(), 9u);
    EXPECT_EQ(acct_find("/d/hard")->size, 5000u);
    ASSERT_NE(acct_find("/"), nullptr);
    ASSERT_NE(acct_find("/d/e/c"), nullptr);
    EXPECT_EQ(acct_find("/d/link")->size, std::strlen("/nowhere/at/all"));
    // A sandbox larger than the limit is counted whole all the same.
    init(4096 + 3000);
    EXPECT_EQ(acct_used(), diskCharge(sb));
    EXPECT_EQ(acct_count(), 9u);
}

TEST_F(Sandbox, ASandboxOverItsLimitComesUpFullUntilFilesGo)
{
    // Three files that together pass the limit, and directories behind them.
    for (const char *f : {"/f1", "/f2", "/f3"})
        root.write(std::string("/sandbox") + f, std::string(600000, 'x'));
    mkdirsAbs(disk("/z/sub"));
    init(1u << 20);
    EXPECT_EQ(acct_used(), diskCharge(sb));
    EXPECT_EQ(acct_count(), 6u);
    EXPECT_EQ(statfsFree(), 0u);
    // Nothing may grow, and nothing reaches the disk.
    const uint64_t used = acct_used();
    struct fuse_file_info fi;
    std::memset(&fi, 0, sizeof fi);
    fi.flags = O_WRONLY | O_CREAT;
    EXPECT_EQ(sb_create("/z/c", 0644, &fi), -ENOSPC);
    EXPECT_EQ(sb_mkdir("/z/d", 0755), -ENOSPC);
    EXPECT_EQ(sb_mknod("/z/n", S_IFREG | 0644, 0), -ENOSPC);
    EXPECT_EQ(sb_symlink("/f1", "/z/l"), -ENOSPC);
    EXPECT_EQ(sb_link("/f1", "/z/h"), -ENOSPC);
    EXPECT_EQ(sb_rename("/f1", "/z/sub/f1"), -ENOSPC);
    EXPECT_EQ(sb_truncate("/f1", 600001), -ENOSPC);
    for (const char *p : {"/z/c", "/z/d", "/z/n", "/z/l", "/z/h", "/z/sub/f1"})
        EXPECT_EQ(diskSize(p), -1) << p;
    fi = openFile("/f1", O_WRONLY);
    EXPECT_EQ(write("/f1", fi, "more", 600000), -ENOSPC);
    EXPECT_EQ(write("/f1", fi, "same", 0), 4); // in place: nothing grows
    sb_release("/f1", &fi);
    EXPECT_EQ(diskSize("/f1"), 600000);
    EXPECT_EQ(acct_used(), used);
    // Files removed, the room is back; the directories the old scan never reached are in
    // the record and their growth is charged.
    ASSERT_EQ(sb_unlink("/f2"), 0);
    ASSERT_EQ(sb_unlink("/f3"), 0);
    EXPECT_GT(statfsFree(), 0u);
    for (int i = 0; i < 40; ++i) {
        std::string name = "/z/sub/" + std::string(200, 'n') + std::to_string(i);
        ASSERT_EQ(sb_mknod(name.c_str(), S_IFREG | 0644, 0), 0) << i;
    }
    ASSERT_NE(acct_find("/z/sub"), nullptr);
    EXPECT_GT(acct_find("/z/sub")->size, 4096u);
    EXPECT_EQ(acct_used(), diskCharge(sb));
}

TEST_F(Sandbox, RenamesThatGrowADirectoryTakeTheSizeCheck)
{
    init(1u << 20);
    ASSERT_EQ(sb_mkdir("/d0", 0755), 0);
    ASSERT_EQ(sb_mkdir("/d1", 0755), 0);
    const int n = 3000;
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(sb_mknod(("/d0/" + std::to_string(i)).c_str(), S_IFREG | 0644, 0), 0) << i;
    // Every name moved to a long one in /d1: the directory grows with the names until the
    // record passes the limit; that rename is taken back.
    int moved = 0, rc = 0;
    std::string from, to;
    for (; moved < n; ++moved) {
        from = "/d0/" + std::to_string(moved);
        to = "/d1/" + std::string(240, 'r') + std::to_string(moved);
        rc = sb_rename(from.c_str(), to.c_str());
        if (rc != 0)
            break;
    }
    EXPECT_EQ(rc, -ENOSPC);
    EXPECT_LT(moved, n);
    EXPECT_NE(diskSize(from), -1);
    EXPECT_EQ(diskSize(to), -1);
    EXPECT_NE(acct_find(from.c_str()), nullptr);
    EXPECT_EQ(acct_find(to.c_str()), nullptr);
    EXPECT_EQ(acct_used(), diskCharge(sb));
    EXPECT_LE(acct_used(), acct_limit() + 3 * 4096u); // the refused name's blocks at most
    // Full now: not even a short rename, until names go.
    EXPECT_EQ(statfsFree(), 0u);
    EXPECT_EQ(sb_rename(from.c_str(), "/x"), -ENOSPC);
    for (int i = moved; i < moved + 100; ++i)
        ASSERT_EQ(sb_unlink(("/d0/" + std::to_string(i)).c_str()), 0);
    ASSERT_LT(moved + 100, n - 1);
    EXPECT_EQ(sb_rename(("/d0/" + std::to_string(n - 1)).c_str(), "/x"), 0);
    EXPECT_EQ(acct_used(), diskCharge(sb));
}

int noHandlerOp(const char *, struct stat *)
{
    return -ENOENT;
}

TEST_F(Sandbox, NoNameIsMadeWhereAHandlerServes)
{
    // Handler rows by byte prefix, as the real ones.
    struct fuse_operations ops;
    std::memset(&ops, 0, sizeof ops);
    ops.getattr = noHandlerOp;
    box_registry_reset();
    for (const char *row : {"/lib", "/usr/lib", "/host/mail", "/host/log"})
        register_handler(row, &ops, "test");
    init();
    ASSERT_EQ(sb_mkdir("/host", 0755), 0);
    ASSERT_EQ(sb_mknod("/a", S_IFREG | 0644, 0), 0);
    for (const char *d : {"/d", "/d/mailer", "/u", "/u/libexec", "/e", "/e/other"})
        ASSERT_EQ(sb_mkdir(d, 0755), 0) << d;
    struct Case {
        const char *op, *from, *to;
        int rc;
    } cases[] = {
        {"rename", "/a", "/host/mailbox", -EXDEV},
        {"rename", "/a", "/libfoo", -EXDEV},
        {"rename", "/a", "/host/logs", -EXDEV},
        {"rename", "/a", "/usr/lib", -EXDEV},
        {"link", "/a", "/host/mailbox", -EXDEV},
        {"link", "/a", "/lib", -EXDEV},
        {"symlink", "/a", "/host/mailbox", -EPERM},
        {"symlink", "/a", "/lib2", -EPERM},
        // A directory whose names would come to lie where a handler serves.
        {"rename", "/d", "/host", -EXDEV},
        {"rename", "/u", "/usr", -EXDEV},
        // Names no row serves.
        {"rename", "/a", "/host/own", 0},
        {"link", "/host/own", "/li", 0},
        {"symlink", "/li", "/host/ma", 0},
        {"rename", "/e", "/usr", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.from + " " + c.to);
        const off_t before = diskSize(c.from);
        int rc = std::strcmp(c.op, "rename") == 0 ? sb_rename(c.from, c.to)
                 : std::strcmp(c.op, "link") == 0 ? sb_link(c.from, c.to)
                                                    : sb_symlink(c.from, c.to);
        EXPECT_EQ(rc, c.rc);
        if (c.rc != 0) {
            EXPECT_EQ(diskSize(c.from), before);
            if (std::strcmp(c.to, "/host") != 0) {
                EXPECT_EQ(diskSize(c.to), -1);
            }
        }
        EXPECT_EQ(acct_used(), diskCharge(sb));
    }
    EXPECT_NE(diskSize("/d/mailer"), -1);
    EXPECT_EQ(diskSize("/host/mailer"), -1);
    box_registry_reset();
}

TEST_F(Sandbox, TheLimitHoldsToTheByte)
{
    init(2u << 20);
    struct fuse_file_info fi = openFile("/f", O_WRONLY | O_CREAT, true);
    const uint64_t room = acct_limit() - acct_used();
    std::string chunk(65536, 'x');
    uint64_t off = 0;
    while (off < room) {
        size_t n = room - off < chunk.size() ? room - off : chunk.size();
        ASSERT_EQ(write("/f", fi, chunk.substr(0, n), static_cast<off_t>(off)), static_cast<int>(n));
        off += n;
    }
    EXPECT_EQ(acct_used(), acct_limit());
    EXPECT_EQ(write("/f", fi, "y", static_cast<off_t>(off)), -ENOSPC);
    EXPECT_EQ(static_cast<uint64_t>(diskSize("/f")), room); // nothing reached the disk
    // Rewriting in place needs no room.
    EXPECT_EQ(write("/f", fi, "zz", 10), 2);
    // A refused truncate leaves the file as it was, also past 4 GiB (64-bit sizes).
    EXPECT_EQ(sb_truncate("/f", static_cast<off_t>(room) + 1), -ENOSPC);
    EXPECT_EQ(sb_truncate("/f", (off_t{1} << 32) + 5), -ENOSPC);
    EXPECT_EQ(static_cast<uint64_t>(diskSize("/f")), room);
    // Truncating to 0 frees the bytes at once.
    EXPECT_EQ(sb_truncate("/f", 0), 0);
    EXPECT_EQ(acct_used(), diskCharge(sb));
    struct statvfs sv;
    ASSERT_EQ(sb_statfs("/", &sv), 0);
    EXPECT_EQ(sv.f_blocks * sv.f_bsize, 2u << 20);
    sb_release("/f", &fi);
}

TEST_F(Sandbox, AnAppendIsCheckedWhereItsBytesLand)
{
    init(1u << 20);
    // /f and /g name one file. It grows through /f while the kernel still has /g's old
    // size, and hands that over as the offset of an append through /g: the bytes land at
    // the real end.
    struct fuse_file_info fi = openFile("/f", O_WRONLY | O_CREAT, true);
    ASSERT_EQ(write("/f", fi, "0123456789", 0), 10);
    ASSERT_EQ(sb_link("/f", "/g"), 0);
    ASSERT_EQ(write("/f", fi, std::string(700000, 'y'), 10), 700000);
    sb_release("/f", &fi);
    const off_t stale = 10;
    struct fuse_file_info app = openFile("/g", O_WRONLY | O_APPEND);
    // Past the limit: refused, and nothing reaches the disk.
    EXPECT_EQ(write("/g", app, std::string(400000, 'z'), stale), -ENOSPC);
    EXPECT_EQ(diskSize("/f"), 700010);
    EXPECT_EQ(acct_used(), diskCharge(sb));
    // Within it: at the end, and charged.
    EXPECT_EQ(write("/g", app, "tail", stale), 4);
    EXPECT_EQ(diskSize("/f"), 700014);
    EXPECT_EQ(acct_find("/g")->size, 700014u);
    EXPECT_EQ(acct_used(), diskCharge(sb));
    sb_release("/g", &app);
    fi = openFile("/f", O_RDONLY);
    char head[10], tail[4];
    ASSERT_EQ(sb_read("/f", head, sizeof head, 0, &fi), 10);
    ASSERT_EQ(sb_read("/f", tail, sizeof tail, 700010, &fi), 4);
    EXPECT_EQ(std::string(head, 10), "0123456789");
    EXPECT_EQ(std::string(tail, 4), "tail");
    sb_release("/f", &fi);
}

TEST_F(Sandbox, AFileRemovedWhileOpenLivesOnThroughItsDescriptor)
{
    init(1u << 20);
    ASSERT_EQ(sb_mkdir("/d", 0755), 0);
    ASSERT_EQ(sb_mknod("/other", S_IFREG | 0644, 0), 0);
    ASSERT_EQ(sb_mknod("/d/f", S_IFREG | 0644, 0), 0);
    struct fuse_file_info twice = openFile("/d/f", O_RDONLY);
    struct fuse_file_info fi = openFile("/d/f", O_RDWR);
    ASSERT_EQ(write("/d/f", fi, std::string(5000, 'f'), 0), 5000);
    const uint64_t withFile = acct_used();
    // Unlinked while open, the library hides it: the name goes from the disk at once and
    // nothing is made in its place; the file stays charged.
    const char *hidden = "/d/.fuse_hidden0000000200000001";
    ASSERT_EQ(sb_rename("/d/f", hidden), 0);
    EXPECT_EQ(diskSize("/d/f"), -1);
    EXPECT_EQ(diskSize(hidden), -1);
    EXPECT_EQ(acct_used(), withFile);
    // The hidden name is served through the descriptor.
    struct stat st;
    ASSERT_EQ(sb_getattr(hidden, &st), 0);
    EXPECT_EQ(st.st_size, 5000);
    EXPECT_EQ(st.st_nlink, 0u);
    EXPECT_EQ(write(hidden, fi, "grown", 5000), 5);
    EXPECT_EQ(acct_find(hidden)->size, 5005u);
    EXPECT_EQ(write(hidden, fi, std::string(1u << 20, 'x'), 5005), -ENOSPC);
    EXPECT_EQ(sb_truncate(hidden, 1u << 20), -ENOSPC);
    EXPECT_EQ(sb_truncate(hidden, 100), 0);
    EXPECT_EQ(acct_used(), withFile - 4900);
    EXPECT_EQ(sb_chmod(hidden, 06600), 0);
    EXPECT_EQ(sb_access(hidden, R_OK | W_OK), 0);
    EXPECT_EQ(sb_access(hidden, X_OK), -EACCES);
    ASSERT_EQ(sb_getattr(hidden, &st), 0);
    EXPECT_EQ(st.st_size, 100);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    struct statvfs sv;
    EXPECT_EQ(sb_statfs(hidden, &sv), 0);
    // No name can be made where it is, it cannot be opened or moved by that name, and its
    // directory is not empty while it is open.
    struct fuse_file_info other;
    std::memset(&other, 0, sizeof other);
    other.flags = O_RDWR | O_CREAT;
    EXPECT_EQ(sb_create(hidden, 0644, &other), -ENOENT);
    EXPECT_EQ(sb_mknod(hidden, S_IFREG | 0644, 0), -EEXIST);
    EXPECT_EQ(sb_mkdir(hidden, 0755), -EEXIST);
    EXPECT_EQ(sb_symlink("/other", hidden), -EEXIST);
    EXPECT_EQ(sb_link("/other", hidden), -EEXIST);
    EXPECT_EQ(sb_rename("/other", hidden), -EBUSY);
    EXPECT_EQ(sb_rename(hidden, "/d/back"), -ENOENT);
    EXPECT_EQ(sb_rmdir("/d"), -ENOTEMPTY);
    EXPECT_EQ(sb_rename("/d", "/e"), 0);
    EXPECT_EQ(sb_mkdir("/d", 0755), 0);
    EXPECT_EQ(sb_rename("/d", "/e"), -ENOTEMPTY);
    hidden = "/e/.fuse_hidden0000000200000001";
    // Removed again, it is hidden again; it stays while it is open.
    const char *again = "/e/.fuse_hidden0000000200000002";
    ASSERT_EQ(sb_rename(hidden, again), 0);
    EXPECT_EQ(sb_unlink(again), 0);
    ASSERT_NE(acct_find(again), nullptr);
    EXPECT_EQ(diskSize("/e"), diskSize("/d"));
    // Closed by one of its two openers: still there; by the other: gone, and its space
    // with it.
    sb_release(again, &fi);
    ASSERT_NE(acct_find(again), nullptr);
    ASSERT_EQ(sb_getattr(again, &st), 0);
    sb_release(again, &twice);
    EXPECT_EQ(acct_find(again), nullptr);
    EXPECT_EQ(acct_held_count(), 0u);
    EXPECT_EQ(sb_getattr(again, &st), -ENOENT);
    EXPECT_EQ(sb_unlink(again), 0);
    EXPECT_EQ(acct_used(), diskCharge(sb));
    EXPECT_EQ(sb_rmdir("/e"), 0);
    // Renamed over while open: hidden, and the new file takes its name.
    fi = openFile("/f", O_RDWR | O_CREAT, true);
    ASSERT_EQ(write("/f", fi, "old", 0), 3);
    ASSERT_EQ(sb_rename("/f", "/.fuse_hidden0000000300000003"), 0);
    ASSERT_EQ(sb_rename("/other", "/f"), 0);
    EXPECT_EQ(diskSize("/f"), 0);
    EXPECT_EQ(diskSize("/other"), -1);
    sb_release("/.fuse_hidden0000000300000003", &fi);
    EXPECT_EQ(acct_used(), diskCharge(sb));
    // A file nobody holds open keeps such a name as any other name.
    ASSERT_EQ(sb_rename("/f", "/.fuse_hidden0000000400000004"), 0);
    EXPECT_EQ(diskSize("/.fuse_hidden0000000400000004"), 0);
    EXPECT_EQ(acct_used(), diskCharge(sb));
}

// The library renames over an open file by hiding it first (a rename to a hidden name) and
// then renaming onto its name. A rename refused after that leaves the target's name and bytes
// as they were, while the script holds it and after it is closed; the same renames with the
// target closed (nothing hidden) are refused and leave it as well.
TEST_F(Sandbox, ARefusedRenameLeavesItsTargetAsItWas)
{
    const std::string target(3000, 't');
    const std::string grown(200, 'g');
    enum Refusal { SourceHeld, PostCheck, SourceGone };
    const struct {
        Refusal refusal;
        const char *name;
        int rc;
    } cases[] = {
        {SourceHeld, "the source is held under a hidden name", -ENOENT},
        // Over the limit since start-up, and the source's directory grown behind the
        // record's back: a closed target is refused by the check before, an open one by the
        // check after the rename (its hiding freed the name, so the check before is skipped).
        {PostCheck, "the rename grew the sandbox past its limit", -ENOSPC},
        {SourceGone, "the source is gone from the disk", -ENOENT},
    };
    int n = 0;
    for (const auto &c : cases) {
        for (bool targetOpen : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (targetOpen ? ", target open" : ", target closed"));
            const std::string base = "/sandbox" + std::to_string(++n);
            sb = root.at(base);
            root.write(base + "/d1/F", "source");
            root.write(base + "/d2/T", target);
            if (c.refusal == PostCheck)
                root.write(base + "/big", std::string(1u << 20, 'b'));
            init(1u << 20);
            std::string from = "/d1/F";
            struct fuse_file_info source;
            if (c.refusal == SourceHeld) {
                source = openFile("/d1/F", O_RDWR);
                from = "/d1/.fuse_hidden0000000100000001";
                ASSERT_EQ(sb_rename("/d1/F", from.c_str()), 0);
            } else if (c.refusal == PostCheck) {
                for (int i = 0; i < 40; ++i)
                    root.write(base + "/d1/" + grown + std::to_string(i), "");
            } else {
                ASSERT_EQ(::unlink(disk("/d1/F").c_str()), 0);
            }
            const char *hidden = "/d2/.fuse_hidden0000000200000002";
            struct fuse_file_info fi;
            if (targetOpen) {
                fi = openFile("/d2/T", O_RDWR);
                ASSERT_EQ(sb_rename("/d2/T", hidden), 0);
            }
            EXPECT_EQ(sb_rename(from.c_str(), "/d2/T"), c.rc);
            EXPECT_EQ(root.read(base + "/d2/T"), target);
            struct stat st;
            EXPECT_EQ(sb_getattr("/d2/T", &st), 0);
            EXPECT_EQ(st.st_size, 3000);
            if (targetOpen) {
                // The script's descriptor still holds the target, which the library reaches
                // by the hidden name until it is closed and then removes that name.
                char head[4];
                EXPECT_EQ(sb_read(hidden, head, sizeof head, 0, &fi), 4);
                EXPECT_EQ(write(hidden, fi, "T", 0), 1);
                sb_release(hidden, &fi);
                EXPECT_EQ(sb_unlink(hidden), 0);
                EXPECT_EQ(root.read(base + "/d2/T"), "T" + target.substr(1));
            }
            if (c.refusal == SourceHeld)
                sb_release(from.c_str(), &source);
            if (c.refusal == PostCheck) {
                for (int i = 0; i < 40; ++i)
                    sb_unlink(("/d1/" + grown + std::to_string(i)).c_str());
            }
            EXPECT_FALSE(root.exists(base + ".held"));
            // (The record still holds the source removed behind its back.)
            EXPECT_EQ(acct_used(),
                      diskCharge(sb) + (c.refusal == SourceGone ? BOX_NODE_COST + 6 : 0));
        }
    }
    // Hidden without a rename after it (an unlink): the next operation completes the removal.
    sb = root.at("/sandbox0");
    root.write("/sandbox0/d2/T", target);
    init(1u << 20);
    struct fuse_file_info fi = openFile("/d2/T", O_RDWR);
    ASSERT_EQ(sb_rename("/d2/T", "/d2/.fuse_hidden0000000300000003"), 0);
    EXPECT_FALSE(root.exists("/sandbox0/d2/T"));
    struct stat st;
    EXPECT_EQ(sb_getattr("/d2/T", &st), -ENOENT);
    EXPECT_FALSE(root.exists("/sandbox0.held"));
    EXPECT_EQ(sb_fgetattr("/d2/.fuse_hidden0000000300000003", &st, &fi), 0);
    EXPECT_EQ(st.st_nlink, 0u);
    sb_release("/d2/.fuse_hidden0000000300000003", &fi);
    EXPECT_EQ(acct_used(), diskCharge(sb));
}

TEST_F(Sandbox, SizeZeroRefusesEveryWrite)
{
    root.write("/sandbox/f", "");
    init(0);
    // Not even a new name fits.
    struct fuse_file_info fi;
    std::memset(&fi, 0, sizeof fi);
    fi.flags = O_WRONLY | O_CREAT;
    EXPECT_EQ(sb_create("/g", 0644, &fi), -ENOSPC);
    EXPECT_EQ(diskSize("/g"), -1);
    EXPECT_EQ(sb_mkdir("/d", 0755), -ENOSPC);
    fi = openFile("/f", O_WRONLY);
    EXPECT_EQ(write("/f", fi, "a", 0), -ENOSPC);
    EXPECT_EQ(diskSize("/f"), 0);
    sb_release("/f", &fi);
}

TEST_F(Sandbox, ReadAndWriteUseTheOffset)
{
    init();
    struct fuse_file_info fi = openFile("/f", O_RDWR | O_CREAT, true);
    ASSERT_EQ(write("/f", fi, "hello world", 0), 11);
    char buf[16] = "";
    ASSERT_EQ(sb_read("/f", buf, 5, 6, &fi), 5);
    EXPECT_EQ(std::string(buf, 5), "world");
    // After a read in the middle, a write at the end appends.
    ASSERT_EQ(sb_read("/f", buf, 2, 0, &fi), 2);
    ASSERT_EQ(write("/f", fi, "!", 11), 1);
    ASSERT_EQ(write("/f", fi, "W", 6), 1);
    std::memset(buf, 0, sizeof buf);
    ASSERT_EQ(sb_read("/f", buf, sizeof buf, 0, &fi), 12);
    EXPECT_STREQ(buf, "hello World!");
    // A write past the end leaves a hole, charged like lstat counts it.
    ASSERT_EQ(write("/f", fi, "e", 100), 1);
    EXPECT_EQ(diskSize("/f"), 101);
    EXPECT_EQ(acct_find("/f")->size, 101u);
    sb_release("/f", &fi);
    EXPECT_EQ(sb_read("/f", buf, 1, 0, &fi), -ENOENT);
}

TEST_F(Sandbox, RenameMovesTheRecordAndUnlinkFreesOnlyWhatWent)
{
    init();
    const uint64_t base = acct_used();
    std::string mib(1 << 20, 'm');
    // write, rename, unlink, again: the record follows the disk every time.
    for (int i = 0; i < 6; ++i) {
        struct fuse_file_info fi = openFile("/w", O_WRONLY | O_CREAT, true);
        ASSERT_EQ(write("/w", fi, mib, 0), 1 << 20) << i;
        sb_release("/w", &fi);
        ASSERT_EQ(sb_rename("/w", "/v"), 0);
        EXPECT_EQ(acct_find("/w"), nullptr);
        ASSERT_NE(acct_find("/v"), nullptr);
        ASSERT_EQ(sb_unlink("/v"), 0);
        EXPECT_EQ(acct_used(), base) << i;
    }
    // A directory's subtree moves with it; a file renamed over another replaces it.
    ASSERT_EQ(sb_mkdir("/d", 0755), 0);
    ASSERT_EQ(sb_mkdir("/d/e", 0755), 0);
    struct fuse_file_info fi = openFile("/d/e/f", O_WRONLY | O_CREAT, true);
    ASSERT_EQ(write("/d/e/f", fi, "12345", 0), 5);
    sb_release("/d/e/f", &fi);
    fi = openFile("/g", O_WRONLY | O_CREAT, true);
    ASSERT_EQ(write("/g", fi, "123", 0), 3);
    sb_release("/g", &fi);
    ASSERT_EQ(sb_rename("/d", "/x"), 0);
    EXPECT_EQ(acct_find("/d/e/f"), nullptr);
    ASSERT_NE(acct_find("/x/e/f"), nullptr);
    ASSERT_EQ(sb_rename("/g", "/x/e/f"), 0);
    EXPECT_EQ(acct_find("/x/e/f")->size, 3u);
    EXPECT_EQ(acct_used(), diskCharge(sb));
    // A failed unlink (a directory) or rmdir (not empty) keeps the entry.
    EXPECT_EQ(sb_unlink("/x/e"), -EISDIR);
    EXPECT_EQ(sb_rmdir("/x"), -ENOTEMPTY);
    EXPECT_NE(acct_find("/x/e"), nullptr);
    EXPECT_NE(acct_find("/x"), nullptr);
    // Unlinking a missing file answers 0 and changes nothing.
    EXPECT_EQ(sb_unlink("/missing"), 0);
    EXPECT_EQ(acct_used(), diskCharge(sb));
}

TEST_F(Sandbox, HardLinksCannotHideBytes)
{
    init(4u << 20);
    struct fuse_file_info fi = openFile("/a", O_WRONLY | O_CREAT, true);
    ASSERT_EQ(write("/a", fi, std::string(1 << 20, 'a'), 0), 1 << 20);
    sb_release("/a", &fi);
    ASSERT_EQ(sb_link("/a", "/b"), 0);
    ASSERT_EQ(sb_unlink("/a"), 0);
    // /b still holds the MiB on disk: it stays charged.
    EXPECT_GE(acct_used(), acct_find("/")->size + (1u << 20));
    EXPECT_EQ(acct_used(), diskCharge(sb));
}

TEST_F(Sandbox, AFilesBytesAreChargedOnceWhateverItsNames)
{
    init(1u << 20);
    const uint64_t empty = acct_used();
    struct fuse_file_info fi = openFile("/a", O_WRONLY | O_CREAT, true);
    ASSERT_EQ(write("/a", fi, std::string(100000, 'a'), 0), 100000);
    sb_release("/a", &fi);
    const uint64_t one = acct_used();
    const uint64_t freeOne = statfsFree();
    // Names come and go: the charge comes back each time.
    for (int i = 0; i < 9; ++i) {
        ASSERT_EQ(sb_link("/a", "/b"), 0) << i;
        EXPECT_EQ(acct_used(), diskCharge(sb)) << i;
        ASSERT_EQ(sb_unlink("/b"), 0) << i;
        EXPECT_EQ(acct_used(), one) << i;
        EXPECT_EQ(statfsFree(), freeOne) << i;
    }
    // A write through one name is charged once too, and every name knows the size.
    ASSERT_EQ(sb_link("/a", "/b"), 0);
    fi = openFile("/b", O_WRONLY);
    ASSERT_EQ(write("/b", fi, std::string(1000, 'b'), 100000), 1000);
    sb_release("/b", &fi);
    EXPECT_EQ(acct_find("/a")->size, 101000u);
    EXPECT_EQ(acct_used(), diskCharge(sb));
    // Renaming one name onto its sibling leaves both (rename does nothing then).
    ASSERT_EQ(sb_rename("/a", "/b"), 0);
    ASSERT_NE(acct_find("/a"), nullptr);
    ASSERT_NE(acct_find("/b"), nullptr);
    EXPECT_EQ(acct_used(), diskCharge(sb));
    // The first name goes, then the renamed last one: everything given back.
    ASSERT_EQ(sb_unlink("/a"), 0);
    EXPECT_EQ(acct_used(), diskCharge(sb));
    ASSERT_EQ(sb_rename("/b", "/c"), 0);
    ASSERT_EQ(sb_unlink("/c"), 0);
    EXPECT_EQ(acct_used(), empty);
    EXPECT_EQ(acct_used(), diskCharge(sb));
    // What is on disk is what a restart counts.
    ASSERT_EQ(sb_mkdir("/d", 0755), 0);
    fi = openFile("/d/x", O_WRONLY | O_CREAT, true);
    ASSERT_EQ(write("/d/x", fi, std::string(3000, 'x'), 0), 3000);
    sb_release("/d/x", &fi);
    ASSERT_EQ(sb_link("/d/x", "/y"), 0);
    const uint64_t before = acct_used();
    init(1u << 20);
    EXPECT_EQ(acct_used(), before);
    EXPECT_EQ(acct_used(), diskCharge(sb));
    // A file grown behind the record's back: a new name brings every name in line.
    root.write("/sandbox/y", std::string(5000, 'y'));
    ASSERT_EQ(sb_link("/y", "/z"), 0);
    EXPECT_EQ(acct_find("/d/x")->size, 5000u);
    EXPECT_EQ(acct_used(), diskCharge(sb));
    ASSERT_EQ(sb_unlink("/d/x"), 0);
    ASSERT_EQ(sb_unlink("/y"), 0);
    ASSERT_EQ(sb_unlink("/z"), 0);
    EXPECT_EQ(acct_used(), diskCharge(sb));
}

TEST_F(Sandbox, NodesAndDirectoryGrowthAreCharged)
{
    init(1u << 20);
    // Empty files with long names: each costs its node and the directory grows with the
    // names, until the limit refuses the next one.
    const std::string stem = "/" + std::string(240, 'e');
    int made = 0, rc = 0;
    while (made < 20000) {
        std::string name = stem + std::to_string(100000 + made);
        struct fuse_file_info fi;
        std::memset(&fi, 0, sizeof fi);
        fi.flags = O_WRONLY | O_CREAT;
        rc = sb_create(name.c_str(), 0644, &fi);
        if (rc != 0)
            break;
        sb_release(name.c_str(), &fi);
        ++made;
    }
    EXPECT_EQ(rc, -ENOSPC);
    EXPECT_LT(made, 20000);
    EXPECT_EQ(acct_used(), diskCharge(sb));
    EXPECT_GT(acct_find("/")->size, 4096u); // the directory grew and that is charged
    EXPECT_LE(acct_used(), acct_limit() + 4096u); // at most the refused name's block
    EXPECT_EQ(statfsFree(), 0u);
    // Nothing else fits either; the refused entries are not on disk.
    EXPECT_EQ(sb_mkdir("/d", 0755), -ENOSPC);
    EXPECT_EQ(sb_mknod("/n", S_IFREG | 0644, 0), -ENOSPC);
    EXPECT_EQ(sb_mknod("/p", S_IFIFO | 0644, 0), -ENOSPC);
    EXPECT_EQ(sb_symlink("x", "/l"), -ENOSPC);
    for (const char *p : {"/d", "/n", "/p", "/l"})
        EXPECT_EQ(diskSize(p), -1) << p;
    EXPECT_EQ(acct_used(), diskCharge(sb));
    // Removing names gives their nodes back (the directory keeps its blocks).
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(sb_unlink((stem + std::to_string(100000 + i)).c_str()), 0);
    EXPECT_EQ(acct_used(), diskCharge(sb));
    EXPECT_EQ(sb_mkdir("/d", 0755), 0);
    EXPECT_EQ(sb_mknod("/p", S_IFIFO | 0644, 0), 0);
    EXPECT_EQ(acct_used(), diskCharge(sb));
    // After a restart the same.
    const uint64_t before = acct_used();
    init(1u << 20);
    EXPECT_EQ(acct_used(), before);
}

TEST_F(Sandbox, TheScanCountsPathsOfAnyLength)
{
    init(1u << 20);
    // A chain of directories whose file lies just within the longest path boxhost takes,
    // filled with 900 kB, then the top renamed to a longer name: the paths below pass
    // 1024 bytes.
    std::string dir;
    for (int i = 0; i < 4; ++i) {
        dir += "/" + std::string(200, static_cast<char>('a' + i));
        ASSERT_EQ(sb_mkdir(dir.c_str(), 0755), 0) << i;
    }
    const std::string file = dir + "/" + std::string(1020 - sb.size() - dir.size() - 1, 'f');
    struct fuse_file_info fi = openFile(file.c_str(), O_WRONLY | O_CREAT, true);
    ASSERT_EQ(write(file.c_str(), fi, std::string(900000, 'x'), 0), 900000);
    sb_release(file.c_str(), &fi);
    const std::string top = "/" + std::string(250, 'T');
    ASSERT_EQ(sb_rename(("/" + std::string(200, 'a')).c_str(), top.c_str()), 0);
    // A chain deeper than any path buffer, made on disk behind boxhost's back.
    int fd = ::open(sb.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 600; ++i) {
        ASSERT_EQ(::mkdirat(fd, "z", 0755), 0);
        int next = ::openat(fd, "z", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    int tail = ::openat(fd, "tail", O_CREAT | O_WRONLY, 0644);
    ASSERT_EQ(::ftruncate(tail, 5000), 0);
    ::close(tail);
    ::close(fd);
    // Restarted on the same sandbox (with room for the chain's directories): all of it
    // counted, the 900 kB do not fit a second time.
    init(4u << 20);
    EXPECT_EQ(acct_used(), diskCharge(sb));
    EXPECT_GT(acct_used(), 900000u + 600u * BOX_NODE_COST);
    EXPECT_EQ(acct_count(), 1u + 4 + 1 + 600 + 1);
    fi = openFile("/again", O_WRONLY | O_CREAT, true);
    EXPECT_EQ(write("/again", fi, std::string(900000, 'y'), 0), -ENOSPC);
    sb_release("/again", &fi);
}

TEST_F(Sandbox, EntriesRefusedByTheRecordAreUndone)
{
    init(2u << 20);
    struct fuse_file_info fi = openFile("/f", O_WRONLY | O_CREAT, true);
    const uint64_t room = acct_limit() - acct_used();
    ASSERT_EQ(write("/f", fi, std::string(room, 'f'), 0), static_cast<int>(room));
    sb_release("/f", &fi);
    EXPECT_EQ(sb_mkdir("/d", 0755), -ENOSPC);
    EXPECT_EQ(diskSize("/d"), -1);
    EXPECT_EQ(sb_symlink("x", "/l"), -ENOSPC);
    EXPECT_EQ(diskSize("/l"), -1);
    EXPECT_EQ(sb_link("/f", "/h"), -ENOSPC);
    EXPECT_EQ(diskSize("/h"), -1);
    EXPECT_EQ(acct_used(), acct_limit());
}

TEST_F(Sandbox, EscapesAreRefused)
{
    ASSERT_EQ(::symlink(outside.c_str(), disk("/planted").c_str()), 0);
    init();
    // A link to the sandbox's top: ".." after it climbs from the top, not from /x.
    ASSERT_EQ(sb_mkdir("/x", 0755), 0);
    ASSERT_EQ(sb_symlink("/", "/x/lnk"), 0);
    struct Case {
        const char *target;
        int rc;
        const char *stored; // below the sandbox: the normalised text
    } links[] = {
        {"../outside", -EPERM, ""},
        {"/../outside", -EPERM, ""},
        {"a/../../outside", -EPERM, ""},
        {"/a/b/../../../x", -EPERM, ""},
        {"..", -EPERM, ""},
        {"/x/lnk/../secret.txt", -EPERM, ""},
        {"x/lnk/./../../x", -EPERM, ""},
        {"/x/lnk/sub/..", -EPERM, ""},
        {"ok", 0, "/ok"},
        {"/d/./e/../f", 0, "/d/f"},
        {".", 0, ""},
        {"/x/lnk/./sub", 0, "/x/lnk/sub"},
        {"/x/../x//lnk", 0, "/x/lnk"},
    };
    int n = 0;
    for (const Case &c : links) {
        std::string name = "/l" + std::to_string(n++);
        SCOPED_TRACE(c.target);
        EXPECT_EQ(sb_symlink(c.target, name.c_str()), c.rc);
        if (c.rc != 0) {
            EXPECT_EQ(diskSize(name), -1);
            continue;
        }
        char text[BOX_PATH_MAX] = "";
        ASSERT_EQ(sb_readlink(name.c_str(), text, sizeof text), 0);
        EXPECT_EQ(std::string(text), sb + c.stored);
    }
    // Device nodes are refused; files and FIFOs are made.
    EXPECT_EQ(sb_mknod("/dev0", S_IFCHR | 0666, makedev(1, 3)), -EPERM);
    EXPECT_EQ(sb_mknod("/dev1", S_IFBLK | 0666, makedev(7, 0)), -EPERM);
    EXPECT_EQ(sb_mknod("/sock", S_IFSOCK | 0666, 0), -EPERM);
    EXPECT_EQ(sb_mknod("/fifo", S_IFIFO | 0644, 0), 0);
    EXPECT_EQ(sb_mknod("/file", S_IFREG | 04755, 0), 0);
    struct stat st;
    ASSERT_EQ(::lstat(disk("/file").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07000, 0u);
    // chmod strips set-id bits.
    EXPECT_EQ(sb_chmod("/file", 06755), 0);
    ASSERT_EQ(::lstat(disk("/file").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // Nothing follows the planted link to the router's file.
    struct fuse_file_info fi;
    std::memset(&fi, 0, sizeof fi);
    fi.flags = O_RDWR;
    EXPECT_EQ(sb_open("/planted", &fi), -EINVAL);
    EXPECT_NE(sb_truncate("/planted", 0), 0);
    sb_chmod("/planted", 0666);
    struct timespec tv[2] = {{1, 0}, {1, 0}};
    sb_utimens("/planted", tv);
    ASSERT_EQ(::stat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 6);
    EXPECT_NE(st.st_mtime, 1);
    // FIFOs are not opened by boxhost (it would block every script).
    fi.flags = O_RDONLY;
    EXPECT_EQ(sb_open("/fifo", &fi), -EINVAL);
    // A path too long for the buffer is refused, never cut to another name.
    std::string longName = "/" + std::string(1100, 'n');
    EXPECT_EQ(sb_getattr(longName.c_str(), &st), -ENAMETOOLONG);
}

TEST_F(Sandbox, TheOpenFileTableHas256Rows)
{
    init();
    std::vector<struct fuse_file_info> open;
    for (int i = 0; i < 256; ++i)
        open.push_back(openFile(("/f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, true));
    struct fuse_file_info fi;
    std::memset(&fi, 0, sizeof fi);
    fi.flags = O_WRONLY | O_CREAT;
    EXPECT_EQ(sb_create("/f256", 0644, &fi), -ENOENT);
    // Handles count up from 1 and are never reused.
    EXPECT_EQ(open[0].fh + 255, open[255].fh);
    sb_release("/f0", &open[0]);
    ASSERT_EQ(sb_create("/f256", 0644, &fi), 0);
    EXPECT_EQ(fi.fh, open[255].fh + 1);
    EXPECT_TRUE(fi.direct_io);
    for (int i = 1; i < 256; ++i)
        sb_release("/f", &open[i]);
    sb_release("/f", &fi);
    EXPECT_EQ(sb_open_rows(), 0);
}

TEST_F(Sandbox, OpenSetsPermissionsAndCreateTruncates)
{
    root.write("/sandbox/e", "existing", 0600);
    init();
    struct fuse_file_info fi = openFile("/e", O_WRONLY);
    struct stat st;
    ASSERT_EQ(::lstat(disk("/e").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_size, 8);
    sb_release("/e", &fi);
    fi = openFile("/e", O_WRONLY | O_CREAT, true);
    EXPECT_EQ(diskSize("/e"), 0);
    EXPECT_EQ(acct_find("/e")->size, 0u);
    sb_release("/e", &fi);
}

TEST(Normalise, Table)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"/", "/"},         {"/a/b", "/a/b"},   {"/a//b/", "/a/b"},  {"/a/./b", "/a/b"},
        {"/a/../b", "/b"}, {"/../..", "/"},    {"/a/b/../../..", "/"}, {"/a/..b", "/a/..b"},
    };
    for (const Case &c : cases) {
        char out[64];
        ASSERT_EQ(box_normalise(c.in, out, sizeof out), 0);
        EXPECT_STREQ(out, c.out) << c.in;
    }
    EXPECT_TRUE(box_below("/sb/x", "/sb"));
    EXPECT_TRUE(box_below("/sb", "/sb"));
    EXPECT_FALSE(box_below("/sbx", "/sb"));
    EXPECT_FALSE(box_below("/", "/sb"));
}

} // namespace
