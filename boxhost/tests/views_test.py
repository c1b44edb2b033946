"""The library view, /mnt and media, and the RAM /tmp through the mount."""
import errno
import os
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("KX_SOURCE_DIR", "."), "testing", "boxhost"))
import boxharness as bh  # noqa: E402

bh.enter_namespaces()

LIBS = ["libc.so.0", "libuClibc-0.9.31.so", "ld-uClibc.so.0", "ld-uClibc-0.9.31.so",
        "libgcc_s.so.1", "libm-0.9.31.so", "libm.so.0", "libdl-0.9.31.so", "libdl.so.0"]


def errno_of(fn, *args):
    try:
        fn(*args)
    except OSError as e:
        return e.errno
    return 0


def readb(path, offset=0, n=-1):
    with open(path, "rb") as f:
        f.seek(offset)
        return f.read(n)


class Map(unittest.TestCase):
    def test_whitelist(self):
        with bh.BoxHost() as box:
            for name in LIBS + ["libsecret.so", "shadow"]:
                box.root.write("/lib/" + name, name * 10)
            box.root.write("/bin/tiller", bytes(range(256)) * 40)
            box.root.write("/usr/lib/libpcre.so.0", "pcre")
            box.root.write("/usr/lib/libpcre.so.0.0.1", "pcre1")
            box.root.write("/usr/lib/libother.so", "other")
            box.root.write("/etc/hosts", "127.0.0.1 localhost\n")
            box.root.write("/etc/passwd", "root:x:0:0\n")
            # "/usr" itself is the sandbox's.
            self.assertEqual(errno_of(os.listdir, box.path("/usr/lib")), errno.ENOENT)
            os.mkdir(box.sandbox + "/usr")
            self.assertEqual(os.listdir(box.path("/lib")), LIBS)
            self.assertEqual(os.listdir(box.path("/usr/lib")), ["libpcre.so.0", "libpcre.so.0.0.1"])
            self.assertEqual(sorted(os.listdir(box.path("/etc"))),
                             ["TZ", "hosts", "ld.so.cache", "resolv.conf"])
            self.assertEqual(errno_of(os.listdir, box.path("/usr/bin")), errno.ENOENT)
            self.assertEqual(errno_of(os.stat, box.path("/lib/libsecret.so")), errno.ENOENT)
            self.assertEqual(errno_of(os.stat, box.path("/etc/passwd")), errno.ENOENT)
            self.assertEqual(errno_of(os.stat, box.path("/library")), errno.ENOENT)
            # Real attributes and bytes at any offset.
            self.assertEqual(os.stat(box.path("/bin/tiller")).st_size, 10240)
            self.assertEqual(readb(box.path("/bin/tiller"), 4000, 300), (bytes(range(256)) * 40)[4000:4300])
            self.assertEqual(readb(box.path("/etc/hosts")), b"127.0.0.1 localhost\n")
            self.assertEqual(errno_of(open, box.path("/lib/libc.so.0"), "wb"), errno.ENOENT)


class Mnt(unittest.TestCase):
    def test_media_pass_through(self):
        with bh.BoxHost() as box:
            media = box.root.at("/mnt/media")
            os.makedirs(media)
            bh._mount("tmpfs", media, "tmpfs", 0, "size=1m")
            box.root.write("/mnt/secret", "router's own /mnt\n")
            os.makedirs(box.root.at("/mnt/mediafoo"))
            with open(box.path("/mnt/media/f"), "w") as f:
                f.write("on the medium")
            self.assertEqual(readb(media + "/f"), b"on the medium")
            self.assertIn("media", os.listdir(box.path("/mnt")))
            os.mkdir(box.path("/mnt/media/d"))
            self.assertEqual(os.stat(media + "/d").st_mode & 0o777, 0o777)
            for p in ("/mnt/mediafoo", "/mnt/mediafoo/x", "/mnt/secret", "/mnt/x"):
                with self.subTest(path=p):
                    self.assertEqual(errno_of(os.stat, box.path(p)), errno.EPERM)
            self.assertEqual(errno_of(open, box.path("/mnt/mediafoo/new"), "w"), errno.EPERM)
            self.assertFalse(os.path.exists(box.root.at("/mnt/mediafoo/new")))
            # Links stay below /mnt/media; no device nodes; no set-id bits.
            self.assertEqual(errno_of(os.symlink, "/mnt/media/../secret", box.path("/mnt/media/l")), errno.EPERM)
            self.assertEqual(errno_of(os.symlink, "/mnt/media/d/../f", box.path("/mnt/media/ok")), 0)
            self.assertEqual(os.readlink(media + "/ok"), media + "/f")
            self.assertEqual(errno_of(os.mknod, box.path("/mnt/media/null"),
                                      stat.S_IFCHR | 0o666, os.makedev(1, 3)), errno.EPERM)
            os.chmod(box.path("/mnt/media/f"), 0o4755)
            self.assertEqual(os.stat(media + "/f").st_mode & 0o7777, 0o755)
            bh.umount(media)


