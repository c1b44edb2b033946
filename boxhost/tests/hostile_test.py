"""Hostile texts through every command path of the handlers (status, event, page, SNMP,
LED, update, maintenance; mail, transfer, SMS, DIO, log, watchdog, media, voice and the RAM
/tmp), with recording fakes of every outside program and recording peers: no fake or peer
records a split or an extra command, nothing outside the board root changes, boxhost keeps
serving."""
import os
import sys
import unittest
import warnings

sys.path.insert(0, os.path.join(os.environ.get("KX_SOURCE_DIR", "."), "testing", "boxhost"))
import boxharness as bh  # noqa: E402

bh.enter_namespaces(net=True)
warnings.simplefilter("ignore", DeprecationWarning)
import localservers as ls  # noqa: E402

PROGRAMS = ["/usr/local/sbin/cli", "/usr/bin/snmpget", "/usr/bin/snmpset", "/usr/local/sbin/send-trap",
            "/usr/local/sbin/snmp-agent", "/usr/local/sbin/system-reboot",
            "/usr/local/sbin/www-scripts/maintenance/createConfigZipFile",
            "/usr/local/sbin/www-scripts/maintenance/createTechFile"]


def hostile(marker):
    """Texts that a shell would split or run; marker names a file that only a shell could
    create."""
    return ["a'b", "x; touch %s" % marker, "$(touch %s)" % marker, "`touch %s`" % marker,
            "../../../../etc/passwd", "two\nlines", "one\r\nNOOP", "-rf", "q\"w", "x" * 3000, "|&>"]


def attempt(box, path, text):
    try:
        fd = os.open(box.path(path), os.O_WRONLY)
    except OSError:
        return
    try:
        os.write(fd, text.encode())
    except OSError:
        pass
    finally:
        os.close(fd)


