#!/usr/bin/env python3
"""anchor-host forwarding in namespaces mn -- ha -- cn: a correspondent reaches the mobile
node's home address through the home agent over IP-in-IP and IP-in-UDP bindings; packets
that do not belong to a binding are dropped; a tshark capture on the home agent's link
decodes the registration request and reply."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '../../../testing/mobileip'))
import mipcodec as mc  # noqa: E402
import mipnet  # noqa: E402

BUILD = None
CN = '198.51.100.2'
HOME = '10.1.0.2'


@unittest.skipUnless(mipnet.available(), 'needs root, unshare, nsenter and ip')
class Forwarding(unittest.TestCase):
    def setUp(self):
        self.topo = mipnet.Topology(BUILD)
        self.host = self.topo.host
        self.node = mipnet.FakeNode(self.topo.mn)
        with self.topo.cn.entered():
            self.cn_sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.cn_sock.bind(('0.0.0.0', 7777))
        self.cn_sock.settimeout(0.5)

    def tearDown(self):
        self.cn_sock.close()
        self.node.close()
        self.topo.close()

    def ping(self, count=3):
        return self.topo.cn.run('busybox', 'ping', '-c', count, '-i', '0.2', '-W', '2', '-w', '5', HOME, check=False, timeout=20)

    def cn_received(self, wait=0.5):
        got = []
        self.cn_sock.settimeout(wait)
        try:
            while True:
                got.append(self.cn_sock.recvfrom(65536))
        except socket.timeout:
            pass
        return got

    def test_ping_over_ip_in_ip(self):
        self.assertIsNotNone(self.node.register(lifetime=120))
        self.node.start_tunnel(udp_mode=False)
        self.assertEqual(self.ping(), 0, self.host.messages()[-20:])
        self.assertTrue(any(kind == 'ipip' for kind, _ in self.node.received))

    def test_ping_over_ip_in_udp(self):
        self.assertIsNotNone(self.node.register(lifetime=120, udp=True))
        self.node.start_tunnel(udp_mode=True)
        self.assertEqual(self.ping(), 0, self.host.messages()[-20:])
        self.assertTrue(self.node.received and all(kind == 'udp' for kind, _ in self.node.received))

    def test_no_binding_drops(self):
        mark = len(self.host.messages())
        self.assertNotEqual(self.ping(count=1), 0)
        self.assertTrue(self.host.wait_log('Could not find mobility binding for received tunnel packet!', start=mark))

    def test_udp_binding_drops(self):
        self.assertIsNotNone(self.node.register(lifetime=120, udp=True))
        inner = mipnet.udp_packet(HOME, 5000, CN, 7777, b'through udp')
        # From the binding's address and port: delivered.
        self.node.udp.sendto(mc.tunnel_data(inner), ('192.0.2.1', 434))
        self.assertEqual([d for d, _ in self.cn_received()], [b'through udp'])
        # From another port of the same address: no binding.
        other = mipnet.FakeNode(self.topo.mn)
        try:
            mark = len(self.host.messages())
            other.udp.sendto(mc.tunnel_data(mipnet.udp_packet(HOME, 5000, CN, 7777, b'other port')), ('192.0.2.1', 434))
            self.assertTrue(self.host.wait_log('Could not find mobility binding for received IP-UDP-IP packet from '
                                               '192.0.2.2:%d!' % other.port, start=mark))
        finally:
            other.close()
        # IP-in-IP from the node of a UDP binding.
        self.node.raw.sendto(mipnet.udp_packet(HOME, 5000, CN, 7777, b'ip in ip'), ('192.0.2.1', 0))
        # Spoofed inner source, bad header lengths.
        for bad in (mipnet.udp_packet('10.1.0.99', 5000, CN, 7777, b'spoofed'),
                    mipnet.udp_packet(CN, 5000, CN, 7777, b'spoofed too'),
                    b'\x44' + mipnet.udp_packet(HOME, 5000, CN, 7777, b'ihl 4')[1:],
                    b'\x4f' + mipnet.udp_packet(HOME, 5000, CN, 7777, b'x')[1:],
                    mipnet.udp_packet(HOME, 5000, CN, 7777, b'')[:19]):
            self.node.udp.sendto(mc.tunnel_data(bad), ('192.0.2.1', 434))
        self.assertEqual(self.cn_received(), [])
        self.assertTrue(self.host.wait_log('Dropping tunnelled packet with foreign source 10.1.0.99!'))

    def test_ip_in_ip_binding_drops(self):
        self.assertIsNotNone(self.node.register(lifetime=120))
        self.node.raw.sendto(mipnet.udp_packet(HOME, 5000, CN, 7777, b'good'), ('192.0.2.1', 0))
        self.assertEqual([d for d, _ in self.cn_received()], [b'good'])
        # Tunnel data for a binding without UDP tunnelling: dropped without a message.
        self.node.udp.sendto(mc.tunnel_data(mipnet.udp_packet(HOME, 5000, CN, 7777, b'udp')), ('192.0.2.1', 434))
        for bad in (mipnet.udp_packet('10.1.0.99', 5000, CN, 7777, b'spoofed'),
                    b'\x43' + mipnet.udp_packet(HOME, 5000, CN, 7777, b'ihl 3')[1:],
                    mipnet.udp_packet(HOME, 5000, CN, 7777, b'')[:12]):
            self.node.raw.sendto(bad, ('192.0.2.1', 0))
        self.assertEqual(self.cn_received(), [])

    def test_mobile_network_is_reached_through_its_router(self):
        self.assertIsNotNone(self.node.register(lifetime=120, network=('10.9.8.0', 24)))
        self.node.start_tunnel(udp_mode=False)
        self.topo.mn.run('ip', 'addr', 'add', '10.9.8.1/24', 'dev', 'lo')
        self.assertEqual(self.topo.cn.run('busybox', 'ping', '-c', 2, '-i', '0.2', '-W', '2', '-w', '5', '10.9.8.1', check=False,
                                          timeout=20), 0)
        # A packet from the mobile network, carried by its router, is let in.
        self.node.raw.sendto(mipnet.udp_packet('10.9.8.7', 5000, CN, 7777, b'from the network'), ('192.0.2.1', 0))
        self.assertIn(b'from the network', [d for d, _ in self.cn_received()])

    def test_burst_of_small_packets_arrives_whole(self):
        for udp in (False, True):
            with self.subTest(udp=udp):
                self.node.received.clear()
                self.assertIsNotNone(self.node.register(lifetime=120, udp=udp))
                self.node.start_tunnel(udp_mode=udp)
                with self.topo.cn.entered():
                    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                try:
                    for i in range(200):
                        s.sendto(b'%04d' % i + b'.' * (i % 7), (HOME, 9999))
                finally:
                    s.close()
                deadline = time.time() + mipnet.WAIT
                while time.time() < deadline:
                    got = [p for _, p in self.node.received if p[9] == 17 and p[22:24] == b'\x27\x0f']
                    if len(got) >= 200:
                        break
                    time.sleep(0.05)
                self.node.stop_tunnel()
                payloads = sorted(p[28:] for p in got)
                self.assertEqual(payloads, sorted(b'%04d' % i + b'.' * (i % 7) for i in range(200)))
                for p in got:
                    self.assertEqual(int.from_bytes(p[2:4], 'big'), len(p))


@unittest.skipUnless(mipnet.available() and shutil.which('tshark'), 'needs root and tshark')
class Capture(unittest.TestCase):
    def test_tshark_decodes_request_and_reply(self):
        topo = mipnet.Topology(BUILD)
        node = mipnet.FakeNode(topo.mn)
        tmp = tempfile.mkdtemp(prefix='mipcap')
        try:
            pcap = os.path.join(tmp, 'ha.pcap')
            cap = topo.ha.popen('tshark', '-i', 'ha-mn', '-f', 'udp port 434', '-w', pcap, '-a', 'duration:20',
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            # Wait until the capture runs.
            deadline = time.time() + mipnet.WAIT
            line = ''
            while time.time() < deadline and 'Capture started' not in line:
                line = cap.stderr.readline()
            got = node.register(lifetime=300, udp=True, network=('10.9.8.0', 24))
            self.assertIsNotNone(got)
            time.sleep(1)
            cap.terminate()
            cap.wait(10)
            out = subprocess.run(['tshark', '-n', '-r', pcap, '-T', 'fields', '-E', 'separator=|', '-e', 'mip.type',
                                  '-e', 'mip.life', '-e', 'mip.homeaddr', '-e', 'mip.ext.type', '-e', 'mip.auth.spi',
                                  '-e', 'mip.code'], capture_output=True, text=True, check=True).stdout.splitlines()
            self.assertIn('1|300|10.1.0.2|144,148,32|0x00000100|', out)
            self.assertIn('3|300|10.1.0.2|44,148,32|0x00000100|0', out)
        finally:
            node.close()
            topo.close()
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == '__main__':
    BUILD = sys.argv.pop(1)
    unittest.main(verbosity=2)
