"""What scripts leave in boxhost's files outside the sandbox is bounded by the sandbox's
size limit, through the mount: every request slot and spool file kind refuses a write past
the bound with ENOSPC and keeps exactly what it took, all of them (SNMP scalar files and
simple mails too) share one bound, and a download (transfer get, mail fetch and list) from
an answer without end fails within the bound and leaves no partial file."""
import errno
import glob
import os
import sys
import threading
import time
import unittest
import warnings

sys.path.insert(0, os.path.join(os.environ.get("KX_SOURCE_DIR", "."), "testing", "boxhost"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import boxharness as bh  # noqa: E402

bh.enter_namespaces(net=True)
warnings.simplefilter("ignore", DeprecationWarning)
import boxmount  # noqa: E402
import localservers as ls  # noqa: E402

write = boxmount.write_once

LIMIT = 1 << 20       # boxhost -s 1
NAME = 128            # what a file's name counts besides its bytes
PIECE = 4096
SPLIT = 128 * 1024    # the most the kernel hands on in one write request
PAGE = "0000002A"
OTHER = 65534       # another user of the router
_BASE = bytes(range(251)) * (3 * LIMIT // 251 + 2)


def pattern(start, n):
    return _BASE[start % 251:start % 251 + n]


def fill(path, flags=os.O_WRONLY):
    """Writes pieces of a known pattern, 1 MiB each (the kernel splits them), until a write
    is refused: (bytes taken, the error)."""
    fd = os.open(path, flags)
    taken = 0
    try:
        while taken <= 2 * LIMIT:
            try:
                n = os.write(fd, pattern(taken, LIMIT))
            except OSError as e:
                return taken, e.errno
            taken += n
        return taken, None
    finally:
        os.close(fd)


def named(p):
    """A path, or the path a callable names now."""
    return p() if callable(p) else p


def private(box):
    dirs = glob.glob(box.root.at("/tmp/boxhost.*"))
    assert len(dirs) == 1, dirs
    return dirs[0]


class Bounds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.http = ls.HttpServer()
        cls.pop3 = ls.EndlessPop3()
        cls.http.files["fits"] = os.urandom(LIMIT - NAME)
        cls.http.files["over"] = os.urandom(LIMIT - NAME + 1)

    @classmethod
    def tearDownClass(cls):
        cls.http.stop()
        cls.pop3.stop()

    def setUp(self):
        self.box = bh.BoxHost(size=1)
        self.addCleanup(self.box.__exit__, None, None, None)
        root = self.box.root
        for d in ("/var/run/sdk", "/var/spool/sms/incoming", "/var/spool/sms/outgoing"):
            os.makedirs(root.at(d))
        configd = bh.configd_standin(self.box, "smsd.status=1\n")
        self.addCleanup(lambda: (configd.terminate(), configd.wait()))
        write(self.box, "/host/page/register", "id: %s\ntitle: t\nsubmenu: s\n" % PAGE)

    # The kinds: how a script (or the web interface) fills each, where the bytes land on
    # the router, what other files hold meanwhile, and how the file is given up again.
    def kinds(self):
        box, root = self.box, self.box.root
        pages = root.at("/var/run/sdk/pages/" + PAGE)

        def requested():
            # The web interface's request, closed: the page waits for its response.
            write(box, "/host/page/%s/request" % PAGE, "GET /")

        def unregister():
            write(box, "/host/page/unregister", "id: %s\n" % PAGE)
            write(box, "/host/page/register", "id: %s\ntitle: t\nsubmenu: s\n" % PAGE)

        def sms_created():
            # A fresh name each time: the kernel still knows the one the daemon took.
            self.sms += 1
            os.close(os.open(box.path("/host/sms/outgoing/m%d" % self.sms), os.O_WRONLY | os.O_CREAT))

        def unlinked(path):
            return lambda: os.unlink(box.path(path))

        # name, made before, path, file on the router, bytes of other files, given up
        return [
            ("transfer put", None, "/host/transfer/put/4", private(box) + "/transfer.4", 0,
             unlinked("/host/transfer/put/4")),
            ("transfer post", None, "/host/transfer/post/5", private(box) + "/transfer.5", 0,
             unlinked("/host/transfer/post/5")),
            ("mail send", None, "/host/mail/send/6", private(box) + "/mail.6", 0,
             unlinked("/host/mail/send/6")),
            ("page request", None, "/host/page/%s/request" % PAGE, pages + "/request", 0,
             unregister),
            ("page response", requested, "/host/page/%s/response" % PAGE, pages + "/response",
             len("GET /") + NAME, unregister),
            # Given up when the SMS daemon takes the message away.
            ("SMS spool", sms_created, lambda: "/host/sms/outgoing/m%d" % self.sms,
             lambda: root.at("/var/spool/sms/outgoing/m%d" % self.sms), 0,
             lambda: os.unlink(root.at("/var/spool/sms/outgoing/m%d" % self.sms))),
        ]

    def test_a_write_past_the_bound_is_refused_and_nothing_past_it_is_kept(self):
        self.sms = 0
        for name, prepare, path, disk, others, give_up in self.kinds():
            with self.subTest(kind=name):
                if prepare:
                    prepare()
                room = LIMIT - others - NAME
                taken, err = fill(self.box.path(named(path)))
                self.assertEqual(err, errno.ENOSPC)
                self.assertLessEqual(taken, room)
                self.assertGreater(taken, room - SPLIT)
                # Exactly what was taken is kept, nothing of the refused piece.
                with open(named(disk), "rb") as f:
                    self.assertEqual(f.read(), pattern(0, taken))
                give_up()
                # Its room is free again.
                if prepare:
                    prepare()
                self.assertEqual(write(self.box, named(path), b"x" * PIECE), PIECE)
                give_up()
        self.assertTrue(self.box.log.wait_for("no room for"))

    def test_all_files_together_share_one_bound(self):
        box, root = self.box, self.box.root
        half = 600 * 1024
        slot = os.open(box.path("/host/transfer/put/1"), os.O_WRONLY)
        self.assertEqual(os.write(slot, b"p" * half), half)
        os.close(os.open(box.path("/host/sms/outgoing/m2"), os.O_WRONLY | os.O_CREAT))
        taken, err = fill(box.path("/host/sms/outgoing/m2"))
        self.assertEqual(err, errno.ENOSPC)
        room = LIMIT - (half + NAME) - NAME
        self.assertLessEqual(taken, room)
        self.assertGreater(taken, room - SPLIT)
        # Neither the slot nor a download into another slot may grow now.
        with self.assertRaises(OSError) as e:
            os.write(slot, b"p" * PIECE)
        self.assertEqual(e.exception.errno, errno.ENOSPC)
        with self.assertRaises(OSError) as e:
            write(box, "/host/transfer/get/2", self.http.url("/files/fits") + "|||")
        self.assertEqual(e.exception.errno, errno.EINVAL)
        # Once the SMS daemon has taken the message, the slot grows again; once the slot
        # is given up, the whole room is there for one download.
        os.unlink(root.at("/var/spool/sms/outgoing/m2"))
        self.assertEqual(os.write(slot, b"p" * PIECE), PIECE)
        os.close(slot)
        with open(private(box) + "/transfer.1", "rb") as f:
            self.assertEqual(f.read(), b"p" * (half + PIECE))
        os.unlink(box.path("/host/transfer/put/1"))
        self.assertGreater(write(box, "/host/transfer/get/2", self.http.url("/files/fits") + "|||"), 0)
        with open(box.path("/host/transfer/get/2"), "rb") as f:
            self.assertEqual(f.read(), self.http.files["fits"])

    def test_files_that_scripts_leave_in_tmp_share_the_bound(self):
        box, root = self.box, self.box.root

        def control(text):
            return write(box, "/host/snmp/control", text)

        def charged(paths):
            return sum(os.path.getsize(p) + NAME for p in paths)

        # SNMP scalars of a script's MIB, registered and given long values until the
        # quota is full.
        value = "v" * 1900
        err = None
        for n in range(1, 2000):
            try:
                control("SNMP-REGISTER|m|1.3.6.1.4.1.%d|%d|s|rw" % (n, n))
                control("SNMP-UPDATE|m|1.3.6.1.4.1.%d|%s" % (n, value))
            except OSError as e:
                err = e.errno
                break
        self.assertEqual(err, errno.ENOSPC)
        scalars = glob.glob(root.at("/tmp/status/sdk/snmp/m/1.3.6.1.4.1.*"))
        self.assertGreater(charged(scalars), LIMIT - 2 * (len(value) + 100 + NAME) - 4096)
        self.assertLessEqual(charged(scalars), LIMIT)
        with self.assertRaises(OSError) as e:
            write(box, "/host/transfer/put/1", b"x")
        self.assertEqual(e.exception.errno, errno.ENOSPC)
        # Dropping the MIB gives the room back.
        control("SNMP-UNLINK|m")
        self.assertEqual(glob.glob(root.at("/tmp/status/sdk/snmp/m")), [])
        # Simple mails that the sender keeps, until the quota is full; once it has taken
        # them away, mails go again.
        box.stub("/usr/local/sbin/send-email")
        mail = "To: ops@example.org\nSubject: s\n---BODY---\n" + ("b" * 99 + "\n") * 20
        sent = 0
        err = None
        while sent < 2000:
            try:
                write(box, "/host/mail/outgoing", mail)
            except OSError as e:
                err = e.errno
                break
            sent += 1
        self.assertEqual(err, errno.ENOSPC)
        mails = glob.glob(root.at("/tmp/sdk-mail*"))
        self.assertEqual(len(mails), sent)
        self.assertGreater(charged(mails), LIMIT - 2 * (len(mail) + NAME))
        self.assertLessEqual(charged(mails), LIMIT)
        self.assertTrue(box.root.wait_calls("/usr/local/sbin/send-email", sent))
        for m in mails:
            os.unlink(m)
        self.assertEqual(write(box, "/host/mail/outgoing", mail), len(mail))
        self.assertTrue(box.log.wait_for("no room for"))

    def restart(self):
        self.box.stop()
        os.unlink(self.box.root.at("/var/run/boxhost.pid"))
        self.box.start()

    def test_what_outlives_a_restart_still_counts(self):
        """Files that outlive boxhost count again when it starts: the outgoing SMS spool,
        the simple mails the sender has not taken, page files and an earlier run's SNMP
        state. Filled to the bound before a restart, the next write is refused after it, and
        room comes back when the reader takes a file (the SMS daemon, the mail sender, the
        script unregistering its page, the first SNMP operation of the new run). Request
        slot files go with their run."""
        box, root = self.box, self.box.root
        box.stub("/usr/local/sbin/send-email")
        spool = root.at("/var/spool/sms/outgoing")
        mail = "To: ops@example.org\nSubject: s\n---BODY---\n" + ("b" * 99 + "\n") * 20

        def sms(name, size):
            fd = os.open(box.path("/host/sms/outgoing/" + name), os.O_WRONLY | os.O_CREAT)
            try:
                os.write(fd, b"s" * size)
            finally:
                os.close(fd)

        def until_refused(step):
            for n in range(5000):
                try:
                    step(n)
                except OSError as e:
                    return e.errno
            return None

        def control(text):
            return write(box, "/host/snmp/control", text)

        def scalar(n):
            control("SNMP-REGISTER|m|1.3.6.1.4.1.%d|%d|s|rw" % (n, n))
            control("SNMP-UPDATE|m|1.3.6.1.4.1.%d|%s" % (n, "v" * 1900))

        def mails():
            return glob.glob(root.at("/tmp/sdk-mail*"))

        def register(page):
            write(box, "/host/page/register", "id: %s\ntitle: t\nsubmenu: s\n" % page)

        def fresh_page():
            # Registered anew: the registration went with the earlier run, the directory not.
            write(box, "/host/page/unregister", "id: %s\n" % PAGE)
            register(PAGE)

        def ballast():
            # SMS bytes beside the kind, so that a few of its files fill the bound and decide.
            sms("ballast", 900 * 1024)

        # name; made before; filling it; set-up after the restart; the next write; the
        # reader taking a file
        rows = [
            ("SMS spool", None, lambda: until_refused(lambda n: sms("m%d" % n, 100 * 1024)),
             None, lambda: sms("after", 100 * 1024), lambda: os.unlink(spool + "/m0")),
            ("simple mail", ballast,
             lambda: until_refused(lambda n: write(box, "/host/mail/outgoing", mail)),
             None, lambda: write(box, "/host/mail/outgoing", mail),
             lambda: os.unlink(mails()[0])),
            ("page files", fresh_page, lambda: fill(box.path("/host/page/%s/request" % PAGE))[1],
             lambda: register("0000002B"),
             lambda: write(box, "/host/page/0000002B/request", b"r" * PIECE),
             lambda: write(box, "/host/page/unregister", "id: %s\n" % PAGE)),
            ("SNMP state", ballast, lambda: until_refused(lambda n: scalar(n + 1)),
             None, lambda: sms("after", PIECE),
             lambda: os.listdir(box.path("/host/snmp"))),
        ]
        for name, prepare, fill_up, after_restart, next_write, take in rows:
            with self.subTest(kind=name):
                if prepare:
                    prepare()
                self.assertEqual(fill_up(), errno.ENOSPC)
                self.restart()
                if after_restart:
                    after_restart()
                with self.assertRaises(OSError) as e:
                    next_write()
                self.assertEqual(e.exception.errno, errno.ENOSPC)
                take()
                next_write()
                # Given up for the next row.
                for f in [os.path.join(spool, n) for n in os.listdir(spool)] + mails():
                    os.unlink(f)
                if name == "page files":
                    write(box, "/host/page/unregister", "id: 0000002B\n")
        # Slot files lie in the run's private directory, which goes with the run.
        self.assertEqual(fill(box.path("/host/transfer/put/1"))[1], errno.ENOSPC)
        self.restart()
        self.assertEqual(write(box, "/host/transfer/put/1", b"p" * PIECE), PIECE)

    def test_only_its_own_files_count_at_start_up(self):
        """/tmp and the outgoing spool are open to other users: at start-up boxhost charges
        only what can be its own there, a regular file of its user with one name. An
        earlier run's files fill the bound; another user's many empty names, another
        user's sparse 1 GiB file, or a file of root's to which another user gave a second
        name at such a name, never take a script's room."""
        box, root = self.box, self.box.root
        tmp = root.at("/tmp")
        spool = root.at("/var/spool/sms/outgoing")
        os.chmod(tmp, 0o1777)
        os.chmod(spool, 0o777)  # as a spool of another user's daemon
        big = root.at("/var/big")

        def as_other_user(fn):
            pid = os.fork()
            if pid == 0:
                code = 1
                try:
                    os.setgroups([])
                    os.setgid(OTHER)
                    os.setuid(OTHER)
                    fn()
                    code = 0
                finally:
                    os._exit(code)
            return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]) == 0

        def mail_name(n):
            return "sdk-mail%06d" % n  # six letters or digits, as the sender's names

        def earlier_run(place, name):
            # Two files of root's, one name each, together more than the bound.
            for n in range(2):
                with open(os.path.join(place, name(n)), "wb") as f:
                    f.write(b"e" * (LIMIT // 2 + 1))

        def many_empty(place, name):
            def make():
                for n in range(8200):  # their names alone would take 1 MiB
                    os.close(os.open(os.path.join(place, name(n)), os.O_WRONLY | os.O_CREAT, 0o644))
            self.assertTrue(as_other_user(make))

        def sparse(place, name):
            def make():
                with open(os.path.join(place, name(0)), "wb") as f:
                    f.truncate(1 << 30)
            self.assertTrue(as_other_user(make))

        def second_name(place, name):
            with open(big, "wb") as f:
                f.truncate(1 << 30)
            os.chmod(big, 0o600)
            at = os.path.join(place, name(0))
            # With fs.protected_hardlinks that user may not link root's file: root makes
            # the link in its place, as a kernel without it lets the user.
            if not as_other_user(lambda: os.link(big, at)):
                os.link(big, at)
            self.assertEqual(os.stat(at).st_uid, 0)

        def clear(place):
            for n in os.listdir(place):
                p = os.path.join(place, n)
                if not os.path.isdir(p):
                    os.unlink(p)
            if os.path.exists(big):
                os.unlink(big)

        def message():
            fd = os.open(box.path("/host/sms/outgoing/script"), os.O_WRONLY | os.O_CREAT)
            try:
                return os.write(fd, b"s" * PIECE)
            finally:
                os.close(fd)

        places = [("/tmp", tmp, mail_name), ("outgoing spool", spool, lambda n: "m%d" % n)]
        rows = [("an earlier run's files", earlier_run, True),
                ("another user's 8200 empty names", many_empty, False),
                ("another user's sparse 1 GiB file", sparse, False),
                ("root's file with a second name from another user", second_name, False)]
        for where, place, name in places:
            for what, make, fills in rows:
                with self.subTest(place=where, files=what):
                    clear(tmp)
                    clear(spool)
                    make(place, name)
                    self.restart()
                    if fills:
                        with self.assertRaises(OSError) as e:
                            message()
                        self.assertEqual(e.exception.errno, errno.ENOSPC)
                    else:
                        self.assertEqual(message(), PIECE)
                    clear(spool)
                    clear(place)

    def test_a_download_past_the_bound_fails_and_leaves_no_file(self):
        box = self.box
        slot = private(box) + "/transfer.7"
        # One byte more than fits: refused as the answer announces it.
        with self.assertRaises(OSError) as e:
            write(box, "/host/transfer/get/7", self.http.url("/files/over") + "|||")
        self.assertEqual(e.exception.errno, errno.EINVAL)
        self.assertFalse(os.path.exists(slot))
        with self.assertRaises(OSError) as e:
            with open(box.path("/host/transfer/get/7"), "rb") as f:
                f.read()
        self.assertEqual(e.exception.errno, errno.ENOENT)
        # An answer without end: cut off at the bound, every file of the private directory
        # watched while it runs. A client without a bound is let finish once its file has
        # passed the bound (or the server has sent far more than that), so that it never
        # fills the machine's disk.
        seen = {"max": 0}
        done = threading.Event()
        self.http.streamed = 0

        def watch():
            while not done.is_set():
                size = 0
                for n in os.listdir(private(box)):
                    try:
                        size = max(size, os.path.getsize(os.path.join(private(box), n)))
                    except OSError:
                        pass
                seen["max"] = max(seen["max"], size)
                if size > LIMIT or self.http.streamed > 64 * LIMIT:
                    self.http.end_endless.set()
                time.sleep(0.001)

        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        try:
            with self.assertRaises(OSError) as e:
                write(box, "/host/transfer/get/8", self.http.url("/endless") + "|||")
        finally:
            done.set()
            watcher.join()
        self.assertEqual(e.exception.errno, errno.EINVAL)
        self.assertLessEqual(seen["max"], LIMIT - NAME)
        self.assertFalse(os.path.exists(private(box) + "/transfer.8"))
        self.assertTrue(box.log.wait_for("curl: maximum file size exceeded"))
        # Mail from a server whose answers never end: the fetched mail and the listing.
        with self.assertRaises(OSError) as e:
            write(box, "/host/mail/fetch/3", self.pop3.url() + "|user|pass|0")
        self.assertEqual(e.exception.errno, errno.EINVAL)
        with self.assertRaises(OSError) as e:
            write(box, "/host/mail/list/4", self.pop3.url() + "|user|pass|")
        self.assertEqual(e.exception.errno, errno.EINVAL)
        self.assertEqual(os.path.getsize(box.path("/host/mail/fetch/3")), 0)
        # No partial file behind: only the list request's own empty slot file.
        left = {n: os.path.getsize(os.path.join(private(box), n)) for n in os.listdir(private(box))}
        self.assertEqual(left, {"mail.4": 0})
        self.assertTrue(box.log.wait_for("list operation failed"))
        # What fits still comes in whole, once the other slot is given up.
        os.unlink(box.path("/host/mail/list/4"))
        self.assertGreater(write(box, "/host/transfer/get/9", self.http.url("/files/fits") + "|||"), 0)
        with open(box.path("/host/transfer/get/9"), "rb") as f:
            self.assertEqual(f.read(), self.http.files["fits"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
