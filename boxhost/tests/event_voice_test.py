"""The event and voice handlers through the mount: listeners in separate processes, place
order, full listeners, the reboot and restart commands (argument vectors), and the voice
command files against a fake voice daemon, event rings and the registered counts."""
import errno
import os
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.environ.get("KX_SOURCE_DIR", "."), "testing", "boxhost"))
import boxharness as bh  # noqa: E402

bh.enter_namespaces()

CONTROL = "/host/event/control"


def post(box, text):
    fd = os.open(box.path(CONTROL), os.O_WRONLY)
    try:
        return os.write(fd, text.encode())
    finally:
        os.close(fd)


def answer(fd, timeout=30.0):
    """The daemon's answer to a voice command: a read waits for it only briefly, so on a
    busy machine it may take more than one read."""
    end = time.time() + timeout
    got = os.read(fd, 100)
    while got == b"" and time.time() < end:
        time.sleep(0.01)
        got = os.read(fd, 100)
    return got


def take(fd):
    """One event of a listener, or None when nothing waits (-EAGAIN)."""
    try:
        return os.read(fd, 4096)
    except BlockingIOError:
        return None


class Events(unittest.TestCase):
    def test_listeners_in_separate_processes_get_their_own_copy(self):
        with bh.BoxHost(debug=1) as box:
            children = []
            for _ in range(2):
                ready_r, ready_w = os.pipe()
                out_r, out_w = os.pipe()
                pid = os.fork()
                if pid == 0:
                    fd = os.open(box.path(CONTROL), os.O_RDONLY)
                    os.write(ready_w, b"x")
                    got = None
                    end = time.time() + 30
                    while got is None and time.time() < end:
                        got = take(fd)
                        if got is None:
                            time.sleep(0.01)
                    os.write(out_w, got or b"none")
                    os._exit(0)
                os.close(ready_w)
                os.close(out_w)
                self.assertEqual(os.read(ready_r, 1), b"x")
                children.append((pid, out_r))
            self.assertEqual(post(box, "  door open \n"), 13)
            for pid, out_r in children:
                self.assertEqual(os.read(out_r, 100), b"door open\n")
                os.waitpid(pid, 0)
            self.assertTrue(box.log.wait_for("received event 'door open'"))

    def test_place_order_and_ten_places(self):
        with bh.BoxHost() as box:
            fd = os.open(box.path(CONTROL), os.O_RDONLY)
            self.assertIsNone(take(fd))
            post(box, "one")
            post(box, "two")
            self.assertEqual(take(fd), b"one\n")
            post(box, "three")  # takes the freed first place
            self.assertEqual(take(fd), b"three\n")
            self.assertEqual(take(fd), b"two\n")
            self.assertIsNone(take(fd))
            for i in range(12):
                post(box, "e%d" % i)
            self.assertEqual([take(fd) for _ in range(11)],
                             [b"e%d\n" % i for i in range(10)] + [None])
            # Cut to 127 characters.
            post(box, "x" * 300)
            self.assertEqual(take(fd), b"x" * 127 + b"\n")
            os.close(fd)

    def test_ten_listeners(self):
        with bh.BoxHost() as box:
            fds = [os.open(box.path(CONTROL), os.O_RDONLY) for _ in range(10)]
            with self.assertRaises(OSError) as e:
                os.open(box.path(CONTROL), os.O_RDONLY)
            self.assertEqual(e.exception.errno, errno.ENOENT)
            # Writers are not listeners; a closed listener frees its place.
            post(box, "hello")
            os.close(fds.pop())
            fds.append(os.open(box.path(CONTROL), os.O_RDONLY))
            self.assertIsNone(take(fds[-1]))
            self.assertEqual(take(fds[0]), b"hello\n")
            for fd in fds:
                os.close(fd)

    def test_reboot_and_restart_are_commands(self):
        with bh.BoxHost() as box:
            box.stub("/usr/local/sbin/system-reboot")
            box.stub("/usr/local/sbin/cli")
            fd = os.open(box.path(CONTROL), os.O_RDONLY)
            post(box, "system-rebooting 30")
            self.assertTrue(box.root.wait_calls("/usr/local/sbin/system-reboot", 1))
            self.assertEqual(box.stub_calls("/usr/local/sbin/system-reboot"), [["3", "30"]])
            self.assertTrue(box.log.wait_for("will reboot in 30 seconds"))
            cases = [
                ("system-restarting gpsd", ["restart", "gpsd"]),
                ("system-restarting a'b; $(touch /tmp/pwned)  `id`\n", ["restart", "a'b;", "$(touch", "/tmp/pwned)", "`id`"]),
                ("system-restarting", ["restart"]),
                ("system-restarting x|y>z", ["restart", "x|y>z"]),
            ]
            for text, argv in cases:
                post(box, text)
                self.assertEqual(box.stub_calls("/usr/local/sbin/cli")[-1], argv)
            self.assertFalse(os.path.exists(box.root.at("/tmp/pwned")))
            self.assertIsNone(take(fd))  # none of them reached the listener
            os.close(fd)


