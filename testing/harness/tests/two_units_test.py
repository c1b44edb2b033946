"""Two kxsp units on COM1 joined by the Async module over UDP: serial data crosses from one
pty to the other, the debug commands inject frames on either side, the radio-link stand-in
receives broadcasts and delivers data tasks, and both units end with a clean pool."""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import kxharness as kh  # noqa: E402

MTU = 256


def com1(prot_type=3):
    return {("Kxsp1Main_v1", "COM_PROT_TYPE"): prot_type, ("Kxsp1Main_v1", "COM_IDLE_SIZE"): 20,
            ("Kxsp1Main_v1", "COM_MTU"): MTU, ("Kxsp1Main_v1", "COM_BREAK_LEN"): 10,
            "serial.opt.baud_rate": "9600"}


def async_to(port):
    return {("ComP_AsyncLink", "COM_PAS_IP"): "127.0.0.1", ("ComP_AsyncLink", "COM_PAS_PORTMAN"): port,
            ("ComP_AsyncLink", "COM_PAS_PORTSTD"): 0}


class TwoUnits(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.a = kh.Unit("a", "--com1", 5000, main=com1(), prot=async_to(6005))
        cls.b = kh.Unit("b", "--com1", 6000, main=com1(), prot=async_to(5005))
        cls.a.start()
        cls.b.start()

    @classmethod
    def tearDownClass(cls):
        try:
            for u in (cls.a, cls.b):
                status = u.stop()
                assert status == 0, "%s ended with %s:\n%s" % (u.name, status, u.log())
                assert u.leak_report() == 0, u.log()
        finally:
            cls.a.close()
            cls.b.close()

    def test_serial_data_crosses_both_ways(self):
        for src, dst, data in ((self.a, self.b, b"hello from a"), (self.b, self.a, bytes(range(200)))):
            src.pty_write(data)
            self.assertEqual(dst.pty_read(len(data)), data)

    def test_debug_data_goes_out_of_either_side(self):
        rows = [
            # (words, pty that receives, bytes)
            (["dbg", "datasvc", "senddata", "rx", "ddec=1 2 300"], self.b, b"\x01\x02\x2c"),
            (["dbg", "datasvc", "senddata", "rx", "dhex=0a ff 7F"], self.b, b"\x0a\xff\x7f"),
            (["dbg", "datasvc", "senddata", "rx", "dstr=text"], self.b, b"text"),
            (["dbg", "datasvc", "senddata", "tx", "dstr=local"], self.a, b"local"),
            (["dbg", "datasvc", "senddata", "tx", "dhex=" + " ".join(["55"] * MTU)], self.a, b"\x55" * MTU),
        ]
        for words, pty, data in rows:
            with self.subTest(words=words[3:]):
                r = self.a.command(words)
                self.assertEqual((r.service, r.value), (kh.SVC_REPLY, 0), r)
                self.assertEqual(pty.pty_read(len(data)), data)
        refused = [
            (["dbg", "datasvc", "senddata", "tx", "dhex=" + " ".join(["55"] * (MTU + 1))], 1, "Error: Too much data"),
            (["dbg", "datasvc", "senddata", "tx", "dstr=" + "x" * (MTU + 1)], 1, "Error: Too much data"),
            (["dbg", "datasvc", "senddata", "rx", "ddec=1 x"], 1, "Error: Wrong data x.\n"),
            (["dbg", "datasvc", "senddata", "up", "ddec=1"], 1, "Error: Need rx or tx parameter.\n"),
            (["dbg", "datasvc", "senddata", "rx"], 1, "Error: Need data parameter.\n"),
            (["dbg", "datasvc", "senddata", "rx", "d=1"], 1, "Error: Wrong parameter d=1. Need: [dhex=|ddec=|dstr=].\n"),
        ]
        for words, value, text in refused:
            with self.subTest(words=words[3:]):
                r = self.a.command(words)
                self.assertEqual((r.service, r.value), (kh.SVC_REPLY_STDERR, value), r)
                self.assertTrue(r.text.startswith(text), r.text)
        self.assertEqual(self.a.pty_drain(0.1) + self.b.pty_drain(0.1), b"")

    def test_broadcast_command_reaches_the_radio_link(self):
        rows = [
            (["str", "10", "abcd"], b"abcdabcdab"),
            (["hex", "3", "0a0b0c0d"], b"\x0a\x0b\x0c"),
            (["hex", "5"], b"\x11\x00\x22\x00\x33"),
            (["str", "1", "xyz"], b"x"),
            (["str", str(MTU), "0123456789"], (b"0123456789" * 26)[:MTU]),
            (["rnd", "7"], None),
            ([], None),
        ]
        counter = None
        for params, data in rows:
            with self.subTest(params=params):
                r = self.a.command(["dbg", "datasvc", "sendbcast"] + params)
                self.assertEqual((r.service, r.value), (kh.SVC_REPLY, 0), r)
                f = self.a.radio.expect(kh.TASK_BCAST, 5)
                self.assertIsNotNone(f)
                self.assertEqual(f.source[1], self.a.svc_port)
                own, seq = struct.unpack(">IH", f.payload[:6])
                self.assertEqual(own, 5)    # the port offset of COM1
                if counter is not None:
                    self.assertEqual(seq, (counter + 1) & 0xFFFF)
                counter = seq
                size = int(params[1]) if len(params) > 1 else 16
                self.assertEqual(len(f.payload), 6 + size)
                if data is not None:
                    self.assertEqual(f.payload[6:], data)
        refused = [
            (["hex", "16", "abc"], 2, "Error: Invalid pattern data format: Number of the chars can't be odd.\n"),
            (["hex", "4", "0g"], 2, "Error: Invalid pattern data format: Can't convert string to value"),
            (["str", "0"], 1, "Error: Invalid data size: 0 (must be between 1 and %d(MRU))\n" % MTU),
            (["str", str(MTU + 1)], 1, "Error: Invalid data size: %d (must be between 1 and %d(MRU))\n" % (MTU + 1, MTU)),
            (["str", "ten"], 1, "Error: Invalid data size: ten"),
            (["b64"], 1, "Error: Wrong \"data representation type\" parameter [rnd|hex|str].\n"),
        ]
        for params, value, text in refused:
            with self.subTest(params=params):
                r = self.a.command(["dbg", "datasvc", "sendbcast"] + params)
                self.assertEqual((r.service, r.value), (kh.SVC_REPLY_STDERR, value), r)
                self.assertTrue(r.text.startswith(text), r.text)
        self.assertIsNone(self.a.radio.expect(kh.TASK_BCAST, 0.3))

    def test_radio_tasks_reach_the_serial_side(self):
        rows = [
            (kh.TASK_FT_DATA, b"ft-data", b"ft-data"),
            (kh.TASK_BR_DATA, b"br-data", b"br-data"),
        ]
        for code, payload, out in rows:
            with self.subTest(code=hex(code)):
                self.a.radio.send_task(self.a, code, payload)
                self.assertEqual(self.a.pty_read(len(out)), out)
        # A broadcast of another unit is not for the Async link; tasks without data do
        # nothing; the unit answers on.
        self.a.radio.send_task(self.a, kh.TASK_BCAST, struct.pack(">IH", 99, 1) + b"bc")
        self.a.radio.send_task(self.a, kh.TASK_BREAK, b"\x01")
        self.a.radio.send_task(self.a, kh.TASK_FT_DATA, b"")
        self.assertIsNotNone(self.a.command("status", "dbi"))
        self.assertEqual(self.a.pty_drain(0.2), b"")

    def test_pool_returns_after_a_burst(self):
        before_a, before_b = self.a.pool(), self.b.pool()
        frames = [bytes([i]) * (1 + i % 64) for i in range(40)]
        for f in frames:
            self.a.pty_write(f)
            self.b.pty_read(len(f))
        for i in range(20):
            self.a.command("dbg", "datasvc", "senddata", "rx", "ddec=%d" % i)
        self.b.pty_drain(0.2)
        self.assertEqual(self.a.wait_pool(before_a), before_a)
        self.assertEqual(self.b.wait_pool(before_b), before_b)


if __name__ == "__main__":
    kh.isolate()
    unittest.main()
