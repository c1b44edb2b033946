"""The page handler through the mount, with a fake web-interface client: register, the
request-response cycle, unregister; the 33rd page, a response before any request, stale
page directories and bad registration texts."""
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

PAGES = "/var/run/sdk/pages"


def write(box, path, text, flags=os.O_WRONLY):
    fd = os.open(box.path(path), flags)
    try:
        return os.write(fd, text.encode() if isinstance(text, str) else text)
    finally:
        os.close(fd)


def read(box, path):
    with open(box.path(path), "rb") as f:
        return f.read()


def wait_until(cond, timeout=30.0):
    end = time.time() + timeout
    while time.time() < end:
        if cond():
            return True
        time.sleep(0.02)
    return False


def register(box, pid, title="Status", submenu="Tools"):
    return write(box, "/host/page/register", "id: %s\ntitle: %s\nsubmenu: %s\n" % (pid, title, submenu))


class WebInterface(threading.Thread):
    """The web interface's side: finds the page directory, reads title and submenu, writes
    a visitor's request through the mount, polls for the response, acknowledges it."""

    def __init__(self, box, name, request):
        super().__init__(daemon=True)
        self.box, self.name, self.request = box, name, request
        self.seen, self.response, self.error = None, None, None

    def run(self):
        try:
            d = self.box.root.at(PAGES + "/" + self.name)
            if not wait_until(lambda: os.path.exists(d + "/submenu")):
                raise RuntimeError("no page directory")
            with open(d + "/title") as f, open(d + "/submenu") as g:
                self.seen = (f.read(), g.read())
            page = "/host/page/" + self.name
            write(self.box, page + "/request", self.request[:5])
            fd = os.open(self.box.path(page + "/request"), os.O_WRONLY)
            os.write(fd, self.request[5:])
            os.close(fd)
            if not wait_until(lambda: os.path.getsize(self.box.path(page + "/response")) > 0):
                raise RuntimeError("no response")
            self.response = read(self.box, page + "/response")
            os.unlink(self.box.path(page + "/responded"))
        except Exception as e:  # noqa: B902
            self.error = e


class Pages(unittest.TestCase):
    def setUp(self):
        self.box = bh.BoxHost(debug=1)
        os.makedirs(self.box.root.at("/var/run/sdk"))

    def tearDown(self):
        self.box.__exit__(None, None, None)

    def test_whole_cycle(self):
        box = self.box
        web = WebInterface(box, "0000002A", b"GET /page?x=1 HTTP/1.0\r\n\r\n")
        web.start()
        self.assertGreater(register(box, "0000002a", "Status page"), 0)
        base = box.root.at(PAGES)
        # The permission value 0x755 (octal 3525) under the mask 022; mkdir leaves out the
        # set-group-ID bit.
        for d in (base, base + "/0000002A"):
            self.assertEqual(stat.S_IMODE(os.stat(d).st_mode), 0o1505)
        self.assertEqual(sorted(os.listdir(box.path("/host/page"))), ["0000002A", "register", "unregister"])
        page = "/host/page/0000002A"
        # The script: wait for the request, read it, answer, mark it answered. The visitor's
        # request comes in two writes: wait for all of it.
        wait_until(lambda: read(box, page + "/request") == web.request, 30.0)
        self.assertEqual(read(box, page + "/request"), web.request)
        self.assertEqual(read(box, page + "/response"), b"")  # not answered yet
        write(box, page + "/response", b"<p>hello</p>")
        write(box, page + "/response", b"<p>again</p>")
        fd = os.open(box.path(page + "/responded"), os.O_WRONLY | os.O_CREAT)
        os.close(fd)
        web.join(60)
        self.assertIsNone(web.error)
        self.assertEqual(web.seen, ("Status page\n", "Tools\n"))
        self.assertEqual(web.response, b"<p>hello</p><p>again</p>")
        # Back to idle: request and response files gone.
        self.assertTrue(box.log.wait_for("response has been read"))
        self.assertFalse(os.path.exists(base + "/0000002A/request"))
        self.assertFalse(os.path.exists(base + "/0000002A/response"))
        self.assertEqual(sorted(os.listdir(box.path(page))), ["request", "response"])
        # Closing "request" without writing keeps the page idle.
        os.close(os.open(box.path(page + "/request"), os.O_WRONLY))
        with self.assertRaises(OSError) as e:
            write(box, page + "/response", b"x")
        self.assertEqual(e.exception.errno, errno.EINVAL)
        # Unregister: directory and base go.
        write(box, "/host/page/unregister", "id: 2A\n")
        self.assertFalse(os.path.exists(base))
        with self.assertRaises(OSError) as e:
            os.stat(box.path(page))
        self.assertEqual(e.exception.errno, errno.ENOENT)
        self.assertEqual(write(box, "/host/page/unregister", "id: 2B\n"), 7)  # never registered

    def test_response_before_request_and_bad_texts(self):
        box = self.box
        register(box, "00000001")
        with self.assertRaises(OSError) as e:
            write(box, "/host/page/00000001/response", b"early")
        self.assertEqual(e.exception.errno, errno.EINVAL)
        self.assertTrue(box.log.wait_for("page 00000001 has not been requested yet"))
        cases = [
            ("id: 5\ntitle: t\n", errno.EINVAL),                       # no submenu
            ("id: 5\ntitle: t\nsubmenu: s", errno.EINVAL),             # no final newline
            ("id: zz\ntitle: t\nsubmenu: s\n", errno.ENOENT),          # not hexadecimal
            ("id: 0\ntitle: t\nsubmenu: s\n", errno.EINVAL),           # id 0
            ("id: 1\ntitle: t\nsubmenu: s\n", errno.EINVAL),           # registered already
            ("id: ../../x\ntitle: t\nsubmenu: s\n", errno.ENOENT),
        ]
        for text, err in cases:
            with self.subTest(text=text):
                with self.assertRaises(OSError) as e:
                    write(box, "/host/page/register", text)
                self.assertEqual(e.exception.errno, err)
        self.assertEqual(os.listdir(box.root.at(PAGES)), ["00000001"])
        with self.assertRaises(OSError) as e:
            write(box, "/host/page/unregister", "title: x\n")
        self.assertEqual(e.exception.errno, errno.EINVAL)
        # Unknown pages and names.
        for p in ("/host/page/00000002/request", "/host/page/1/request", "/host/page/00000001/title"):
            with self.subTest(path=p):
                with self.assertRaises(OSError) as e:
                    os.stat(box.path(p))
                self.assertEqual(e.exception.errno, errno.ENOENT)

    def test_thirty_third_page_and_stale_directory(self):
        box = self.box
        os.makedirs(box.root.at(PAGES + "/000000FF"))  # left by an earlier run
        with self.assertRaises(OSError) as e:
            register(box, "FF")
        self.assertEqual(e.exception.errno, errno.EINVAL)
        self.assertTrue(box.log.wait_for("page with id 000000FF already exists"))
        for i in range(1, 33):
            register(box, "%X" % i)
        with self.assertRaises(OSError) as e:
            register(box, "100")
        self.assertEqual(e.exception.errno, errno.ENOMEM)
        self.assertFalse(os.path.exists(box.root.at(PAGES + "/00000100")))
        self.assertEqual(len(os.listdir(box.path("/host/page"))), 34)


if __name__ == "__main__":
    unittest.main(verbosity=2)
