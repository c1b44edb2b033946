"""Two kxsp units on COM1 carry COMLI, UNI and C24 frames over UDP on loopback: unit A has the
master on its serial line, unit B the slave. A request written on A's pty arrives byte-exact on
B's, the answer written on B's arrives on A's (net numbers and the source check on), frames the
module refuses never leave their unit, and both units stop cleanly with nothing left in their
buffer pools. Run one module with its class name as argument (for example ComliTwoUnits)."""

import re
import time
import unittest

import kxharness as kh


def routing_port_bound(port):
    """True once a UDP socket of this network namespace is bound to the port."""
    for table in ("/proc/net/udp", "/proc/net/udp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    local = line.split()[1]
                    if int(local.rsplit(":", 1)[1], 16) == port:
                        return True
        except OSError:
            pass
    return False


def xor(data):
    x = 0
    for b in data:
        x ^= b
    return x


def comli(addr, msg):
    f = b"\x02" + addr + msg + b"\x03"
    return f + bytes([xor(f[1:])])


def c24(first, body, tail=b""):
    f = bytes([first]) + body
    return f + b"%02X" % (sum(f[1:]) & 0xFF) + tail


class StationModuleUnits:
    """Unit A (master side, base 5000) and unit B (slave side, base 6000) of one module."""

    prot_type = None
    group = None

    def items(self, master):
        return {}

    def unit(self, name, base, master):
        prot = {(self.group, "COM_PROT_MODE"): 0 if master else 1,
                ("ComTtMasking", "COM_PROT_FRAME_FORMAT"): 1}
        if master:
            # Every address translates to unit B's routing port on this machine.
            prot.update({("ComTtMasking", "COM_PROT_MIPBASE"): "127.0.0.1",
                         ("ComTtMasking", "COM_PROT_MIPMASK"): 32,
                         ("ComTtMasking", "COM_PROT_MIPPORTSTD"): 0,
                         ("ComTtMasking", "COM_PROT_MIPPORT"): 6005})
        prot.update(self.items(master))
        return kh.Unit(name, "--com1", udp_base=base, verbosity=3,
                       main={("Kxsp1Main_v1", "COM_PROT_TYPE"): self.prot_type,
                             "serial.opt.baud_rate": "9600"},
                       prot=prot)

    def setUp(self):
        self.a = self.unit("a", 5000, True)
        self.b = self.unit("b", 6000, False)
        self.addCleanup(self.a.close)
        self.addCleanup(self.b.close)
        for u in (self.a, self.b):
            u.start(wait=False)
        end = time.monotonic() + 30
        while not all(routing_port_bound(u.routing_port) for u in (self.a, self.b)):
            for u in (self.a, self.b):
                self.assertTrue(u.alive(), "%s ended:\n%s" % (u.name, u.log()))
            self.assertLess(time.monotonic(), end, "units never bound their routing ports")
            time.sleep(0.01)
        # The serial port is open before the routing socket; the protocol right after it.
        time.sleep(0.2)

    def carry(self, src, dst, frame):
        src.pty_write(frame)
        got = dst.pty_read(len(frame), timeout=15)
        self.assertEqual(got, frame, "%s -> %s\n%s\n%s" % (src.name, dst.name, src.log(), dst.log()))

    def stays(self, src, frame):
        """The frame written on src's line reaches neither unit's line."""
        src.pty_write(frame)
        for u in (self.a, self.b):
            self.assertEqual(u.pty_drain(0.4), b"", "%s\n%s" % (u.name, u.log()))

    def stop_cleanly(self):
        for u in (self.a, self.b):
            status = u.stop()
            log = u.log()
            self.assertEqual(status, 0, log)
            self.assertEqual(u.leak_report(), 0, log)
            self.assertNotIn("Error No:", log)
            self.assertIsNone(re.search(r"^ERR:", log, re.M), log)


class ComliTwoUnits(StationModuleUnits, unittest.TestCase):
    prot_type = 8
    group = "ComP_COMLI"

    def test_requests_and_answers_cross_and_bad_frames_stay(self):
        for n in range(3):
            self.carry(self.a, self.b, comli(b"1F", b"RD%04d" % n))
            self.carry(self.b, self.a, comli(b"1F", b"0123456789ABCDEF" * (n + 1)))
        bad = bytearray(comli(b"1F", b"RD0009"))
        bad[-1] ^= 0xFF
        self.stays(self.a, bytes(bad))
        # An answer with no request outstanding stays on the slave's side.
        self.stays(self.b, comli(b"1F", b"LATE"))
        self.carry(self.a, self.b, comli(b"01", b"RD0010"))
        self.carry(self.b, self.a, comli(b"01", b"DONE"))
        self.stop_cleanly()


class UniTwoUnits(StationModuleUnits, unittest.TestCase):
    prot_type = 7
    group = "ComP_UNI"

    def items(self, master):
        return {("ComP_UNI", "COM_PROT_UNI_ADDRPOZ"): 2,
                ("ComP_UNI", "COM_PROT_UNI_ADDRMODE"): 3}

    def test_requests_and_answers_cross_and_short_frames_stay(self):
        every_byte = bytes(range(256))
        for n in range(3):
            self.carry(self.a, self.b, bytes([0x7E, 0x00, n + 1]) + every_byte)
            self.carry(self.b, self.a, bytes([0x7E, 0x00, n + 1, 0x55]))
        # Too short for the two address bytes at position 2.
        self.stays(self.a, b"\x7e\x00")
        # A second answer to one request stays on the master's unit.
        self.carry(self.a, self.b, b"\x01\x00\x05\x10")
        self.carry(self.b, self.a, b"\x01\x00\x05\x11")
        self.b.pty_write(b"\x01\x00\x05\x12")
        self.assertEqual(self.a.pty_drain(0.5), b"", self.a.log())
        self.stop_cleanly()


class C24TwoUnits(StationModuleUnits, unittest.TestCase):
    prot_type = 12
    group = "ComP_C24"

    def items(self, master):
        return {("ComP_C24", "COM_PROT_C24_TYPE"): 0,
                ("ComP_C24", "COM_PROT_C24_FORMAT"): 0,
                ("ComP_C24", "COM_PROT_C24_LOCAL_ACKS"): 1}

    def test_requests_answers_and_local_acks(self):
        for n in range(3):
            self.carry(self.a, self.b, c24(0x05, b"00FFBR0%04d" % n))
            self.carry(self.b, self.a, c24(0x02, b"00FF%04d\x03" % n))
        bad = bytearray(c24(0x05, b"00FFBR00009"))
        bad[-1] = ord("0") if bad[-1] != ord("0") else ord("1")
        self.stays(self.a, bytes(bad))
        # The master's ACK stays on the master's unit.
        self.stays(self.a, b"\x0600FF")
        # The PLC's ACK is answered at once on its own line, and still forwarded.
        self.b.pty_write(b"\x0600FF")
        self.assertEqual(self.b.pty_read(5, timeout=15), b"\x0600FF", self.b.log())
        self.assertEqual(self.a.pty_read(5, timeout=15), b"\x0600FF", self.a.log())
        self.stop_cleanly()


if __name__ == "__main__":
    kh.isolate()
    unittest.main()
