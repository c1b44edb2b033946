"""FUSE harness for boxhost: a temporary board root, the real file system mounted in a
private mount and PID namespace, the system log collected, ordinary file operations on
the mount, unmounted at the end.

    import boxharness as bh
    bh.enter_namespaces()              # first thing in a test script (re-runs it as root
                                       # in its own mount and PID namespace)
    with bh.BoxHost(size=2, debug=3) as box:
        box.stub("/usr/local/sbin/send-email")
        os.listdir(box.mnt + "/host")
        box.log.wait_for("fs_readdir on '/host'")
        box.stub_calls("/usr/local/sbin/send-email")

Everything the test starts lives in the PID namespace and every mount in the mount
namespace: when the script ends, however it ends, the kernel removes both, so no mount is
left behind on the machine. Programs run with ROUTER_ROOT set to the temporary root, so
their board paths ("/var/run/boxhost.pid", "/etc/ploverlog.cfg", outside programs) lie in
it. Debian's Python modules need /usr/bin/python3, which the scripts are started with.
"""
import ctypes
import errno
import os
import pickle
import re
import shlex
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import kxprograms  # noqa: E402

_libc = ctypes.CDLL(None, use_errno=True)
_libc.mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong,
                        ctypes.c_char_p]
_libc.umount2.argtypes = [ctypes.c_char_p, ctypes.c_int]

MS_BIND = 4096
MS_REC = 16384
MS_NOSUID = 2
MNT_DETACH = 2


def _mount(src, target, fstype, flags, data=None):
    if _libc.mount(src.encode() if src else None, target.encode(),
                   fstype.encode() if fstype else None, flags,
                   data.encode() if data else None) != 0:
        e = ctypes.get_errno()
        raise OSError(e, "mount %s on %s: %s" % (src, target, os.strerror(e)))


def umount(target, flags=0):
    if _libc.umount2(target.encode(), flags) != 0:
        e = ctypes.get_errno()
        raise OSError(e, "umount %s: %s" % (target, os.strerror(e)))


def binary(name="boxhost"):
    """The program of the build (KX_BINARY_DIR; BOXHOST names another boxhost)."""
    return kxprograms.program(name)


def enter_namespaces(net=False):
    """Re-runs the calling script in a private mount and PID namespace (as process 1 there)
    with a private /dev that has a /dev/log of its own; with net, also in a network
    namespace of its own whose loopback is up (servers may use fixed ports there). Scripts
    not run as root skip."""
    if os.environ.get("BOXH_NS") == "1":
        if os.getpid() == 1:
            _private_dev()
            _time_limit(float(os.environ.get("BOXH_TIME_LIMIT", "240")))
            if net:
                subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    if os.geteuid() != 0:
        print("SKIP: the FUSE harness needs root")
        sys.exit(0)
    env = dict(os.environ, BOXH_NS="1")
    os.execvpe("unshare", ["unshare", "--mount", "--pid", "--fork", "--kill-child",
                           "--mount-proc"] + (["--net"] if net else []) +
               [sys.executable] + sys.argv, env)


def _time_limit(seconds):
    """A script that hangs (a file operation that boxhost never answers leaves it in an
    uninterruptible wait) is ended after seconds: every other process of the namespace,
    boxhost included, is killed, which aborts the mount's pending requests."""
    def expire():
        sys.stderr.write("boxharness: time limit of %.0f s reached\n" % seconds)
        sys.stderr.flush()
        try:
            os.kill(-1, 9)
        except OSError:
            pass
        time.sleep(0.5)
        os._exit(1)

    t = threading.Timer(seconds, expire)
    t.daemon = True
    t.start()


def _private_dev():
    """A tmpfs on /dev holding binds of every entry of the real /dev but /dev/log, so that
    /dev/log can be created without touching the machine. The machine's log stays out,
    whatever it is (a syslog daemon's socket, a link into the journal): nothing logged
    inside reaches it, and the capture binds its own socket at the free name."""
    saved = tempfile.mkdtemp(prefix="boxh-dev.")
    _mount("/dev", saved, None, MS_BIND | MS_REC)
    _mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=0755")
    for name in os.listdir(saved):
        if name == "log":
            continue
        src, dst = os.path.join(saved, name), os.path.join("/dev", name)
        try:
            if os.path.islink(src):
                os.symlink(os.readlink(src), dst)
                continue
            if os.path.isdir(src):
                os.mkdir(dst)
            else:
                open(dst, "w").close()
            _mount(src, dst, None, MS_BIND | MS_REC)
        except OSError:
            pass
    umount(saved, MNT_DETACH)
    os.rmdir(saved)


class SyslogLine:
    PATTERN = re.compile(r"^<(\d+)>(?:\w{3} [ \d]\d \d\d:\d\d:\d\d )?([^\[:]*)(?:\[(\d+)\])?: (.*)$",
                         re.S)

    def __init__(self, raw):
        self.raw = raw
        m = self.PATTERN.match(raw)
        if m:
            pri = int(m.group(1))
            self.priority, self.facility = pri & 7, pri >> 3
            self.ident, self.pid = m.group(2), int(m.group(3)) if m.group(3) else -1
            self.message = m.group(4)
        else:
            self.priority, self.facility, self.ident, self.pid, self.message = -1, -1, "", -1, raw

    def __repr__(self):
        return "<%d %s>" % (self.priority, self.message)


