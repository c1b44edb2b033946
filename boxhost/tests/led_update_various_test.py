"""The LED, update and maintenance handlers through the mount: LED override files (highest
LED 3 without a board description), update URLs against fakes of the command-line tool and
the configuration packer recording their arguments (links and ".." out of the sandbox
refused, hostile URLs as one word), maintenance resets and the tech-support archive."""
import errno
import glob
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.environ.get("KX_SOURCE_DIR", "."), "testing", "boxhost"))
import boxharness as bh  # noqa: E402

bh.enter_namespaces()

CLI = "/usr/local/sbin/cli"
ZIP = "/usr/local/sbin/www-scripts/maintenance/createConfigZipFile"
TECH = "/usr/local/sbin/www-scripts/maintenance/createTechFile"
ARCHIVE = "/home/www-data/generated/techsupport.zip"


def write(box, path, text):
    fd = os.open(box.path(path), os.O_WRONLY)
    try:
        return os.write(fd, text.encode() if isinstance(text, str) else text)
    finally:
        os.close(fd)


class Led(unittest.TestCase):
    def test_override_files_without_a_board_description(self):
        with bh.BoxHost() as box:
            os.makedirs(box.root.at("/tmp/status/lamp-warden"))
            led = lambda n: box.root.at("/tmp/status/lamp-warden/led%d" % n)  # noqa: E731
            cases = [
                ("LED1 SET SLOW GREEN\n", errno.ENOENT),
                ("LED1 ACQUIRE\n", None),
                ("LED1 ACQUIRE\n", errno.EBUSY),
                ("LED1 SET SLOW GREEN\n", None),
                ("LED1 SET BLINK GREEN\n", errno.EINVAL),
                ("LED1 SET SLOW BLUE\n", errno.EINVAL),
                ("LED4 ACQUIRE\n", errno.EINVAL),        # highest is 3
                ("LEDx ACQUIRE\n", errno.EINVAL),
                ("LED ACQUIRE\n", errno.EINVAL),
                ("LED3 RELEASE\n", None),                # none to release
                ("LED2 DANCE\n", None),                  # unknown: nothing
            ]
            for text, err in cases:
                with self.subTest(text=text):
                    if err is None:
                        self.assertEqual(write(box, "/host/led/control", text), len(text))
                    else:
                        with self.assertRaises(OSError) as e:
                            write(box, "/host/led/control", text)
                        self.assertEqual(e.exception.errno, err)
            with open(led(1)) as f:
                self.assertEqual(f.read(), "SLOW GREEN\n")
            # LED* with LED 2 acquired acquires 0 and 1 and answers -EBUSY.
            write(box, "/host/led/control", "LED1 RELEASE\n")
            self.assertFalse(os.path.exists(led(1)))
            write(box, "/host/led/control", "LED2 ACQUIRE\n")
            with self.assertRaises(OSError) as e:
                write(box, "/host/led/control", "LED* ACQUIRE\n")
            self.assertEqual(e.exception.errno, errno.EBUSY)
            self.assertTrue(os.path.exists(led(0)) and os.path.exists(led(1)))
            self.assertFalse(os.path.exists(led(3)))
            write(box, "/host/led/control", "LED* RELEASE\n")
            self.assertEqual(os.listdir(box.root.at("/tmp/status/lamp-warden")), [])
            self.assertEqual(os.listdir(box.path("/host/led")), ["control"])
            with open(box.path("/host/led/control"), "rb") as f:
                self.assertEqual(f.read(), b"")
                os.fstat(f.fileno())


