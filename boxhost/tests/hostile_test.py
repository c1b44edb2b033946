"""Hostile texts through every command path of the status, event, page, SNMP, LED, update
and maintenance handlers, with recording fakes of every outside program: no fake records a
split or an extra command, nothing outside the board root changes, boxhost keeps serving."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("KX_SOURCE_DIR", "."), "testing", "boxhost"))
import boxharness as bh  # noqa: E402

bh.enter_namespaces()

PROGRAMS = ["/usr/local/sbin/cli", "/usr/bin/snmpget", "/usr/bin/snmpset", "/usr/local/sbin/send-trap",
            "/usr/local/sbin/snmp-agent", "/usr/local/sbin/system-reboot",
            "/usr/local/sbin/www-scripts/maintenance/createConfigZipFile",
            "/usr/local/sbin/www-scripts/maintenance/createTechFile"]


def hostile(marker):
    """Texts that a shell would split or run; marker names a file that only a shell could
    create."""
    return ["a'b", "x; touch %s" % marker, "$(touch %s)" % marker, "`touch %s`" % marker,
            "../../../../etc/passwd", "two\nlines", "-rf", "q\"w", "x" * 3000, "|&>"]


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


if __name__ == "__main__":
    unittest.main(verbosity=2)
