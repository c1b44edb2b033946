"""Modbus through kxsp with real Modbus peers (libmodbus): the units, the stand-ins and the
peers of the end-to-end tests, the demo and the benchmark.

    master (RTU, libmodbus) ── pty ── unit A (COM2, master side)
                                         │  UDP, address translation table
    TCP client (libmodbus) ── TCP ── unit C (Modbus-TCP channel) ── UDP, mask method
                                         ▼
                                      unit B (COM1, slave side) ── pty ── RTU slave (libmodbus)

Unit A serves COM2: a broadcast carries its sender's channel id (the port offset, the units having
no MAC address of their own), and a COM1 unit drops a broadcast with its own id as its own.
Unit A translates slave addresses through a table of rows to unit B; unit C (which reads no
table) sends unit ids by the mask method to 10.0.0.<unit id> on unit B's COM1 port, so the
scenario runs in a network namespace whose loopback carries 10.0.0.0/24. Broadcasts travel
through a stand-in radio-link process that passes them to every unit, as the real one does.

Standard library only, on top of kxharness.
"""

import json
import os
import pty
import select
import signal
import socket
import struct
import subprocess
import threading
import time
import tty

import kxharness as kh
import kxprograms

A_BASE = 5000           # unit A: routing port 5006
B_BASE = 6000           # unit B: routing port 6005; unit C shares the base (its port is 6026)
TCP_PORT = 1502         # unit C's Modbus TCP listening port
SLAVE_ID = 1            # the RTU slave on unit B's line
UNROUTED_ID = 9         # a slave address unit A has no row for
BAUD = 115200
MIN_IDLE = 120          # the smallest idle setting at 115200 bit/s (characters)


def peer_program():
    return kxprograms.program("kxmbpeer")


def add_mask_network():
    """Makes 10.0.0.0/24 local (the mask method's addresses of unit C). Only inside a network
    namespace of our own (kxharness.isolate): elsewhere the address would change the host's
    loopback, or unit C's datagrams would leave the machine, so this refuses."""
    if not os.environ.get("KXH_ISOLATED"):
        raise RuntimeError("the Modbus-TCP road needs a network namespace of its own "
                           "(kxharness.isolate, as root)")
    subprocess.run(["ip", "addr", "add", "10.0.0.1/24", "dev", "lo"], check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class PtyLink:
    """A second pseudo-terminal joined to a unit's COM device: what a program writes to `path`
    reaches the unit's serial port, and what the unit sends comes out at `path`. libmodbus
    needs a device path, which the unit's own pty master has not."""

    def __init__(self, unit):
        self.unit = unit
        self.master, self.slave = pty.openpty()
        tty.setraw(self.master)
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        self._r, self._w = os.pipe()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        a, b = self.master, self.unit.master
        watch = [a, b, self._r]
        while True:
            r, _, _ = select.select(watch, [], [])
            if self._r in r:
                return
            for fd in r:
                try:
                    data = os.read(fd, 65536)
                    os.write(b if fd == a else a, data)
                except OSError:
                    # The other side is gone (the unit ended): stop watching this end.
                    watch.remove(fd)

    def close(self):
        os.write(self._w, b"x")
        self._thread.join(2)
        for fd in (self.master, self.slave, self._r, self._w):
            os.close(fd)


class Slave:
    """The libmodbus RTU slave on a device path."""

    def __init__(self, device, slave_id=SLAVE_ID):
        self.proc = subprocess.Popen([peer_program(), "slave", "--device", device, "--baud", str(BAUD),
                                      "--id", str(slave_id)],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if '"ready"' not in line:
            raise RuntimeError("the RTU slave did not start: %s %s" % (line, self.proc.stderr.read()))
        self.served = []
        self._thread = threading.Thread(target=self._collect, daemon=True)
        self._thread.start()

    def _collect(self):
        for line in self.proc.stdout:
            try:
                self.served.append(json.loads(line))
            except ValueError:
                pass

    def wait_served(self, n, timeout=30.0):
        """Waits until n requests were reported served (the report comes after the answer,
        through a reader thread); the list as it stands then."""
        end = time.monotonic() + timeout
        while len(self.served) < n and time.monotonic() < end:
            time.sleep(0.01)
        return list(self.served)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._thread.join(2)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return self.proc.returncode


def run_master(args, ops, timeout_ms=1000, bench=None):
    """Runs kxmbpeer as an RTU master (args: ["rtu", "--device", path]) or TCP client (["tcp",
    "--host", h, "--port", p]); returns its JSON lines as dicts."""
    cmd = [peer_program()] + list(args) + ["--timeout-ms", str(timeout_ms)]
    if bench is not None:
        cmd += ["--bench", str(bench)]
    p = subprocess.run(cmd + list(ops), capture_output=True, text=True, timeout=600)
    if p.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(cmd), p.returncode, p.stderr))
    return [json.loads(l) for l in p.stdout.splitlines() if l.startswith("{")]


