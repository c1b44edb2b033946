"""System-test harness for the serial-protocol server (kxsp).

Starts real kxsp processes ("units"), each in a temporary board root ($ROUTER_ROOT) with its
own ports file, configuration files and a pseudo-terminal pair standing in for its COM
device; runs a stand-in for the radio-link process (a UDP listener that decodes IMC frames
and can send tasks); sends commands as IMC requests; waits for readiness by asking
"status dbi"; collects logs and the buffer pool's leak report.

Standard library only. See README.md in this directory for the API and an example.
"""

import errno
import os
import pty
import random
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import kxprograms  # noqa: E402

# ---- IMC frames ---------------------------------------------------------------------------

IMC_PROT_ID = 4
IMC_FT_BLOCK = 1
IMC_FT_PLAIN = 2
IMC_FLAG_REQUEST = 0x80
IMC_MAX_PAYLOAD = 16300

SVC_REPLY = 257          # exit with a value
SVC_REPLY_STDOUT = 258   # print the text to standard output
SVC_REPLY_STDERR = 259   # print the text to standard error
SVC_COMMAND = 513

TASK_FT_DATA = 0x3101
TASK_FT_EOF = 0x3102
TASK_BR_DATA = 0x3103
TASK_BREAK = 0x3104
TASK_BCAST = 0x3105
TASK_FLOW_CTRL = 0x3106
TASK_IGNORED = 0x3010


def imc_encode(code, payload=b"", req_id=0, flags=0, frame_type=IMC_FT_PLAIN, block=None,
               prot_id=IMC_PROT_ID, sender=0):
    """One IMC frame: 8-byte big-endian header, the 18-byte block for frame type 1, payload."""
    head = struct.pack(">BBBBHH", prot_id, frame_type, flags, sender, code, req_id & 0xFFFF)
    if frame_type == IMC_FT_BLOCK:
        head += (block if block is not None else bytes(18))
    return head + bytes(payload)


class ImcFrame:
    """A decoded IMC frame."""

    def __init__(self, prot_id, frame_type, flags, sender, code, req_id, block, payload, source):
        self.prot_id = prot_id
        self.frame_type = frame_type
        self.flags = flags
        self.sender = sender
        self.code = code
        self.req_id = req_id
        self.block = block
        self.payload = payload
        self.source = source       # (address, port) of the sender

    def __repr__(self):
        return "ImcFrame(code=0x%04X id=%d payload=%r)" % (self.code, self.req_id, self.payload[:32])


def imc_decode(data, source=None):
    """Decodes one datagram; None when it is not a well-formed IMC frame."""
    if len(data) < 8:
        return None
    prot_id, ft, flags, sender, code, req_id = struct.unpack(">BBBBHH", data[:8])
    if prot_id != IMC_PROT_ID or ft not in (IMC_FT_BLOCK, IMC_FT_PLAIN):
        return None
    block = b""
    rest = data[8:]
    if ft == IMC_FT_BLOCK:
        if len(rest) < 18:
            return None
        block, rest = rest[:18], rest[18:]
    return ImcFrame(prot_id, ft, flags, sender, code, req_id, block, rest, source)


def command_payload(words):
    """Payload of a command request: u16 word count, then the NUL-terminated words."""
    body = b"".join(w.encode() + b"\0" if isinstance(w, str) else bytes(w) + b"\0" for w in words)
    return struct.pack(">H", len(words)) + body


class Reply:
    """A command reply: service 257/258/259, the value and the text (without its NUL)."""

    def __init__(self, service, value, text, req_id, source):
        self.service = service
        self.value = value
        self.text = text
        self.req_id = req_id
        self.source = source

    def __repr__(self):
        return "Reply(service=%d value=%d text=%r)" % (self.service, self.value, self.text)


def parse_reply(frame):
    if frame is None or len(frame.payload) < 2:
        return None
    value = struct.unpack(">H", frame.payload[:2])[0]
    text = ""
    if frame.code in (SVC_REPLY_STDOUT, SVC_REPLY_STDERR):
        raw = frame.payload[2:]
        text = raw.split(b"\0", 1)[0].decode(errors="replace")
    return Reply(frame.code, value, text, frame.req_id, frame.source)