class Update(unittest.TestCase):
    def setUp(self):
        self.box = bh.BoxHost()
        box = self.box
        box.stub(CLI, output="  idle  \nsecond line\n")
        box.stub(ZIP)
        sb = box.root.at("/home/sdk/sandbox")
        os.makedirs(sb + "/cfg")
        box.root.write("/home/sdk/sandbox/cfg.tgz", "cfg")
        box.root.write("/etc/secret", "secret")
        os.symlink(box.root.at("/etc/secret"), sb + "/out")
        os.symlink(box.root.at("/etc"), sb + "/outdir")
        os.makedirs(box.root.at("/tmp"), exist_ok=True)
        self.sb = sb

    def tearDown(self):
        self.box.__exit__(None, None, None)

    def test_url_table(self):
        box, sb = self.box, self.sb
        ok = [
            ("config http://h/x'y;$(id)", ["update", "config", "http://h/x'y;$(id)"]),
            ("software https://h/fw.bin\n", ["update", "-r", "software", "https://h/fw.bin"]),
            ("sshkeys ftp://h/k", ["update", "sshkeys", "ftp://h/k"]),
            ("config tftp://h/c", ["update", "config", "tftp://h/c"]),
            ("config file:///cfg.tgz", ["update", "config", "file://" + sb + "/cfg.tgz"]),
            ("config file:////cfg/../cfg.tgz", ["update", "config", "file://" + sb + "/cfg.tgz"]),
        ]
        for i, (text, argv) in enumerate(ok, start=1):
            with self.subTest(text=text):
                self.assertEqual(write(box, "/host/update/control", text), len(text))
                self.assertTrue(box.root.wait_calls(CLI, i))
                self.assertEqual(box.stub_calls(CLI)[i - 1], argv)
        refused = ["firmware http://h/x", "config gopher://h/x", "config HTTP://h/x",
                   "config file://cfg.tgz", "config file:///../../../etc/secret",
                   "config file:///out", "config file:///cfg", "config file:///missing",
                   "software dir:///cfg", "config dir:///outdir", "config dir:///..",
                   "config dir:///cfg.tgz", "config http://h/" + "x" * 1100,
                   "config http://h/a b"]
        for text in refused:
            with self.subTest(text=text):
                with self.assertRaises(OSError) as e:
                    write(box, "/host/update/control", text)
                self.assertEqual(e.exception.errno, errno.EINVAL)
        time.sleep(0.2)
        self.assertEqual(len(box.stub_calls(CLI)), len(ok))
        self.assertEqual(box.stub_calls(ZIP), [])

    def test_directory_is_packed(self):
        box, sb = self.box, self.sb
        write(box, "/host/update/control", "config dir:///cfg\n")
        self.assertEqual(len(box.stub_calls(ZIP)), 1)
        zargs = box.stub_calls(ZIP)[0]
        self.assertEqual(zargs[:2], ["-s", sb + "/cfg"])
        self.assertTrue(zargs[2].startswith(box.root.at("/tmp/sdk-config.")) and zargs[2].endswith(".zip"))
        self.assertTrue(box.root.wait_calls(CLI, 1))
        self.assertEqual(box.stub_calls(CLI)[0], ["update", "config", "file://" + zargs[2]])
        # The archive stays, its name without ".zip" is gone.
        self.assertTrue(os.path.exists(zargs[2]))
        self.assertFalse(os.path.exists(zargs[2][:-4]))

    def test_state(self):
        with open(self.box.path("/host/update/control"), "rb") as f:
            self.assertEqual(f.read(), b"idle")
        self.assertEqual(self.box.stub_calls(CLI), [["update", "-s"]])


class Maintenance(unittest.TestCase):
    def test_resets(self):
        with bh.BoxHost() as box:
            box.stub(CLI)
            ok = [("statistics wanlink10", ["reset", "statistics", "wanlink10"]),
                  ("statistics wanlink0\n", ["reset", "statistics", "wanlink0"]),
                  ("statistics all", ["reset", "statistics"]),
                  ("factory", ["reset", "factory"])]
            for text, argv in ok:
                with self.subTest(text=text):
                    self.assertEqual(write(box, "/host/various/control", text), len(text))
                    self.assertEqual(box.stub_calls(CLI)[-1], argv)
            for text in ("statistics wanlink11", "statistics wanlink-1", "statistics wanlink1;id",
                         "statistics", "reboot", "statistics wanlink 1"):
                with self.subTest(text=text):
                    with self.assertRaises(OSError) as e:
                        write(box, "/host/various/control", text)
                    self.assertEqual(e.exception.errno, errno.EINVAL)
            self.assertEqual(len(box.stub_calls(CLI)), len(ok))
            box.stub(CLI, exit_code=1)
            with self.assertRaises(OSError) as e:
                write(box, "/host/various/control", "factory")
            self.assertEqual(e.exception.errno, errno.EINVAL)

    def test_techsupport_made_once_within_thirty_seconds(self):
        with bh.BoxHost() as box:
            archive = box.root.at(ARCHIVE)
            box.stub(TECH, body='mkdir -p "%s" && printf zipdata > "%s"' % (os.path.dirname(archive), archive))
            self.assertEqual(os.path.getsize(box.path("/host/various/techsupport")), 0)
            for _ in range(2):
                with open(box.path("/host/various/techsupport"), "rb") as f:
                    self.assertEqual(f.read(), b"zipdata")
            self.assertEqual(len(box.stub_calls(TECH)), 1)
            self.assertEqual(os.path.getsize(box.path("/host/various/techsupport")), 7)
            # An old archive is made again.
            os.utime(archive, (time.time() - 60, time.time() - 60))
            open(box.path("/host/various/techsupport"), "rb").close()
            self.assertEqual(len(box.stub_calls(TECH)), 2)
            self.assertEqual(sorted(os.listdir(box.path("/host/various"))), ["control", "techsupport"])
            os.unlink(archive)
            box.stub(TECH, exit_code=1)
            with self.assertRaises(OSError) as e:
                open(box.path("/host/various/techsupport"), "rb")
            self.assertEqual(e.exception.errno, errno.EINVAL)
            with self.assertRaises(OSError) as e:
                os.stat(box.path("/host/various/other"))
            self.assertEqual(e.exception.errno, errno.ENOENT)


if __name__ == "__main__":
    unittest.main(verbosity=2)