class Media(unittest.TestCase):
    def sysfs(self, box, names):
        for n in names:
            box.root.write("/sys/class/block/" + n, "")

    def command(self, box, text):
        fd = os.open(box.path("/host/media/mount"), os.O_WRONLY)
        try:
            return os.write(fd, text.encode())
        finally:
            os.close(fd)

    def test_device_search_and_commands(self):
        for disks, want in ((["sda", "sdb", "sdb1", "sdc"], "/dev/sda"),
                            (["sdb", "sdb1", "sdc"], "/dev/sdb1"),
                            (["sdc"], "/dev/sdc")):
            with self.subTest(disks=disks), bh.BoxHost(debug=1) as box:
                box.stub("/bin/mount")
                box.stub("/bin/umount")
                os.makedirs(box.root.at("/mnt/media"))
                self.sysfs(box, disks)
                self.assertEqual(readb(box.path("/host/media/mount")), b"no media mounted\n")
                self.assertEqual(self.command(box, "mount usb0\n"), 11)
                self.assertEqual(box.stub_calls("/bin/mount"),
                                 [["-o", "nosuid,nodev", box.root.at(want), box.root.at("/mnt/media/usb0")]])
                # Made with the value 0x755 (octal 3525); mkdir keeps of it the sticky and
                # permission bits, less boxhost's umask 022.
                self.assertEqual(os.stat(box.root.at("/mnt/media/usb0")).st_mode & 0o7777, 0o1505)
                self.assertEqual(readb(box.path("/host/media/mount")), b"usb0 on /mnt/media/usb0\n")
                self.assertEqual(errno_of(self.command, box, "mount usb0"), errno.EINVAL)
                self.assertTrue(box.log.wait_for("'usb0' is already mounted to '/mnt/media/usb0'"))
                self.assertEqual(errno_of(self.command, box, "mount usb9"), errno.EINVAL)
                self.assertEqual(errno_of(self.command, box, "eject usb0"), errno.EINVAL)
                self.assertEqual(self.command(box, "umount usb0"), 11)
                self.assertEqual(box.stub_calls("/bin/umount"), [[box.root.at("/mnt/media/usb0")]])
                self.assertEqual(readb(box.path("/host/media/mount")), b"no media mounted\n")
                self.assertEqual(self.command(box, "umount usb0"), 11)

    def test_no_device_and_failing_mount(self):
        with bh.BoxHost() as box:
            box.stub("/bin/mount", exit_code=32)
            os.makedirs(box.root.at("/mnt/media"))
            self.assertEqual(errno_of(self.command, box, "mount usb0"), errno.EINVAL)
            self.assertTrue(box.log.wait_for("no device found for usb0"))
            self.sysfs(box, ["sda"])
            self.assertEqual(errno_of(self.command, box, "mount usb0"), errno.EINVAL)
            self.assertTrue(box.log.wait_for("mounting of '%s' failed with 32" % box.root.at("/dev/sda")))

    def test_real_ext2_medium(self):
        with bh.BoxHost() as box:
            content = box.root.at("/content")
            os.makedirs(content)
            with open(content + "/hello.txt", "w") as f:
                f.write("from the stick\n")
            with open(content + "/suid", "w") as f:
                f.write("#!/bin/sh\n")
            os.chmod(content + "/suid", 0o4755)
            os.makedirs(box.root.at("/dev"))
            image = box.root.at("/dev/sdb1")
            subprocess.run(["mkfs.ext2", "-q", "-F", "-d", content, image, "2M"], check=True,
                           capture_output=True)
            self.sysfs(box, ["sdb", "sdb1"])
            os.makedirs(box.root.at("/bin"), exist_ok=True)
            os.symlink("/usr/bin/mount", box.root.at("/bin/mount"))
            os.symlink("/usr/bin/umount", box.root.at("/bin/umount"))
            os.makedirs(box.root.at("/mnt/media"))
            self.assertEqual(self.command(box, "mount usb0"), 10)
            point = box.root.at("/mnt/media/usb0")
            with open("/proc/mounts") as f:
                opts = [l.split()[3].split(",") for l in f if l.split()[1] == point]
            self.assertEqual(len(opts), 1)
            self.assertIn("nosuid", opts[0])
            self.assertIn("nodev", opts[0])
            self.assertEqual(readb(box.path("/mnt/media/usb0/hello.txt")), b"from the stick\n")
            self.assertEqual(self.command(box, "umount usb0"), 11)
            with open("/proc/mounts") as f:
                self.assertFalse([l for l in f if l.split()[1] == point])


class Tmp(unittest.TestCase):
    def test_ram_tmp(self):
        with bh.BoxHost() as box:
            t = box.path("/tmp")
            with open(t + "/f", "wb") as f:
                f.write(b"a" * 100)
            self.assertFalse(os.path.exists(box.sandbox + "/tmp"))
            fd = os.open(t + "/f", os.O_RDWR)
            os.pwrite(fd, b"b" * 10, 0)
            os.pwrite(fd, b"c", 150)
            os.close(fd)
            self.assertEqual(readb(t + "/f"), b"b" * 10 + b"a" * 90 + b"\0" * 50 + b"c")
            os.mkdir(t + "/d")
            with open(t + "/d/g", "w") as f:
                f.write("g")
            self.assertEqual(errno_of(os.rmdir, t + "/d"), errno.EBUSY)
            os.rename(t + "/d", t + "/e")
            self.assertEqual(os.listdir(t + "/e"), ["g"])
            self.assertEqual(readb(t + "/e/g"), b"g")
            with open(t + "/h", "w") as f:
                f.write("h data")
            os.rename(t + "/h", t + "/f")
            self.assertEqual(readb(t + "/f"), b"h data")
            self.assertEqual(sorted(os.listdir(t)), ["e", "f"])
            os.truncate(t + "/f", 1000)
            self.assertEqual(os.path.getsize(t + "/f"), 6)
            # 1 MiB in all.
            with self.assertRaises(OSError) as e:
                with open(t + "/big", "wb") as f:
                    f.write(b"x" * (1 << 20))
            self.assertEqual(e.exception.errno, errno.ENOSPC)


if __name__ == "__main__":
    unittest.main(verbosity=2)