class ImcClient:
    """A UDP socket on 127.0.0.1 that sends IMC frames and waits for replies by request id."""

    def __init__(self, port=0):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", port))
        self.port = self.sock.getsockname()[1]
        self._next_id = int.from_bytes(os.urandom(2), "big")

    def close(self):
        self.sock.close()

    def next_id(self):
        self._next_id = (self._next_id + 1) & 0xFFFF
        return self._next_id

    def send_raw(self, port, data, address="127.0.0.1"):
        self.sock.sendto(bytes(data), (address, port))

    def send(self, port, code, payload=b"", req_id=None, **kw):
        rid = self.next_id() if req_id is None else req_id
        self.send_raw(port, imc_encode(code, payload, rid, **kw))
        return rid

    def receive(self, timeout):
        """The next datagram as (bytes, source) or None at the timeout."""
        r, _, _ = select.select([self.sock], [], [], max(0.0, timeout))
        if not r:
            return None
        return self.sock.recvfrom(65535)

    def request(self, port, words, timeout=2.0, req_id=None):
        """Sends a command and returns its Reply (None when none came in time)."""
        rid = self.send(port, SVC_COMMAND, command_payload(words), req_id=req_id, flags=IMC_FLAG_REQUEST)
        end = time.monotonic() + timeout
        while True:
            got = self.receive(end - time.monotonic())
            if got is None:
                return None
            frame = imc_decode(got[0], got[1])
            if frame is not None and frame.req_id == rid and frame.code in (
                    SVC_REPLY, SVC_REPLY_STDOUT, SVC_REPLY_STDERR):
                return parse_reply(frame)


class RadioLink:
    """Stand-in for the radio-link process: a UDP listener on 127.0.0.1 at the kxlp port that
    decodes the IMC frames the units send it (break and broadcast tasks) and can send tasks to a
    unit's service socket from that same port."""

    def __init__(self, port=0):
        self.client = ImcClient(port)
        self.port = self.client.port
        self.frames = []
        self.junk = []
        self._cond = threading.Condition()
        self._stop = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop:
            try:
                got = self.client.receive(0.05)
            except OSError:
                return
            if got is None:
                continue
            frame = imc_decode(got[0], got[1])
            with self._cond:
                (self.frames if frame is not None else self.junk).append(frame or got)
                self._cond.notify_all()

    def close(self):
        self._stop = True
        self._thread.join(2)
        self.client.close()

    def expect(self, code=None, timeout=5.0, pred=None):
        """Takes the first received frame of the code (and matching pred) or None at the timeout."""
        end = time.monotonic() + timeout
        with self._cond:
            while True:
                for i, f in enumerate(self.frames):
                    if (code is None or f.code == code) and (pred is None or pred(f)):
                        return self.frames.pop(i)
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self._cond.wait(left)

    def count(self, code=None):
        with self._cond:
            return sum(1 for f in self.frames if code is None or f.code == code)

    def send_task(self, unit, code, payload=b"", **kw):
        """Sends a task to the unit's service socket from the kxlp port; returns the id."""
        return self.client.send(unit.svc_port, code, payload, **kw)


# ---- Ports and configuration -------------------------------------------------------------

# Channel option -> (application number, own service name, port offset).
CHANNELS = {
    "--com1": (1, "kxsp1", 5),
    "--com2": (2, "kxsp2", 6),
    "--ethts1": (17, "kxsp11", 16),
    "--ethts2": (18, "kxsp12", 17),
    "--ethts3": (19, "kxsp13", 18),
    "--ethts4": (20, "kxsp14", 19),
    "--ethts5": (21, "kxsp15", 20),
    "--ethtcpmod1": (33, "kxsp21", 26),
}


def _socket_rows(port, proto):
    """The fields of each row of this network namespace's socket tables (IPv4 and IPv6) whose
    local port is the port."""
    for table in ("/proc/net/%s" % proto, "/proc/net/%s6" % proto):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if int(fields[1].rsplit(":", 1)[1], 16) == port:
                        yield fields
        except OSError:
            pass


def port_bound(port, proto="udp"):
    """True once a socket of this network namespace is bound to the port (for "tcp": listens
    on it)."""
    return any(proto == "udp" or fields[3] == "0A" for fields in _socket_rows(port, proto))


def udp_backlog(port):
    """The receive-queue memory of the UDP sockets bound to the port, as the kernel counts it:
    0 once their owner has taken every datagram sent to it."""
    return sum(int(fields[4].split(":")[1], 16) for fields in _socket_rows(port, "udp"))


_handed_out = set()


