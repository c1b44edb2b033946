// The RAM /tmp tree's node operations.
#include "tmp_tree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

using box::TmpTree;

std::string contents(TmpTree &t, const std::string &path)
{
    TmpTree::Node *n = t.find(path, S_IFREG);
    return n == nullptr ? "<none>" : std::string(n->data.begin(), n->data.end());
}

int put(TmpTree &t, const std::string &path, const std::string &data, uint64_t off = 0)
{
    t.create(path);
    return t.write(path, data.data(), data.size(), off);
}

TEST(TmpTree, ReadsAndWrites)
{
    TmpTree t;
    ASSERT_EQ(put(t, "/tmp/f", std::string(100, 'a')), 100);
    char buf[200];
    EXPECT_EQ(t.read("/tmp/f", buf, sizeof buf, 100), -EINVAL); // at the end
    EXPECT_EQ(t.read("/tmp/f", buf, 10, 95), 5);
    EXPECT_EQ(t.read("/tmp/missing", buf, 10, 0), -ENOENT);
    // A write in the middle keeps the tail.
    ASSERT_EQ(put(t, "/tmp/f", std::string(10, 'b')), 10);
    EXPECT_EQ(contents(t, "/tmp/f"), std::string(10, 'b') + std::string(90, 'a'));
    // A write past the end fills zeros.
    ASSERT_EQ(put(t, "/tmp/g", "0123456789"), 10);
    ASSERT_EQ(put(t, "/tmp/g", "x", 20), 1);
    EXPECT_EQ(contents(t, "/tmp/g"), std::string("0123456789") + std::string(10, '\0') + "x");
    // Offsets near and past 4 GiB never wrap.
    EXPECT_EQ(put(t, "/tmp/g", "y", 0xFFFFFFFFull), -ENOSPC);
    EXPECT_EQ(put(t, "/tmp/g", "y", 0x100000000ull), -ENOSPC);
    EXPECT_EQ(contents(t, "/tmp/g").size(), 21u);
    // truncate never enlarges.
    EXPECT_EQ(t.truncate("/tmp/g", 1000), 0);
    EXPECT_EQ(contents(t, "/tmp/g").size(), 21u);
    EXPECT_EQ(t.truncate("/tmp/g", 3), 0);
    EXPECT_EQ(contents(t, "/tmp/g"), "012");
    EXPECT_EQ(t.truncate("/tmp", 0), -ENOENT);
    // A write of no bytes changes nothing: not an empty file (whose buffer is null), not
    // the size of a file when it lies past the end.
    ASSERT_EQ(t.create("/tmp/empty"), 0);
    EXPECT_EQ(t.write("/tmp/empty", nullptr, 0, 0), 0);
    EXPECT_EQ(t.write("/tmp/empty", "", 0, 0), 0);
    EXPECT_EQ(t.write("/tmp/g", nullptr, 0, 50), 0);
    EXPECT_EQ(contents(t, "/tmp/empty"), "");
    EXPECT_EQ(contents(t, "/tmp/g"), "012");
    EXPECT_TRUE(t.consistent());
}

TEST(TmpTree, DirectoriesAndTheirLimits)
{
    TmpTree t;
    EXPECT_EQ(t.mkdir("/tmp/d", 0700), 0);
    EXPECT_EQ(t.find("/tmp/d")->attr.st_mode & 0777, 0755u);
    EXPECT_EQ(t.mkdir("/tmp/d", 0755), -EEXIST);
    EXPECT_EQ(t.mkdir("/tmp/x/y", 0755), -ENOENT);
    EXPECT_EQ(t.create("/tmp/x/y"), -ENOMEM);
    ASSERT_EQ(put(t, "/tmp/d/f", "data"), 4);
    EXPECT_EQ(t.rmdir("/tmp/d"), -EBUSY);
    EXPECT_EQ(t.unlink("/tmp/d"), -ENOENT);
    EXPECT_EQ(t.rmdir("/tmp/d/f"), -ENOENT);
    EXPECT_EQ(t.unlink("/tmp/d/f"), 0);
    EXPECT_EQ(t.rmdir("/tmp/d"), 0);
    EXPECT_EQ(t.rmdir("/tmp"), -EBUSY);
    // mkdir needs 2048 bytes of room.
    ASSERT_EQ(t.create("/tmp/big"), 0);
    const uint64_t room = TmpTree::kLimit - t.used();
    ASSERT_EQ(put(t, "/tmp/big", std::string(room - 2048, 'b')), static_cast<int>(room - 2048));
    EXPECT_EQ(t.mkdir("/tmp/e", 0755), 0);
    ASSERT_EQ(t.rmdir("/tmp/e"), 0);
    ASSERT_EQ(put(t, "/tmp/big", "b", room - 2048), 1);
    EXPECT_EQ(t.mkdir("/tmp/e", 0755), -ENOSPC);
    EXPECT_TRUE(t.consistent());
}