def start_master(args, ops, timeout_ms=1000, bench=None):
    """As run_master, but returns the running process (read its stdout when it ends)."""
    cmd = [peer_program()] + list(args) + ["--timeout-ms", str(timeout_ms)]
    if bench is not None:
        cmd += ["--bench", str(bench)]
    return subprocess.Popen(cmd + list(ops), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def results_of(proc, timeout=600):
    out, err = proc.communicate(timeout=timeout)
    if proc.returncode != 0:
        raise RuntimeError("kxmbpeer failed (%d): %s" % (proc.returncode, err))
    return [json.loads(l) for l in out.splitlines() if l.startswith("{")]


class StandInRemote:
    """Stands in for unit B (and its slave) behind unit C, without a serial line: a UDP socket
    on unit B's routing port that answers each read-holding-registers request in Modbus TCP
    form (no peer header) with the transaction id and unit id it carries, in the order the
    requests came, register i holding 1000 + i as on the slave; other requests are recorded
    and never answered. With hold=False it answers at once, else the requests wait until
    release() (so that many wait for their answers at once). With pace (seconds) it serves
    one request at a time as a serial line does: each answer goes pace after the request came
    or after the answer before it went, whichever is later. With delay (seconds) no answer goes
    sooner than delay after its request came. Bound to "0.0.0.0" it stands in for
    every unit id (unit C sends unit n to 10.0.0.n, all local in the namespace): one remote
    line behind several unit ids."""

    def __init__(self, hold=False, address="10.0.0.1", port=B_BASE + 5, pace=0.0, delay=0.0):
        self.hold = hold
        self.pace = pace
        self.delay = delay
        self.requests = []          # transaction ids, in the order they came
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._sock.bind((address, port))
        self._r, self._w = os.pipe()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    @staticmethod
    def answer(ti, addr, count, unit=SLAVE_ID):
        regs = b"".join(struct.pack(">H", 1000 + addr + i) for i in range(count))
        return struct.pack(">HHHBBB", ti, 0, 3 + len(regs), unit, 3, len(regs)) + regs

    def _run(self):
        waiting = []                # (answer, destination, when the request came)
        last = 0.0                  # when the latest answer went
        hold = self.hold
        def due():
            return max(waiting[0][2] + self.delay, last + self.pace)

        while True:
            timeout = None
            if waiting and not hold:
                timeout = max(0.0, due() - time.monotonic())
            r, _, _ = select.select([self._sock, self._r], [], [], timeout)
            if self._r in r:
                if os.read(self._r, 1) == b"x":
                    return
                hold = False
            if self._sock in r:
                data, src = self._sock.recvfrom(8192)
                if len(data) == 12:
                    ti, _, _, unit, fn, addr, count = struct.unpack(">HHHBBHH", data)
                    self.requests.append(ti)
                    if fn == 3:
                        waiting.append((self.answer(ti, addr, count, unit), src, time.monotonic()))
            while waiting and not hold and due() <= time.monotonic():
                a, to, _ = waiting.pop(0)
                self._sock.sendto(a, to)
                last = time.monotonic()

    def release(self):
        """Answers what waits, and from now on every request at once."""
        os.write(self._w, b"r")

    def close(self):
        os.write(self._w, b"x")
        self._thread.join(2)
        for fd in (self._r, self._w):
            os.close(fd)
        self._sock.close()


class BroadcastRelay:
    """Passes every broadcast task (0x3105) that a unit sends to the radio-link stand-in on to
    every unit, as the radio link does; each unit drops its own."""

    def __init__(self, radio, units):
        self.radio = radio
        self.units = units
        self.passed = 0
        self._stop = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop:
            f = self.radio.expect(kh.TASK_BCAST, timeout=0.1)
            if f is None:
                continue
            for u in self.units:
                self.radio.send_task(u, kh.TASK_BCAST, f.payload)
            self.passed += 1

    def close(self):
        self._stop = True
        self._thread.join(2)


def main_items(group):
    return {(group, "COM_PROT_TYPE"): 4,
            (group, "COM_IDLE_SIZE"): MIN_IDLE,
            (group, "COM_MTU"): 256,
            "serial.opt.baud_rate": str(BAUD)}


def unit_a(radio, verbosity=2, frame_format=1):
    """The master-side unit: slave SLAVE_ID (and the broadcast address 0) by table to unit B."""
    prot = {("ComP_Modbus", "COM_PROT_MODE"): 0,
            ("ComP_Modbus", "COM_PROT_BC"): 1,
            ("ComP_Modbus", "COM_PROT_BCADDR"): 0,
            ("ComTtMasking", "COM_PROT_ATM"): 1,
            ("ComTtMasking", "COM_PROT_FRAME_FORMAT"): frame_format,
            ("ComTtPortMan_16", 0, "COMTT_ITACT"): 1,
            ("ComTtPortMan_16", 0, "COMTT_DADDR_16"): SLAVE_ID,
            ("ComTtPortMan_16", 0, "COMTT_IPADDR"): "127.0.0.1",
            ("ComTtPortMan_16", 0, "COMTT_PORTSTD"): 0,
            ("ComTtPortMan_16", 0, "COMTT_PORTMAN"): B_BASE + 5}
    return kh.Unit("a", "--com2", udp_base=A_BASE, main=main_items("Kxsp2Main_v1"), prot=prot, verbosity=verbosity,
                   radio=radio)


def unit_b(radio, verbosity=2, decide_auto=False, master_form_tcp=False, frame_format=1):
    """The slave-side unit, answering the last sender."""
    prot = {("ComP_Modbus", "COM_PROT_MODE"): 1,
            ("ComP_Modbus", "COM_PROT_BC"): 1,
            ("ComP_Modbus", "COM_PROT_BCADDR"): 0,
            ("ComP_Modbus", "COM_PROT_MSTATION"): 1 if master_form_tcp else 0,
            ("ComP_Modbus", "COM_PROT_DECIDE_MODE"): 1 if decide_auto else 0,
            ("ComTtMasking", "COM_PROT_FRAME_FORMAT"): frame_format}
    return kh.Unit("b", "--com1", udp_base=B_BASE, main=main_items("Kxsp1Main_v1"), prot=prot, verbosity=verbosity,
                   radio=radio)


def unit_c(radio, verbosity=2, force_my_ti=False, max_cn=4, tcp_timeout=60):
    """The Modbus-TCP channel. It reads no translation table: unit ids go by the mask method
    (10.0.0.<id>, the peer's COM1 port = this unit's UDP base + 5 = unit B's routing port) and
    the frames are transparent (no peer header), so unit B must not expect one from it. An idle
    client connection is closed after tcp_timeout seconds."""
    main = {}
    prot = {("EthTcpModbus", "ETHPROT_TCPMOD_PORT"): TCP_PORT,
            ("EthTcpModbus", "ETHPROT_TCPMOD_FORCEMYTI"): 1 if force_my_ti else 0,
            ("EthTcpModbus", "ETHPROT_TCPMOD_TCPCN_MAX"): max_cn,
            ("EthTcpModbus", "ETHPROT_TIMEOUT"): tcp_timeout}
    return kh.Unit("c", "--ethtcpmod1", udp_base=B_BASE, main=main, prot=prot, verbosity=verbosity,
                   radio=radio)


def wait_bound(units, timeout=30.0):
    """Waits until every unit's routing socket (and unit C's TCP port) is bound."""
    end = time.monotonic() + timeout
    while True:
        pending = [u for u in units if not kh.port_bound(u.routing_port)
                   or (u.channel == "--ethtcpmod1" and not kh.port_bound(TCP_PORT, "tcp"))]
        if not pending:
            return
        for u in units:
            if not u.alive():
                raise RuntimeError("%s ended during start-up:\n%s" % (u.name, u.log()))
        if time.monotonic() > end:
            raise RuntimeError("never bound: %s" % ", ".join(u.name for u in pending))
        time.sleep(0.01)


class Road:
    """Starts the units and stand-ins of a scenario and stops everything it started.

    rtu_master  unit A with its RTU master link
    tcp         unit C (the Modbus-TCP channel)
    slave_unit  unit B with its RTU slave (else whoever binds unit B's port stands in for it)
    decide_auto / master_form_tcp   unit B's decide mode and manual form
    force_my_ti / tcp_timeout / max_cn
                unit C's own ids, idle time of its client connections and most connections
                at once (0: no limit)
    """

    def __init__(self, rtu_master=True, tcp=False, decide_auto=False, master_form_tcp=False,
                 force_my_ti=False, verbosity=2, frame_format=None, slave_unit=True, tcp_timeout=60,
                 max_cn=4):
        if frame_format is None:
            # Unit C sends without the peer header; the units it talks to must do the same.
            frame_format = 0 if tcp else 1
        self.radio = kh.RadioLink()
        self.units = []
        self.links = []
        self.slave = None
        self.relay = None
        self.a = self.b = self.c = None
        try:
            if tcp:
                add_mask_network()
            if slave_unit:
                self.b = unit_b(self.radio, verbosity, decide_auto, master_form_tcp, frame_format)
                self.units.append(self.b)
            if rtu_master:
                self.a = unit_a(self.radio, verbosity, frame_format)
                self.units.append(self.a)
            if tcp:
                self.c = unit_c(self.radio, verbosity, force_my_ti, max_cn=max_cn, tcp_timeout=tcp_timeout)
                self.units.append(self.c)
            for u in self.units:
                u.start(wait=False)
            wait_bound(self.units)
            if self.b is not None:
                self.b_link = PtyLink(self.b)
                self.links.append(self.b_link)
                self.slave = Slave(self.b_link.path)
            if self.a is not None:
                self.a_link = PtyLink(self.a)
                self.links.append(self.a_link)
            self.relay = BroadcastRelay(self.radio, self.units)
        except BaseException:
            self.close()
            raise

    def master_args(self, slave=SLAVE_ID):
        return ["rtu", "--device", self.a_link.path, "--baud", str(BAUD), "--slave", str(slave)]

    def client_args(self, unit=SLAVE_ID):
        return ["tcp", "--host", "127.0.0.1", "--port", str(TCP_PORT), "--unit", str(unit)]

    def stop(self):
        """Stops the peers and the units; returns {unit name: (exit status, leaked blocks)}."""
        if self.slave is not None:
            self.slave.stop()
        out = {}
        for u in self.units:
            out[u.name] = (u.stop(), u.leak_report())
        return out

    def close(self):
        if self.relay is not None:
            self.relay.close()
            self.relay = None
        if self.slave is not None:
            self.slave.stop()
        for link in self.links:
            link.close()
        self.links = []
        for u in self.units:
            u.close()
        self.units = []
        self.radio.close()
