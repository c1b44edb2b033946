/*
 * Tests how paths are routed among handler rows and the sandbox. find_handler picks a row by the
 * longest byte prefix of the path. The dispatched operations from box_top_operations send a path
 * to its row's function if that row has one, answer for it without the sandbox if it has not, and
 * give the sandbox every path no row serves. The Dispatch fixture builds a fresh sandbox and
 * registry for each test. It adds a recording row and an empty row so the tests can see which side
 * answered.
 */
#include "boxhost.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "temp_root.h"

namespace {

// Names of the recording operations in the order they ran. Dispatch clears it in SetUp, so each
// test sees only its own calls.
std::vector<std::string> g_calls;

// Each recording operation logs its name and returns 7. No sandbox path here returns 7, so a 7
// shows the handler ran.
#define REC(name, ...)                                                                     \
    {                                                                                      \
        g_calls.push_back(name);                                                           \
        return 7;                                                                          \
    }

int r_getattr(const char *, struct stat *) REC("getattr")
int r_access(const char *, int) REC("access")
int r_readlink(const char *, char *, size_t) REC("readlink")
int r_readdir(const char *, void *, fuse_fill_dir_t, off_t, struct fuse_file_info *) REC("readdir")
int r_mknod(const char *, mode_t, dev_t) REC("mknod")
int r_mkdir(const char *, mode_t) REC("mkdir")
int r_unlink(const char *) REC("unlink")
int r_rmdir(const char *) REC("rmdir")
int r_symlink(const char *, const char *) REC("symlink")
int r_rename(const char *, const char *) REC("rename")
int r_link(const char *, const char *) REC("link")
int r_chmod(const char *, mode_t) REC("chmod")
int r_chown(const char *, uid_t, gid_t) REC("chown")
int r_truncate(const char *, off_t) REC("truncate")
int r_utimens(const char *, const struct timespec *) REC("utimens")
int r_open(const char *, struct fuse_file_info *) REC("open")
int r_create(const char *, mode_t, struct fuse_file_info *) REC("create")
int r_fgetattr(const char *, struct stat *, struct fuse_file_info *) REC("fgetattr")
int r_read(const char *, char *, size_t, off_t, struct fuse_file_info *) REC("read")
int r_write(const char *, const char *, size_t, off_t, struct fuse_file_info *) REC("write")
int r_statfs(const char *, struct statvfs *) REC("statfs")
int r_release(const char *, struct fuse_file_info *) REC("release")
int r_fsync(const char *, int, struct fuse_file_info *) REC("fsync")
int r_ioctl(const char *, int, void *, struct fuse_file_info *, unsigned, void *) REC("ioctl")

struct fuse_operations recordingOps()
{
    struct fuse_operations o;
    // Zeroed first, so any field of fuse_operations not assigned below stays null.
    std::memset(&o, 0, sizeof o);
    o.getattr = r_getattr; o.access = r_access; o.readlink = r_readlink; o.readdir = r_readdir;
    o.mknod = r_mknod; o.mkdir = r_mkdir; o.unlink = r_unlink; o.rmdir = r_rmdir;
    o.symlink = r_symlink; o.rename = r_rename; o.link = r_link; o.chmod = r_chmod;
    o.chown = r_chown; o.truncate = r_truncate; o.utimens = r_utimens; o.open = r_open;
    o.create = r_create; o.fgetattr = r_fgetattr; o.read = r_read; o.write = r_write;
    o.statfs = r_statfs; o.release = r_release; o.fsync = r_fsync; o.ioctl = r_ioctl;
    return o;
}

// "/library" and "/tmpfoo" match rows 0 and 5 because the prefix is compared by bytes, not by path
// components. "/usr", "/host", "/host/", "/" and "" match no row, although rows lie below some of
// them.
TEST(FindHandler, LongestBytePrefix)
{
    box_registry_reset();
    box_register_all();
    // box_register_all makes rows 0 to 22.
    ASSERT_EQ(box_handler_count(), 23);
    struct Case {
        const char *path;
        int index; // -1: none
    } cases[] = {
        {"/lib", 0}, {"/library", 0}, {"/lib/libc.so", 0}, {"/bin/sh", 1}, {"/usr/bin", 2},
        {"/usr/lib", 3}, {"/usr/libexec", 3}, {"/usr", -1}, {"/etc/passwd", 4},
        {"/tmp", 5}, {"/tmpfoo", 5}, {"/mnt/media", 6}, {"/host", -1}, {"/host/", -1},
        {"/host/config", 7}, {"/host/dio/x", 8}, {"/host/log", 15}, {"/host/logger", 15},
        {"/host/various", 22}, {"/", -1}, {"/sandboxfile", -1}, {"", -1},
    };
    for (const Case &c : cases) {
        const struct box_handler *h = find_handler(c.path);
        // Names the path in any failure below.
        SCOPED_TRACE(c.path);
        if (c.index < 0) {
            EXPECT_EQ(h, nullptr);
        } else {
            // ASSERT rather than EXPECT, so a null h is never dereferenced on the next line.
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(h->index, c.index);
        }
    }
    // Two rows with one path: the first registered serves it.
    static struct fuse_operations other;
    // A duplicate path is still accepted and gets the next index, 23. Lookup keeps returning the
    // earlier row 8.
    int idx = register_handler("/host/dio", &other, "second");
    EXPECT_EQ(idx, 23);
    EXPECT_EQ(find_handler("/host/dio")->index, 8);
}

TEST(FindHandler, ThirtySecondRegistrationEndsTheProgram)
{
    // EXPECT_EXIT runs the block in a child process, so the exit does not end the test binary.
    // After a reset, 31 rows are registered and the next call must exit with status 1; the empty
    // pattern leaves stderr unchecked.
    EXPECT_EXIT(
        {
            box_registry_reset();
            static struct fuse_operations o;
            for (int i = 0; i < 31; ++i)
                register_handler("/x", &o, "x");
            register_handler("/y", &o, "y");
        },
        testing::ExitedWithCode(1), "");
}

struct Names {
    std::vector<std::string> names;
    // Matches fuse_fill_dir_t. buf is the Names object that the caller passed to readdir as its
    // buffer.
    static int fill(void *buf, const char *name, const struct stat *st, off_t)
    {
        auto *self = static_cast<Names *>(buf);
        self->names.push_back(name);
        // Whenever attributes are given, each entry except "." must look like a directory: mode
        // 0755, size 2048 and two links.
        if (st != nullptr && std::strcmp(name, ".") != 0) {
            EXPECT_EQ(st->st_mode, static_cast<mode_t>(S_IFDIR | 0755));
            EXPECT_EQ(st->st_size, 2048);
            EXPECT_EQ(st->st_nlink, 2u);
        }
        return 0;
    }
};

class Dispatch : public testing::Test {
protected:
    void SetUp() override
    {
        // "/sandbox/host" exists so that getattr("/host") finds a directory, and "/file" holds 3
        // bytes.
        sandbox = root.path() + "/sandbox";
        mkdirsAbs(sandbox + "/host");
        root.write("/sandbox/file", "abc");
        // The limit is 2u << 20 = 2,097,152 bytes.
        sandbox_init(sandbox.c_str(), 2u << 20);
        // Reset before register_all, so rows from an earlier test do not remain.
        box_registry_reset();
        box_register_all();
        rec = recordingOps();
        std::memset(&none, 0, sizeof none);
        // Added after the 23 default rows. "/rec" has all 24 operations filled in, while "/none"
        // has every field null.
        register_handler("/rec", &rec, "rec");
        register_handler("/none", &none, "none");
        // Fetched after the rows are registered, and used for all calls in the tests.
        ops = box_top_operations();
        g_calls.clear();
    }
    TempRoot root;
    std::string sandbox;
    struct fuse_operations rec, none;
    const struct fuse_operations *ops;
};

// Calls every dispatched operation on one path (and, for the two-path ones, that path
// first) and returns their results in a fixed order.
std::vector<int> callAll(const struct fuse_operations *ops, const char *p)
{
    struct stat st;
    struct statvfs sv;
    char buf[64];
    struct fuse_file_info fi;
    std::memset(&fi, 0, sizeof fi);
    struct timespec tv[2] = {{0, 0}, {0, 0}};
    Names names;
    std::vector<int> r;
    r.push_back(ops->getattr(p, &st));
    r.push_back(ops->access(p, 0));
    r.push_back(ops->readlink(p, buf, sizeof buf));
    // Names goes in as the buffer, so Names::fill gets it back and can collect the entries.
    r.push_back(ops->readdir(p, &names, Names::fill, 0, &fi));
    r.push_back(ops->mknod(p, S_IFCHR | 0600, 0));
    r.push_back(ops->mkdir(p, 0755));
    r.push_back(ops->unlink(p));
    r.push_back(ops->rmdir(p));
    r.push_back(ops->symlink(p, "/elsewhere"));
    r.push_back(ops->rename(p, "/elsewhere"));
    r.push_back(ops->link(p, "/elsewhere"));
    r.push_back(ops->chmod(p, 0644));
    r.push_back(ops->chown(p, 0, 0));
    r.push_back(ops->truncate(p, 0));
    r.push_back(ops->utimens(p, tv));
    r.push_back(ops->open(p, &fi));
    r.push_back(ops->create(p, 0644, &fi));
    r.push_back(ops->fgetattr(p, &st, &fi));
    r.push_back(ops->read(p, buf, 1, 0, &fi));
    r.push_back(ops->write(p, buf, 1, 0, &fi));
    r.push_back(ops->statfs(p, &sv));
    r.push_back(ops->release(p, &fi));
    r.push_back(ops->fsync(p, 0, &fi));
    r.push_back(ops->ioctl(p, 0, nullptr, &fi, 0, nullptr));
    return r;
}

TEST_F(Dispatch, HandlerWithTheOperationIsCalled)
{
    // Each result must be 7, and g_calls must list the operations in callAll's order, so all 24
    // reached the handler.
    std::vector<int> r = callAll(ops, "/rec/x");
    for (int v : r)
        EXPECT_EQ(v, 7);
    EXPECT_EQ(g_calls, (std::vector<std::string>{
                           "getattr", "access", "readlink", "readdir", "mknod", "mkdir",
                           "unlink", "rmdir", "symlink", "rename", "link", "chmod", "chown",
                           "truncate", "utimens", "open", "create", "fgetattr", "read",
                           "write", "statfs", "release", "fsync", "ioctl"}));
}

TEST_F(Dispatch, HandlerWithoutTheOperation)
{
    std::vector<int> r = callAll(ops, "/none/x");
    ASSERT_EQ(r.size(), 24u);
    // Indices 0 to 20 cover getattr through statfs. Each of these must be -ENOENT, answered
    // without the sandbox.
    for (size_t i = 0; i < 21; ++i)
        EXPECT_EQ(r[i], -ENOENT) << i;
    EXPECT_EQ(r[21], 0);       // release: the sandbox's
    EXPECT_EQ(r[22], 0);       // fsync
    EXPECT_EQ(r[23], -ENOENT); // ioctl
    // No recording operation ran, since the "/none" row has none of its own.
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(Dispatch, NoHandlerGoesToTheSandbox)
{
    struct stat st;
    // "/file" matches no row, so the sandbox answers with the 3 bytes written in SetUp.
    ASSERT_EQ(ops->getattr("/file", &st), 0);
    EXPECT_EQ(st.st_size, 3);
    EXPECT_EQ(ops->getattr("/missing", &st), -ENOENT);
    struct fuse_file_info fi;
    std::memset(&fi, 0, sizeof fi);
    // On a sandbox path, ioctl is refused with -EPERM while fsync succeeds.
    EXPECT_EQ(ops->ioctl("/file", 0, nullptr, &fi, 0, nullptr), -EPERM);
    EXPECT_EQ(ops->fsync("/file", 0, &fi), 0);
    // symlink is looked up by its target text, rename and link by the old path.
    EXPECT_EQ(ops->symlink("/rec/t", "/mylink"), 7);
    EXPECT_EQ(ops->rename("/rec/a", "/b"), 7);
    // link is routed by its old path "/none/a". That row has no link, so the answer is -ENOENT.
    EXPECT_EQ(ops->link("/none/a", "/b"), -ENOENT);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"symlink", "rename"}));
    // "/host" itself comes from the sandbox.
    ASSERT_EQ(ops->getattr("/host", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(Dispatch, HostListingNamesEveryHandlerDirectory)
{
    // Whatever the sandbox's "host" holds.
    root.write("/sandbox/host/own", "x");
    static struct fuse_operations hostOps = recordingOps();
    register_handler("/host", &hostOps, "host-itself");
    Names names;
    struct fuse_file_info fi;
    std::memset(&fi, 0, sizeof fi);
    // The listing holds "." and "..", then the name of each handler directory below "/host" in
    // registration order (rows 7 to 22). Neither the sandbox's "own" nor the "/host" row's own
    // readdir shows up.
    ASSERT_EQ(ops->readdir("/host", &names, Names::fill, 0, &fi), 0);
    EXPECT_EQ(names.names,
              (std::vector<std::string>{".", "..", "config", "dio", "mail", "media", "sms",
                                        "status", "transfer", "event", "log", "led", "update",
                                        "page", "watchdog", "voice", "snmp", "various"}));
    EXPECT_TRUE(g_calls.empty());
}

} // namespace
