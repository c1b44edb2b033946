#!/usr/bin/env python3
"""roam-client against a scripted fake home agent (reference codec) in network namespaces:
configuration from the stand-in configuration daemon, requests, reply checks, the tunnel
modes, keepalives, retry timing and the mobileip events."""
import os
import stat
import struct
import subprocess
import sys
import syslog
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '../../../testing/mobileip'))
import mipcodec as mc  # noqa: E402
import mipnet  # noqa: E402
from mipnet import node_settings  # noqa: E402

BUILD = None


def checksum_ok(data):
    if len(data) % 2:
        data += b'\0'
    s = sum(struct.unpack('!%dH' % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return s == 0xFFFF


@unittest.skipUnless(mipnet.available(), 'needs root, unshare, nsenter and ip')
class NodeTest(unittest.TestCase):
    def setUp(self):
        self.mn = mipnet.Netns('mn')
        self.ha = mipnet.Netns('ha')
        self.addCleanup(self.mn.close)
        self.addCleanup(self.ha.close)
        mipnet.veth(self.ha, 'ha-mn', '192.0.2.1/24', self.mn, 'mn-ha', '192.0.2.2/24')
        self.ha.run('ip', 'addr', 'add', '192.0.2.3/24', 'dev', 'ha-mn')
        for key in ('all', 'default'):
            self.mn.run('sysctl', '-q', '-w', 'net.ipv4.conf.%s.rp_filter=0' % key)
        self.agent = mipnet.FakeAgent(self.ha)
        self.addCleanup(self.agent.close)

    def start(self, **kw):
        node = mipnet.RoamClientRun(BUILD, self.mn, node_settings(**kw))
        self.addCleanup(node.stop)
        self.assertTrue(node.wait_fifos(), node.messages())
        return node

    def wait_requests(self, n, timeout=mipnet.WAIT):
        deadline = time.time() + timeout
        while len(self.agent.requests) < n and time.time() < deadline:
            time.sleep(0.05)
        return self.agent.requests

    # -- accepted registrations --
    def test_udp_tunnel_with_keepalives(self):
        self.agent.mode = {'keepalive': 3}
        node = self.start()
        self.assertTrue(node.wait_status('active'), node.messages())
        _, req, src = self.agent.requests[0]
        self.assertEqual(req['flags'], 'DT')
        self.assertEqual(req['lifetime'], 600)
        self.assertEqual((req['home'], req['agent'], req['coa']), ('10.1.0.2', '192.0.2.1', '192.0.2.2'))
        self.assertEqual([e['type'] for e in req['extensions']], [144, 32])
        udp = mc.find(req, 144)
        self.assertEqual((udp['force'], udp['encapsulation']), (False, 4))
        self.assertTrue(mc.verify(req, b'secret', mc.AUTH_HMAC_MD5))
        # Keepalives every 3 s from the registration's source port.
        deadline = time.time() + mipnet.WAIT
        while len(self.agent.data) < 2 and time.time() < deadline:
            time.sleep(0.1)
        self.assertGreaterEqual(len(self.agent.data), 2)
        (t1, k1, s1), (t2, k2, s2) = self.agent.data[:2]
        self.assertAlmostEqual(t2 - t1, 3, delta=1.2)
        self.assertEqual(s1, src)
        for k in (k1, k2):
            self.assertEqual(len(k), 32)
            self.assertEqual(k[:4], b'\x04\x04\x00\x00')
            ip, icmp = k[4:24], k[24:32]
            self.assertEqual((ip[0], ip[9], ip[8]), (0x45, 1, 128))
            self.assertEqual(ip[12:16] + ip[16:20], bytes([10, 1, 0, 2, 192, 0, 2, 1]))
            self.assertTrue(checksum_ok(ip) and checksum_ok(icmp))
            self.assertEqual(icmp[0], 8)
        self.assertEqual(struct.unpack('!H', k2[30:32])[0], struct.unpack('!H', k1[30:32])[0] + 1)
        # One mobileip-up with the home address.
        self.assertEqual(node.events.poll(), [(mipnet.MOBILEIP_UP, 0, '10.1.0.2')])
        # The status file is not writable by others.
        mode = os.stat(node.root + '/tmp/status/mobileip/mip0/status').st_mode
        self.assertEqual(mode & 0o022, 0)

    def test_tunnel_data_sources(self):
        import socket
        with self.mn.entered():
            listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(listener.close)
        listener.bind(('0.0.0.0', 7777))
        listener.settimeout(1.0)

        def received():
            got = []
            try:
                while True:
                    got.append(listener.recv(100))
            except socket.timeout:
                return got

        # Before the tunnel is set up: dropped without a message.
        self.agent.mode = {'silent': True}
        node = self.start()
        reqs = self.wait_requests(1)
        src = reqs[0][2]
        self.agent.sock.sendto(mc.tunnel_data(mipnet.udp_packet('198.51.100.2', 5000, '10.1.0.2', 7777, b'early')),
                               src)
        self.assertEqual(received(), [])
        self.assertFalse(any('invalid source' in m for m in node.messages()))
        # Tunnel up: from the agent's port 434 delivered; from another port dropped.
        self.agent.mode = {'keepalive': 30}
        node.fifo('register')
        self.assertTrue(node.wait_status('active'), node.messages())
        src = self.agent.requests[-1][2]
        self.agent.sock.sendto(mc.tunnel_data(mipnet.udp_packet('198.51.100.2', 5000, '10.1.0.2', 7777, b'good')),
                               src)
        self.assertEqual(received(), [b'good'])
        with self.ha.entered():
            other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        other.sendto(mc.tunnel_data(mipnet.udp_packet('198.51.100.2', 5000, '10.1.0.2', 7777, b'bad')), src)
        other.close()
        self.assertEqual(received(), [])
        self.assertTrue(node.wait_log('Got IP-UDP-IP packet from invalid source!'))

    def test_minimalistic_keepalive_with_traffic_sends_none(self):
        import socket
        import threading
        self.agent.mode = {'keepalive': 5}
        node = self.start(minimalisticKeepalive=1)
        self.assertTrue(node.wait_status('active'), node.messages())
        self.mn.run('ip', 'route', 'add', '198.51.100.0/24', 'dev', 'mip0')
        src = self.agent.requests[-1][2]
        with self.mn.entered():
            out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(out.close)
        stop = time.time() + 12
        # Data both ways every half second for 12 s (more than two keepalive intervals).
        while time.time() < stop:
            out.sendto(b'up', ('198.51.100.2', 9))
            self.agent.sock.sendto(mc.tunnel_data(mipnet.udp_packet('198.51.100.2', 9, '10.1.0.2', 9, b'down')), src)
            time.sleep(0.5)
        keepalives = [d for _, d, _ in self.agent.data if len(d) == 32 and d[4 + 9] == 1]
        data = [d for _, d, _ in self.agent.data if d[4 + 9] == 17]
        self.assertGreater(len(data), 10)
        self.assertEqual(keepalives, [])
        # Without traffic the keepalives come back.
        deadline = time.time() + mipnet.WAIT
        while time.time() < deadline and not any(len(d) == 32 and d[13] == 1 for _, d, _ in self.agent.data):
            time.sleep(0.2)
        self.assertTrue(any(len(d) == 32 and d[13] == 1 for _, d, _ in self.agent.data))

    def test_udp_declined_runs_ip_in_ip(self):
        self.agent.mode = {'udp_code': 64, 'keepalive': 3}
        node = self.start()
        self.assertTrue(node.wait_status('active'), node.messages())
        self.assertTrue(node.wait_log('HA declined UDP tunnel request!'))
        time.sleep(4)
        self.assertEqual(self.agent.data, [])  # no keepalives without a UDP tunnel

    def test_too_short_keepalive_interval_takes_the_default(self):
        # An interval below 3 s would have every keepalive check find the tunnel overdue and
        # register again at once, reply after reply.
        node = self.start()
        self.assertTrue(node.wait_status('active'), node.messages())
        for keepalive, used in ((0, 30), (2, 30), (3, 3)):
            with self.subTest(keepalive=keepalive):
                self.agent.mode = {'keepalive': keepalive}
                mark, warned = len(node.messages()), len(node.messages(priority=syslog.LOG_WARNING))
                node.fifo('register')
                self.assertTrue(node.wait_log('Scheduled keep alive check in %d seconds' % used, start=mark),
                                node.messages()[-20:])
                self.assertTrue(node.wait_status('active'), node.messages()[-20:])
                count = len(self.agent.requests)
                time.sleep(3)  # the period over which requests are counted
                self.assertLessEqual(len(self.agent.requests) - count, 1, node.messages()[-10:])
                warnings = [m for m in node.messages(priority=syslog.LOG_WARNING)[warned:] if 'interval' in m]
                expected = ['Keep alive interval %d s from home agent too short, using 30 s!' % keepalive]
                self.assertEqual(warnings, [] if used == keepalive else expected)

    def test_refused_replies(self):
        node = self.start(**{'0.mobileNetworkAddress': '10.9.8.0', '0.mobileNetworkMask': '255.255.255.0'})
        self.assertTrue(node.wait_status('active'), node.messages())
        net = mc.find(self.agent.requests[0][1], 148)
        self.assertEqual((net['prefix'], net['length']), ('10.9.8.0', 24))
        cases = [
            ({'code': 1}, 'Invalid response code!'),
            ({'lifetime': 29}, 'Acknowledged life time too short!'),
            ({'no_udp_ext': True}, 'No UDP tunnel reply extension!'),
            ({'misorder': True}, 'Message contains extensions in wrong order!'),
            ({'wrong_cookie': True}, 'Invalid time stamp cookie!'),
            ({'key': b'wrong'}, 'Invalid authenticator!'),
            ({'clock_offset': -17}, 'Invalid time stamp (Delta:'),  # a second off the limit, whatever the clocks' phase
            ({'no_nemo_ext': True}, 'No mobile network acknowledgement extension!'),
            ({'nemo_code': 1}, 'HA declined mobile network request!'),
            ({'nemo': ('10.9.9.0', 24)}, 'HA acknowledged wrong network prefix/length!'),
        ]
        for mode, message in cases:
            with self.subTest(message):
                self.agent.mode = mode
                mark = len(node.messages())
                node.fifo('register')
                self.assertTrue(node.wait_log(message, start=mark), (message, node.messages()[mark:]))
                self.assertTrue(node.wait_log('TunnelController::parseRegistrationReply() failed!', start=mark))
                self.assertEqual(node.status(), 'registering')

    def test_renewal_times(self):
        self.agent.mode = {'lifetime': 30}
        node = self.start()
        self.assertTrue(node.wait_status('active'), node.messages())
        # The renewal waits 15 s from the moment the reply made the node active: after the
        # first request reached the agent and before the status read "active" here (on a
        # busy machine the tunnel's set-up between the two can take a while).
        active_seen = time.time()
        first = self.agent.requests[0][0]
        self.wait_requests(2)
        self.assertEqual(len(self.agent.requests), 2, node.messages()[-10:])
        renewal = self.agent.requests[1][0]
        self.assertGreaterEqual(renewal, first + 15 - 1.5)
        self.assertLessEqual(renewal, active_seen + 15 + 1.5)
        self.assertTrue(node.wait_status('active'))
        # A renewal raises no second mobileip-up.
        time.sleep(0.5)
        self.assertEqual([e[0] for e in node.events.poll()], [mipnet.MOBILEIP_UP])

    def test_silent_agents_retry_and_rotate(self):
        self.agent.close()
        agents = [mipnet.FakeAgent(self.ha, address=a) for a in ('192.0.2.1', '192.0.2.3')]
        for a in agents:
            a.mode = {'silent': True}
            self.addCleanup(a.close)
        node = self.start(**{'0.anchorHostAddress1': '192.0.2.3'})
        deadline = time.time() + mipnet.WAIT
        while sum(len(a.requests) for a in agents) < 7 and time.time() < deadline:
            time.sleep(0.05)
        sent = sorted((t, i) for i, a in enumerate(agents) for t, _, _ in a.requests)[:7]
        self.assertEqual(len(sent), 7, node.messages()[-10:])
        # Spacing B, 2B, 3B per agent (each delay counts from the request before it).
        gaps = [b[0] - a[0] for a, b in zip(sent, sent[1:])]
        for gap, expected in zip(gaps, [1, 2, 3, 1, 2, 3]):
            self.assertAlmostEqual(gap, expected, delta=0.5)
        who = [i for _, i in sent]
        self.assertEqual(who, [who[0]] * 3 + [1 - who[0]] * 3 + [who[0]])
        self.assertEqual(node.status(), 'registering')
        self.assertEqual([e[0] for e in node.events.poll()], [mipnet.MOBILEIP_DOWN])

    # -- configuration --
    def test_refused_configurations(self):
        cases = [
            ({'0.homeAddress': '10.1.0'}, 'Invalid home address!'),
            ({'0.sharedSecretEncoding': None, '0.sharedSecret': 'zz'}, 'Invalid shared secret!'),
            ({'0.sharedSecretEncoding': None, '0.sharedSecret': None}, 'Invalid shared secret!'),
            ({'0.lifeTime': 0}, 'Invalid life time!'),
            ({'0.mobileNetworkMask': '255.255.255.0'}, 'Invalid mobile network!'),
        ]
        for kw, message in cases:
            with self.subTest(message):
                node = self.start(**kw)
                self.assertTrue(node.wait_log('RoamClient::configure() failed!'), node.messages())
                self.assertIn(message, node.messages())
                self.assertNotEqual(self.mn.run('ip', 'link', 'show', 'mip0', check=False), 0)
                node.stop()
        self.assertEqual(self.agent.requests, [])

    def test_settings_reach_the_wire(self):
        self.agent.mode = {}
        node = self.start(**{'0.lifeTime': 65636, '0.sharedSecret': '', '0.spi': '1f', '0.mtu': None,
                             '0.authenticationType': 'prefix-suffix-md5', '0.udpEncapsulation': 0})
        req = self.wait_requests(1)[0][1]
        self.assertEqual(req['lifetime'], 100)
        self.assertEqual([e['type'] for e in req['extensions']], [32])
        self.assertEqual(mc.find(req, 32)['spi'], 0x1f)
        self.assertTrue(mc.verify(req, b'', mc.AUTH_PREFIX_SUFFIX_MD5))  # empty ascii secret: empty key
        self.assertIn('mtu 1468', self.mn.out('ip', 'link', 'show', 'mip0'))
        self.assertFalse(any(m.startswith('CFG: MTU') for m in node.messages()))

    def test_mtu_table(self):
        for mtu, expected in ((199, 1468), (200, 200), (65535, 65535), (65536, 1468)):
            with self.subTest(mtu=mtu):
                node = self.start(**{'0.mtu': mtu})
                deadline = time.time() + mipnet.WAIT
                while self.mn.run('ip', 'link', 'show', 'mip0', check=False) != 0 and time.time() < deadline:
                    time.sleep(0.05)
                self.assertIn('mtu %d ' % expected, self.mn.out('ip', 'link', 'show', 'mip0'))
                node.stop()

    def test_disabled_and_fifos(self):
        node = self.start(**{'0.status': 0})
        node.fifo('register')
        time.sleep(1)
        self.assertEqual(self.agent.requests, [])
        self.assertNotEqual(self.mn.run('ip', 'link', 'show', 'mip0', check=False), 0)
        self.assertIsNone(node.status())
        # Enabled through "configure": registers; "configure" with status 0 deregisters.
        node.set(node_settings())
        node.fifo('configure')
        self.assertTrue(node.wait_status('active'), node.messages())
        node.set(node_settings(**{'0.status': 0}))
        node.fifo('configure')
        reqs = self.wait_requests(2)
        self.assertEqual(reqs[-1][1]['lifetime'], 0)
        self.assertTrue(node.wait_status('idle'), node.messages()[-10:])

    def test_no_home_agent_keeps_trying(self):
        node = self.start(**{'0.anchorHostAddress0': None, 'connectivityLossRetryTimeout': 1})
        deadline = time.time() + mipnet.WAIT
        while sum('No home agents configured!' in m for m in node.messages()) < 3 and time.time() < deadline:
            time.sleep(0.1)
        self.assertGreaterEqual(sum('No home agents configured!' in m for m in node.messages()), 3)

    def test_secret_never_logged(self):
        node = self.start(**{'0.sharedSecret': 'VerySecretWord42'})
        self.assertTrue(node.wait_log('CFG: Shared (ascii) secret, Length:16'), node.messages())
        self.assertFalse(any('VerySecretWord42' in m for m in node.messages()))

    def test_second_instance_leaves_the_first(self):
        root = None
        first = mipnet.RoamClientRun(BUILD, self.mn, node_settings(), detached=True)
        self.addCleanup(first.stop)
        pidfile = first.root + '/var/run/roam_client.pid'
        deadline = time.time() + mipnet.WAIT
        while not (os.path.exists(pidfile) and open(pidfile).read().strip()) and time.time() < deadline:
            time.sleep(0.05)
        pid = int(open(pidfile).read())
        self.assertEqual(stat.S_IMODE(os.stat(pidfile).st_mode), 0o640)
        r = subprocess.run(self.mn.cmd(mipnet.program(BUILD, 'roam-client')), env=first.env, timeout=mipnet.WAIT)
        self.assertEqual(r.returncode, 0)
        time.sleep(0.5)
        self.assertEqual(int(open(pidfile).read()), pid)
        os.kill(pid, 0)  # still running


if __name__ == '__main__':
    BUILD = sys.argv.pop(1)
    unittest.main(verbosity=2)