class FakeVoiced:
    """The voice daemon's command socket: answers every datagram with "re:" and the
    datagram, to the sender's path, after delay seconds."""

    def __init__(self, box, delay=0.0):
        self.path = box.root.at("/var/run/voiced_cmd_server.sock")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        self.sock.settimeout(0.1)
        self.delay = delay
        self.received = []
        self.stopped = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stopped:
            try:
                data, sender = self.sock.recvfrom(4096)
            except socket.timeout:
                continue
            self.received.append((data, sender))
            time.sleep(self.delay)
            self.sock.sendto(b"re:" + data, sender)

    def stop(self):
        self.stopped = True
        self.thread.join()
        self.sock.close()
        os.unlink(self.path)


class Voice(unittest.TestCase):
    def test_command_answered_at_once(self):
        with bh.BoxHost() as box:
            d = FakeVoiced(box)
            try:
                fd = os.open(box.path("/host/voice/command/5"), os.O_RDWR)
                sock = box.root.at("/var/run/voiced_cmd_client_5.sock")
                self.assertTrue(os.path.exists(sock))
                self.assertEqual(os.read(fd, 100), b"")  # nothing pending
                for text in (b"dial 123", b"hangup"):
                    self.assertEqual(os.write(fd, text), len(text))
                    self.assertEqual(answer(fd), b"re:" + text)
                self.assertEqual(d.received[0][1], sock)
                self.assertEqual(os.listdir(box.path("/host/voice/command")), ["5"])
                self.assertEqual(os.path.getsize(box.path("/host/voice/command/5")), 4096)
                # A datagram of anybody but the daemon is dropped.
                other = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
                other.bind(box.root.at("/var/run/other.sock"))
                os.write(fd, b"q")
                other.sendto(b"forged", sock)
                self.assertEqual(answer(fd), b"re:q")
                self.assertEqual(os.read(fd, 100), b"")
                other.close()
                os.close(fd)
                end = time.time() + 30  # the release follows the close
                while os.path.exists(sock) and time.time() < end:
                    time.sleep(0.01)
                self.assertFalse(os.path.exists(sock))
                self.assertEqual(os.listdir(box.path("/host/voice/command")), [])
            finally:
                d.stop()

    def test_late_and_absent_daemon(self):
        with bh.BoxHost() as box:
            d = FakeVoiced(box, delay=2.0)
            try:
                fd = os.open(box.path("/host/voice/command/6"), os.O_RDWR)
                os.write(fd, b"slow")
                self.assertEqual(os.read(fd, 100), b"")  # not waited for beyond 10 ms
                self.assertEqual(answer(fd), b"re:slow")  # a later read waits again
                os.close(fd)
            finally:
                d.stop()
            fd = os.open(box.path("/host/voice/command/7"), os.O_RDWR)
            with self.assertRaises(OSError):
                os.write(fd, b"nobody")
            self.assertTrue(box.log.wait_for("cannot send 6 bytes to voiced"))
            self.assertEqual(os.read(fd, 100), b"")
            os.close(fd)

    def test_event_rings_and_registered(self):
        with bh.BoxHost() as box:
            listener = os.open(box.path("/host/voice/event"), os.O_RDONLY)
            quiet = os.open(box.path("/host/voice/event"), os.O_RDONLY)
            writer = os.open(box.path("/host/voice/event"), os.O_WRONLY)
            self.assertEqual(os.read(listener, 300), b"")
            for i in range(17):
                self.assertEqual(os.write(writer, b"ring %d" % i), len(b"ring %d" % i))
            got = [os.read(listener, 300) for _ in range(16)]
            self.assertEqual(got, [b"ring %d" % i for i in range(15)] + [b""])
            os.write(writer, b"x" * 400)  # cut to 256
            self.assertEqual(os.read(listener, 1000), b"x" * 256)
            with self.assertRaises(OSError) as e:
                os.write(listener, b"no")
            self.assertIn(e.exception.errno, (errno.EBADF, errno.ENOENT))
            cmd = os.open(box.path("/host/voice/command/1"), os.O_RDWR)
            reg = os.open(box.path("/host/voice/registered"), os.O_RDONLY)
            self.assertEqual(os.read(reg, 100), b"2 1")
            self.assertEqual(os.read(reg, 100), b"")
            os.close(reg)
            os.close(quiet)
            reg = os.open(box.path("/host/voice/registered"), os.O_RDONLY)
            self.assertEqual(os.read(reg, 100), b"1 1")
            os.close(reg)
            with self.assertRaises(OSError) as e:
                os.open(box.path("/host/voice/registered"), os.O_WRONLY)
            self.assertEqual(e.exception.errno, errno.EACCES)
            self.assertEqual(sorted(os.listdir(box.path("/host/voice"))), ["command", "event", "registered"])
            for fd in (cmd, listener, writer):
                os.close(fd)


if __name__ == "__main__":
    unittest.main(verbosity=2)