class SyslogCapture:
    """Collects what every process of the namespace sends to /dev/log."""

    def __init__(self, path="/dev/log"):
        self.path = path
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(path)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self._lines = []
        self._marks = 0
        self._lock = threading.Lock()
        self._stop = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        self.sock.settimeout(0.1)
        while not self._stop:
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            with self._lock:
                if data == self.MARK.encode():
                    self._marks += 1
                    continue
                self._lines.append(SyslogLine(data.decode("utf-8", "replace").rstrip("\n")))

    MARK = "boxharness-sync"

    def sync(self, timeout=30.0):
        """Waits until every datagram sent before this call has been collected: a mark
        sent now arrives after them."""
        with self._lock:
            want = self._marks + 1
        s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        try:
            s.sendto(self.MARK.encode(), self.path)
        finally:
            s.close()
        end = time.time() + timeout
        while time.time() < end:
            with self._lock:
                if self._marks >= want:
                    return True
            time.sleep(0.002)
        return False

    def lines(self):
        self.sync()
        with self._lock:
            return list(self._lines)

    def messages(self):
        return [l.message for l in self.lines()]

    def _collected(self, text):
        with self._lock:
            return [l for l in self._lines if text in l.message]

    def matching(self, text):
        """The lines logged before this call that contain text: a line boxhost sent before
        answering an operation may still wait in the socket when the operation returns."""
        self.sync()
        return self._collected(text)

    def wait_for(self, text, timeout=30.0):
        end = time.time() + timeout
        while time.time() < end:
            if self._collected(text):
                return True
            time.sleep(0.01)
        return bool(self.matching(text))

    def clear(self):
        self.sync()
        with self._lock:
            self._lines = []

    def close(self):
        self._stop = True
        self._thread.join()
        self.sock.close()
        try:
            os.unlink(self.path)
        except OSError:
            pass


_capture = None


def syslog():
    """The namespace's one capture of /dev/log (made at first use)."""
    global _capture
    if _capture is None:
        _capture = SyslogCapture()
    return _capture


