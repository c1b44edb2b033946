"""The SNMP handler through the mount: a script as manager against a real snmpd on a
loopback port (v2c community and v3 user; get and set of integers and strings, results
read once), argument vectors of the tools with hostile fields, the v3 password kept off the
command line, and a script as agent with a fake agent process (link, notifications,
unlink, destroy) and names that would leave the state directory refused."""
import errno
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.environ.get("KX_SOURCE_DIR", "."), "testing", "boxhost"))
import boxharness as bh  # noqa: E402

bh.enter_namespaces(net=True)

PORT = 1161
CONTROL = "/host/snmp/control"
GET, SET = "/usr/bin/snmpget", "/usr/bin/snmpset"
TRAP, AGENT = "/usr/local/sbin/send-trap", "/usr/local/sbin/snmp-agent"
STATE = "/tmp/status/sdk/snmp"


def command(box, text):
    fd = os.open(box.path(CONTROL), os.O_WRONLY)
    try:
        return os.write(fd, text.encode())
    finally:
        os.close(fd)


def refused(test, box, text):
    with test.assertRaises(OSError) as e:
        command(box, text)
    test.assertEqual(e.exception.errno, errno.EINVAL)


def read_once(box, path):
    fd = os.open(box.path(path), os.O_RDONLY)
    try:
        return os.read(fd, 4096)
    finally:
        os.close(fd)


