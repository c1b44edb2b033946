"""An RP570 master unit with local RB whose master polls many RTUs while the far router reports
by exception: the master on the line sends one RB request to each of 60 RTU addresses (one link
each), then 5 spontaneous frames per address arrive, as datagrams of the far router or as data
tasks of the radio-link process. The links' queues leave the pool its reserve: the unit answers
"status dbi" (and kxcmd) with blocks to spare, serves the master from the queues it kept, and
stops cleanly with nothing left in its pool."""

import re
import socket
import time
import unittest

import kxharness as kh

RTUS = 60
PER_RTU = 5
FAR_PORT = 6005


def rp570_short(addr, control):
    return bytes([0x10, addr, control, (addr + control) & 0xFF, 0x16])


def rp570_long(addr, control, data, start=0x68):
    user = bytes([addr, control]) + data
    return bytes([start, len(user), len(user), 0x68]) + user + bytes([sum(user) & 0xFF, 0x16])


def spontaneous(addr, n):
    return rp570_long(addr, 0x08, bytes([n]), start=0x69)


class Rp570ManyRtus(unittest.TestCase):

    def setUp(self):
        # The far router: every RTU address translates to it.
        self.far = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.far.bind(("127.0.0.1", FAR_PORT))
        self.far.settimeout(15)
        self.addCleanup(self.far.close)
        prot = {("ComTtMasking", "COM_PROT_FRAME_FORMAT"): 1,
                ("ComTtMasking", "COM_PROT_MIPBASE"): "127.0.0.1",
                ("ComTtMasking", "COM_PROT_MIPMASK"): 32,
                ("ComTtMasking", "COM_PROT_MIPPORTSTD"): 0,
                ("ComTtMasking", "COM_PROT_MIPPORT"): FAR_PORT,
                ("ComTtMasking", "COM_PROT_CHECK_NETNO"): 0,
                ("ComTtMasking", "COM_PROT_CHECK_SRCIP"): 0,
                ("ComP_RP570", "COM_PROT_RP570_MODE"): 0,
                ("ComP_RP570", "COM_PROT_RP570_LOCAL_RB"): 1,
                ("ComP_RP570", "COM_PROT_RP570_RB_NET_PERIOD"): 120,
                ("ComP_RP570", "COM_PROT_RP570_RB_NET_TIMEOUT"): 240,
                ("ComP_RP570", "COM_PROT_RP570_RB_REQUEST_PERIOD"): 8000,
                ("ComP_RP570", "COM_PROT_RP570_RB_RESPONSE_TIMEOUT"): 2000,
                ("ComP_RP570", "COM_PROT_RP570_RTU_ADDR"): 5}
        self.a = kh.Unit("a", "--com1", udp_base=5000, verbosity=1,
                         main={("Kxsp1Main_v1", "COM_PROT_TYPE"): 13, "serial.opt.baud_rate": "9600"},
                         prot=prot)
        self.addCleanup(self.a.close)
        self.a.start()
        end = time.monotonic() + 30
        while not kh.port_bound(self.a.routing_port):
            self.assertTrue(self.a.alive(), self.a.log())
            self.assertLess(time.monotonic(), end, "the unit never bound its routing port")
            time.sleep(0.01)
        time.sleep(0.2)

    def taken(self, port):
        """Waits until the unit has taken every datagram sent to its port."""
        end = time.monotonic() + 30
        while kh.udp_backlog(port) != 0:
            self.assertTrue(self.a.alive(), "the unit ended:\n" + self.a.log()[-4000:])
            self.assertLess(time.monotonic(), end, "the unit stopped reading port %d" % port)
            time.sleep(0.005)

    def links(self):
        # The master's first RB request for each RTU goes to the far router.
        for addr in range(1, RTUS + 1):
            self.a.pty_write(rp570_short(addr, 0x31))
            got, _ = self.far.recvfrom(2048)
            self.assertEqual(got[2:], rp570_short(addr, 0x31))

    def flood(self, send):
        for addr in range(1, RTUS + 1):
            for n in range(PER_RTU):
                send(b"\x00\x00" + spontaneous(addr, n))

    def check_served(self):
        a = self.a
        self.assertTrue(a.alive(), a.log()[-4000:])
        blocks, limit, _ = a.pool()
        self.assertEqual(limit, 256)
        self.assertLess(blocks, limit)
        status, out, err = a.kxcmd("status", "dbi")
        self.assertEqual(status, 0, err)
        self.assertIn("DBuf info: CN:", out)
        log = a.log()
        self.assertIn("WARN: RP570:RBQ: pool reserve reached. Drop frame", log)
        self.assertNotIn("Error No:", log)
        # The line is served from the queues: the first RTU's frames, oldest first and without
        # the spontaneous mark; the last RTU's frames had to go, so its request is answered
        # with "RB terminated".
        for n, control in enumerate((0x71, 0xB1, 0xF1, 0x31, 0x71)):
            a.pty_write(rp570_short(1, control))
            want = rp570_long(1, 0x08, bytes([n]))
            self.assertEqual(a.pty_read(len(want), timeout=15), want, a.log()[-4000:])
        a.pty_write(rp570_short(RTUS, 0x71))
        self.assertEqual(a.pty_read(5, timeout=15), rp570_short(RTUS, 0x02), a.log()[-4000:])
        # With those frames taken, a new one for the last RTU is kept and served.
        self.send_far(b"\x00\x00" + spontaneous(RTUS, 9))
        self.taken(a.routing_port)
        a.pty_write(rp570_short(RTUS, 0xB1))
        want = rp570_long(RTUS, 0x08, b"\x09")
        self.assertEqual(a.pty_read(len(want), timeout=15), want, a.log()[-4000:])

    def stop_cleanly(self):
        status = self.a.stop()
        log = self.a.log()
        self.assertEqual(status, 0, log[-4000:])
        self.assertEqual(self.a.leak_report(), 0, log[-4000:])
        self.assertIsNone(re.search(r"^ERR:", log, re.M), log[-4000:])

    def send_far(self, datagram):
        self.far.sendto(datagram, ("127.0.0.1", self.a.routing_port))

    def test_frames_of_the_far_router(self):
        self.links()

        def send(datagram):
            self.send_far(datagram)
            self.taken(self.a.routing_port)
        self.flood(send)
        self.check_served()
        self.stop_cleanly()

    def test_data_tasks_of_the_radio_link(self):
        self.links()

        def send(datagram):
            self.a.radio.send_task(self.a, kh.TASK_FT_DATA, datagram)
            self.taken(self.a.svc_port)
        self.flood(send)
        self.check_served()
        self.stop_cleanly()


if __name__ == "__main__":
    kh.isolate()
    unittest.main()
