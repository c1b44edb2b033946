"""boxhost mounted for real (as root, in a private mount and PID namespace): the /host
tree and dispatch, tracing, the pid file, unmounting, the size limit and the open-file
table through ordinary file operations."""
import errno
import os
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("KX_SOURCE_DIR", "."), "testing", "boxhost"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import boxharness as bh  # noqa: E402

bh.enter_namespaces()
import boxmount  # noqa: E402

HOST_DIRS = ["config", "dio", "mail", "media", "sms", "status", "transfer", "event", "log",
             "led", "update", "page", "watchdog", "voice", "snmp", "various"]


class Tree(unittest.TestCase):
    def test_host_listing_and_dispatch(self):
        with bh.BoxHost() as box:
            # The shell's view.
            out = subprocess.run(["ls", "-f", box.path("/host")], capture_output=True, text=True)
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertEqual(out.stdout.split(), [".", ".."] + HOST_DIRS)
            # /host itself comes from the sandbox, whatever its own "host" holds.
            os.mkdir(box.sandbox + "/host/own")
            self.assertEqual(sorted(os.listdir(box.path("/host"))), sorted(HOST_DIRS))
            st = os.stat(box.path("/host"))
            real = os.stat(box.sandbox + "/host")
            self.assertEqual((st.st_mode, st.st_mtime_ns, st.st_nlink),
                             (real.st_mode, real.st_mtime_ns, real.st_nlink))
            # Handlers without the operation answer ENOENT.
            with self.assertRaises(OSError) as e:
                os.mknod(box.path("/host/dio/x"), stat.S_IFREG | 0o644)
            self.assertEqual(e.exception.errno, errno.ENOENT)
            # /usr is the sandbox's, /usr/libexec the library view's.
            os.mkdir(box.path("/usr"))
            self.assertTrue(os.path.isdir(box.sandbox + "/usr"))
            with self.assertRaises(FileNotFoundError):
                os.mkdir(box.path("/usr/libexec"))

    def test_host_needs_the_sandbox_directory(self):
        with bh.BoxHost() as box:
            os.rmdir(box.sandbox + "/host")
            with self.assertRaises(FileNotFoundError):
                os.stat(box.path("/host"))


class Lifecycle(unittest.TestCase):
    def test_trace_pid_file_and_unmount(self):
        with bh.BoxHost(debug=3) as box:
            with open(box.root.at("/var/run/boxhost.pid")) as f:
                self.assertEqual(f.read(), "%d\n" % box.pid)
            os.listdir(box.path("/host"))
            with open(box.path("/f"), "w") as f:
                f.write("abc")
            self.assertTrue(box.log.wait_for("fs_readdir on '/host'"))
            self.assertTrue(box.log.matching("fs_write on '/f'"))
            self.assertTrue(box.log.matching("registered handler syslog (15) serving /host/log"))
            self.assertTrue(box.log.matching("ready to rumble"))
            box.stop()
            self.assertEqual(box.status, 0)
            self.assertTrue(box.log.wait_for("exiting (0 kb used)"))
            self.assertTrue(box.log.matching("removing '/f' with size 3"))
            self.assertTrue(os.path.exists(box.root.at("/var/run/boxhost.pid")))
            self.assertEqual(open(box.sandbox + "/f").read(), "abc")
            for l in box.log.lines():
                self.assertEqual(l.ident, "boxhost")

    def test_two_debug_levels_trace_no_operations(self):
        with bh.BoxHost(debug=2) as box:
            box.log.clear()
            os.listdir(box.path("/"))
            with open(box.path("/g"), "w") as f:
                f.write("x")
            self.assertTrue(box.log.wait_for("added '/g'"))
            self.assertFalse([l for l in box.log.lines() if " on '" in l.message])

    def test_no_private_directory_no_start(self):
        # /tmp cannot hold the private directory: boxhost says so and does not mount, so no
        # request slot or download ever lands outside a directory of its own.
        with bh.BoxHost(start=False) as box:
            box.root.write("/tmp", "a file, not a directory\n")
            p = subprocess.run(box.command(), env=box.env(), capture_output=True, text=True,
                               timeout=20)
            self.assertEqual(p.returncode, 1)
            self.assertIn("boxhost: cannot make its private directory in " + box.root.at("/tmp"),
                          p.stderr)
            self.assertFalse(box.mounted())
            self.assertTrue(box.log.wait_for("cannot make " + box.root.at("/tmp") + "/boxhost."))
            self.assertEqual(sorted(os.listdir(box.root.path)),
                             ["boxmnt", "etc", "sandbox", "tmp", "var"])

    def test_usage(self):
        for args in (["-h"], ["-p", "/x"], ["-m", "/x"], ["-p", "/x", "-m", "/y", "-q"]):
            p = subprocess.run([bh.binary()] + args, capture_output=True, text=True)
            self.assertEqual(p.returncode, 1)
            self.assertIn("boxhost <options>\n\n  -s <maxsize>", p.stderr)


class Limits(unittest.TestCase):
    def test_size_zero_refuses_every_write(self):
        with bh.BoxHost(size=0) as box:
            with open(box.sandbox + "/f", "wb"):
                pass
            # Not even a new name fits; nor a byte in a file that is there.
            with self.assertRaises(OSError) as e:
                open(box.path("/g"), "wb")
            self.assertEqual(e.exception.errno, errno.ENOSPC)
            self.assertFalse(os.path.lexists(box.sandbox + "/g"))
            with open(box.path("/f"), "r+b", buffering=0) as f:
                with self.assertRaises(OSError) as e:
                    f.write(b"x")
            self.assertEqual(e.exception.errno, errno.ENOSPC)

    def test_exact_boundary_and_statfs(self):
        with bh.BoxHost(size=2, debug=2) as box:
            sv = os.statvfs(box.mnt)
            self.assertEqual(sv.f_blocks * sv.f_bsize, 2 << 20)
            # The new file's name and its directory's growth come first.
            open(box.path("/big"), "wb").close()
            room = (2 << 20) - boxmount.disk_charge(box.sandbox)
            # dd as a script would use it, then Python.
            p = subprocess.run(["dd", "if=/dev/zero", "of=" + box.path("/big"), "bs=4096",
                                "count=%d" % (room // 4096)], capture_output=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(box.path("/big"), "ab", buffering=0) as f:
                f.write(b"y" * (room % 4096))
                with self.assertRaises(OSError) as e:
                    f.write(b"z")
            self.assertEqual(e.exception.errno, errno.ENOSPC)
            self.assertEqual(os.path.getsize(box.sandbox + "/big"), room)
            self.assertEqual(os.statvfs(box.mnt).f_bavail, 0)
            boxmount.accounting_matches_disk(box, self)

    def test_257th_open(self):
        with bh.BoxHost() as box:
            files = [open(box.path("/f%d" % i), "wb") for i in range(256)]
            with self.assertRaises(OSError) as e:
                open(box.path("/f256"), "wb")
            self.assertEqual(e.exception.errno, errno.ENOENT)
            self.assertTrue(box.log.wait_for("max. file descriptors exceeded"))
            files.pop().close()
            open(box.path("/f256"), "wb").close()
            for f in files:
                f.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