class Snmpd:
    """snmpd on 127.0.0.1:PORT with the communities public/private and the v3 user
    boxuser (SHA, authentication without privacy)."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="snmpd.")
        conf = os.path.join(self.dir, "snmpd.conf")
        with open(conf, "w") as f:
            f.write("sysservices 72\n"
                    "rocommunity public 127.0.0.1\n"
                    "rwcommunity private 127.0.0.1\n"
                    "createUser boxuser SHA authpass123\n"
                    "rwuser boxuser auth\n")
        env = dict(os.environ, SNMP_PERSISTENT_DIR=self.dir)
        self.proc = subprocess.Popen(["/usr/sbin/snmpd", "-f", "-Lf", os.path.join(self.dir, "log"),
                                      "-C", "-c", conf, "udp:127.0.0.1:%d" % PORT],
                                     env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(50):
            p = subprocess.run(["snmpget", "-v", "2c", "-c", "public", "-On", "-t", "0.2", "-r", "0",
                                "127.0.0.1:%d" % PORT,
                                ".1.3.6.1.2.1.1.7.0"], env=env, capture_output=True)
            if p.returncode == 0:
                return
            time.sleep(0.1)
        raise RuntimeError("snmpd did not come up")

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class Manager(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.persist = tempfile.mkdtemp(prefix="snmp-client.")
        os.environ["SNMP_PERSISTENT_DIR"] = cls.persist
        cls.snmpd = Snmpd()

    @classmethod
    def tearDownClass(cls):
        cls.snmpd.stop()
        shutil.rmtree(cls.persist, ignore_errors=True)

    def test_get_and_set_against_snmpd(self):
        with bh.BoxHost() as box:
            # The real tools behind recording wrappers.
            box.stub(GET, body='exec /usr/bin/snmpget "$@"')
            box.stub(SET, body='exec /usr/bin/snmpset "$@"')
            command(box, "SNMP-HOST|mgr|127.0.0.1|%d|2|private" % PORT)
            command(box, "SNMP-HOST|v3|127.0.0.1|%d|3|boxuser|authpass123|SHA|DES" % PORT)
            for host in ("mgr", "v3"):
                with self.subTest(host=host):
                    command(box, "SNMP-GET|%s|.1.3.6.1.2.1.1.7.0" % host)
                    self.assertEqual(os.listdir(box.path("/host/snmp/req")), [host])
                    self.assertEqual(read_once(box, "/host/snmp/req/" + host), b"i|72")
                    # Read once: the file is gone.
                    with self.assertRaises(OSError) as e:
                        os.open(box.path("/host/snmp/req/" + host), os.O_RDONLY)
                    self.assertEqual(e.exception.errno, errno.ENOENT)
                    contact = "ops-%s@example.org" % host
                    command(box, "SNMP-SET|%s|.1.3.6.1.2.1.1.4.0|s|%s" % (host, contact))
                    command(box, "SNMP-GET|%s|.1.3.6.1.2.1.1.4.0" % host)
                    self.assertEqual(read_once(box, "/host/snmp/req/" + host), b"s|" + contact.encode())
                    # An integer of snmpd's own.
                    command(box, "SNMP-GET|%s|.1.3.6.1.6.3.1.1.6.1.0" % host)
                    self.assertEqual(read_once(box, "/host/snmp/req/" + host)[:2], b"i|")
            # A read-only community cannot set; an unknown host is refused.
            command(box, "SNMP-HOST|ro|127.0.0.1|%d|1|public" % PORT)
            refused(self, box, "SNMP-SET|ro|.1.3.6.1.2.1.1.4.0|s|x")
            refused(self, box, "SNMP-GET|nobody|.1.3.6.1.2.1.1.7.0")
            self.assertTrue(box.log.wait_for("set command failed with rc"))
            # The v3 password never stood in an argument vector, and its file is gone.
            calls = box.stub_calls(GET) + box.stub_calls(SET)
            self.assertTrue(any("boxuser" in c for c in calls))
            self.assertFalse(any("authpass123" in " ".join(c) for c in calls))
            v3 = [c for c in calls if "boxuser" in c][0]
            self.assertEqual(v3[:10], ["-On", "-n", "", "-v", "3", "-l", "authNopriv", "-a", "SHA", "-x"])
            private = glob.glob(box.root.at("/tmp/boxhost.*"))
            self.assertEqual(len(private), 1)
            self.assertFalse(os.path.exists(private[0] + "/snmp.conf"))

    def test_hostile_fields_stay_one_word(self):
        with bh.BoxHost() as box:
            box.stub(SET)
            box.stub(GET, output=".1.3.6 = STRING: \"a b\"\n")
            box.stub(TRAP)
            command(box, "SNMP-HOST|h|127.0.0.1|%d|2|com'; $(id)" % PORT)
            command(box, "SNMP-HOST|h3|127.0.0.1|%d|3|u s|p'w|MD5|DES" % PORT)
            command(box, "SNMP-TRAPHOST|t|127.0.0.1|162|2|pub lic")
            command(box, "SNMP-TRAPHOST|t3|127.0.0.1|162|3|u|trap pw|SHA|AES")
            command(box, "SNMP-SET|h|1.3.6.1|s|a'b; $(touch /tmp/pwned) c")
            self.assertEqual(box.stub_calls(SET)[-1],
                             ["-On", "-n", "", "-v", "2c", "-c", "com'; $(id)", "127.0.0.1:%d" % PORT,
                              "1.3.6.1", "s", "a'b; $(touch /tmp/pwned) c"])
            command(box, "SNMP-SET|h|1.3.6.1|n|")
            self.assertEqual(box.stub_calls(SET)[-1][-2:], ["n", ""])
            command(box, "SNMP-GET|h3|1.3.6.1")
            self.assertEqual(box.stub_calls(GET)[-1],
                             ["-On", "-n", "", "-v", "3", "-l", "authNopriv", "-a", "MD5", "-x", "DES",
                              "-u", "u s", "127.0.0.1:%d" % PORT, "1.3.6.1"])
            self.assertEqual(read_once(box, "/host/snmp/req/h3"), b"s|a b")
            command(box, "SNMP-TRAP|t|1.3.6.1.4|s|x'y z")
            self.assertEqual(box.stub_calls(TRAP)[-1],
                             ["-r", "127.0.0.1:162", "-v", "2", "-c", "pub lic", "-e", "0", "-o", "1.3.6.1.4",
                              "-t", "s", "x'y z"])
            command(box, "SNMP-TRAP|t3|1.3.6.1.4|i|5")
            self.assertEqual(box.stub_calls(TRAP)[-1][:11],
                             ["-r", "127.0.0.1:162", "-v", "3", "-a", "SHA", "-x", "AES", "-u", "u", "-p"])
            n = len(box.stub_calls(SET)) + len(box.stub_calls(TRAP))
            for text in ("SNMP-SET|h|-1.3|s|x", "SNMP-SET|h|1.3|-s|x", "SNMP-TRAP|t|--help|s|x",
                         "SNMP-HOST|bad|-oProxy|161|2|c", "SNMP-SET|h|1.3|s", "SNMP-TRAP|h|1.3|s|x",
                         "SNMP-SET|t|1.3|s|x", "SNMP-BOGUS|x", "SNMP-HOST|v|h|99999|2|c",
                         "SNMP-HOST|v|h|161|4|c", "SNMP-HOST|v|h|161|3|u|p|SHA",
                         "SNMP-SET|h|1.3|s|two\nlines"):
                with self.subTest(text=text):
                    refused(self, box, text)
            self.assertEqual(len(box.stub_calls(SET)) + len(box.stub_calls(TRAP)), n)
            # A v3 host without privacy protocol leaves no host of that name.
            refused(self, box, "SNMP-SET|v|1.3|s|x")
            self.assertFalse(os.path.exists(box.root.at("/tmp/pwned")))
            # Destroy drops hosts and results of the name.
            command(box, "SNMP-GET|h|1.3.6")
            command(box, "SNMP-DESTROY|h")
            self.assertEqual(os.listdir(box.path("/host/snmp/req")), [])
            refused(self, box, "SNMP-GET|h|1.3.6")


class Agent(unittest.TestCase):
    def test_agent_cycle(self):
        with bh.BoxHost() as box:
            # The fake agent writes its pid file and stays alive.
            box.stub(AGENT, body='while [ $# -gt 0 ]; do [ "$1" = -p ] && pf=$2; shift; done\n'
                                 '(trap "exit 0" TERM; while :; do sleep 0.1; done) </dev/null >/dev/null 2>&1 &\n'
                                 'echo $! > "$pf"')
            state = box.root.at(STATE)
            self.assertEqual(sorted(os.listdir(box.path("/host/snmp"))), ["control", "mib", "req"])
            self.assertEqual(os.listdir(state), [])
            refused(self, box, "SNMP-LINK|mymib")                        # no such MIB
            command(box, "SNMP-REGISTER|mymib|1.3.6.1.4.1.99.1|5|integer|rw")
            command(box, "SNMP-REGISTER|mymib|.1.3.6.1.4.1.99.2|6|string|ro")
            refused(self, box, "SNMP-REGISTER|mymib|1.3.6.1.4.1.99.1|5|integer|rw")  # twice
            refused(self, box, "SNMP-REGISTER|mymib|1.3.6.1.4.1.99.3|7|float|rw")
            refused(self, box, "SNMP-REGISTER|mymib|1.3.6.1.4.1.99.3|7|i|wo")
            with open(state + "/mymib/1.3.6.1.4.1.99.1") as f:
                self.assertEqual(f.read(), "ext: 5\ntype: integer\nmode: rw\n")
            command(box, "SNMP-UPDATE|mymib|1.3.6.1.4.1.99.1|17")
            command(box, "SNMP-UPDATE|mymib|1.3.6.1.4.1.99.1|18")
            with open(state + "/mymib/1.3.6.1.4.1.99.1") as f:
                self.assertEqual(f.read(), "ext: 5\ntype: integer\nmode: rw\nvalue: 18\n")
            refused(self, box, "SNMP-UPDATE|mymib|1.3.6.1.4.1.99.9|1")
            refused(self, box, "SNMP-UPDATE|other|1.3.6.1.4.1.99.1|1")
            command(box, "SNMP-LINK|mymib")
            argv = box.stub_calls(AGENT)[0]
            self.assertEqual(argv, ["-a", "sdk-mymib", "-o", "90", "-p", state + "/mymib/.agent.pid",
                                    "-s", state + "/mymib", "-n", "/mnt/sdk/host/snmp/mib/mymib"])
            with open(state + "/mymib/.agent.pid") as f:
                pid = int(f.read())
            reaper = threading.Thread(target=os.waitpid, args=(pid, 0), daemon=True)
            reaper.start()
            refused(self, box, "SNMP-LINK|mymib")                        # already running
            refused(self, box, "SNMP-REGISTER|mymib|1.3.6.1.4.1.99.4|8|i|ro")
            # A remote set: the agent has the value in the scalar file and notifies the ext.
            self.assertEqual(os.listdir(box.path("/host/snmp/mib")), ["mymib"])
            with open(box.path("/host/snmp/mib/mymib"), "w") as f:
                f.write("5\n99\n")
            self.assertEqual(os.path.getsize(box.path("/host/snmp/mib/mymib")), 2)
            self.assertEqual(read_once(box, "/host/snmp/mib/mymib"), b"1.3.6.1.4.1.99.1|18")
            with self.assertRaises(OSError) as e:
                read_once(box, "/host/snmp/mib/mymib")
            self.assertEqual(e.exception.errno, errno.EINVAL)
            # Unlink stops the agent and drops the MIB.
            command(box, "SNMP-UNLINK|mymib")
            reaper.join(10)
            self.assertFalse(reaper.is_alive())
            self.assertEqual(os.listdir(state), [])
            self.assertEqual(os.listdir(box.path("/host/snmp/mib")), [])
            command(box, "SNMP-UNLINK|mymib")                           # nothing to do

    def test_names_that_leave_the_state_directory(self):
        with bh.BoxHost() as box:
            box.stub(AGENT)
            box.root.write("/etc/keep", "keep\n")
            state = box.root.at(STATE)
            os.listdir(box.path("/host/snmp"))
            for text in ("SNMP-REGISTER|../../../../etc|keep|1|i|ro",
                         "SNMP-REGISTER|..|x|1|i|ro",
                         "SNMP-REGISTER|a/b|1.3|1|i|ro",
                         "SNMP-REGISTER|m|../../../../etc/keep|1|i|ro",
                         "SNMP-REGISTER|m|.agent.pid|1|i|ro",
                         "SNMP-REGISTER|m|1..3|1|i|ro",
                         "SNMP-REGISTER|m|1.3.|1|i|ro",
                         "SNMP-REGISTER|m|1.3|5\nvalue: x|i|ro",
                         "SNMP-REGISTER|m|1.3|x|i|ro"):
                with self.subTest(text=text):
                    refused(self, box, text)
            self.assertEqual(box.root.read("/etc/keep"), b"keep\n")
            self.assertFalse(os.path.exists(state + "/m/.agent.pid"))
            # Long names are cut to 15 characters.
            command(box, "SNMP-REGISTER|%s|1.3|1|i|ro" % ("n" * 20))
            self.assertEqual(os.listdir(state), ["n" * 15])
            command(box, "SNMP-DESTROY|%s" % ("n" * 15))
            self.assertEqual(os.listdir(state), [])
            # Reading the control file is refused; paths outside the tree are not served.
            with self.assertRaises(OSError) as e:
                read_once(box, CONTROL)
            self.assertEqual(e.exception.errno, errno.EINVAL)
            with self.assertRaises(OSError) as e:
                os.stat(box.path("/host/snmp/req/none"))
            self.assertEqual(e.exception.errno, errno.ENOENT)


if __name__ == "__main__":
    unittest.main(verbosity=2)
