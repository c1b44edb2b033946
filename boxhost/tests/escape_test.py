"""What a hostile script may try through the mount: link targets that climb out, device
nodes, set-id bits, loops that would pass the size limit. Nothing outside the sandbox may
change, and the accounting must end equal to the disk."""
import errno
import os
import random
import shutil
import stat
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.environ.get("KX_SOURCE_DIR", "."), "testing", "boxhost"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import boxharness as bh  # noqa: E402

bh.enter_namespaces()
import boxmount  # noqa: E402

MIB = 1 << 20


def read(path):
    with open(path, "rb") as f:
        return f.read()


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
        # A link to the top: ".." after it climbs out of the sandbox on the router.
        os.mkdir(m + "/x")
        os.symlink("/", m + "/x/lnk")
        cases = [("../outside", errno.EPERM), ("/../outside", errno.EPERM),
                 ("a/../../outside", errno.EPERM), ("../../../../../etc/shadow", errno.EPERM),
                 ("sub/../../../outside", errno.EPERM), ("..", errno.EPERM),
                 ("/x/lnk/../secret.txt", errno.EPERM), ("x/lnk/../outside", errno.EPERM),
                 ("/x/lnk/host/../..", errno.EPERM),
                 ("/", 0), ("inside", 0), ("d/../x", 0), ("/x/lnk/host", 0),
                 # Looked up by the target text: a handler that makes no links refuses.
                 ("/host/mail", errno.ENOENT)]
        for i, (target, want) in enumerate(cases):
            with self.subTest(target=target):
                self.assertEqual(self.errno_of(os.symlink, target, m + "/l%d" % i), want)
                if want == 0:
                    # Stored normalised, and resolved on the router it stays inside.
                    text = os.readlink(self.box.sandbox + "/l%d" % i)
                    self.assertEqual(os.path.normpath(text), text)
                    real = os.path.realpath(self.box.sandbox + "/l%d" % i)
                    self.assertTrue(real == self.box.sandbox or real.startswith(self.box.sandbox + "/"))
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


