"""The status and configuration handlers through the mount: status queries and scans with a
fake command-line tool that records its arguments (hostile arguments stay one word),
local time records, and configuration keys against the stand-in configuration daemon
(get read once, set tables, its fault modes, no value in the system log)."""
import errno
import os
import signal
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.environ.get("KX_SOURCE_DIR", "."), "testing", "boxhost"))
import boxharness as bh  # noqa: E402

bh.enter_namespaces()

CLI = "/usr/local/sbin/cli"


def request(box, path, data):
    """Writes a request file at offset 0 (open for reading and writing) and reads the
    result from offset 0 through a second open of the same file (request files cannot
    seek)."""
    fd = os.open(box.path(path), os.O_RDWR)
    try:
        if data:
            os.write(fd, data.encode() if isinstance(data, str) else data)
        rd = os.open(box.path(path), os.O_RDONLY)
        try:
            return os.read(rd, 65536)
        finally:
            os.close(rd)
    finally:
        os.close(fd)


def second_call_refused(test, fd, op):
    """A second write through one open comes at an offset other than 0 (reads at other
    offsets are the unit test's: the kernel serves them from its cache)."""
    op(fd)
    with test.assertRaises(OSError) as e:
        op(fd)
    test.assertEqual(e.exception.errno, errno.EINVAL)


class Status(unittest.TestCase):
    def test_summary_and_hostile_arguments_stay_one_word(self):
        with bh.BoxHost(debug=1) as box:
            box.stub(CLI, output="line one\n\nline two\n")
            self.assertEqual(request(box, "/host/status/get/1", "summary\n"), b"line one\nline two\n")
            self.assertEqual(box.stub_calls(CLI)[-1], ["status", "summary"])
            self.assertEqual(os.path.getsize(box.path("/host/status/get/1")), 18)
            self.assertEqual(os.listdir(box.path("/host/status/get")), ["1"])
            cases = ["a' ; touch /tmp/pwned '", "x;reboot", "$(id)", "`id`", "two words", "-h"]
            for i, arg in enumerate(cases, start=2):
                request(box, "/host/status/get/%d" % i, arg)
                self.assertEqual(box.stub_calls(CLI)[-1], ["status", "-s", arg])
                request(box, "/host/status/scan/%d" % i, " %s\n" % arg)
                self.assertEqual(box.stub_calls(CLI)[-1], ["scan", "-s", arg])
                os.unlink(box.path("/host/status/get/%d" % i))
            self.assertFalse(os.path.exists(box.root.at("/tmp/pwned")))
            # The argument is the first 31 bytes.
            request(box, "/host/status/get/9", "A" * 40)
            self.assertEqual(box.stub_calls(CLI)[-1], ["status", "-s", "A" * 31])
            self.assertTrue(box.log.wait_for("going to run network scan on '$(id)'"))
            # The output stays: every read returns it again; unlink clears it.
            self.assertEqual(request(box, "/host/status/get/1", b"")[:9], b"line one\n")
            os.unlink(box.path("/host/status/get/1"))
            self.assertEqual(os.path.getsize(box.path("/host/status/get/1")), 0)

    def test_errors_and_offsets(self):
        with bh.BoxHost() as box:
            # No tool: the command fails.
            with self.assertRaises(OSError) as e:
                request(box, "/host/status/get/1", "summary")
            self.assertEqual(e.exception.errno, errno.ENOENT)
            self.assertTrue(box.log.wait_for("status command failed"))
            box.stub(CLI, output="out\n")
            for op in (lambda fd: os.write(fd, b"summary"),):
                fd = os.open(box.path("/host/status/get/2"), os.O_RDWR)
                try:
                    second_call_refused(self, fd, op)
                finally:
                    os.close(fd)
            # A file without a number finds no slot of its id.
            with self.assertRaises(OSError) as e:
                request(box, "/host/status/get/x", "summary")
            self.assertEqual(e.exception.errno, errno.ENOENT)
            self.assertEqual(sorted(os.listdir(box.path("/host/status"))), ["get", "localtime", "scan"])
            with self.assertRaises(OSError) as e:
                os.listdir(box.path("/host/status/other"))
            self.assertEqual(e.exception.errno, errno.ENOENT)

    def test_ten_slots(self):
        with bh.BoxHost() as box:
            fds = [os.open(box.path("/host/status/get/%d" % i), os.O_RDWR) for i in range(1, 11)]
            with self.assertRaises(OSError) as e:
                os.open(box.path("/host/status/get/11"), os.O_RDWR)
            self.assertEqual(e.exception.errno, errno.ENOENT)
            # A second open of a held id shares its slot.
            os.close(os.open(box.path("/host/status/scan/4"), os.O_RDWR))
            for fd in fds:
                os.close(fd)

    def test_localtime(self):
        os.environ["TZ"] = "CET-1CEST,M3.5.0,M10.5.0/3"
        try:
            box = bh.BoxHost()
        finally:
            del os.environ["TZ"]
        with box:
            # 2021-07-01 12:00:00 UTC is 14:00 summer time.
            rec = request(box, "/host/status/localtime/5", struct.pack("=i", 1625140800))
            self.assertEqual(len(rec), 44)
            words = struct.unpack("=11i", rec)
            self.assertEqual(words[:10], (0, 0, 14, 1, 6, 121, 4, 181, 1, 7200))
            self.assertEqual(os.path.getsize(box.path("/host/status/localtime/5")), 44)
            with self.assertRaises(OSError) as e:
                request(box, "/host/status/localtime/6", struct.pack("=q", 1625140800))
            self.assertEqual(e.exception.errno, errno.EINVAL)
            self.assertTrue(box.log.wait_for("invalid localtime request from 6"))
            # Winter: 13:00.
            rec = request(box, "/host/status/localtime/6", struct.pack("=i", 1609502400))
            self.assertEqual(struct.unpack("=11i", rec)[2], 13)
            self.assertEqual(sorted(os.listdir(box.path("/host/status/localtime"))), ["5", "6"])