class Hostile(unittest.TestCase):
    def test_every_command_path(self):
        with bh.BoxHost() as box:
            marker = box.root.at("/pwned")
            for p in PROGRAMS:
                box.stub(p)
            os.makedirs(box.root.at("/tmp/status/lamp-warden"))
            os.makedirs(box.root.at("/var/run/sdk"))
            os.makedirs(box.root.at("/home/sdk/sandbox"))
            before = sorted(os.listdir("/etc"))
            attempt(box, "/host/snmp/control", "SNMP-HOST|h|127.0.0.1|161|2|c")
            attempt(box, "/host/snmp/control", "SNMP-TRAPHOST|t|127.0.0.1|162|2|c")
            for text in hostile(marker):
                one_line = text.replace("\n", " ")
                paths = [
                    ("/host/status/get/1", text), ("/host/status/scan/2", text),
                    ("/host/event/control", "system-restarting " + text),
                    ("/host/event/control", text),
                    ("/host/page/register", "id: 1\ntitle: %s\nsubmenu: %s\n" % (one_line, one_line)),
                    ("/host/page/unregister", "id: 1\n"),
                    ("/host/page/register", "id: %s\ntitle: t\nsubmenu: s\n" % one_line),
                    ("/host/snmp/control", "SNMP-SET|h|1.3.6|s|" + text),
                    ("/host/snmp/control", "SNMP-SET|h|%s|s|v" % text),
                    ("/host/snmp/control", "SNMP-GET|h|" + text),
                    ("/host/snmp/control", "SNMP-TRAP|t|1.3.6|s|" + text),
                    ("/host/snmp/control", "SNMP-HOST|%s|%s|161|2|%s" % (text, text, text)),
                    ("/host/snmp/control", "SNMP-REGISTER|%s|%s|1|i|rw" % (text, text)),
                    ("/host/snmp/control", "SNMP-UPDATE|m|1.3|" + text),
                    ("/host/snmp/control", "SNMP-LINK|" + text),
                    ("/host/snmp/control", "SNMP-DESTROY|" + text),
                    ("/host/led/control", "LED1 " + text), ("/host/led/control", text),
                    ("/host/led/control", "LED1 SET %s GREEN" % text),
                    ("/host/update/control", "config http://h/" + text),
                    ("/host/update/control", "config file:///" + text),
                    ("/host/update/control", "config dir:///" + text),
                    ("/host/update/control", "software " + text),
                    ("/host/various/control", "statistics " + text),
                    ("/host/various/control", text),
                ]
                for path, data in paths:
                    attempt(box, path, data)
            self.assertFalse(os.path.exists(marker))
            self.assertEqual(sorted(os.listdir("/etc")), before)
            self.assertFalse(os.path.exists(box.root.at("/etc/passwd")))
            # Every recorded run: the program's own words, with each hostile text (when
            # passed at all) as one whole word.
            texts = set(hostile(marker)) | {t.replace("\n", " ") for t in hostile(marker)}
            for p in PROGRAMS:
                for argv in box.stub_calls(p):
                    for word in argv:
                        if any(t in word for t in texts if len(t) > 3):
                            self.assertTrue(any(word == t or word.endswith(t) or word.startswith(t)
                                                for t in texts), (p, argv))
            status = box.stub_calls("/usr/local/sbin/cli")
            self.assertIn(["status", "-s", "a'b"], status)
            self.assertIn(["restart", "x;", "touch", marker], status)
            self.assertEqual(box.stub_calls("/usr/local/sbin/system-reboot"), [])
            # Still serving.
            self.assertIn("status", os.listdir(box.path("/host")))
            with open(box.path("/host/led/control"), "rb") as f:
                self.assertEqual(f.read(), b"")

    def test_every_service_path(self):
        http, ftp = ls.HttpServer(), ls.FtpServer()
        self.addCleanup(http.stop)
        self.addCleanup(ftp.stop)
        with bh.BoxHost() as box:
            root = box.root
            marker = root.at("/pwned")
            for p in ("/usr/local/sbin/send-email", "/bin/mount", "/bin/umount"):
                box.stub(p)
            configd = bh.configd_standin(box, "smsd.status=1\n")
            self.addCleanup(lambda: (configd.terminate(), configd.wait()))
            for d in ("/var/spool/sms/incoming", "/var/spool/sms/outgoing", "/mnt/media",
                      "/tmp/status/watchdog"):
                os.makedirs(root.at(d))
            root.write("/var/spool/sms/incoming/keep", "kept\n")
            root.write("/dev/dio", b"")
            root.write("/sys/class/block/sda1", "")
            os.mkfifo(root.at("/tmp/status/watchdog/config"))
            fifo = os.open(root.at("/tmp/status/watchdog/config"), os.O_RDONLY | os.O_NONBLOCK)
            self.addCleanup(os.close, fifo)
            outside = {d: sorted(os.listdir(d)) for d in ("/", "/etc", "/mnt")}
            tree_before = set(tree(root.path))

            for text in hostile(marker):
                one_line = text.replace("\n", " ")
                name = text.replace("/", "_")
                data = text.encode()
                # Mail: the simple mail, and the request files against a closed port.
                attempt(box, "/host/mail/outgoing",
                        "To: %s\nSubject: %s\n---BODY---\n%s\n" % (one_line, one_line, text))
                for path, req in (("/host/mail/list/1", "imap://127.0.0.1:1/%s|%s|%s|" % (text, text, text)),
                                  ("/host/mail/fetch/2", "pop3://127.0.0.1:1|u|p|" + text),
                                  ("/host/mail/delete/3", "imap://127.0.0.1:1|%s|%s|0" % (text, text))):
                    attempt(box, path, req)
                    unlink(box, path)
                attempt(box, "/host/mail/send/4", "From: a@b\nTo: %s\n\n%s\n" % (one_line, text))
                attempt(box, "/host/mail/send/4", "smtp://127.0.0.1:1|%s|%s|" % (text, text))
                unlink(box, "/host/mail/send/4")
                # Transfer against recording HTTP and FTP servers.
                for path, req in (("/host/transfer/get/1", http.url("/files/" + text) + "|%s|%s|" % (text, text)),
                                  ("/host/transfer/get/2", ftp.url(text) + "|user|pass|"),
                                  ("/host/transfer/del/3", ftp.url(text) + "|user|pass|"),
                                  ("/host/transfer/del/4", ftp.url("x") + "|%s|%s|" % (text, text))):
                    attempt(box, path, req)
                    unlink(box, path)
                attempt(box, "/host/transfer/put/5", text)
                attempt(box, "/host/transfer/put/5", ftp.url("up-" + name) + "|user|pass|")
                attempt(box, "/host/transfer/post/6", text)
                attempt(box, "/host/transfer/post/6", http.url("/form") + "|%s|%s|k=%s" % (text, text, text))
                for path in ("/host/transfer/put/5", "/host/transfer/post/6"):
                    unlink(box, path)
                # SMS: a hostile name and text land unchanged in the outgoing spool only.
                if create(box, "/host/sms/outgoing/" + name, data):
                    self.assertEqual(root.read("/var/spool/sms/outgoing/" + name), data)
                unlink(box, "/host/sms/incoming/" + name)
                unlink(box, "/host/sms/outgoing/" + name)
                # DIO: the bytes reach the device unchanged.
                attempt(box, "/host/dio/set", text)
                self.assertEqual(root.read("/dev/dio")[:len(data)], data)
                # Log: one message, as text.
                box.log.clear()
                attempt(box, "/host/log/syslog", text)
                logged = [l.message for l in box.log.lines() if l.ident == "boxhost" and l.priority == 6]
                self.assertEqual(logged.count(text[:1023]), 1, logged)
                # Watchdog: the record reaches the FIFO unchanged.
                attempt(box, "/host/watchdog/control", text)
                self.assertEqual(read_all(fifo), data)
                # Media: only the fixed device row, mounted with fixed words.
                for command in ("mount " + text, "umount " + text, text, "mount usb0" + text,
                                "umount usb0" + text):
                    attempt(box, "/host/media/mount", command)
                # Voice command files and the RAM /tmp under hostile names.
                attempt(box, "/host/voice/command/" + name, text)
                create(box, "/tmp/" + name, data)

            self.assertFalse(os.path.exists(marker))
            for d, listing in outside.items():
                self.assertEqual(sorted(os.listdir(d)), listing, d)
            # New files in the board root only where the handlers keep their data.
            allowed = ("/.stub-calls/", "/var/spool/sms/outgoing/", "/tmp/sdk-mail", "/tmp/boxhost.",
                       "/var/run/", "/mnt/media/usb0", "/etc/configd/")
            for p in set(tree(root.path)) - tree_before:
                self.assertTrue(p.startswith(allowed), p)
            self.assertEqual(root.read("/var/spool/sms/incoming/keep"), b"kept\n")
            for argv in box.stub_calls("/usr/local/sbin/send-email"):
                self.assertEqual(len(argv), 1, argv)
                self.assertTrue(argv[0].startswith(root.at("/tmp/sdk-mail")), argv)
            self.assertGreater(len(box.stub_calls("/usr/local/sbin/send-email")), 0)
            mounts = box.stub_calls("/bin/mount")
            self.assertGreater(len(mounts), 0)
            for argv in mounts:
                self.assertEqual(argv, ["-o", "nosuid,nodev", root.at("/dev/sda1"), root.at("/mnt/media/usb0")])
            for argv in box.stub_calls("/bin/umount"):
                self.assertEqual(argv, [root.at("/mnt/media/usb0")])
            # The FTP server saw only the client's own commands, with the given user.
            client_commands = {"USER", "PASS", "PWD", "CWD", "EPSV", "PASV", "TYPE", "SIZE", "RETR",
                               "STOR", "DELE", "QUIT", "MDTM", "REST", "EPRT", "PORT", "OPTS", "FEAT", "ABOR"}
            # "|" separates the request's fields: a text holding it gives its pieces; without
            # both user and password the client logs in as anonymous.
            whole = {"user", "pass", "anonymous", "ftp@example.com"} | {piece for t in hostile(marker) for piece in t.split("|")}
            for cmd, arg in ftp.commands:
                self.assertIn(cmd, client_commands, (cmd, arg))
                if cmd in ("USER", "PASS"):
                    self.assertIn(arg, whole, (cmd, arg))
            self.assertIn("DELE", [c for c, _ in ftp.commands])
            # The HTTP server saw whole request lines and only the client's own headers.
            self.assertGreater(len(http.requests), 0)
            for req in http.requests:
                self.assertIn(req["method"], ("GET", "POST"))
                self.assertNotIn("\n", req["path"])
                for header in req["headers"]:
                    self.assertIn(header.lower(), ("host", "accept", "user-agent", "authorization",
                                                   "content-length", "content-type", "expect"), req)
            # Still serving.
            self.assertIn("status", os.listdir(box.path("/host")))
            with open(box.path("/host/media/mount"), "rb") as f:
                self.assertIn(f.read(), (b"no media mounted\n", b"usb0 on /mnt/media/usb0\n"))


def unlink(box, path):
    try:
        os.unlink(box.path(path))
    except OSError:
        pass


def create(box, path, data):
    """Creates the file through the mount and writes data: True when that worked."""
    try:
        fd = os.open(box.path(path), os.O_WRONLY | os.O_CREAT, 0o644)
    except OSError:
        return False
    try:
        os.write(fd, data)
        return True
    except OSError:
        return False
    finally:
        os.close(fd)


def read_all(fd):
    out = b""
    while True:
        try:
            chunk = os.read(fd, 65536)
        except BlockingIOError:
            return out
        if not chunk:
            return out
        out += chunk


def tree(top):
    """Every path below top (relative, with a leading "/")."""
    out = []
    for d, dirs, files in os.walk(top):
        if d == top:
            dirs[:] = [n for n in dirs if n != "boxmnt"]  # the mount itself
        for n in dirs + files:
            out.append(os.path.join(d, n)[len(top):])
    return out


if __name__ == "__main__":
    unittest.main(verbosity=2)
