"""The mail and transfer handlers through the mount, against local servers: the scripts'
flows (download, upload, post, FTP delete, IMAP and POP3 list counts, fetch, delete, send),
the simple mail, the slot limits and slot files that are never followed."""
import errno
import glob
import os
import stat
import sys
import unittest
import warnings

sys.path.insert(0, os.path.join(os.environ.get("KX_SOURCE_DIR", "."), "testing", "boxhost"))
import boxharness as bh  # noqa: E402

bh.enter_namespaces(net=True)
warnings.simplefilter("ignore", DeprecationWarning)
import localservers as ls  # noqa: E402

MAILS = [b"From: a@example.org\r\nSubject: one\r\n\r\nfirst body\r\n",
         b"From: b@example.org\r\nSubject: two\r\n\r\nsecond body\r\n"]


def request(box, path, text):
    """Writes a request text into a request file (open, write at 0, close)."""
    fd = os.open(box.path(path), os.O_WRONLY)
    try:
        return os.write(fd, text.encode() if isinstance(text, str) else text)
    finally:
        os.close(fd)


def read_all(box, path):
    with open(box.path(path), "rb") as f:
        return f.read()


class Transfer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.http = ls.HttpServer()
        cls.ftp = ls.FtpServer()
        cls.http.files["data"] = os.urandom(200000)

    @classmethod
    def tearDownClass(cls):
        cls.http.stop()
        cls.ftp.stop()

    def test_download_upload_post_delete(self):
        with bh.BoxHost(debug=1) as box:
            # Download: open 7, write the request, close; open again, read.
            self.assertGreater(request(box, "/host/transfer/get/7", self.http.url("/files/data") + "|||"), 0)
            self.assertEqual(os.path.getsize(box.path("/host/transfer/get/7")), 200000)
            self.assertEqual(read_all(box, "/host/transfer/get/7"), self.http.files["data"])
            self.assertEqual(os.listdir(box.path("/host/transfer/get")), ["7"])
            self.assertEqual(sorted(os.listdir(box.path("/host/transfer"))), ["del", "get", "post", "put"])
            os.unlink(box.path("/host/transfer/get/7"))
            self.assertEqual(os.listdir(box.path("/host/transfer/get")), [])
            # A failed download: -EINVAL, and nothing to read.
            with self.assertRaises(OSError) as e:
                request(box, "/host/transfer/get/8", "http://127.0.0.1:1/x|||")
            self.assertEqual(e.exception.errno, errno.EINVAL)
            with self.assertRaises(OSError):
                read_all(box, "/host/transfer/get/8")
            # Upload: data in any number of writes, close, open again, the request.
            fd = os.open(box.path("/host/transfer/put/7"), os.O_WRONLY)
            for chunk in (b"part one, ", b"part two"):
                os.write(fd, chunk)
            os.close(fd)
            request(box, "/host/transfer/put/7", self.http.url("/up/file") + "|||")
            self.assertEqual(self.http.uploads["/up/file"], b"part one, part two")
            self.assertEqual(os.listdir(box.path("/host/transfer/put")), [])  # slot freed
            # Post.
            with open(box.path("/host/transfer/post/3"), "wb") as f:
                f.write(b"posted file")
            request(box, "/host/transfer/post/3", self.http.url("/form") + "|||k=v")
            parts = self.http.requests[-1]["parts"]
            self.assertEqual(parts["file"][1], b"posted file")
            self.assertEqual(parts["k"][1], b"v")
            # FTP delete.
            with open(self.ftp.home + "/gone", "w") as f:
                f.write("x")
            request(box, "/host/transfer/del/1", self.ftp.url("gone") + "|user|pass|")
            self.assertFalse(os.path.exists(self.ftp.home + "/gone"))
            # A refused scheme.
            with self.assertRaises(OSError) as e:
                request(box, "/host/transfer/get/9", "file:///etc/passwd|||")
            self.assertEqual(e.exception.errno, errno.EINVAL)
            # Bad paths.
            with self.assertRaises(OSError) as e:
                open(box.path("/host/transfer/get/x1"), "rb")
            self.assertEqual(e.exception.errno, errno.ENOENT)

    def test_slots(self):
        with bh.BoxHost() as box:
            fds = [os.open(box.path("/host/transfer/get/%d" % i), os.O_WRONLY) for i in range(1, 11)]
            with self.assertRaises(OSError) as e:
                os.open(box.path("/host/transfer/get/11"), os.O_WRONLY)
            self.assertEqual(e.exception.errno, errno.ENOENT)
            self.assertTrue(box.log.wait_for("max. requests reached"))
            for fd in fds:
                os.close(fd)
            # Id 0: its slot counts as free, and its requests find no slot.
            for i in range(1, 11):
                os.unlink(box.path("/host/transfer/get/%d" % i))
            fd = os.open(box.path("/host/transfer/get/0"), os.O_WRONLY)
            with self.assertRaises(OSError) as e:
                os.write(fd, (self.http.url("/files/data") + "|||").encode())
            self.assertEqual(e.exception.errno, errno.ENOENT)
            os.close(fd)

    def test_planted_link_at_a_slot_file_is_not_followed(self):
        with bh.BoxHost() as box:
            box.root.write("/outside", "router file\n", 0o600)
            fd = os.open(box.path("/host/transfer/get/5"), os.O_WRONLY)
            private = glob.glob(box.root.at("/tmp/boxhost.*"))
            self.assertEqual(len(private), 1)
            self.assertEqual(os.stat(private[0]).st_mode & 0o777, 0o700)
            slot = private[0] + "/transfer.5"
            os.unlink(slot)
            os.symlink(box.root.at("/outside"), slot)
            # The download is made anew at the slot's name: the link goes, never followed.
            os.write(fd, (self.http.url("/files/data") + "|||").encode())
            os.close(fd)
            self.assertEqual(box.root.read("/outside"), b"router file\n")
            st = os.lstat(slot)
            self.assertTrue(stat.S_ISREG(st.st_mode))
            self.assertEqual((st.st_uid, st.st_nlink, st.st_size), (0, 1, len(self.http.files["data"])))