def _ephemeral_low():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def _bind_probe(port):
    """Binds the loopback UDP port (0: one the kernel picks) and lets it go again: the port
    that was bound, or None when it is held."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind(("127.0.0.1", port))
        return s.getsockname()[1]
    except OSError:
        return None
    finally:
        s.close()


def free_udp_port():
    """A loopback UDP port for a unit to bind later. The port is free now, was never handed out
    before by this process, and lies below the kernel's ephemeral range when that leaves room,
    so that no socket bound to port 0 in the meantime (clients, radio links, another unit's
    probe) can take it before the unit binds it."""
    low = _ephemeral_low()
    for _ in range(1000):
        port = _bind_probe(random.randrange(10000, low) if low > 11000 else 0)
        if port is not None and port not in _handed_out:
            _handed_out.add(port)
            return port
    raise RuntimeError("no free UDP port left")


def cnf_lines(app, items):
    """Configuration lines "kxsp.<app hex>.<group>.<instance>.<key>=<value>" from
    {(group, key): value} or {(group, instance, key): value}; other keys (e.g.
    "serial.opt.baud_rate") are written as given."""
    out = []
    for k, v in items.items():
        if isinstance(k, tuple):
            if len(k) == 2:
                group, key = k
                inst = 0
            else:
                group, inst, key = k
            out.append("kxsp.%X.%s.%d.%s=%s" % (app, group, inst, key, v))
        else:
            out.append("%s=%s" % (k, v))
    return "\n".join(out) + "\n"


# ---- Units --------------------------------------------------------------------------------

def kxsp_program():
    return kxprograms.program("kxsp")


def kxcmd_program():
    return kxprograms.program("kxcmd")


class Unit:
    """One kxsp process with its own board root, ports, configuration and COM pty.

    channel   channel option ("--com1", "--ethts1", ...)
    udp_base  UDP_PORT_BASE: the routing port is udp_base + the channel's offset
    main      configuration items of the -c file ({(group, key): value} or raw lines)
    prot      configuration items of the -p file (None: no -p file)
    verbosity -v level
    extra     further command-line words
    """

    def __init__(self, name, channel="--com1", udp_base=5000, main=None, prot=None,
                 verbosity=4, extra=(), radio=None, svc_port=None):
        self.name = name
        self.channel = channel
        self.app, self.svc_name, self.offset = CHANNELS[channel]
        self.udp_base = udp_base
        self.routing_port = udp_base + self.offset
        self.root = tempfile.mkdtemp(prefix="kxh-%s-" % name)
        self.radio = radio if radio is not None else RadioLink()
        self._own_radio = radio is None
        self.adm_port = free_udp_port()
        self.mon_port = free_udp_port()
        self.svc_port = svc_port or free_udp_port()
        self.verbosity = verbosity
        self.extra = list(extra)
        self.proc = None
        self.client = ImcClient()
        self.log_path = os.path.join(self.root, "kxsp.log")
        self.master = None
        self.slave = None
        self._pty_buf = b""
        items = {("Main_v1", "UDP_PORT_BASE"): udp_base}
        if main:
            items.update(main)
        self.write("/etc/kxconf/ports/ports_services.cnf",
                   "kxadm %d udp\nkxlp %d udp\nkxmon %d udp\n%s %d udp\n" % (
                       self.adm_port, self.radio.port, self.mon_port, self.svc_name, self.svc_port))
        self.write("/cnf/main.cnf", cnf_lines(self.app, items))
        self.prot = prot
        if prot is not None:
            self.write("/cnf/prot.cnf", cnf_lines(self.app, prot))
        if self.app <= 16:
            self._open_pty()

    # -- files
    def path(self, board_path):
        return self.root + board_path

    def write(self, board_path, text):
        p = self.path(board_path)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "w") as f:
            f.write(text)

    # -- the COM device
    def _open_pty(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        tty.setraw(self.master)
        dev = "/dev/ttyS0" if self.app == 1 else "/dev/ttyS1"
        os.makedirs(self.path("/dev"), exist_ok=True)
        os.symlink(os.ttyname(self.slave), self.path(dev))

    def pty_hangup(self):
        """Closes the line's end of the pty, as when a USB serial adapter is unplugged. The
        device path goes first: the pty's number is free once it is closed, and another
        test's pty taking it must not be opened by this unit."""
        os.unlink(self.path("/dev/ttyS0" if self.app == 1 else "/dev/ttyS1"))
        for fd in (self.master, self.slave):
            if fd is not None:
                os.close(fd)
        self.master = self.slave = None
        self._pty_buf = b""

    def pty_replug(self):
        """A new pty at the unit's device path, as when the adapter is plugged back in."""
        self._open_pty()

    def cpu_seconds(self):
        """User and system CPU time the process has used so far."""
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def pty_write(self, data):
        os.write(self.master, bytes(data))

    def pty_read(self, n, timeout=5.0):
        """Reads until n bytes came (or the timeout); returns what came."""
        end = time.monotonic() + timeout
        while len(self._pty_buf) < n:
            left = end - time.monotonic()
            if left <= 0:
                break
            r, _, _ = select.select([self.master], [], [], left)
            if r:
                try:
                    self._pty_buf += os.read(self.master, 65536)
                except OSError as e:
                    if e.errno != errno.EIO:
                        raise
                    time.sleep(0.01)
        out, self._pty_buf = self._pty_buf[:n], self._pty_buf[n:]
        return out

    def pty_drain(self, quiet=0.2):
        """Everything the unit writes until it stays quiet for the given seconds."""
        data = self._pty_buf
        self._pty_buf = b""
        while True:
            r, _, _ = select.select([self.master], [], [], quiet)
            if not r:
                return data
            try:
                data += os.read(self.master, 65536)
            except OSError:
                return data

    # -- the process
    def argv(self):
        a = [kxsp_program(), self.channel, "-c", self.path("/cnf/main.cnf")]
        if self.prot is not None:
            a += ["-p", self.path("/cnf/prot.cnf")]
        a += ["-v", str(self.verbosity)] + self.extra
        return a

    def start(self, wait=True, timeout=20.0):
        env = dict(os.environ)
        env["ROUTER_ROOT"] = self.root
        self._log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(self.argv(), env=env, stdin=subprocess.DEVNULL,
                                     stdout=self._log, stderr=subprocess.STDOUT)
        if wait:
            self.wait_ready(timeout)
        return self

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def wait_ready(self, timeout=20.0):
        """Polls "status dbi" until the unit answers; raises when it ends or never answers."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if not self.alive():
                raise RuntimeError("%s ended during start-up (%s):\n%s" % (
                    self.name, self.proc.returncode if self.proc else None, self.log()))
            r = self.client.request(self.svc_port, ["status", "dbi"], timeout=0.2)
            if r is not None:
                return r
        raise RuntimeError("%s never answered \"status dbi\":\n%s" % (self.name, self.log()))

    def command(self, *words, timeout=3.0):
        """Runs one command; returns its Reply or None."""
        if len(words) == 1 and isinstance(words[0], (list, tuple)):
            words = words[0]
        return self.client.request(self.svc_port, list(words), timeout=timeout)

    def pool(self):
        """(blocks in use, block limit, free bytes) from "status dbi"."""
        r = self.command("status", "dbi")
        m = re.search(r"CN:(\d+)\s+MaxCN:(\d+)\s+Free:(\d+)", r.text if r else "")
        if not m:
            raise RuntimeError("bad status dbi reply: %r" % (r,))
        return tuple(int(x) for x in m.groups())

    def wait_pool(self, expected, timeout=5.0):
        """Polls the pool until it equals expected; returns the last reading."""
        end = time.monotonic() + timeout
        while True:
            got = self.pool()
            if got == expected or time.monotonic() > end:
                return got
            time.sleep(0.02)

    def kxcmd(self, *words, timeout_ms=None):
        """Runs the kxcmd program against this unit: (exit status, stdout, stderr)."""
        args = [kxcmd_program()]
        if timeout_ms is not None:
            args += ["-t", str(timeout_ms)]
        args += [str(self.svc_port)] + list(words)
        env = dict(os.environ)
        env["ROUTER_ROOT"] = self.root
        p = subprocess.run(args, env=env, capture_output=True, timeout=30)
        return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")

    def stop(self, sig=signal.SIGTERM, timeout=20.0):
        """Ends the process with the signal; returns its exit status."""
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._log.close()
        return self.proc.returncode

    def log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def leak_report(self):
        """Blocks the pool still held at cleanup, from the log (0 when no report). Only what
        follows the end of the run counts: "status dbuf" writes the same report while running."""
        log = self.log()
        for mark in ("Termination signal received.", "INFO: System cleanup"):
            at = log.rfind(mark)
            if at >= 0:
                log = log[at:]
                break
        found = re.findall(r"(\d+) objects? remaining!", log)
        return int(found[-1]) if found else 0

    def close(self):
        if self.proc is not None and self.proc.poll() is None:
            self.stop(signal.SIGKILL)
        self.client.close()
        if self._own_radio:
            self.radio.close()
        for fd in (self.master, self.slave):
            if fd is not None:
                os.close(fd)
        self.master = self.slave = None
        if os.environ.get("KXH_KEEP"):
            sys.stderr.write("kept %s root: %s\n" % (self.name, self.root))
        else:
            shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# ---- Isolation ----------------------------------------------------------------------------

def isolate():
    """Re-runs the calling script in a network namespace of its own (with loopback up), so that
    fixed ports never meet those of tests running in parallel. Needs root; without it (or when
    already isolated) it returns and the script runs on the host's loopback."""
    if os.environ.get("KXH_ISOLATED"):
        subprocess.run(["ip", "link", "set", "lo", "up"], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        return
    env = dict(os.environ)
    env["KXH_ISOLATED"] = "1"
    r = subprocess.run(["unshare", "-n", "--", sys.executable] + sys.argv, env=env)
    sys.exit(r.returncode)