class Quota(unittest.TestCase):
    """The limit bounds what the sandbox holds on disk, nodes and directory blocks
    included: statfs reports as free exactly what the disk leaves of the limit, after
    links, unlinks, renames, restarts and writers at once."""

    def setUp(self):
        self.box = bh.BoxHost(size=1, debug=2)

    def tearDown(self):
        try:
            boxmount.accounting_matches_disk(self.box, self)
        finally:
            self.box.stop()
            self.box.root.remove()

    def free(self):
        sv = os.statvfs(self.box.mnt)
        return sv.f_bavail * sv.f_bsize

    def test_hard_links_charge_the_bytes_once(self):
        m = self.box.mnt
        with open(m + "/a", "wb") as f:
            f.write(b"a" * 100000)
        before = self.free()
        for _ in range(9):
            os.link(m + "/a", m + "/b")
            os.unlink(m + "/b")
            self.assertEqual(self.free(), before)
        # One name renamed onto its sibling: both stay, charged as before.
        os.link(m + "/a", m + "/b")
        os.rename(m + "/a", m + "/b")
        self.assertTrue(os.path.exists(self.box.sandbox + "/a"))
        boxmount.accounting_matches_disk(self.box, self)
        os.unlink(m + "/a")
        os.unlink(m + "/b")
        with open(m + "/c", "wb") as f:
            f.write(b"c" * 900000)

    def test_empty_files_and_directory_growth_are_charged(self):
        m = self.box.mnt
        made = 0
        with self.assertRaises(OSError) as e:
            while made < 20000:
                open(m + "/%s%05d" % ("e" * 242, made), "wb").close()
                made += 1
        self.assertEqual(e.exception.errno, errno.ENOSPC)
        self.assertLess(made, 20000)
        self.assertEqual(self.free(), 0)
        with self.assertRaises(OSError) as e:
            os.mkdir(m + "/d")
        self.assertEqual(e.exception.errno, errno.ENOSPC)

    def restart(self, meanwhile=None):
        """Stops boxhost, runs meanwhile (changes made behind its back), starts it again."""
        self.box.stop()
        if meanwhile:
            meanwhile()
        os.unlink(self.box.root.at("/var/run/boxhost.pid"))
        self.box.start()

    def test_long_paths_are_counted_after_a_restart(self):
        m = self.box.mnt
        # A chain whose file lies just within the longest path boxhost takes.
        chain = ""
        for c in "abcd":
            chain += "/" + c * 200
            os.mkdir(m + chain)
        name = "f" * (1020 - len(self.box.sandbox) - len(chain) - 1)
        with open(m + chain + "/" + name, "wb") as f:
            f.write(b"x" * 900000)
        os.rename(m + "/" + "a" * 200, m + "/" + "T" * 250)
        before = self.free()
        self.restart()
        self.assertEqual(self.free(), before)
        with self.assertRaises(OSError) as e:
            with open(m + "/again", "wb") as f:
                f.write(b"y" * 900000)
        self.assertEqual(e.exception.errno, errno.ENOSPC)

    def test_renames_that_grow_directories_are_refused(self):
        m, sb = self.box.mnt, self.box.sandbox
        for i in range(8):
            os.mkdir(m + "/d%d" % i)
        names = ["%04d" % i for i in range(1500)]
        for n in names:
            open(m + "/d0/" + n, "wb").close()
        # Every name to a long one in /d1 and back, then on to /d2 .. /d7: each directory
        # grows with the long names until the limit refuses the rename that passes it.
        refused = None
        for d in range(1, 8):
            moves = [("/d0/" + n, "/d%d/%s%s" % (d, "r" * 236, n)) for n in names]
            for src, dst in moves:
                try:
                    os.rename(m + src, m + dst)
                except OSError as e:
                    refused = (e.errno, src, dst)
                    break
            if refused:
                break
            for src, dst in moves:
                os.rename(m + dst, m + src)
        self.assertIsNotNone(refused)
        err, src, dst = refused
        self.assertEqual(err, errno.ENOSPC)
        # Taken back: the name is where it was, and the disk stays near the limit.
        self.assertTrue(os.path.exists(sb + src))
        self.assertFalse(os.path.lexists(sb + dst))
        self.assertLess(boxmount.disk_charge(sb), boxmount.limit_of(self.box) + 64 * 1024)
        boxmount.accounting_matches_disk(self.box, self)
        self.assertEqual(self.free(), 0)
        # Names removed, renames work again.
        for n in os.listdir(sb + "/d0")[:200]:
            os.unlink(m + "/d0/" + n)
        os.rename(m + src, m + "/d7/back")

    def test_a_sandbox_over_its_limit_comes_up_full(self):
        m, sb = self.box.mnt, self.box.sandbox

        def fill():
            for n in ("f1", "f2", "f3"):
                with open(sb + "/" + n, "wb") as f:
                    f.write(b"x" * 600000)
            os.makedirs(sb + "/z/sub")

        said = len(self.box.log.matching("over its limit"))
        self.restart(fill)
        self.assertEqual(self.free(), 0)
        over = boxmount.disk_charge(sb) - boxmount.limit_of(self.box)
        said = [l for l in self.box.log.lines() if "over its limit" in l.message][said:]
        self.assertEqual(len(said), 1, said)
        self.assertEqual(said[0].priority, 3)  # an error line
        self.assertIn("%d kB over its limit" % (over >> 10), said[0].message)
        # Nothing grows.
        with self.assertRaises(OSError) as e:
            with open(m + "/f1", "ab") as f:
                f.write(b"y" * 300000)
        self.assertEqual(e.exception.errno, errno.ENOSPC)
        for fn, args in ((os.mkdir, (m + "/z/d",)), (os.rename, (m + "/f1", m + "/z/sub/f1")),
                         (os.symlink, ("/f1", m + "/z/l")), (os.link, (m + "/f1", m + "/z/h"))):
            with self.assertRaises(OSError) as e:
                fn(*args)
            self.assertEqual(e.exception.errno, errno.ENOSPC, fn)
        self.assertEqual(os.path.getsize(sb + "/f1"), 600000)
        self.assertEqual(sorted(os.listdir(sb + "/z")), ["sub"])
        # Two files removed: room again, also in the directories behind them.
        os.unlink(m + "/f2")
        os.unlink(m + "/f3")
        self.assertGreater(self.free(), 0)
        for i in range(40):
            open(m + "/z/sub/%s%02d" % ("n" * 200, i), "wb").close()
        with open(m + "/f1", "ab") as f:
            f.write(b"y" * 100000)

    def test_appends_are_checked_where_their_bytes_land(self):
        """Seven files, each with a second name whose size the kernel keeps for the
        attribute time-out, grown through the first name and appended to through the
        second: the kernel hands the old size over as the offset, the bytes land at the
        real end. A refused append leaves the file as it was; nothing passes the limit."""
        m, sb = self.box.mnt, self.box.sandbox
        for k in range(7):
            with open(m + "/f%d" % k, "wb") as f:
                f.write(b"x" * 10)
            os.link(m + "/f%d" % k, m + "/g%d" % k)
            os.stat(m + "/g%d" % k)
        for k in range(7):
            with open(m + "/f%d" % k, "ab") as f:
                f.write(b"y" * (140000 - 10))
        refused = 0
        for k in range(7):
            fd = os.open(m + "/g%d" % k, os.O_WRONLY | os.O_APPEND)
            try:
                before = os.lstat(sb + "/f%d" % k).st_size
                try:
                    wrote = os.write(fd, b"z" * 100000)
                except OSError as e:
                    self.assertEqual(e.errno, errno.ENOSPC)
                    refused, wrote = refused + 1, 0
                self.assertEqual(os.lstat(sb + "/f%d" % k).st_size, before + wrote, k)
            finally:
                os.close(fd)
            self.assertLessEqual(boxmount.disk_charge(sb), boxmount.limit_of(self.box), k)
        self.assertEqual(refused, 7)
        # One that fits lands behind the bytes written through the other name.
        fd = os.open(m + "/g0", os.O_WRONLY | os.O_APPEND)
        try:
            self.assertEqual(os.write(fd, b"e" * 1000), 1000)
        finally:
            os.close(fd)
        self.assertEqual(read(sb + "/f0"), b"x" * 10 + b"y" * (140000 - 10) + b"e" * 1000)

    def names_filling_one_block(self):
        """Names of 20 characters, as many as one directory block of the sandbox's file
        system holds: a directory of them has no room for a longer name in its block."""
        probe = self.box.root.at("/probe")
        os.mkdir(probe)
        block = os.statvfs(probe).f_bsize // 512
        names = []
        while len(names) < 10000:
            name = "n%019d" % len(names)
            open(probe + "/" + name, "wb").close()
            if os.lstat(probe).st_blocks > block:
                break
            names.append(name)
        for n in os.listdir(probe):
            os.unlink(probe + "/" + n)
        os.rmdir(probe)
        return names, block

    def test_removing_a_name_always_works(self):
        """A file a script holds open is removed (unlinked, or replaced by a rename) in a
        sandbox over its limit after start-up and in one exactly full whose directory
        block is full: the name goes at once, nothing grows, the file still works, and its
        space comes back when it is closed."""
        m, sb, limit = self.box.mnt, self.box.sandbox, boxmount.limit_of(self.box)
        names, block = self.names_filling_one_block()

        def wipe():
            for n in os.listdir(sb):
                if n != "host":
                    p = sb + "/" + n
                    shutil.rmtree(p) if os.path.isdir(p) else os.unlink(p)

        def over_the_limit():
            wipe()
            for n in ("/f1", "/f2"):
                with open(sb + n, "wb") as f:
                    f.write(b"o" * 600000)
            return "/f1", "/f2"

        def full_at_a_block_boundary():
            wipe()
            os.mkdir(sb + "/d")
            for n in names:
                open(sb + "/d/" + n, "wb").close()
            with open(sb + "/d/" + names[0], "wb") as f:
                f.write(b"v" * 8192)
            with open(sb + "/x", "wb") as f:
                f.write(b"x" * 100)
            return "/d/" + names[0], "/x"

        for prepare in (over_the_limit, full_at_a_block_boundary):
            for remove in ("unlink", "rename over"):
                with self.subTest(sandbox=prepare.__name__, remove=remove):
                    ready = {}
                    self.restart(lambda: ready.update(zip(("victim", "source"), prepare())))
                    victim, source = ready["victim"], ready["source"]
                    where = os.path.dirname(victim)
                    if prepare is full_at_a_block_boundary:
                        self.assertEqual(os.lstat(sb + where).st_blocks, block)
                        open(m + "/fill", "wb").close()
                        with open(m + "/fill", "ab") as f:
                            f.write(b"f" * (limit - boxmount.disk_charge(sb)))
                        self.assertEqual(boxmount.disk_charge(sb), limit)
                    else:
                        self.assertGreater(boxmount.disk_charge(sb), limit)
                    self.assertEqual(self.free(), 0)
                    charge, blocks = boxmount.disk_charge(sb), os.lstat(sb + where).st_blocks
                    moved = read(sb + source)
                    released = "removing '%s/.fuse_hidden" % where.rstrip("/")
                    said = len(self.box.log.matching(released))
                    fd = os.open(m + victim, os.O_RDWR)
                    try:
                        if remove == "unlink":
                            os.unlink(m + victim)
                            self.assertFalse(os.path.lexists(sb + victim))
                            self.assertNotIn(os.path.basename(victim), os.listdir(m + where))
                        else:
                            os.rename(m + source, m + victim)
                            self.assertFalse(os.path.lexists(sb + source))
                            self.assertEqual(read(m + victim), moved)
                        # Nothing grew, and no hidden name is left on the disk.
                        self.assertEqual(os.lstat(sb + where).st_blocks, blocks)
                        self.assertLessEqual(boxmount.disk_charge(sb), charge)
                        self.assertEqual([n for n in os.listdir(sb + where)
                                          if n.startswith(".fuse")], [])
                        # Still charged while open, and still the script's file.
                        self.assertEqual(self.free(), 0)
                        self.assertEqual(os.fstat(fd).st_nlink, 0)
                        self.assertEqual(os.pwrite(fd, b"still", 0), 5)
                        self.assertEqual(os.pread(fd, 5, 0), b"still")
                    finally:
                        os.close(fd)
                    # Closed (boxhost has the release when the record drops the name): its
                    # space comes back, and the record is the disk's.
                    end = time.time() + 30
                    while len(self.box.log.matching(released)) == said and time.time() < end:
                        time.sleep(0.01)
                    self.assertEqual(len(self.box.log.matching(released)), said + 1)
                    sv = os.statvfs(m)
                    self.assertEqual(sv.f_bavail, (limit - boxmount.disk_charge(sb)) // sv.f_bsize)
                    self.assertGreater(self.free(), 0)
                    boxmount.accounting_matches_disk(self.box, self)

    def test_a_refused_rename_leaves_its_target_as_it_was(self):
        """The library renames over a file a script holds open by hiding the file first. A
        rename refused after that (of a file the script hid itself by renaming it to such a
        hidden name, or of a source gone from the disk behind the kernel's back) leaves the
        target's name and bytes as they were, while it is open and once it is closed; so
        does the same rename with the target closed."""
        m, sb = self.box.mnt, self.box.sandbox
        data = b"target" * 500
        hidden = "removing '/.fuse_hidden"
        for refusal in ("source hidden by the script", "source gone from the disk"):
            for target_open in (True, False):
                with self.subTest(refusal=refusal, target_open=target_open):
                    with open(m + "/T", "wb") as f:
                        f.write(data)
                    with open(m + "/A", "wb") as f:
                        f.write(b"source")
                    said = len(self.box.log.matching(hidden))
                    held = None
                    if refusal == "source hidden by the script":
                        held = os.open(m + "/A", os.O_RDWR)
                        src = "/.fuse_hidden0000000000000001"
                        os.rename(m + "/A", m + src)
                    else:
                        src = "/A"
                        os.stat(m + src)  # the kernel knows the name, which then goes
                        os.unlink(sb + src)
                    fd = os.open(m + "/T", os.O_RDWR) if target_open else None
                    try:
                        with self.assertRaises(OSError) as e:
                            os.rename(m + src, m + "/T")
                        self.assertEqual(e.exception.errno, errno.ENOENT)
                        self.assertEqual(read(sb + "/T"), data)
                        self.assertIn("T", os.listdir(m))
                        if fd is not None:
                            self.assertEqual(os.pread(fd, len(data) + 1, 0), data)
                    finally:
                        for f in (fd, held):
                            if f is not None:
                                os.close(f)
                    # Closed: the hidden names go, the target stays.
                    gone = (fd is not None) + (held is not None)
                    end = time.time() + 30
                    while len(self.box.log.matching(hidden)) < said + gone and time.time() < end:
                        time.sleep(0.01)
                    self.assertEqual(len(self.box.log.matching(hidden)), said + gone)
                    self.assertEqual(read(sb + "/T"), data)
                    # Through the mount too, once the kernel has looked the name up again.
                    end = time.time() + 10
                    while True:
                        try:
                            self.assertEqual(read(m + "/T"), data)
                            break
                        except OSError:
                            if time.time() > end:
                                raise
                            time.sleep(0.1)
                    os.unlink(m + "/T")
                    if src == "/A":
                        # Back for the record, which still holds it, and removed as a
                        # script removes it.
                        with open(sb + "/A", "wb") as f:
                            f.write(b"source")
                        os.unlink(m + "/A")

    def test_no_name_lands_where_a_handler_serves(self):
        m, sb = self.box.mnt, self.box.sandbox
        with open(m + "/a", "wb") as f:
            f.write(b"a" * 500000)
        for d in ("/d", "/d/mailer", "/u", "/u/libexec"):
            os.mkdir(m + d)
        said = len(self.refusals())
        cases = [(os.rename, "/host/mailbox", errno.EXDEV), (os.rename, "/libfoo", errno.EXDEV),
                 (os.rename, "/host/logs", errno.EXDEV), (os.link, "/host/mailbox", errno.EXDEV),
                 (os.link, "/lib2", errno.EXDEV), (os.symlink, "/host/mailbox", errno.EPERM),
                 (os.symlink, "/etcetera", errno.EPERM)]
        for fn, to, err in cases:
            with self.subTest(op=fn.__name__, to=to):
                src = "/a" if fn is not os.symlink else "a"
                with self.assertRaises(OSError) as e:
                    fn(src if fn is os.symlink else m + src, m + to)
                self.assertEqual(e.exception.errno, err)
                self.assertFalse(os.path.lexists(sb + to))
        # A directory whose names would come to lie where a handler serves ("/host" of the
        # sandbox is an empty directory that a rename may replace).
        for d, to in (("/d", "/host"), ("/u", "/usr")):
            with self.assertRaises(OSError) as e:
                os.rename(m + d, m + to)
            self.assertEqual(e.exception.errno, errno.EXDEV)
            self.assertTrue(os.path.isdir(sb + d))
        self.assertEqual(os.listdir(sb + "/host"), [])
        refusals = self.refusals()[said:]
        self.assertEqual(len(refusals), len(cases) + 2, refusals)
        self.assertTrue(all(l.priority == 3 for l in refusals))
        # Operations that make a name by their only path go to the handler: nothing lands.
        for fn, args in ((os.mkdir, (m + "/libfoo",)), (os.mknod, (m + "/host/mailbox",)),
                         (os.open, (m + "/host/logs", os.O_CREAT | os.O_WRONLY))):
            try:
                os.close(fn(*args)) if fn is os.open else fn(*args)
            except OSError:
                pass
        for p in ("/libfoo", "/host/mailbox", "/host/logs"):
            self.assertFalse(os.path.lexists(sb + p))
        # The file stays where a script reaches it, and its bytes go when it goes.
        os.rename(m + "/a", m + "/host/own")
        before = self.free()
        self.restart()
        self.assertEqual(self.free(), before)
        os.unlink(m + "/host/own")
        with open(m + "/b", "wb") as f:
            f.write(b"b" * 900000)

    def test_deep_trees_cost_no_more_than_flat_ones(self):
        """The record holds names, not whole paths: thousands of files under a chain of
        200 long-named directories (38 kB of path) come up like the same files side by
        side."""
        m, sb = self.box.mnt, self.box.sandbox
        files = ["f%04d" % i for i in range(6000)]

        def side_by_side():
            for n in files:
                open(sb + "/" + n, "wb").close()

        # Without the accounting trace, whose lines name the paths.
        self.box.size, self.box.debug = 4, 0
        self.restart(side_by_side)
        flat = self.rss()
        self.restart(lambda: boxmount.sink_down_a_chain(sb, files))
        deep = self.rss()
        # 6000 paths of 38 kB would be 228 MB.
        self.assertLess(deep, flat + 32 * MIB)
        self.box.debug = 2
        self.restart()
        sv = os.statvfs(m)
        free = max(0, boxmount.limit_of(self.box) - boxmount.disk_charge(sb))
        self.assertEqual(sv.f_bavail, free // sv.f_bsize)

    def refusals(self):
        return [l for l in self.box.log.lines() if "refused: a handler serves" in l.message]

    def rss(self):
        with open("/proc/%d/status" % self.box.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
        raise AssertionError("no VmRSS")

    def test_hostile_sequences_keep_statfs_exact(self):
        m, rnd = self.box.mnt, random.Random(7)
        # Names of every length up to the longest path boxhost takes.
        deep = ""
        while len(self.box.sandbox) + len(deep) + 201 < 1000:
            deep += "/" + "z" * 200
        names = ["/a", "/b", "/d", "/d/a", "/d/e", "/d/e/b", "/" + "n" * 255, "/" + "n" * 256,
                 "/d/" + "x" * 250, "/d/e/" + "y" * 255, deep, deep[:201]]
        sizes = [0, 1, 5000, 70000]
        offsets = [0, 4095, 1 << 20, (1 << 32) + 1, 1 << 62]
        lengths = [0, 1, 1 << 19, 1 << 21, (1 << 63) - 1]
        targets = ["/", "..", "x/../..", "/d/lnk/..", "d/e"]
        # Where the operations find the mount: its mount point here; "" in a script's
        # process, whose root is the mount.
        top = [m]

        def write(a, size, off, flags):
            fd = os.open(a, os.O_WRONLY | os.O_CREAT | os.O_NONBLOCK | flags)
            try:
                os.pwrite(fd, b"x" * size, off) if off is not None else os.write(fd, b"x" * size)
            finally:
                os.close(fd)

        # Directories that names move between, in bulk: long names grow a directory.
        dirs = ["", "/d", "/d/e", "/g"]

        def files_in(d):
            return [n for n in os.listdir(top[0] + d)
                    if stat.S_ISREG(os.lstat(top[0] + d + "/" + n).st_mode)]

        def fill(a, b):
            d = rnd.choice(dirs)
            os.makedirs(top[0] + d + "/", exist_ok=True)
            for _ in range(40):
                stem = rnd.choice("pq") * rnd.choice([3, 200, 250])
                open(top[0] + d + "/%s%03d" % (stem, rnd.randrange(1000)), "wb").close()

        def move(a, b):
            src, dst = rnd.sample(dirs, 2)
            for n in files_in(src):
                new = n[-6:] if len(n) > 100 else ("m" * 250 + n)[-255:]
                try:
                    os.rename(top[0] + src + "/" + n, top[0] + dst + "/" + new)
                except OSError:
                    pass

        def sweep(a, b):
            d = rnd.choice(dirs)
            for n in files_in(d)[::2]:
                os.unlink(top[0] + d + "/" + n)

        def append_through_a_link(a, b):
            # A file with a second name whose size the kernel keeps for the attribute
            # time-out: it grows through the first name to near the limit (after giving up
            # what it held), then is appended to through the second, whose offset the
            # kernel takes from the size it kept.
            grow, link = top[0] + "/grow", top[0] + "/growL"
            write(grow, 0, None, 0)
            os.truncate(grow, 0)
            try:
                os.unlink(link)
            except OSError:
                pass
            os.link(grow, link)
            os.stat(link)
            sv = os.statvfs(top[0] or "/")
            left = rnd.choice([0, 4096, 30000])
            write(grow, max(0, sv.f_bavail * sv.f_bsize - left), None, os.O_APPEND)
            write(link, rnd.choice([5000, 70000]), None, os.O_APPEND)

        def remove_while_open(a, b):
            fd = os.open(a, os.O_RDWR | os.O_APPEND | os.O_NONBLOCK)
            try:
                if rnd.randrange(2):
                    os.unlink(a)
                else:
                    os.rename(b, a)
                os.write(fd, b"h" * rnd.choice(sizes))
            finally:
                os.close(fd)

        ops = [lambda a, b: os.makedirs(a, exist_ok=True),
               lambda a, b: write(a, rnd.choice(sizes), None, os.O_APPEND),
               lambda a, b: write(a, 1, rnd.choice(offsets), 0),
               lambda a, b: os.truncate(a, rnd.choice(lengths)),
               lambda a, b: os.link(a, b), lambda a, b: os.rename(a, b),
               lambda a, b: os.unlink(a), lambda a, b: os.rmdir(a),
               lambda a, b: os.symlink(rnd.choice(targets), b), lambda a, b: os.mkfifo(a),
               fill, move, sweep, append_through_a_link, remove_while_open]

        def as_a_script(i, a, b, seed):
            top[0] = ""
            rnd.seed(seed)
            ops[i](a, b)

        def run(steps):
            # The steps run as a script runs them, in a process whose root is the mount: a
            # link's text (its target's path below the sandbox on the router) then resolves
            # inside the mount, never on the sandbox's disk behind boxhost.
            limit = boxmount.limit_of(self.box)
            charge = boxmount.disk_charge(self.box.sandbox)
            with self.box.script_process(as_a_script) as script:
                for step in range(steps):
                    i, a, b = rnd.randrange(len(ops)), rnd.choice(names), rnd.choice(names)
                    try:
                        script.call(i, a, b, rnd.getrandbits(32))
                    except OSError as e:
                        if e.errno == 0:  # not the file system's answer: the test's fault
                            raise
                    sv = os.statvfs(m)
                    now = boxmount.disk_charge(self.box.sandbox)
                    free = max(0, limit - now)
                    self.assertEqual(sv.f_bavail, free // sv.f_bsize, "step %d" % step)
                    # Past the limit nothing grows; within it, a step passes it by no more
                    # than the blocks a refused new name left its directory.
                    if charge > limit:
                        self.assertLessEqual(now, charge, "step %d" % step)
                    else:
                        self.assertLessEqual(now, limit + 16384, "step %d" % step)
                    charge = now

        run(1500)
        before = os.statvfs(m).f_bavail
        self.restart()
        self.assertEqual(os.statvfs(m).f_bavail, before)

        # Files put there behind boxhost's back take the sandbox past its limit: it comes
        # up full and stays exact while the sequence goes on.
        def plant():
            for n in ("/p0", "/d/p1", "/p2"):
                if os.path.isdir(self.box.sandbox + os.path.dirname(n)):
                    with open(self.box.sandbox + n, "wb") as f:
                        f.write(b"p" * 600000)

        self.restart(plant)
        self.assertEqual(os.statvfs(m).f_bavail, 0)
        names += ["/p0", "/d/p1", "/p2"]
        run(500)

    def test_writers_at_once(self):
        m = self.box.mnt
        names = ["/w%d" % i for i in range(6)] + ["/d/w%d" % i for i in range(4)]
        os.mkdir(m + "/d")

        def writer(seed):
            rnd = random.Random(seed)
            for _ in range(400):
                a, b = m + rnd.choice(names), m + rnd.choice(names)
                size = rnd.choice([0, 1, 4095, 4096, 30000, 200000])
                try:
                    kind = rnd.randrange(7)
                    if kind == 0:
                        with open(a, "wb") as f:
                            f.write(os.urandom(size))
                    elif kind == 1:
                        with open(a, "ab") as f:
                            f.write(b"z" * size)
                    elif kind == 2:
                        os.link(a, b)
                    elif kind == 3:
                        os.rename(a, b)
                    elif kind == 4:
                        os.unlink(a)
                    elif kind == 5:
                        os.truncate(a, size)
                    else:
                        with open(a, "r+b") as f:
                            f.seek(rnd.choice([0, 5000, 300000]))
                            f.write(b"s" * (size // 3))
                except OSError as e:
                    if e.errno not in (errno.ENOSPC, errno.ENOENT, errno.EEXIST):
                        raise

        pids = []
        for seed in range(4):
            pid = os.fork()
            if pid == 0:
                code = 0
                try:
                    writer(seed)
                except BaseException:  # noqa: B902
                    import traceback
                    traceback.print_exc()
                    code = 1
                os._exit(code)
            pids.append(pid)
        for pid in pids:
            _, st = os.waitpid(pid, 0)
            self.assertEqual(os.waitstatus_to_exitcode(st), 0)
        boxmount.accounting_matches_disk(self.box, self)
        self.restart()


if __name__ == "__main__":
    unittest.main(verbosity=2)
