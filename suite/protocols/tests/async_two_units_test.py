"""Two kxsp units, each on COM1 with the Async module, bridge two pseudo-terminals over UDP on
loopback: bytes written on one unit's serial device come out unchanged on the other's, in both
directions, and both units stop cleanly with nothing left in their buffer pools."""

import os
import re
import sys
import time
import unittest

import kxharness as kh


def async_unit(name, base, peer_port):
    return kh.Unit(name, "--com1", udp_base=base, verbosity=3,
                   main={("Kxsp1Main_v1", "COM_PROT_TYPE"): 3, "serial.opt.baud_rate": "9600"},
                   prot={("ComP_AsyncLink", "COM_PAS_IP"): "127.0.0.1",
                         ("ComP_AsyncLink", "COM_PAS_PORTSTD"): 0,
                         ("ComP_AsyncLink", "COM_PAS_PORTMAN"): peer_port})


class AsyncTwoUnits(unittest.TestCase):
    def setUp(self):
        self.a = async_unit("a", 5000, 6005)
        self.b = async_unit("b", 6000, 5005)
        self.addCleanup(self.a.close)
        self.addCleanup(self.b.close)
        for u in (self.a, self.b):
            u.start(wait=False)
        # Ready once both routing sockets are bound: the serial device is opened before, the
        # protocol right after, and whatever arrives earlier waits in the pty or the socket.
        end = time.monotonic() + 30
        while not all(kh.port_bound(u.routing_port) for u in (self.a, self.b)):
            for u in (self.a, self.b):
                self.assertTrue(u.alive(), "%s ended:\n%s" % (u.name, u.log()))
            self.assertLess(time.monotonic(), end, "units never bound their routing ports")
            time.sleep(0.01)

    def carry(self, src, dst, data):
        src.pty_write(data)
        got = dst.pty_read(len(data), timeout=15)
        self.assertEqual(got, data, "%s -> %s\n%s\n%s" % (src.name, dst.name, src.log(), dst.log()))

    def test_serial_streams_cross_unchanged_and_units_stop_cleanly(self):
        every_byte = bytes(range(256))
        self.carry(self.a, self.b, every_byte)
        self.carry(self.b, self.a, b"\x7e\x00\r\n\x11\x13\xff" * 3)
        # A longer stream is cut into several datagrams and joined again in order.
        stream = bytes((i * 37 + 11) & 0xFF for i in range(3000))
        self.carry(self.a, self.b, stream)
        self.carry(self.b, self.a, stream[::-1])
        # Nothing more than was written arrives.
        self.assertEqual(self.b.pty_drain(0.3), b"")
        self.assertEqual(self.a.pty_drain(0.3), b"")

        for u in (self.a, self.b):
            status = u.stop()
            log = u.log()
            self.assertEqual(status, 0, log)
            self.assertEqual(u.leak_report(), 0, log)
            self.assertNotIn("Error No:", log)
            self.assertIsNone(re.search(r"^ERR:", log, re.M), log)
            self.assertIn("Termination signal received.", log)


if __name__ == "__main__":
    kh.isolate()
    unittest.main()
