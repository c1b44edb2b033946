"""SMS spool views (with the stand-in configuration daemon), DIO, the log and the
watchdog through the mount."""
import errno
import os
import stat
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.environ.get("KX_SOURCE_DIR", "."), "testing", "boxhost"))
import boxharness as bh  # noqa: E402

bh.enter_namespaces()


def errno_of(fn, *args):
    try:
        fn(*args)
    except OSError as e:
        return e.errno
    return 0


def readb(path):
    with open(path, "rb") as f:
        return f.read()


class Sms(unittest.TestCase):
    def start(self, box, status):
        p = bh.configd_standin(box, "smsd.status=%s\n" % status)
        self.addCleanup(lambda: (p.terminate(), p.wait()))
        return p

    def spool(self, box):
        for d in ("incoming", "outgoing"):
            os.makedirs(box.root.at("/var/spool/sms/" + d))
        box.root.write("/var/spool/sms/incoming/msg1", "From: +41000\n\nhello\n")

    def test_daemon_inactive(self):
        with bh.BoxHost() as box:
            self.spool(box)
            self.start(box, 0)
            self.assertEqual(os.listdir(box.path("/host/sms/incoming")), ["msg1"])
            self.assertEqual(sorted(os.listdir(box.path("/host/sms"))), ["incoming", "outgoing"])
            self.assertEqual(errno_of(readb, box.path("/host/sms/incoming/msg1")), errno.EPERM)
            self.assertEqual(errno_of(open, box.path("/host/sms/outgoing/new"), "w"), errno.EPERM)
            self.assertTrue(box.log.wait_for("smsd is not active"))

    def test_spools(self):
        with bh.BoxHost() as box:
            self.spool(box)
            self.start(box, 1)
            self.assertEqual(readb(box.path("/host/sms/incoming/msg1")), b"From: +41000\n\nhello\n")
            self.assertEqual(os.stat(box.path("/host/sms/incoming/msg1")).st_mode, stat.S_IFREG | 0o666)
            # Writing into incoming is refused at open; deleting in outgoing too.
            self.assertEqual(errno_of(open, box.path("/host/sms/incoming/msg1"), "r+b"), errno.ENOENT)
            # A message: create in outgoing, write; writes append.
            with open(box.path("/host/sms/outgoing/m1"), "w") as f:
                f.write("To: +41111\n")
            fd = os.open(box.path("/host/sms/outgoing/m1"), os.O_WRONLY)
            os.write(fd, b"\nbody\n")
            os.close(fd)
            self.assertEqual(box.root.read("/var/spool/sms/outgoing/m1"), b"To: +41111\n\nbody\n")
            self.assertEqual(errno_of(os.unlink, box.path("/host/sms/outgoing/m1")), errno.ENOENT)
            self.assertTrue(box.log.wait_for("type is not incoming"))
            os.unlink(box.path("/host/sms/incoming/msg1"))
            self.assertEqual(os.listdir(box.root.at("/var/spool/sms/incoming")), [])
            # A spool file that cannot be made is an error, not a success.
            os.unlink(box.root.at("/var/spool/sms/outgoing/m1"))
            os.rmdir(box.root.at("/var/spool/sms/outgoing"))
            self.assertEqual(errno_of(open, box.path("/host/sms/outgoing/m2"), "w"), errno.ENOENT)


class Dio(unittest.TestCase):
    def test_get_and_set(self):
        with bh.BoxHost() as box:
            box.root.write("/dev/dio", b"\x80\x00\x00\x00")
            self.assertEqual(readb(box.path("/host/dio/get")), b"\x80\x00\x00\x00")
            self.assertEqual(readb(box.path("/host/dio/get")), b"\x80\x00\x00\x00")
            fd = os.open(box.path("/host/dio/set"), os.O_WRONLY)
            self.assertEqual(os.write(fd, b"\x20\x00"), 2)
            os.close(fd)
            self.assertEqual(box.root.read("/dev/dio")[:2], b"\x20\x00")
            self.assertEqual(sorted(os.listdir(box.path("/host/dio"))), ["get", "set"])
            # No truncate: an open with truncation fails.
            self.assertEqual(errno_of(open, box.path("/host/dio/set"), "w"), errno.ENOENT)
            os.unlink(box.root.at("/dev/dio"))
            self.assertEqual(readb(box.path("/host/dio/get")), b"")


class Log(unittest.TestCase):
    def test_two_writes_two_lines_as_text(self):
        with bh.BoxHost() as box:
            box.root.write("/home/www-data/admin/messages", "line 1\nline 2\n")
            self.assertEqual(readb(box.path("/host/log/syslog")), b"line 1\nline 2\n")
            with open(box.path("/host/log/syslog"), "w") as f:
                f.write("first %s %n line")
                f.flush()
                f.write("second")
            self.assertTrue(box.log.wait_for("second"))
            lines = [l for l in box.log.lines() if l.ident == "boxhost" and l.priority == 6]
            self.assertEqual([l.message for l in lines], ["first %s %n line", "second"])


class Watchdog(unittest.TestCase):
    def write(self, box, data):
        fd = os.open(box.path("/host/watchdog/control"), os.O_WRONLY)
        try:
            return os.write(fd, data)
        finally:
            os.close(fd)

    def test_fifo(self):
        with bh.BoxHost() as box:
            fifo = box.root.at("/tmp/status/watchdog/config")
            # No FIFO: refused at once, nothing made in its place.
            t = time.monotonic()
            self.assertEqual(errno_of(self.write, box, b"ping,1\n"), errno.EINVAL)
            self.assertFalse(os.path.lexists(fifo))
            os.makedirs(os.path.dirname(fifo))
            os.mkfifo(fifo)
            # No reader: refused at once.
            self.assertEqual(errno_of(self.write, box, b"ping,1\n"), errno.EINVAL)
            self.assertLess(time.monotonic() - t, 5)
            # A reader gets the bytes unchanged.
            r = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
            self.assertEqual(self.write(box, b"reboot,7\n"), 9)
            self.assertEqual(os.read(r, 100), b"reboot,7\n")
            os.close(r)
            # Not a FIFO: refused.
            os.unlink(fifo)
            box.root.write("/tmp/status/watchdog/config", "")
            self.assertEqual(errno_of(self.write, box, b"x"), errno.EINVAL)
            self.assertEqual(box.root.read("/tmp/status/watchdog/config"), b"")
            self.assertEqual(errno_of(readb, box.path("/host/watchdog/control")), errno.EINVAL)


if __name__ == "__main__":
    unittest.main(verbosity=2)
