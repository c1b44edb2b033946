"""Two kxsp units on COM1 carry COMLI, UNI, C24, DNP3, CACTUS, ITT Flygt, DF1, 3964R, IEC 101
and RP570 frames over UDP on loopback: unit A has the master on its serial line, unit B the slave. A request written on A's
pty arrives byte-exact on B's, the answer written on B's arrives on A's (net numbers and the
source check on), frames the module refuses never leave their unit, and both units stop cleanly
with nothing left in their buffer pools. Run one module with its class name as argument (for
example ComliTwoUnits)."""

import re
import time
import unittest

import kxharness as kh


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
    mode_key = "COM_PROT_MODE"     # None: the module has no roles
    verbosity = 3

    def items(self, master):
        return {}

    def unit(self, name, base, master):
        # Every address translates to the other unit's routing port on this machine.
        prot = {("ComTtMasking", "COM_PROT_FRAME_FORMAT"): 1,
                ("ComTtMasking", "COM_PROT_MIPBASE"): "127.0.0.1",
                ("ComTtMasking", "COM_PROT_MIPMASK"): 32,
                ("ComTtMasking", "COM_PROT_MIPPORTSTD"): 0,
                ("ComTtMasking", "COM_PROT_MIPPORT"): 6005 if master else 5005}
        if self.mode_key:
            prot[(self.group, self.mode_key)] = 0 if master else 1
        prot.update(self.items(master))
        return kh.Unit(name, "--com1", udp_base=base, verbosity=self.verbosity,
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
        while not all(kh.port_bound(u.routing_port) for u in (self.a, self.b)):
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


def dnp3_crc(data):
    c = 0
    for b in data:
        c ^= b
        for _ in range(8):
            c = (c >> 1) ^ 0xA6BC if c & 1 else c >> 1
    return (~c) & 0xFFFF


def dnp3(ctrl, dst, src, data):
    h = bytes([0x05, 0x64, len(data) + 5, ctrl, dst & 0xFF, dst >> 8, src & 0xFF, src >> 8])
    c = dnp3_crc(h)
    out = h + bytes([c & 0xFF, c >> 8])
    for i in range(0, len(data), 16):
        block = data[i:i + 16]
        c = dnp3_crc(block)
        out += block + bytes([c & 0xFF, c >> 8])
    return out


def cactus(text):
    """A data packet with its LRC: the sum of the hexadecimal pairs before it."""
    s = sum(int(text[i:i + 2], 16) for i in range(0, len(text), 2)) & 0xFF
    return (text + "%02X\r" % s).encode()


def itt(start, body):
    s = sum(b for b in body if b != 0x13) % 65536
    if s >= 32768:
        s = 65536 - s
    return bytes([start]) + body + b"# " + (str(s).encode() if s else b"") + b" \r"


class Dnp3TwoUnits(StationModuleUnits, unittest.TestCase):
    prot_type = 6
    group = "ComP_DNP3"
    mode_key = None

    def test_frames_cross_both_ways_and_damaged_ones_stay(self):
        for n in (0, 3, 16, 40, 250):
            data = bytes((i * 11 + n) & 0xFF for i in range(n))
            self.carry(self.a, self.b, dnp3(0xC4, 1, 1024, data))
            self.carry(self.b, self.a, dnp3(0x44, 1024, 1, data[::-1]))
        bad = bytearray(dnp3(0xC4, 1, 1024, bytes(40)))
        bad[15] ^= 0x01
        self.stays(self.a, bytes(bad))
        self.stop_cleanly()


class CactusTwoUnits(StationModuleUnits, unittest.TestCase):
    prot_type = 14
    group = "ComP_CACTUS"
    mode_key = "COM_PROT_CACTUS_MODE"

    def items(self, master):
        return {("ComP_CACTUS", "COM_PROT_CACTUS_TIMEOUT"): 1000}

    def test_polls_data_and_acknowledgements(self):
        self.carry(self.a, self.b, b"01\r")
        self.carry(self.b, self.a, cactus("0120ABCDEF"))
        # The master's unaddressed acknowledgement goes to the station whose data came last.
        self.carry(self.a, self.b, b"!\r")
        self.carry(self.a, self.b, cactus("0110ABCD"))
        self.carry(self.b, self.a, b"01!\r")
        self.stays(self.a, b"0110ABCD00\r")     # wrong LRC
        self.stays(self.a, b"?\r")              # no data pending
        self.stop_cleanly()


class IttFlygtTwoUnits(StationModuleUnits, unittest.TestCase):
    prot_type = 15
    group = "ComP_ITTFLYGT"
    mode_key = "COM_PROT_ITTFLYGT_MODE"

    def items(self, master):
        return {("ComP_ITTFLYGT", "COM_PROT_ITTFLYGT_FIRST_ADDR"): 10,
                ("ComP_ITTFLYGT", "COM_PROT_ITTFLYGT_NUM_OF_SLAVES"): 5,
                ("ComP_ITTFLYGT", "COM_PROT_ITTFLYGT_TIMEOUT"): 200}

    def test_requests_answers_and_turns(self):
        for station in (10, 12, 14):
            self.carry(self.a, self.b, itt(0x01, b"A%d READ" % station))
            self.carry(self.b, self.a, itt(0x02, b"B%d 23.5 OK" % station))
            # The stations pass the turn; the master's line gets the single byte.
            self.carry(self.b, self.a, b"\x13")
            time.sleep(0.3)
        self.stays(self.a, itt(0x01, b"A15 READ"))      # outside the stations served
        bad = bytearray(itt(0x01, b"A11 READ"))
        bad[-3] ^= 0x01
        self.stays(self.a, bytes(bad))
        self.stop_cleanly()


def df1(contents):
    """A DF1 data frame with its BCC (DLE doubled in the contents)."""
    body = b"".join(bytes([c, c]) if c == 0x10 else bytes([c]) for c in contents)
    return b"\x10\x02" + body + b"\x10\x03" + bytes([(-sum(contents)) & 0xFF])


def block3964(block, bcc):
    """A 3964R block as the line carries it: DLE doubled, DLE ETX, the BCC with security."""
    f = b"".join(bytes([c, c]) if c == 0x10 else bytes([c]) for c in block) + b"\x10\x03"
    if bcc:
        x = 0
        for c in f:
            x ^= c
        f += bytes([x])
    return f


class Df1TwoUnits(StationModuleUnits, unittest.TestCase):
    """Full duplex, acknowledged locally by each unit: scripted DF1 devices on both lines."""
    prot_type = 9
    group = "ComP_DF1"
    mode_key = None

    def items(self, master):
        return {("ComP_DF1", "COM_PROT_FULLTRANS"): 0,
                ("ComP_DF1", "COM_PROT_MODE_DF1"): 0,
                ("ComTtMasking", "COM_PROT_CHECK_NETNO"): 0}

    def exchange(self, src, dst, frame):
        src.pty_write(frame)
        # The sending device's unit acknowledges at once; the frame reaches the far device,
        # whose acknowledgement ends it there.
        self.assertEqual(src.pty_read(2, timeout=15), b"\x10\x06", src.log())
        self.assertEqual(dst.pty_read(len(frame), timeout=15), frame, dst.log())
        dst.pty_write(b"\x10\x06")

    def test_frames_cross_in_full_duplex(self):
        for n in range(3):
            self.exchange(self.a, self.b, df1(bytes([0x01, 0x02, 0x0F, n, 0x10, 0x55])))
            self.exchange(self.b, self.a, df1(bytes([0x02, 0x01, 0x4F, n, 0x00])))
        bad = bytearray(df1(b"\x01\x02\x0f\x09"))
        bad[-1] ^= 0x01
        self.stays(self.a, bytes(bad))      # no answer either
        time.sleep(0.2)
        self.stop_cleanly()


class R3964TwoUnits(StationModuleUnits, unittest.TestCase):
    """Two scripted 3964R partners exchanging blocks both ways (3964R with BCC)."""
    prot_type = 19
    group = "ComP_3964R"
    mode_key = "COM_3964_LMODE"

    def items(self, master):
        return {("ComP_3964R", "COM_3964_SECURITY"): 1,
                ("ComP_3964R", "COM_3964_ADDROFFSET"): 1}

    def send_block(self, src, block):
        """The partner on src's line sends a block; its unit acknowledges it."""
        src.pty_write(b"\x02")
        self.assertEqual(src.pty_read(1, timeout=15), b"\x10", src.log())
        src.pty_write(block3964(block, True))
        self.assertEqual(src.pty_read(1, timeout=15), b"\x10", src.log())

    def take_block(self, dst, block):
        """The partner on dst's line takes the block its unit sends."""
        self.assertEqual(dst.pty_read(1, timeout=15), b"\x02", dst.log())
        dst.pty_write(b"\x10")
        line = block3964(block, True)
        self.assertEqual(dst.pty_read(len(line), timeout=15), line, dst.log())
        dst.pty_write(b"\x10")

    def test_blocks_cross_both_ways(self):
        for n in range(3):
            request = bytes([0x05, n, 0x10, 0x20])
            self.send_block(self.a, request)
            self.take_block(self.b, request)
            answer = bytes([0x05, n, 0x33, 0x10, 0x10])
            self.send_block(self.b, answer)
            self.take_block(self.a, answer)
            time.sleep(0.1)
        self.stop_cleanly()


def ft12_variable(user):
    return bytes([0x68, len(user), len(user), 0x68]) + user + bytes([sum(user) & 0xFF, 0x16])


class Iec101TwoUnits(StationModuleUnits, unittest.TestCase):
    """Frames leave with frame type 1 and are taken with it: the peer header is on."""
    prot_type = 5
    group = "ComP_IEC101"

    def test_frames_cross_in_both_roles(self):
        for n in range(3):
            self.carry(self.a, self.b, ft12_variable(bytes([0x73, 0x05, 0x64, n])))
            self.carry(self.b, self.a, ft12_variable(bytes([0x08, 0x05, 0x01, n, 0x10])))
            self.carry(self.b, self.a, b"\x10\x20\x05\x25\x16")     # fixed frame
        self.carry(self.b, self.a, b"\xe5")       # the slave's single character
        self.stays(self.a, b"\xe5")               # none from the master's side
        bad = bytearray(ft12_variable(b"\x73\x05\x64\x01"))
        bad[-2] ^= 0x01
        self.stays(self.a, bytes(bad))
        self.stop_cleanly()


def rp570_short(addr, control):
    return bytes([0x10, addr, control, (addr + control) & 0xFF, 0x16])


def rp570_long(addr, control, data, start=0x68):
    user = bytes([addr, control]) + data
    return bytes([start, len(user), len(user), 0x68]) + user + bytes([sum(user) & 0xFF, 0x16])


class Rp570TwoUnits(StationModuleUnits, unittest.TestCase):
    """Local RB on both routers; a scripted RTU 5 on B's line."""
    prot_type = 13
    group = "ComP_RP570"
    mode_key = "COM_PROT_RP570_MODE"
    verbosity = 4

    def items(self, master):
        return {("ComP_RP570", "COM_PROT_RP570_LOCAL_RB"): 1,
                ("ComP_RP570", "COM_PROT_RP570_RB_NET_PERIOD"): 30,
                ("ComP_RP570", "COM_PROT_RP570_RB_NET_TIMEOUT"): 60,
                ("ComP_RP570", "COM_PROT_RP570_RB_REQUEST_PERIOD"): 8000,
                ("ComP_RP570", "COM_PROT_RP570_RB_RESPONSE_TIMEOUT"): 2000,
                ("ComP_RP570", "COM_PROT_RP570_RTU_ADDR"): 5}

    def wait_log(self, unit, text):
        end = time.monotonic() + 15
        while text not in unit.log():
            self.assertLess(time.monotonic(), end, "%s never logged %r:\n%s" % (unit.name, text, unit.log()))
            time.sleep(0.02)

    def test_rb_cycle_through_both_routers(self):
        # The master's first RB request reaches the RTU through both routers.
        self.carry(self.a, self.b, rp570_short(5, 0x31))
        # The RTU's answer comes back to the master.
        answer = rp570_long(5, 0x08, b"\x01\x02")
        self.carry(self.b, self.a, answer)
        # B polls the RTU itself now (sequence number 1); the RTU has data, which goes to A's
        # queue marked as spontaneous.
        self.assertEqual(self.b.pty_read(5, timeout=15), rp570_short(5, 0x71), self.b.log())
        self.b.pty_write(rp570_long(5, 0x08, b"\x33"))
        self.wait_log(self.a, "DBG: Eat spont data")
        # The master's next RB request is answered by A from its queue, unmarked.
        self.a.pty_write(rp570_short(5, 0x71))
        self.assertEqual(self.a.pty_read(9, timeout=15), rp570_long(5, 0x08, b"\x33"), self.a.log())
        # And the next one, with nothing queued, with "RB terminated".
        self.a.pty_write(rp570_short(5, 0xB1))
        self.assertEqual(self.a.pty_read(5, timeout=15), rp570_short(5, 0x02), self.a.log())
        self.stop_cleanly()


if __name__ == "__main__":
    kh.isolate()
    unittest.main()