class ConfigDaemon:
    """The stand-in configuration daemon in the box's board root."""

    def __init__(self, box, store=""):
        self.box = box
        box.root.write("/etc/configd/config", store)
        self.fault = box.root.at("/etc/configd/fault")
        self.log = box.root.at("/etc/configd/requests")
        self.set_fault("")
        self.proc = subprocess.Popen([os.environ["CONFIGD_STANDIN"], "-T", self.fault, "-L", self.log],
                                     env=box.env())
        sock = box.root.at("/var/run/configd/daemon.sock")
        for _ in range(500):
            if os.path.exists(sock):
                break
            time.sleep(0.01)

    def set_fault(self, fault):
        with open(self.fault, "w") as f:
            f.write(fault)

    def store(self):
        return self.box.root.read("/etc/configd/config").decode()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait()


class Config(unittest.TestCase):
    def test_get_once_set_and_summary(self):
        with bh.BoxHost(debug=1) as box:
            d = ConfigDaemon(box, "sim.0.pincode=1234\nname=router one\n")
            try:
                # Write the key, read it back through a second open: once, then empty.
                with open(box.path("/host/config/get/3"), "w") as f:
                    f.write("  sim.0.pincode \n")
                self.assertEqual(os.path.getsize(box.path("/host/config/get/3")), 4)
                self.assertEqual(os.listdir(box.path("/host/config/get")), ["3"])
                with open(box.path("/host/config/get/3"), "rb") as f:
                    self.assertEqual(f.read(), b"1234")
                with open(box.path("/host/config/get/3"), "rb") as f:
                    self.assertEqual(f.read(), b"")
                # Set: one line of pairs; values never reach the log.
                with open(box.path("/host/config/set"), "w") as f:
                    f.write("sim.0.pincode=9876  wan.apn=internet\tx=a=b\n")
                store = d.store()
                self.assertIn("sim.0.pincode=9876", store)
                self.assertIn("wan.apn=internet", store)
                self.assertIn("x=a=b", store)
                self.assertTrue(box.log.wait_for("setting config: wan.apn="))
                msgs = "\n".join(box.log.messages())
                self.assertNotIn("9876", msgs)
                self.assertNotIn("internet", msgs)
                # Summary: the user configuration.
                box.root.write("/etc/config/user-config.cfg", "a=1\nb=2\n")
                self.assertEqual(os.path.getsize(box.path("/host/config/summary")), 8)
                with open(box.path("/host/config/summary"), "rb") as f:
                    self.assertEqual(f.read(), b"a=1\nb=2\n")
                os.unlink(box.root.at("/etc/config/user-config.cfg"))
                self.assertEqual(os.path.getsize(box.path("/host/config/summary")), 0)
                self.assertEqual(sorted(os.listdir(box.path("/host/config"))), ["get", "set", "summary"])
                os.unlink(box.path("/host/config/get/3"))
                self.assertEqual(os.listdir(box.path("/host/config/get")), [])
            finally:
                d.stop()

    def test_set_table(self):
        def pairs(n):
            return " ".join("k%d=v%d" % (i, i) for i in range(n)) + "\n"
        cases = [
            (pairs(15), None),
            (pairs(16), errno.ENOENT),
            ("novalue\n", errno.ENOENT),
            ("=value\n", errno.ENOENT),
            ("a=1 =2 b=3\n", errno.ENOENT),
            ("k" * 254 + "=1\n", None),
            ("k" * 255 + "=1\n", errno.ENOENT),
            ("long=" + "v" * 1022 + "\n", None),
            ("long=" + "v" * 1023 + "\n", errno.EINVAL),
            ("a=1 b=2", errno.ENOENT),          # no newline
            ("a=1\nb=2\n", None),               # only the first line counts
            ("\n", errno.ENOENT),               # nothing to set
        ]
        with bh.BoxHost() as box:
            d = ConfigDaemon(box)
            try:
                for text, err in cases:
                    with self.subTest(text=text[:40]):
                        fd = os.open(box.path("/host/config/set"), os.O_WRONLY)
                        try:
                            if err is None:
                                self.assertEqual(os.write(fd, text.encode()), len(text))
                            else:
                                with self.assertRaises(OSError) as e:
                                    os.write(fd, text.encode())
                                self.assertEqual(e.exception.errno, err)
                        finally:
                            os.close(fd)
                store = d.store()
                self.assertIn("k14=v14", store)
                self.assertNotIn("b=3", store)
                self.assertNotIn("b=2", store)
                self.assertIn("long=" + "v" * 1022, store)
                # Offsets other than 0.
                fd = os.open(box.path("/host/config/set"), os.O_WRONLY)
                second_call_refused(self, fd, lambda fd: os.write(fd, b"a=1\n"))
                os.close(fd)

            finally:
                d.stop()

    def test_daemon_faults(self):
        with bh.BoxHost() as box:
            d = ConfigDaemon(box, "a=1\n")
            try:
                for fault in ("silence", "short-echo", "changed-echo"):
                    with self.subTest(fault=fault):
                        d.set_fault(fault)
                        with self.assertRaises(OSError) as e:
                            with open(box.path("/host/config/set"), "w") as f:
                                f.write("a=2\n")
                        self.assertEqual(e.exception.errno, errno.ENOENT)
                d.set_fault("silence")
                with self.assertRaises(OSError) as e:
                    with open(box.path("/host/config/get/2"), "w") as f:
                        f.write("a")
                self.assertEqual(e.exception.errno, errno.ENOENT)
                self.assertTrue(box.log.wait_for("unable to query configd"))
                self.assertTrue(box.log.wait_for("unable to tell configd"))
                # After the faults the same slot's connection works again (the stand-in
                # stored the writes whose echo it spoiled).
                d.set_fault("")
                with open(box.path("/host/config/get/2"), "w") as f:
                    f.write("a")
                with open(box.path("/host/config/get/2"), "rb") as f:
                    self.assertEqual(f.read(), b"2")
            finally:
                d.stop()

    def test_ten_slots_and_set_slots_freed_at_close(self):
        with bh.BoxHost() as box:
            d = ConfigDaemon(box)
            try:
                fds = [os.open(box.path("/host/config/set"), os.O_WRONLY) for _ in range(10)]
                with self.assertRaises(OSError) as e:
                    os.open(box.path("/host/config/set"), os.O_WRONLY)
                self.assertEqual(e.exception.errno, errno.ENOENT)
                # Each open keeps its own slot and connection.
                for i, fd in enumerate(fds):
                    os.write(fd, b"k%d=%d\n" % (i, i))
                for fd in fds:
                    os.close(fd)
                self.assertIn("k9=9", d.store())
                os.close(os.open(box.path("/host/config/set"), os.O_WRONLY))
            finally:
                d.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
