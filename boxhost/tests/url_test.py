"""The URL client against local servers (HTTP, HTTPS, FTP, IMAP, POP3, SMTP), asserting
on what the servers received. Runs in a network namespace of its own."""
import os
import re
import warnings
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.environ.get("KX_SOURCE_DIR", "."), "testing", "boxhost"))
import boxharness as bh  # noqa: E402

bh.enter_namespaces(net=True)
warnings.simplefilter("ignore", DeprecationWarning)
import localservers as ls  # noqa: E402

PROBE = bh.binary("url_probe")
GET, POST, PUT, FTPDEL, LIST, FETCH, DELETE, SEND = (
    "102", "204", "304", "408", "502", "602", "708", "804")

MAILS = [b"From: a@example.org\r\nTo: user@example.org\r\nSubject: one\r\n\r\nfirst body\r\n",
         b"From: b@example.org\r\nTo: user@example.org\r\nSubject: two\r\n\r\nsecond body\r\n",
         b"From: c@example.org\r\nTo: user@example.org\r\nSubject: three\r\n\r\nthird body\r\n"]


def readb(path):
    with open(path, "rb") as f:
        return f.read()


class Url(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = bh.BoardRoot()
        cls.ca = ls.TestCA()
        cls.http = ls.HttpServer()
        cls.auth = ls.HttpServer(auth=("user", "pa:ss"))
        cls.https = ls.HttpServer(tls_context=cls.ca.context("server"))
        cls.wrong = ls.HttpServer(tls_context=cls.ca.context("wrong"))
        cls.ftp = ls.FtpServer()
        cls.smtp = ls.SmtpServer()
        cls.log = bh.syslog()
        cls.http.files["hello"] = b"hello, world\n"
        cls.http.files["big"] = os.urandom(3 << 20)
        cls.auth.files["secret"] = b"for user only\n"
        cls.https.files["tls"] = b"over TLS\n"
        cls.wrong.files["tls"] = b"wrong host\n"
        os.makedirs(cls.root.at("/work"))

    @classmethod
    def tearDownClass(cls):
        for s in (cls.http, cls.auth, cls.https, cls.wrong, cls.ftp, cls.smtp):
            s.stop()
        cls.ca.remove()
        cls.root.remove()

    def probe(self, op, path, flags, text, timeouts=None, max_size=None):
        args = [PROBE] + (["-t", str(timeouts[0]), str(timeouts[1])] if timeouts else [])
        args += ["-m", str(max_size)] if max_size is not None else []
        p = subprocess.run(args + [op, path, str(flags), text], capture_output=True,
                           env=dict(os.environ, ROUTER_ROOT=self.root.path), timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        out = p.stdout.decode(errors="replace")
        if out.endswith("parse=refused\n"):
            return None
        m = re.search(r"rc=(-?\d+) count=(\d+) exists=(\d)\n$", out)
        self.assertTrue(m, p.stdout)
        self.out = p.stdout
        return int(m.group(1)), int(m.group(2)), m.group(3) == "1"

    def work(self, name, content=None):
        p = self.root.at("/work/" + name)
        if content is not None:
            with open(p, "wb") as f:
                f.write(content)
        return p

    def test_get(self):
        res = self.work("get")
        self.assertEqual(self.probe(GET, res, 1, self.http.url("/files/big") + "|||"),
                         (0, 3 << 20, True))
        self.assertEqual(readb(res), self.http.files["big"])
        # An empty body gives an empty file; a failed download leaves none.
        self.assertEqual(self.probe(GET, res, 1, self.http.url("/empty") + "|||"), (0, 0, True))
        self.assertEqual(os.path.getsize(res), 0)
        self.assertEqual(self.probe(GET, res, 1, "http://127.0.0.1:1/x|||")[0], 7)
        self.assertFalse(os.path.exists(res))
        # Credentials: separate name and password options (a colon in the password).
        self.assertEqual(self.probe(GET, res, 1, self.auth.url("/files/secret") + "|user|pa:ss|"),
                         (0, 14, True))
        # Without flag bit 0 the result goes when the request is freed.
        self.assertEqual(self.probe(GET, res, 0, self.http.url("/files/hello") + "|||"), (0, 13, False))

    def test_a_planted_hard_link_at_the_result_is_never_written_through(self):
        # A result file may lie where other users may write ("/tmp", where the default
        # name is known beforehand): a hard link one of them planted there to a file of
        # root's (which a kernel without protected hard links lets them make) is neither
        # emptied nor filled, whether data arrive or not.
        precious = self.root.at("/etc/precious")
        os.makedirs(os.path.dirname(precious), exist_ok=True)
        res = self.work("planted")
        for url in (self.http.url("/files/hello"), self.http.url("/empty")):
            with self.subTest(url=url):
                for p in (res, precious):
                    if os.path.exists(p):
                        os.unlink(p)
                with open(precious, "wb") as f:
                    f.write(b"root's own\n")
                os.chmod(precious, 0o600)
                os.link(precious, res)
                self.probe(GET, res, 1, url + "|||")
                self.assertEqual(readb(precious), b"root's own\n")

    def test_put_and_post(self):
        src = self.work("up", b"upload data\x00\xff" * 1000)
        self.assertEqual(self.probe(PUT, src, 1, self.http.url("/store/a.bin") + "|||")[:2], (0, 13000))
        self.assertEqual(self.http.uploads["/store/a.bin"], readb(src))
        # Combined credentials.
        self.assertEqual(self.probe(PUT, src, 1, self.auth.url("/store/b") + "|user|pa:ss|")[0], 0)
        self.assertEqual(self.auth.uploads["/store/b"], readb(src))
        self.assertEqual(self.probe(PUT, self.root.at("/work/missing"), 1,
                                    self.http.url("/x") + "|||")[0], 1)
        # The multipart form: the file, its path, the fields (pairs without "=" skipped).
        form = self.work("form.txt", b"form file\n")
        self.http.requests.clear()
        rc = self.probe(POST, form, 3, self.http.url("/form") + "||| a=1&b=two words&junk&c=")
        self.assertEqual(rc[:2], (0, 10))
        parts = self.http.requests[-1]["parts"]
        self.assertEqual(parts["file"], ("form.txt", b"form file\n"))
        self.assertEqual(parts["filename"][1], form.encode())
        self.assertEqual(parts[" a"][1], b"1")
        self.assertEqual(parts["b"][1], b"two words")
        self.assertEqual(parts["c"][1], b"")
        self.assertNotIn("junk", parts)
        self.assertNotIn(b"posted", self.out)
        # Without flag bit 1 the answer goes to standard output.
        self.probe(POST, form, 1, self.http.url("/form") + "|||")
        self.assertIn(b"posted", self.out)
        self.assertEqual(self.probe(POST, form, 1, "ftp://127.0.0.1/x|||")[0], 1)

    def test_ftp(self):
        os.makedirs(self.ftp.home + "/dir")
        with open(self.ftp.home + "/dir/file", "w") as f:
            f.write("x")
        self.ftp.commands.clear()
        self.assertEqual(self.probe(FTPDEL, "", 0, self.ftp.url("dir/file") + "|user|pass|")[0], 0)
        self.assertIn(("DELE", "dir/file"), self.ftp.commands)
        self.assertFalse(os.path.exists(self.ftp.home + "/dir/file"))
        # Downloads and uploads over FTP too.
        with open(self.ftp.home + "/dl", "wb") as f:
            f.write(b"ftp data")
        res = self.work("ftpget")
        self.assertEqual(self.probe(GET, res, 1, self.ftp.url("dl") + "|user|pass|"), (0, 8, True))
        src = self.work("ftpput", b"to the server")
        self.assertEqual(self.probe(PUT, src, 1, self.ftp.url("up") + "|user|pass|")[0], 0)
        self.assertEqual(readb(self.ftp.home + "/up"), b"to the server")
        # No line breaks smuggled into the command; no file name; not FTP.
        self.assertEqual(self.probe(FTPDEL, "", 0, self.ftp.url("a\r\nRMD dir") + "|user|pass|")[0], 1)
        self.assertEqual(self.probe(FTPDEL, "", 0, "ftp://127.0.0.1|user|pass|")[0], 1)
        self.assertEqual(self.probe(FTPDEL, "", 0, self.http.url("/x") + "|||")[0], 1)
        self.assertTrue(os.path.isdir(self.ftp.home + "/dir"))

    def test_failures(self):
        res = self.work("fail")
        self.assertIsNone(self.probe(GET, res, 1, "http://x|a|b"))  # two separators
        self.assertIsNone(self.probe(GET, res, 1, "x" * 2049 + "|||"))
        self.assertEqual(self.probe(GET, res, 1, "|||")[0], -1)
        self.assertEqual(self.probe("999", res, 1, "http://x/|||")[0], -1)
        for url in ("file:///etc/passwd", "dict://127.0.0.1/x", "gopher://127.0.0.1/x",
                    self.http.url("/redirect?to=file:///etc/passwd")):
            with self.subTest(url=url):
                self.assertEqual(self.probe(GET, res, 1, url + "|||")[0], 1)
                self.assertFalse(os.path.exists(res))
        secret = self.work("secret", b"router secret")
        self.assertEqual(self.probe(PUT, secret, 1, "file://" + self.root.at("/work/copy") + "|||")[0], 1)
        self.assertFalse(os.path.exists(self.root.at("/work/copy")))
        self.assertEqual(self.probe(LIST, res, 1, self.http.url("/x") + "|||")[0], 1)
        self.assertEqual(self.probe(SEND, self.work("m1", b"To: b@x\n\nno sender\n"), 1,
                                    self.smtp.url() + "|||")[0], 1)
        self.assertEqual(self.probe(SEND, self.work("m2", b"From: a@x\n\nno recipient\n"), 1,
                                    self.smtp.url() + "|||")[0], 1)
        self.assertEqual(self.probe(SEND, "", 1, self.smtp.url() + "|||")[0], 1)
        self.assertTrue(self.log.wait_for("curl: no From specfied"))
        self.assertTrue(self.log.wait_for("curl: unsupported protocol"))

    def test_tls(self):
        res = self.work("tls")
        cert = self.root.at("/etc/ssl/certs/other.crt")
        if os.path.exists(cert):
            os.unlink(cert)
        self.assertEqual(self.probe(GET, res, 1, self.https.url("/files/tls", "localhost") + "|||")[0], 60)
        self.root.write("/etc/ssl/certs/other.crt", readb(self.ca.ca))
        self.assertEqual(self.probe(GET, res, 1, self.https.url("/files/tls", "localhost") + "|||"),
                         (0, 9, True))
        self.assertEqual(self.probe(GET, res, 1, self.wrong.url("/files/tls", "localhost") + "|||")[0], 60)
        os.unlink(cert)

    def test_stalled_server_is_cut_off(self):
        silent = ls.SilentServer()
        try:
            t = time.monotonic()
            rc = self.probe(GET, self.work("stall"), 1,
                            "http://127.0.0.1:%d/x|||" % silent.port, timeouts=(2, 2))
            self.assertEqual(rc[0], 28)
            self.assertLess(time.monotonic() - t, 30)
            rc = self.probe(GET, self.work("stall"), 1, self.http.url("/stall") + "|||",
                            timeouts=(2, 2))
            self.assertEqual(rc[0], 28)
        finally:
            silent.stop()

    def test_results_are_bounded(self):
        res = self.work("bounded")
        # An announced size: exactly the bound fits, one byte more fails before any data
        # (the server sends none after its header: without the check the transfer would
        # wait for them until the stall time-out).
        self.assertEqual(self.probe(GET, res, 1, self.http.url("/files/hello") + "|||", max_size=13),
                         (0, 13, True))
        self.assertEqual(self.probe(GET, res, 1, self.http.url("/files/hello") + "|||", max_size=12),
                         (63, 0, False))
        self.assertEqual(self.probe(GET, res, 1, self.http.url("/announced/100001") + "|||",
                                    timeouts=(2, 2), max_size=100000), (63, 0, False))
        # An answer without a length that runs far past the bound: cut off at the bound, no
        # file left.
        endless = self.http.url("/endless?cap=%d" % (64 << 20)) + "|||"
        rc, count, exists = self.probe(GET, res, 1, endless, max_size=300000)
        self.assertEqual((rc, exists), (63, False))
        self.assertLessEqual(count, 300000)
        # A bound of 0 takes an empty answer and nothing else.
        self.assertEqual(self.probe(GET, res, 1, self.http.url("/empty") + "|||", max_size=0),
                         (0, 0, True))
        self.assertEqual(self.probe(GET, res, 1, endless, max_size=0), (63, 0, False))
        # FTP announces its size too.
        with open(self.ftp.home + "/sized", "wb") as f:
            f.write(b"f" * 5000)
        self.assertEqual(self.probe(GET, res, 1, self.ftp.url("sized") + "|user|pass|",
                                    max_size=4999), (63, 0, False))
        self.assertTrue(self.log.wait_for("curl: maximum file size exceeded"))

    def test_line_break_in_credentials_is_refused(self):
        # User name and password go into command lines (FTP USER and PASS, POP3 USER,
        # IMAP LOGIN): a line break would start a command of the sender's choosing.
        # Refused before any connection, so the server sees nothing at all.
        res = self.work("cred")
        with open(self.ftp.home + "/keep", "w") as f:
            f.write("x")
        rows = [(GET, res, self.ftp.url("keep"), "user\r\nDELE keep", "pass"),
                (FTPDEL, "", self.ftp.url("other"), "user", "pass\nDELE keep"),
                (PUT, self.work("credup", b"data"), self.ftp.url("up2"), "user\nDELE keep", "pass"),
                (LIST, res, "pop3://127.0.0.1:%d" % self.ftp.port, "user\r\nDELE 1", "pass"),
                (LIST, res, "imap://127.0.0.1:%d" % self.ftp.port, "a\r\nA9 DELETE INBOX", "pass")]
        for op, path, url, user, password in rows:
            with self.subTest(op=op, url=url, user=user):
                self.ftp.commands.clear()
                self.assertEqual(self.probe(op, path, 1, "%s|%s|%s|" % (url, user, password))[0], 1)
                self.assertEqual(self.ftp.commands, [])
        self.assertTrue(os.path.exists(self.ftp.home + "/keep"))
        self.assertTrue(self.log.wait_for("curl: line break in user name or password"))

    def test_smtp(self):
        mail = self.work("mail", b"Subject: hi\nFrom: early@x\nTo: first@x\nFrom: me@example.org\n"
                                 b"To: you@example.org\n\nbody line\n")
        self.smtp.mails.clear()
        self.assertEqual(self.probe(SEND, mail, 1, self.smtp.url() + "|||")[0], 0)
        self.assertEqual(len(self.smtp.mails), 1)
        m = self.smtp.mails[0]
        # The first To: and From: lines count once both are known.
        self.assertEqual(m["mail_from"], "early@x")
        self.assertEqual(m["rcpt_tos"], ["first@x"])
        self.assertIn(b"body line", m["content"])


class Mailbox(unittest.TestCase):
    def setUp(self):
        self.root = bh.BoardRoot()
        os.makedirs(self.root.at("/work"))
        self.store = ls.MailStore(MAILS)

    def tearDown(self):
        self.store.stop()
        self.root.remove()

    probe = Url.probe

    def test_imap(self):
        res = self.root.at("/work/r")
        rc = self.probe(LIST, res, 1, "imap://127.0.0.1|user|pass|")
        self.assertEqual(rc[0], 0, self.store.log())
        self.assertIn(b"* 3 EXISTS", readb(res))
        # Index 0 is message 1; the same as the curl tool's ";UID=" URL.
        self.assertEqual(self.probe(FETCH, res, 1, "imap://127.0.0.1|user|pass|0")[0], 0)
        fetched = readb(res)
        self.assertEqual(fetched, MAILS[0])
        tool = subprocess.run(["curl", "-s", "imap://user:pass@127.0.0.1/INBOX/;UID=1"],
                              capture_output=True).stdout
        self.assertEqual(fetched, tool)
        self.assertEqual(self.probe(FETCH, res, 1, "imap://127.0.0.1|user|pass|")[0], 1)
        self.assertEqual(self.probe(FETCH, res, 1, "imap://127.0.0.1|user|pass|-1")[0], 1)
        self.assertEqual(self.probe(DELETE, "", 0, "imap://127.0.0.1|user|pass|1")[0], 0)
        left = self.store.messages()
        self.assertEqual(len(left), 2)
        self.assertNotIn(MAILS[1], left)
        self.assertEqual(self.probe(LIST, res, 1, "imap://127.0.0.1|user|wrong|")[0], 67)

    def test_pop3(self):
        res = self.root.at("/work/r")
        self.assertEqual(self.probe(LIST, res, 1, "pop3://127.0.0.1|user|pass|")[0], 0, self.store.log())
        lines = readb(res).split(b"\r\n")
        self.assertEqual([l.split()[0] for l in lines if l], [b"1", b"2", b"3"])
        self.assertEqual(self.probe(FETCH, res, 1, "pop3://127.0.0.1|user|pass|2")[0], 0)
        tool = subprocess.run(["curl", "-s", "pop3://user:pass@127.0.0.1/3"], capture_output=True).stdout
        self.assertEqual(readb(res), tool)
        self.assertIn(b"third body", tool)
        self.assertEqual(self.probe(DELETE, "", 0, "pop3://127.0.0.1|user|pass|0")[0], 0)
        left = self.store.messages()
        self.assertEqual(len(left), 2)
        self.assertNotIn(MAILS[0], left)


if __name__ == "__main__":
    unittest.main(verbosity=2)