TEST(TmpTree, RenameMovesSubtreesAndReplacesAsRenameDoes)
{
    TmpTree t;
    ASSERT_EQ(t.mkdir("/tmp/a", 0755), 0);
    ASSERT_EQ(t.mkdir("/tmp/a/b", 0755), 0);
    ASSERT_EQ(put(t, "/tmp/a/b/f", "inner"), 5);
    ASSERT_EQ(put(t, "/tmp/old", "old data"), 8);
    ASSERT_EQ(put(t, "/tmp/new", "new data"), 8);
    ASSERT_EQ(t.mkdir("/tmp/full", 0755), 0);
    ASSERT_EQ(put(t, "/tmp/full/x", "x"), 1);
    ASSERT_EQ(t.mkdir("/tmp/empty", 0755), 0);
    struct Case {
        const char *from, *to;
        int rc;
    } cases[] = {
        {"/tmp/missing", "/tmp/z", -ENOENT}, {"/tmp/old", "/tmp/nodir/z", -ENOENT},
        {"/tmp/a", "/tmp/a/b/c", -EINVAL},   {"/tmp/a", "/tmp/full", -ENOTEMPTY},
        {"/tmp/a", "/tmp/old", -ENOTDIR},    {"/tmp/old", "/tmp/empty", -EISDIR},
        {"/tmp/old", "/tmp/new", 0},         {"/tmp/a", "/tmp/empty", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(t.rename(c.from, c.to), c.rc) << c.from << " -> " << c.to;
    // The file renamed over another shows its own data; the old name is gone.
    EXPECT_EQ(contents(t, "/tmp/new"), "old data");
    EXPECT_EQ(t.find("/tmp/old"), nullptr);
    // The directory took its children along.
    EXPECT_EQ(contents(t, "/tmp/empty/b/f"), "inner");
    EXPECT_EQ(t.find("/tmp/a/b/f"), nullptr);
    bool isDir = false;
    EXPECT_EQ(t.children("/tmp/empty", &isDir).size(), 1u);
    // Into another directory: listed there, not in the old one.
    ASSERT_EQ(t.rename("/tmp/new", "/tmp/full/moved"), 0);
    size_t inRoot = 0;
    for (TmpTree::Node *n : t.children("/tmp", &isDir))
        inRoot += n->path == "/tmp/new" || n->path == "/tmp/full/moved";
    EXPECT_EQ(inRoot, 0u);
    EXPECT_EQ(t.children("/tmp/full", &isDir).size(), 2u);
    EXPECT_TRUE(t.consistent());
}

TEST(TmpTree, NodesAreChargedSoCreatesStopAtTheLimit)
{
    TmpTree t;
    int made = 0, refused = 0;
    for (int i = 0; i < 100000; ++i) {
        int rc = t.create("/tmp/f" + std::to_string(i));
        if (rc == 0) {
            ++made;
        } else {
            ++refused;
            EXPECT_EQ(rc, -ENOSPC);
        }
    }
    EXPECT_GT(made, 1000);
    EXPECT_LT(static_cast<uint64_t>(made), TmpTree::kLimit / TmpTree::kNodeCost);
    EXPECT_EQ(made + refused, 100000);
    EXPECT_LE(t.used(), TmpTree::kLimit);
    EXPECT_TRUE(t.consistent());
    // Freed nodes give their room back.
    for (int i = 0; i < made; ++i)
        ASSERT_EQ(t.unlink("/tmp/f" + std::to_string(i)), 0);
    EXPECT_EQ(t.count(), 1u);
    EXPECT_EQ(t.create("/tmp/again"), 0);
}

} // namespace
