"""The harness's own port choice: a port handed to a unit stays its own until the unit binds
it, however many other ports the test picks or binds in between."""

import os
import socket
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import kxharness as kh  # noqa: E402


class PortsHandedToUnits(unittest.TestCase):
    def test_no_port_is_handed_out_twice_or_taken_by_a_client(self):
        # Two units' worth of ports many times over: every one distinct, and none of them is
        # what a socket bound to port 0 (an ImcClient, a radio link) gets meanwhile.
        picked = [kh.free_udp_port() for _ in range(1500)]
        self.assertEqual(len(set(picked)), len(picked))
        held = []
        try:
            for _ in range(1500):
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                held.append(s)
                s.bind(("127.0.0.1", 0))
                self.assertNotIn(s.getsockname()[1], picked)
            # Each picked port can still be bound by the unit it was meant for.
            for port in picked[:50]:
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                held.append(s)
                s.bind(("127.0.0.1", port))
        finally:
            for s in held:
                s.close()

    def test_a_port_held_by_a_socket_is_never_handed_out(self):
        held = []
        try:
            for _ in range(200):
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                held.append(s)
                s.bind(("127.0.0.1", kh.free_udp_port()))
            ports = {s.getsockname()[1] for s in held}
            for _ in range(500):
                self.assertNotIn(kh.free_udp_port(), ports)
        finally:
            for s in held:
                s.close()


if __name__ == "__main__":
    kh.isolate()
    unittest.main()
