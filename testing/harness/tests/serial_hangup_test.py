"""A kxsp unit whose serial device hangs up (a USB serial adapter unplugged; here the pty's
line end is closed) takes the device out of its loop instead of reading it for ever, stays
idle while the device is gone, and serves the line again once a device is back at the path."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import kxharness as kh  # noqa: E402


def com1():
    return {("Kxsp1Main_v1", "COM_PROT_TYPE"): 3, ("Kxsp1Main_v1", "COM_IDLE_SIZE"): 20,
            ("Kxsp1Main_v1", "COM_MTU"): 256, "serial.opt.baud_rate": "9600"}


def async_to(port):
    return {("ComP_AsyncLink", "COM_PAS_IP"): "127.0.0.1", ("ComP_AsyncLink", "COM_PAS_PORTMAN"): port,
            ("ComP_AsyncLink", "COM_PAS_PORTSTD"): 0}


def wait_for(pred, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.05)
    return pred()


class SerialHangUp(unittest.TestCase):
    def test_device_gone_and_back(self):
        a = kh.Unit("a", "--com1", 5000, main=com1(), prot=async_to(6005), verbosity=1)
        b = kh.Unit("b", "--com1", 6000, main=com1(), prot=async_to(5005), verbosity=1)
        self.addCleanup(a.close)
        self.addCleanup(b.close)
        a.start()
        b.start()
        a.pty_write(b"before")
        self.assertEqual(b.pty_read(6), b"before")

        a.pty_hangup()
        self.assertTrue(wait_for(lambda: "hung up" in a.log(), 5), a.log())
        # While the device is gone the unit waits without burning the CPU (a unit that kept
        # reading the hung-up device used a whole CPU).
        cpu = a.cpu_seconds()
        time.sleep(2.0)
        self.assertLess(a.cpu_seconds() - cpu, 0.5)
        self.assertEqual(a.log().count("ERR: Serial device /dev/ttyS0 hung up"), 1, a.log())
        self.assertTrue(a.alive())

        a.pty_replug()
        self.assertTrue(wait_for(lambda: "INFO: Serial device /dev/ttyS0 is open again." in a.log(), 5), a.log())
        a.pty_write(b"after")
        self.assertEqual(b.pty_read(5), b"after")
        b.pty_write(b"back")
        self.assertEqual(a.pty_read(4), b"back")

        for u in (a, b):
            self.assertEqual(u.stop(), 0, u.log())
            self.assertEqual(u.leak_report(), 0, u.log())


if __name__ == "__main__":
    kh.isolate()
    unittest.main(verbosity=2)
