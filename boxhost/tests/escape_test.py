"""What a hostile script may try through the mount: link targets that climb out, device
nodes, set-id bits, loops that would pass the size limit. Nothing outside the sandbox may
change, and the accounting must end equal to the disk."""
import errno
import os
import stat
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("KX_SOURCE_DIR", "."), "testing", "boxhost"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import boxharness as bh  # noqa: E402

bh.enter_namespaces()
import boxmount  # noqa: E402

MIB = 1 << 20


class Escapes(unittest.TestCase):
    def setUp(self):
        self.box = bh.BoxHost(size=2, debug=2)
        self.box.root.write("/outside", "router file\n", 0o600)
        self.before = boxmount.outside_snapshot(self.box)

    def tearDown(self):
        try:
            self.assertEqual(boxmount.outside_snapshot(self.box), self.before)
            boxmount.accounting_matches_disk(self.box, self)
            self.assertLessEqual(self.disk_bytes(), 2 * MIB)
        finally:
            self.box.stop()
            self.box.root.remove()

    def disk_bytes(self):
        return sum(size for size, isdir in boxmount.disk_tree(self.box.sandbox).values())

    def errno_of(self, fn, *args):
        try:
            fn(*args)
        except OSError as e:
            return e.errno
        return 0

    def test_link_targets(self):
        m = self.box.mnt
        cases = [("../outside", errno.EPERM), ("/../outside", errno.EPERM),
                 ("a/../../outside", errno.EPERM), ("../../../../../etc/shadow", errno.EPERM),
                 ("sub/../../../outside", errno.EPERM), ("..", errno.EPERM),
                 ("/", 0), ("inside", 0), ("d/../x", 0),
                 # Looked up by the target text: a handler that makes no links refuses.
                 ("/host/mail", errno.ENOENT)]
        for i, (target, want) in enumerate(cases):
            with self.subTest(target=target):
                self.assertEqual(self.errno_of(os.symlink, target, m + "/l%d" % i), want)
                if want == 0:
                    text = os.readlink(self.box.sandbox + "/l%d" % i)
                    norm = os.path.normpath(text)
                    self.assertTrue(norm == self.box.sandbox or norm.startswith(self.box.sandbox + "/"))
                else:
                    self.assertFalse(os.path.lexists(self.box.sandbox + "/l%d" % i))
        # A link planted in the sandbox from outside, used as a script (its root is the
        # mount) uses it: the link resolves inside the mount, boxhost never follows it.
        os.symlink(self.box.root.at("/outside"), self.box.sandbox + "/planted")
        for fn, args in ((os.chmod, ("/planted", 0o666)), (os.truncate, ("/planted", 0)),
                         (open, ("/planted", "w")), (os.chown, ("/planted", 1, 1))):
            self.assertNotEqual(self.errno_of(self.box.as_script, fn, *args), 0)
        os.unlink(self.box.sandbox + "/planted")

    def test_device_nodes_and_set_id_bits(self):
        m = self.box.mnt
        self.assertEqual(self.errno_of(os.mknod, m + "/null", stat.S_IFCHR | 0o666, os.makedev(1, 3)), errno.EPERM)
        self.assertEqual(self.errno_of(os.mknod, m + "/loop", stat.S_IFBLK | 0o666, os.makedev(7, 0)), errno.EPERM)
        self.assertEqual(self.errno_of(os.mknod, m + "/fifo", stat.S_IFIFO | 0o644), 0)
        # A regular file comes through create, whose open sets 0644.
        self.assertEqual(self.errno_of(os.mknod, m + "/plain", stat.S_IFREG | 0o6755), 0)
        self.assertEqual(os.lstat(self.box.sandbox + "/plain").st_mode & 0o7777, 0o644)
        os.chmod(m + "/plain", 0o4755)
        self.assertEqual(os.lstat(self.box.sandbox + "/plain").st_mode & 0o7777, 0o755)
        os.mkdir(m + "/d", 0o2755)
        self.assertEqual(os.lstat(self.box.sandbox + "/d").st_mode & 0o7000, 0)
        os.chmod(m + "/d", 0o2777)
        self.assertEqual(os.lstat(self.box.sandbox + "/d").st_mode & 0o7000, 0)
        self.assertFalse(os.path.lexists(self.box.sandbox + "/null"))

    def test_write_rename_unlink_loops(self):
        m = self.box.mnt
        for i in range(8):
            with open(m + "/w", "wb") as f:
                f.write(b"w" * MIB)
            os.rename(m + "/w", m + "/v%d" % i)
            os.unlink(m + "/v%d" % i)
        # Hard links: the data stay charged while any name holds them.
        refused = False
        for i in range(4):
            try:
                with open(m + "/a%d" % i, "wb") as f:
                    f.write(b"a" * (MIB // 2))
                os.link(m + "/a%d" % i, m + "/b%d" % i)
                os.unlink(m + "/a%d" % i)
            except OSError as e:
                self.assertEqual(e.errno, errno.ENOSPC)
                refused = True
                break
        self.assertTrue(refused)
        # A file unlinked while open is still charged while it is written.
        for n in os.listdir(m):
            if n.startswith(("a", "b")):
                os.unlink(m + "/" + n)
        f = open(m + "/open", "wb", buffering=0)
        os.unlink(m + "/open")
        with self.assertRaises(OSError) as e:
            for _ in range(3):
                f.write(b"o" * MIB)
        self.assertEqual(e.exception.errno, errno.ENOSPC)
        f.close()

    def test_sparse_truncate_then_writes_in_place(self):
        m = self.box.mnt
        with open(m + "/s", "wb") as f:
            f.truncate(MIB + MIB // 2)
            f.seek(100)
            f.write(b"in place")
            f.flush()
            with self.assertRaises(OSError) as e:
                f.truncate(3 * MIB)
            self.assertEqual(e.exception.errno, errno.ENOSPC)
            f.seek(MIB + MIB // 2 + 4096 * 200)
            with self.assertRaises(OSError) as e:
                f.write(b"past the limit" * 100000)
                f.flush()
            self.assertEqual(e.exception.errno, errno.ENOSPC)
        self.assertEqual(os.path.getsize(self.box.sandbox + "/s"), MIB + MIB // 2)
        with open(m + "/s", "rb") as f:
            f.seek(100)
            self.assertEqual(f.read(8), b"in place")
        os.truncate(m + "/s", 0)
        with open(m + "/t", "wb") as f:
            f.write(b"t" * MIB)


if __name__ == "__main__":
    unittest.main(verbosity=2)