def reap():
    """Collects ended children (process 1 of the namespace inherits every daemon)."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def configd_standin(box, config):
    """Starts the stand-in configuration daemon in box's root with the configuration text
    ("key=value" lines) and waits for its socket; the caller ends the returned process."""
    box.root.write("/etc/configd/config", config)
    prog = kxprograms.program("configd-standin")
    p = subprocess.Popen([prog], env=box.env())
    sock = box.root.at("/var/run/configd/daemon.sock")
    for _ in range(500):
        if os.path.exists(sock):
            break
        time.sleep(0.01)
    return p


class BoardRoot:
    """A temporary board root with recording stubs of outside programs (the same record
    format as testing/vgfixture's BoardRoot)."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="boxh-root.")
        os.chmod(self.path, 0o755)

    def at(self, board_path):
        return self.path + board_path

    def write(self, board_path, content, mode=0o644):
        p = self.at(board_path)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(content.encode() if isinstance(content, str) else content)
        os.chmod(p, mode)

    def read(self, board_path):
        with open(self.at(board_path), "rb") as f:
            return f.read()

    def _record(self, stub_path):
        return self.path + "/.stub-calls/" + stub_path.replace("/", "_")

    def stub(self, board_path, output="", exit_code=0, body=""):
        """A program that records its arguments, runs body (shell), prints output and exits
        with exit_code."""
        os.makedirs(self.path + "/.stub-calls", exist_ok=True)
        rec = shlex.quote(self._record(board_path))
        self.write(board_path,
                   "#!/bin/sh\n"
                   "r=''\n"
                   "for a in \"$@\"; do r=\"$r$a$(printf '\\037')\"; done\n"
                   "printf '%s\\036' \"$r\" >> " + rec + "\n" + body + "\n"
                   "printf '%s' " + shlex.quote(output) + "\n"
                   "exit " + str(exit_code) + "\n", 0o755)

    def stub_calls(self, board_path):
        try:
            with open(self._record(board_path), "rb") as f:
                data = f.read().decode("utf-8", "surrogateescape")
        except FileNotFoundError:
            return []
        runs = []
        for run in data.split("\x1e")[:-1]:
            runs.append(run.split("\x1f")[:-1])
        return runs

    def wait_calls(self, board_path, n, timeout=30.0):
        end = time.time() + timeout
        while time.time() < end:
            if len(self.stub_calls(board_path)) >= n:
                return True
            time.sleep(0.01)
        return False

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


def _send(fd, obj):
    data = pickle.dumps(obj)
    data = struct.pack("<Q", len(data)) + data
    while data:
        data = data[os.write(fd, data):]


def _receive(fd):
    """The next object _send wrote to fd, or None when the writer has gone."""
    def exactly(n):
        data = b""
        while len(data) < n:
            chunk = os.read(fd, n - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    head = exactly(8)
    body = exactly(struct.unpack("<Q", head)[0]) if head is not None else None
    return pickle.loads(body) if body is not None else None


class ScriptProcess:
    """A child whose root is the mount point, as a script's, that runs fn(*args) for each
    call() (one process for many calls: a process a call is slow). call() returns fn's
    result (picklable) or raises the OSError it raised (errno 0: fn failed otherwise).
    close() ends the child; the object is also a context manager."""

    def __init__(self, mnt, fn):
        calls_r, self._calls = os.pipe()
        self._results, results_w = os.pipe()
        self.pid = os.fork()
        if self.pid == 0:
            os.close(self._calls)
            os.close(self._results)
            try:
                os.chroot(mnt)
                os.chdir("/")
                failed = None
            except OSError as e:
                failed = ("err", (e.errno, str(e)))
            while True:
                args = _receive(calls_r)
                if args is None:
                    os._exit(0)
                try:
                    out = failed or ("ok", fn(*args))
                except OSError as e:
                    out = ("err", (e.errno, str(e)))
                except BaseException as e:  # noqa: B902
                    out = ("err", (0, repr(e)))
                _send(results_w, out)
        os.close(calls_r)
        os.close(results_w)

    def call(self, *args):
        _send(self._calls, args)
        out = _receive(self._results)
        if out is None:
            raise RuntimeError("the script process has ended")
        kind, value = out
        if kind == "err":
            raise OSError(value[0], value[1])
        return value

    def close(self):
        if self.pid is not None:
            os.close(self._calls)
            os.close(self._results)
            os.waitpid(self.pid, 0)
            self.pid = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class BoxHost:
    """One boxhost mounted on <root>/boxmnt (never a board path: the mnt handler serves
    the board's /mnt) with the sandbox <root>/sandbox (which holds
    "host", so that /host is visible)."""

    def __init__(self, size=None, debug=0, loglevel=7, args=(), start=True, prog=None):
        self.root = BoardRoot()
        self.sandbox = self.root.at("/sandbox")
        self.mnt = self.root.at("/boxmnt")
        os.makedirs(self.sandbox + "/host")
        os.makedirs(self.mnt)
        os.makedirs(self.root.at("/var/run"))
        self.root.write("/etc/ploverlog.cfg", "boxhost %d\n" % loglevel)
        self.size, self.debug, self.args = size, debug, list(args)
        self.prog = prog or binary()
        self.log = syslog()
        self.pid = None
        self.status = None
        if start:
            self.start()

    def env(self):
        return dict(os.environ, ROUTER_ROOT=self.root.path)

    def command(self):
        cmd = [self.prog, "-p", self.sandbox, "-m", self.mnt]
        if self.size is not None:
            cmd += ["-s", str(self.size)]
        return cmd + ["-d"] * self.debug + self.args

    def mounted(self):
        with open("/proc/self/mountinfo") as f:
            return any(line.split()[4] == self.mnt for line in f)

    def start(self, timeout=20.0):
        p = subprocess.run(self.command(), env=self.env(), capture_output=True, timeout=timeout)
        if p.returncode != 0:
            raise RuntimeError("boxhost exited with %d: %s" % (p.returncode, p.stderr.decode()))
        pidfile = self.root.at("/var/run/boxhost.pid")
        end = time.time() + timeout
        while time.time() < end:
            # The pid file appears when the kernel's first request reached the daemon.
            os.stat(self.mnt)
            try:
                with open(pidfile) as f:
                    self.pid = int(f.read().strip())
                break
            except (FileNotFoundError, ValueError):
                time.sleep(0.01)
        if self.pid is None or not self.mounted():
            raise RuntimeError("boxhost did not come up")

    def stop(self, timeout=20.0):
        """Unmounts and waits for the daemon; its exit status lands in status."""
        if self.mounted():
            end = time.time() + timeout
            while True:
                try:
                    umount(self.mnt)
                    break
                except OSError as e:
                    if e.errno != errno.EBUSY or time.time() > end:
                        umount(self.mnt, MNT_DETACH)
                        break
                    time.sleep(0.05)
        if self.pid is not None:
            end = time.time() + timeout
            while time.time() < end:
                try:
                    pid, st = os.waitpid(self.pid, os.WNOHANG)
                except ChildProcessError:
                    break
                if pid == self.pid:
                    self.status = os.waitstatus_to_exitcode(st)
                    break
                time.sleep(0.01)
            else:
                os.kill(self.pid, 9)
            self.pid = None
        reap()

    def path(self, p):
        """Path of p ("/host/...") on the mount."""
        return self.mnt + p

    def as_script(self, fn, *args):
        """Runs fn(*args) as a script sees the mount: in a child whose root is the mount
        point, so that links resolve inside it. Returns fn's result (picklable) or raises
        the OSError it raised."""
        with self.script_process(fn) as script:
            return script.call(*args)

    def script_process(self, fn):
        """As as_script, for many calls of fn in one child (see ScriptProcess)."""
        return ScriptProcess(self.mnt, fn)

    def stub(self, *a, **k):
        return self.root.stub(*a, **k)

    def stub_calls(self, p):
        return self.root.stub_calls(p)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        self.root.remove()
        return False
