"""An Ethernet terminal-server channel (--ethts1, Async module) joined to a COM1 unit: local
TCP and UDP peers of the Ethernet unit talk to the COM1 unit's serial device and back."""

import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import kxharness as kh  # noqa: E402

ETH_BASE = 6000
COM_BASE = 5000
MY_PORT = 7100


def com1():
    return {("Kxsp1Main_v1", "COM_PROT_TYPE"): 3, ("Kxsp1Main_v1", "COM_IDLE_SIZE"): 20,
            ("Kxsp1Main_v1", "COM_MTU"): 1024, ("Kxsp1Main_v1", "COM_BREAK_LEN"): 10,
            "serial.opt.baud_rate": "115200"}


def async_to(port):
    return {("ComP_AsyncLink", "COM_PAS_IP"): "127.0.0.1", ("ComP_AsyncLink", "COM_PAS_PORTMAN"): port,
            ("ComP_AsyncLink", "COM_PAS_PORTSTD"): 0}


def ethts(sock_type, cn_max=2):
    return {"network.lanInterface.0.address": "127.0.0.1", "network.lanInterface.0.netmask": "255.0.0.0",
            ("EthTermServer", "ETHPROT_TS_TCPCN_MAX"): cn_max, ("EthTermServer", "ETHPROT_TCP_DCLOSE_MAX"): 0,
            ("EthProtTable_v1", "COM_PROT_TYPE"): 3, ("EthProtTable_v1", "ETHPROT_TYPE"): sock_type,
            ("EthProtTable_v1", "ETHPROT_TIMEOUT"): 30, ("EthProtTable_v1", "ETHPROT_DSTIP"): "0.0.0.0",
            ("EthProtTable_v1", "ETHPROT_DSTPORT"): 0, ("EthProtTable_v1", "ETHPROT_MYPORT"): MY_PORT}


def recv_exact(sock, n, timeout=5.0):
    sock.settimeout(timeout)
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


class EthernetChannel(unittest.TestCase):
    def pair(self, sock_type, cn_max=2):
        eth = kh.Unit("eth", "--ethts1", ETH_BASE, main=ethts(sock_type, cn_max), prot=async_to(COM_BASE + 5))
        com = kh.Unit("com", "--com1", COM_BASE, main=com1(), prot=async_to(ETH_BASE + 16), radio=eth.radio)
        self.addCleanup(com.close)
        self.addCleanup(eth.close)
        eth.start()
        com.start()
        return eth, com

    def finish(self, *units):
        for u in units:
            self.assertEqual(u.stop(), 0, u.log()[-3000:])
            self.assertEqual(u.leak_report(), 0, u.log()[-3000:])

    def test_tcp_peers(self):
        eth, com = self.pair(0, cn_max=2)
        baseline = eth.pool()
        a = socket.create_connection(("127.0.0.1", MY_PORT))
        b = socket.create_connection(("127.0.0.1", MY_PORT))
        # The third peer is over the limit: accepted and closed at once.
        c = socket.create_connection(("127.0.0.1", MY_PORT))
        self.assertEqual(recv_exact(c, 1), b"")
        c.close()

        # Device data from a peer reaches the serial side; the answer goes back to the peer
        # that sent last.
        for peer, data, answer in ((a, b"from a", b"to a"), (b, b"from b", b"to b"), (a, b"a again", b"x" * 900)):
            peer.sendall(data)
            self.assertEqual(com.pty_read(len(data)), data)
            com.pty_write(answer)
            self.assertEqual(recv_exact(peer, len(answer)), answer)

        r = eth.command("status", "qtcp")
        self.assertEqual(r.service, kh.SVC_REPLY_STDOUT)
        lines = r.text.splitlines()
        self.assertEqual(lines[0], "TCP server info: CN:2 MaxCN:2 ReachMaxCN:2")
        self.assertEqual(lines[1], "last received IP:127.0.0.1.%d" % a.getsockname()[1])
        self.assertEqual(len(lines), 4)
        for line in lines[2:]:
            self.assertRegex(line, r"^ +[01] +(29|30) 127\.0\.0\.1\.\d+ 127\.0\.0\.1\.%d connected tcpq:0$" % MY_PORT)
        self.assertIn("ERR: TA:Open new TCP CN:2 not allowed. Close!", eth.log())

        # A peer that leaves is closed at its first zero-length read (close counter 0).
        b.close()
        deadline = time.monotonic() + 10
        while "CN:1 " not in eth.command("status", "qtcp").text and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertIn("TCP server info: CN:1 MaxCN:2 ReachMaxCN:2", eth.command("status", "qtcp").text)
        a.close()
        self.assertEqual(eth.wait_pool(baseline), baseline)
        self.finish(eth, com)

    def test_udp_peers(self):
        eth, com = self.pair(1)
        peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        peer.bind(("127.0.0.1", 0))
        peer.settimeout(5)
        for data, answer in ((b"udp hello", b"udp answer"), (b"\x00" * 1000, bytes(range(256)) * 3)):
            peer.sendto(data, ("127.0.0.1", MY_PORT))
            self.assertEqual(com.pty_read(len(data)), data)
            com.pty_write(answer)
            got, src = peer.recvfrom(65535)
            self.assertEqual(got, answer)
            self.assertEqual(src, ("127.0.0.1", MY_PORT))
        # Too long for the Ethernet side: dropped and logged, the unit answers on.
        peer.sendto(b"z" * 8193, ("127.0.0.1", MY_PORT))
        self.assertIsNotNone(eth.command("status", "dbi"))
        self.assertEqual(com.pty_drain(0.2), b"")
        self.assertIn("ERR: UDP Socket: frame 8193 too long. Allowed max:8192", eth.log())
        peer.close()
        self.finish(eth, com)

    def test_channel_switched_off(self):
        # The None module takes frames from local peers and discards them.
        main = ethts(0)
        main[("EthProtTable_v1", "COM_PROT_TYPE")] = 0
        u = kh.Unit("off", "--ethts3", ETH_BASE, main=main, prot={})
        self.addCleanup(u.close)
        u.start()
        baseline = u.pool()
        peers = [socket.create_connection(("127.0.0.1", MY_PORT)) for _ in range(2)]
        for p in peers:
            p.sendall(b"x" * 5000)
        deadline = time.monotonic() + 10
        while "last received IP:0.0.0.0" in u.command("status", "qtcp").text and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertIn("TCP server info: CN:2 MaxCN:2", u.command("status", "qtcp").text)
        self.assertEqual(u.wait_pool(baseline), baseline)
        for p in peers:
            p.close()
        self.finish(u)


if __name__ == "__main__":
    kh.isolate()
    unittest.main()