class Mail(unittest.TestCase):
    def test_list_fetch_delete_send(self):
        store = ls.MailStore(MAILS)
        smtp = ls.SmtpServer()
        try:
            with bh.BoxHost() as box:
                request(box, "/host/mail/list/1", "imap://127.0.0.1|user|pass|")
                self.assertEqual(read_all(box, "/host/mail/list/1"), b"2")
                request(box, "/host/mail/list/2", "pop3://127.0.0.1|user|pass|")
                self.assertEqual(read_all(box, "/host/mail/list/2"), b"2")
                request(box, "/host/mail/fetch/3", "imap://127.0.0.1|user|pass|1")
                self.assertEqual(read_all(box, "/host/mail/fetch/3"), MAILS[1])
                request(box, "/host/mail/delete/4", "pop3://127.0.0.1|user|pass|0")
                self.assertEqual(store.messages(), [MAILS[1]])
                with self.assertRaises(OSError) as e:
                    request(box, "/host/mail/fetch/5", "imap://127.0.0.1|user|pass")
                self.assertEqual(e.exception.errno, errno.EINVAL)
                # Send: the mail first, then (after reopening) the request.
                with open(box.path("/host/mail/send/6"), "wb") as f:
                    f.write(b"From: me@example.org\nTo: you@example.org\nSubject: s\n\nhello\n")
                request(box, "/host/mail/send/6", smtp.url() + "|||")
                self.assertEqual(len(smtp.mails), 1)
                self.assertEqual(smtp.mails[0]["rcpt_tos"], ["you@example.org"])
                self.assertIn(b"hello", smtp.mails[0]["content"])
        finally:
            smtp.stop()
            store.stop()

    def test_simple_mail(self):
        with bh.BoxHost() as box:
            box.stub("/usr/local/sbin/send-email", body='cat "$1" > "$1.part" && mv "$1.part" "$1.seen"')
            text = ("To: ops@example.org\nSubject: it's $(reboot); `id`\nX: y\n---BODY---\n"
                    "line one\nline two\n---BODY---\nafter\n")
            with open(box.path("/host/mail/outgoing"), "w") as f:
                f.write(text)
            self.assertTrue(box.root.wait_calls("/usr/local/sbin/send-email", 1))
            calls = box.stub_calls("/usr/local/sbin/send-email")
            self.assertEqual(len(calls[0]), 1)
            name = calls[0][0]
            self.assertTrue(os.path.basename(name).startswith("sdk-mail"))
            self.assertTrue(name.startswith(box.root.at("/tmp/")))
            for _ in range(500):
                if os.path.exists(name + ".seen"):
                    break
                import time
                time.sleep(0.01)
            with open(name + ".seen") as f:
                seen = f.read()
            self.assertEqual(seen,
                             "To: ops@example.org\nSubject: it's $(reboot); `id`\n\nline one\nline two\n\n")
            # The sender owns the file: boxhost leaves it.
            self.assertTrue(os.path.exists(name))
            with self.assertRaises(OSError) as e:
                with open(box.path("/host/mail/outgoing"), "w") as f:
                    f.write("To: a@b\n---BODY---\nno subject\n")
            self.assertEqual(e.exception.errno, errno.EINVAL)


if __name__ == "__main__":
    unittest.main(verbosity=2)
