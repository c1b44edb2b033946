"""Modbus through kxsp units with real Modbus peers from libmodbus: an RTU master on unit A's
line and a Modbus TCP client on unit C's Modbus-TCP channel reach the RTU slave on unit B's
line (see testing/modbus/mbscenario.py for the layout). Every unit stops cleanly with its
buffer pool empty."""

import os
import re
import socket
import struct
import sys
import threading
import time
import unittest

import kxharness as kh
import mbscenario as ms


def summary(results):
    return "\n".join(str(r) for r in results)


def request(ti, addr, count=2, unit=ms.SLAVE_ID, fn=3):
    """A read-holding-registers request (or another function) in Modbus TCP form."""
    return struct.pack(">HHHBBHH", ti, 0, 6, unit, fn, addr, count)


def answer(ti, addr, count=2, unit=ms.SLAVE_ID):
    """The slave's answer to request(ti, addr, count, unit)."""
    return ms.StandInRemote.answer(ti, addr, count, unit)


def read_exactly(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise AssertionError("connection closed after %r" % data)
        data += chunk
    return data


def wait_until(cond, log, timeout=30.0):
    """Waits until cond() holds; fails with the end of the unit's log after timeout s."""
    end = time.monotonic() + timeout
    while not cond():
        if time.monotonic() > end:
            raise AssertionError("condition never held:\n" + log()[-3000:])
        time.sleep(0.01)


def read_answer(sock):
    head = read_exactly(sock, 6)
    return head + read_exactly(sock, struct.unpack(">H", head[4:6])[0])


class RoadCase(unittest.TestCase):
    road = None

    def start(self, **kw):
        self.road = ms.Road(**kw)
        self.addCleanup(self.road.close)
        return self.road

    def check(self, results, expected):
        """results of kxmbpeer against rows (op text, ok, values or exception code)."""
        self.assertEqual(len(results), len(expected), summary(results))
        for r, (op, ok, want) in zip(results, expected):
            where = "%s -> %s" % (op, r)
            self.assertEqual(r["ok"], ok, where)
            if ok:
                if want is not None:
                    self.assertEqual(r["values"], want, where)
            elif want == "timeout":
                self.assertEqual(r["error"], "timeout", where)
            else:
                self.assertEqual(r["exception"], want, where)

    def stop_cleanly(self):
        logs = {u.name: u for u in self.road.units}
        for name, (status, leaked) in self.road.stop().items():
            log = logs[name].log()
            self.assertEqual(status, 0, "%s:\n%s" % (name, log[-4000:]))
            self.assertEqual(leaked, 0, "%s:\n%s" % (name, log[-4000:]))
            self.assertNotIn("Error No:", log, name)
            self.assertIsNone(re.search(r"^ERR:", log, re.M), "%s:\n%s" % (name, log[-4000:]))


# Requests of both masters and what the slave's map gives back: (operation, ok, values, or the
# exception code, or "timeout" for no answer).
def requests_and_answers(coil_base, reg_base):
    c, r = coil_base, reg_base
    return [
        ("rc:%d:8" % c, True, [0] * 8),
        ("wc:%d:1" % (c + 3), True, None),
        ("wcs:%d:1,0,1,1" % (c + 4), True, None),
        ("rc:%d:8" % c, True, [0, 0, 0, 1, 1, 0, 1, 1]),
        ("rd:0:4", True, [0, 1, 0, 1]),
        ("rh:%d:3" % r, True, [1000 + r, 1001 + r, 1002 + r]),
        ("wr:%d:77" % (r + 1), True, None),
        ("wrs:%d:1,2,65535" % (r + 2), True, None),
        ("rh:%d:5" % r, True, [1000 + r, 77, 1, 2, 65535]),
        ("ri:98:2", True, [2098, 2099]),
        # Outside the slave's map: exception answers travel back like any answer.
        ("rh:99:2", False, 2),
        ("ri:100:1", False, 2),
        ("wr:150:1", False, 2),
        ("wcs:99:1,1", False, 2),
    ]


class RtuMasterToRtuSlave(RoadCase):
    """RTU master on unit A (COM2, master side), RTU slave on unit B (COM1, slave side), peer
    frames with the 2-byte header and net numbers."""

    def test_requests_exceptions_broadcast_and_unrouted_address(self):
        road = self.start(verbosity=2)
        table = requests_and_answers(0, 0)
        results = ms.run_master(road.master_args(), [op for op, _, _ in table], timeout_ms=1500)
        self.check(results, table)

        # A broadcast write reaches the slave through the radio-link stand-in; nobody answers
        # it, so the master's wait ends by its time-out. The value is there afterwards.
        served = len(road.slave.served)
        results = ms.run_master(road.master_args(), ["slave:0", "wr:40:4321", "wcs:40:1,1", "slave:1",
                                                     "rh:40:1", "rc:40:2"], timeout_ms=500)
        self.check(results, [("broadcast wr", False, "timeout"), ("broadcast wcs", False, "timeout"),
                             ("rh", True, [4321]), ("rc", True, [1, 1])])
        self.assertEqual(road.relay.passed, 2)
        self.assertEqual([s["slave"] for s in road.slave.wait_served(served + 4)[served:]], [0, 0, 1, 1])

        # A slave address without a translation row: unit A sends nothing, the master times out
        # and the line works on.
        served = len(road.slave.served)
        results = ms.run_master(road.master_args(), ["slave:%d" % ms.UNROUTED_ID, "rh:0:1", "slave:1",
                                                     "rh:0:1"], timeout_ms=500)
        self.check(results, [("unrouted", False, "timeout"), ("rh", True, [1000])])
        self.assertEqual(len(road.slave.wait_served(served + 1)), served + 1)
        self.stop_cleanly()

    def test_bad_crc_from_the_line_never_reaches_the_network(self):
        road = self.start(verbosity=4)
        routed = lambda: road.b.log().count("DBG: RecvFromRouting:Got frame")
        before = routed()
        # A read request of slave 1 with a broken CRC, straight into unit A's line.
        road.a.pty_write(bytes([0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0B]))
        # Unit A cuts the frame after the idle time and drops it.
        end = time.monotonic() + 10
        dropped = "DBG: Test for incoming packet CRC 0B84 doesn't match computed 0A84."
        while dropped not in road.a.log():
            self.assertLess(time.monotonic(), end, road.a.log()[-3000:])
            time.sleep(0.01)
        # The next good request is answered, and only it arrived at unit B.
        results = ms.run_master(road.master_args(), ["rh:1:1"], timeout_ms=1500)
        self.check(results, [("rh", True, [1001])])
        self.assertEqual(routed(), before + 1, road.b.log()[-3000:])
        self.assertEqual(len(road.slave.wait_served(1)), 1)
        self.stop_cleanly()


class TcpClientToRtuSlave(RoadCase):
    """Modbus TCP clients on unit C's Modbus-TCP channel, RTU slave on unit B."""

    @classmethod
    def setUpClass(cls):
        # Unit C reaches unit B at a 10.0.0.x address made local only inside a network
        # namespace of our own; outside one those datagrams would leave the machine.
        if not os.environ.get("KXH_ISOLATED"):
            raise unittest.SkipTest("needs a network namespace of its own (run as root)")

    def test_refuses_the_mask_network_outside_a_namespace_of_its_own(self):
        saved = os.environ.pop("KXH_ISOLATED")
        road = None
        try:
            with self.assertRaises(RuntimeError):
                road = ms.Road(rtu_master=False, tcp=True)
        finally:
            os.environ["KXH_ISOLATED"] = saved
            if road is not None:
                road.close()

    def test_manual_mode_tcp_master_form(self):
        road = self.start(rtu_master=False, tcp=True, master_form_tcp=True)
        table = requests_and_answers(10, 10)
        results = ms.run_master(road.client_args(), [op for op, _, _ in table], timeout_ms=1500)
        self.check(results, table)
        self.stop_cleanly()

    def test_automatic_mode_serves_both_masters(self):
        road = self.start(rtu_master=True, tcp=True, decide_auto=True, verbosity=4)
        # Both masters at once, each on its own coils and registers.
        rtu_table = requests_and_answers(0, 0)
        tcp_table = requests_and_answers(20, 20)
        p = ms.start_master(road.master_args(), [op for op, _, _ in rtu_table], timeout_ms=3000)
        tcp_results = ms.run_master(road.client_args(), [op for op, _, _ in tcp_table], timeout_ms=3000)
        self.check(ms.results_of(p), rtu_table)
        self.check(tcp_results, tcp_table)
        log = road.b.log()
        self.assertIn("DBG: Probably RTU Modbus frame.", log)
        self.assertIn("DBG: Probably TCP Modbus frame.", log)
        self.stop_cleanly()

    def test_two_clients_at_once_keep_their_transactions_apart(self):
        road = self.start(rtu_master=False, tcp=True, master_form_tcp=True, force_my_ti=True)
        # Both clients number their requests alike (libmodbus starts at 1 on each
        # connection); each writes and reads back its own register many times.
        def ops(reg):
            out = []
            for n in range(40):
                out += ["wr:%d:%d" % (reg, n), "rh:%d:1" % reg]
            return out
        procs = [ms.start_master(road.client_args(), ops(reg), timeout_ms=3000) for reg in (50, 51)]
        for reg, p in zip((50, 51), procs):
            results = ms.results_of(p)
            self.assertEqual(len(results), 80)
            for i, r in enumerate(results):
                self.assertTrue(r["ok"], "register %d, request %d: %s" % (reg, i, r))
                if r["op"] == "rh":
                    self.assertEqual(r["values"], [i // 2], "register %d, request %d" % (reg, i))
        self.stop_cleanly()

    def test_requests_split_or_joined_in_the_tcp_stream(self):
        # TCP is a byte stream: a slow link delivers a request in pieces, and a client may
        # write two requests at once. Each is cut out by its MBAP length and answered.
        road = self.start(rtu_master=False, tcp=True, master_form_tcp=True)

        r1, r2, r3 = request(0x0101, 30), request(0x0102, 40), request(0x0103, 50)
        r4, r5 = request(0x0104, 60), request(0x0105, 70)
        rows = [
            ("header and PDU 200 ms apart", [r1[:7], r1[7:]], [answer(0x0101, 30)]),
            ("split inside the header", [r2[:3], r2[3:]], [answer(0x0102, 40)]),
            ("one byte at a time", [r3[i:i + 1] for i in range(len(r3))], [answer(0x0103, 50)]),
            # Each answer comes back with the id of its own request.
            ("two requests in one write", [r4 + r5], [answer(0x0104, 60), answer(0x0105, 70)]),
        ]
        with socket.create_connection(("127.0.0.1", ms.TCP_PORT), timeout=5) as sock:
            for what, pieces, answers in rows:
                with self.subTest(what):
                    for i, piece in enumerate(pieces):
                        if i:
                            time.sleep(0.2 if len(pieces) == 2 else 0.02)
                        sock.sendall(piece)
                    for want in answers:
                        self.assertEqual(read_answer(sock), want, road.c.log()[-3000:])
        self.stop_cleanly()

    def test_pipelined_requests_are_answered_each_with_its_own_id(self):
        # A client sends several requests without waiting. Unit B takes one request at a
        # time and queues only a few, so a stand-in answers for it here, in order.
        road = self.start(rtu_master=False, tcp=True, slave_unit=False, verbosity=4)
        warn = "WARN: TCPMod:ch_in: Drop frame. TI 0311 from 127.0.0.1."
        rows = [
            ("five", 0x0201, 5, None),
            # 16 wait for their answers (the stand-in holds them back), the 17th is dropped.
            ("seventeen", 0x0301, 17, warn),
        ]
        with socket.create_connection(("127.0.0.1", ms.TCP_PORT), timeout=10) as sock:
            for what, base, n, dropped in rows:
                with self.subTest(what):
                    remote = ms.StandInRemote(hold=dropped is not None)
                    try:
                        ids = [base + i for i in range(n)]
                        sock.sendall(b"".join(request(ti, i) for i, ti in enumerate(ids)))
                        answered = ids[:16]
                        if dropped is not None:
                            end = time.monotonic() + 30
                            while dropped not in road.c.log() or len(remote.requests) < 16:
                                self.assertLess(time.monotonic(), end, road.c.log()[-3000:])
                                time.sleep(0.01)
                            self.assertIn(dropped + "%d: 16 requests wait for their answers already." %
                                          sock.getsockname()[1], road.c.log())
                            remote.release()
                        for i, ti in enumerate(answered):
                            self.assertEqual(read_answer(sock), answer(ti, i), road.c.log()[-3000:])
                        self.assertEqual(remote.requests, answered)
                    finally:
                        remote.close()
        self.assertEqual(road.c.log().count("WARN: TCPMod:ch_in: Drop frame."), 1)
        self.stop_cleanly()

    def test_clients_never_share_an_id_on_the_network(self):
        # Two clients' requests wait at the remote at once. The second one's id is held on
        # the network by the first (the same id, or an own id the channel gave the first):
        # it goes out under another id, and each client gets its own answer under its own id.
        road = self.start(rtu_master=False, tcp=True, slave_unit=False, verbosity=4)
        rows = [
            # (what, first id, second id or None for the id the first went out with)
            ("both send id 0x0701", 0x0701, 0x0701),
            ("both again: answered ids are free", 0x0701, 0x0701),
            ("the first sends id 0, the second the own id it got", 0, None),
        ]
        with socket.create_connection(("127.0.0.1", ms.TCP_PORT), timeout=10) as a, \
                socket.create_connection(("127.0.0.1", ms.TCP_PORT), timeout=10) as b:
            for what, ti_a, ti_b in rows:
                with self.subTest(what):
                    remote = ms.StandInRemote(hold=True)
                    try:
                        a.sendall(request(ti_a, 100))
                        wait_until(lambda: len(remote.requests) == 1, road.c.log)
                        first = remote.requests[0]
                        if ti_a:
                            self.assertEqual(first, ti_a)
                        if ti_b is None:
                            ti_b = first
                        b.sendall(request(ti_b, 200))
                        wait_until(lambda: len(remote.requests) == 2, road.c.log)
                        self.assertNotEqual(remote.requests[1], first)
                        remote.release()
                        self.assertEqual(read_answer(a), answer(ti_a, 100), road.c.log()[-3000:])
                        self.assertEqual(read_answer(b), answer(ti_b, 200), road.c.log()[-3000:])
                    finally:
                        remote.close()
        self.stop_cleanly()

    def test_own_ids_wrap_past_an_id_still_waiting(self):
        # Own ids forced: client s waits for an answer that never comes (the stand-in answers
        # no function 4), so its request keeps the first own id. Client k then sends more
        # requests than there are ids, 16 waiting at a time: the own-id counter wraps and
        # skips the id s holds, so every answer reaches k and none reaches s. (Idle client
        # connections stay open longer than the run takes.)
        road = self.start(rtu_master=False, tcp=True, slave_unit=False, force_my_ti=True, tcp_timeout=3600)
        remote = ms.StandInRemote()
        try:
            with socket.create_connection(("127.0.0.1", ms.TCP_PORT), timeout=10) as k, \
                    socket.create_connection(("127.0.0.1", ms.TCP_PORT), timeout=10) as s:
                s.sendall(request(0x5555, 7, fn=4))
                wait_until(lambda: len(remote.requests) == 1, road.c.log)
                held = remote.requests[0]
                total, window = 65536 + 32, 16
                k.sendall(b"".join(request(n, n % 1000) for n in range(window)))
                for n in range(total):
                    # One more request for each answer, so that 16 wait at all times.
                    want = answer(n & 0xFFFF, n % 1000)
                    self.assertEqual(read_exactly(k, len(want)), want, "request %d" % n)
                    if n + window < total:
                        m = n + window
                        k.sendall(request(m & 0xFFFF, m % 1000))
                self.assertEqual(len(remote.requests), total + 1)
                self.assertEqual(remote.requests.count(held), 1)
                s.settimeout(0.5)
                with self.assertRaises(socket.timeout):
                    s.recv(1)
        finally:
            remote.close()
        self.stop_cleanly()

    def test_pipelined_units_behind_one_line_are_all_answered(self):
        # One line behind unit ids 1 and 2 (the stand-in answers for both) serves requests in
        # order, 0.3 s each, below the channel's guard time of 500 ms: each request waits
        # from the answer to the one before it, so all come back. A lost answer (no answer
        # to function 4) still ends its wait: its id is free for another request after it.
        road = self.start(rtu_master=False, tcp=True, slave_unit=False, verbosity=4)
        rows = [
            ("units 1, 2, 1, 2", [(0x0401, 1, 3), (0x0402, 2, 3), (0x0403, 1, 3), (0x0404, 2, 3)]),
            ("units 1, 2, 1 with the answer of 2 lost", [(0x0501, 1, 3), (0x0502, 2, 4), (0x0503, 1, 3)]),
        ]
        with socket.create_connection(("127.0.0.1", ms.TCP_PORT), timeout=10) as sock:
            for what, reqs in rows:
                with self.subTest(what):
                    remote = ms.StandInRemote(address="0.0.0.0", pace=0.3)
                    try:
                        sock.sendall(b"".join(request(ti, 10 + i, unit=u, fn=fn)
                                              for i, (ti, u, fn) in enumerate(reqs)))
                        for i, (ti, u, fn) in enumerate(reqs):
                            if fn == 3:
                                self.assertEqual(read_answer(sock), answer(ti, 10 + i, unit=u),
                                                 road.c.log()[-3000:])
                        self.assertEqual(remote.requests, [ti for ti, _, _ in reqs])
                    finally:
                        remote.close()
            # The lost request waited no longer than its guard time (500 ms from the answer
            # before it): then another client's request with its id goes out as it is.
            port = sock.getsockname()[1]
            time.sleep(1.0)
            remote = ms.StandInRemote()
            try:
                with socket.create_connection(("127.0.0.1", ms.TCP_PORT), timeout=10) as other:
                    other.sendall(request(0x0502, 20))
                    self.assertEqual(read_answer(other), answer(0x0502, 20), road.c.log()[-3000:])
                    self.assertEqual(remote.requests, [0x0502])
            finally:
                remote.close()
        self.assertIn("TI 0502 of 127.0.0.1.%d got no answer in time." % port, road.c.log())
        self.stop_cleanly()

    def test_clients_that_leave_mid_request_never_take_others_answers(self):
        # Several hundred connections send a request and go at once (FIN, reset, or a length
        # no request has, which makes unit C close them) while their requests wait at the
        # remote side (each answer comes 40 ms after its request). Beside them steady clients
        # number their requests as the leaving ones do (ids 1 to 8, and 0): each of their
        # answers must carry the registers of their own request. An answer to a client that
        # has left is dropped; no request of a steady client is left unanswered.
        road = self.start(rtu_master=False, tcp=True, slave_unit=False, verbosity=4, max_cn=0)
        remote = ms.StandInRemote(delay=0.04)
        leavers, steady_clients = 480, 6
        done = threading.Event()
        failures, answered = [], [0] * steady_clients

        def steady(k):
            try:
                with socket.create_connection(("127.0.0.1", ms.TCP_PORT), timeout=10) as sock:
                    n = 0
                    while not done.is_set() or n < 20:
                        ti, addr = n % 9, (k * 150 + n) % 900
                        sock.sendall(request(ti, addr))
                        got = read_answer(sock)
                        if got != answer(ti, addr):
                            failures.append("client %d, request %d (id %d, register %d): %r" % (k, n, ti, addr, got))
                        n += 1
                    answered[k] = n
            except (OSError, AssertionError) as e:
                failures.append("client %d: %r" % (k, e))

        def leave(first, count):
            for n in range(first, first + count):
                with socket.create_connection(("127.0.0.1", ms.TCP_PORT), timeout=10) as sock:
                    how = n % 3
                    sock.sendall(request(n % 9, 900 + n % 99))
                    if how == 1:
                        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    elif how == 2:
                        sock.sendall(struct.pack(">HHHBB", 1, 0, 255, ms.SLAVE_ID, 3))
                time.sleep(0.005)

        try:
            steadies = [threading.Thread(target=steady, args=(k,)) for k in range(steady_clients)]
            goers = [threading.Thread(target=leave, args=(i * leavers // 4, leavers // 4)) for i in range(4)]
            for t in steadies + goers:
                t.start()
            for t in goers:
                t.join(120)
            done.set()
            for t in steadies:
                t.join(120)
        finally:
            done.set()
            remote.close()
        self.assertEqual(len(failures), 0, "%d wrong:\n%s" % (len(failures), "\n".join(failures[:20])))
        self.assertTrue(all(n >= 20 for n in answered), answered)
        log = road.c.log()
        self.assertGreater(log.count("answers a request of a closed connection."), 0, log[-3000:])
        self.assertNotIn("doesn't exists", log)
        for name, (status, leaked) in road.stop().items():
            self.assertEqual((status, leaked), (0, 0), name)
        errors = [l for l in road.c.log().splitlines() if l.startswith("ERR:")
                  and not l.endswith("is outside 2..254. Closing the connection.")]
        self.assertEqual(errors, [])

    def test_a_length_no_request_can_have_closes_the_connection(self):
        road = self.start(rtu_master=False, tcp=True, master_form_tcp=True)
        with socket.create_connection(("127.0.0.1", ms.TCP_PORT), timeout=5) as sock:
            sock.sendall(struct.pack(">HHHBB", 1, 0, 255, ms.SLAVE_ID, 3))
            self.assertEqual(sock.recv(16), b"")
        self.assertIn("is outside 2..254. Closing the connection.", road.c.log())
        # Another client is served as usual.
        table = requests_and_answers(10, 10)[:4]
        self.check(ms.run_master(road.client_args(), [op for op, _, _ in table], timeout_ms=1500), table)
        for name, (status, leaked) in road.stop().items():
            self.assertEqual((status, leaked), (0, 0), name)


if __name__ == "__main__":
    kh.isolate()
    unittest.main(verbosity=2)
