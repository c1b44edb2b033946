#!/usr/bin/env python3
"""anchor-host registration handling, run in network namespaces: a fake mobile node (the
reference codec) sends requests; outcomes are read from the replies (decoded and verified
by the codec), the bindings status, the kernel routes and the captured log."""
import os
import re
import select
import signal
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '../../../testing/mobileip'))
import mipcodec as mc  # noqa: E402
import mipnet  # noqa: E402

BUILD = None


def early_in_second():
    """Waits until a second has just begun: the agent's time() (a coarse clock) may lag the
    test's clock by a few milliseconds, which matters only at a second boundary."""
    while not 0.05 <= time.time() % 1 <= 0.4:
        time.sleep(0.02)


def ident(offset=0, low=None):
    return (mc.timestamp_now() + offset) & 0xFFFFFFFF, (low if low is not None else int.from_bytes(os.urandom(4), 'big'))


@unittest.skipUnless(mipnet.available(), 'needs root, unshare, nsenter and ip')
class Registration(unittest.TestCase):
    def setUp(self):
        self.topo = mipnet.Topology(BUILD)
        self.host = self.topo.host
        self.node = mipnet.FakeNode(self.topo.mn)

    def tearDown(self):
        self.node.close()
        self.topo.close()

    def log_mark(self):
        return len(self.host.messages())

    def assert_refused(self, data, message, mark, sender=None):
        (sender or self.node).send(data)
        self.assertTrue(self.host.wait_log('AnchorHost::parseRegistrationRequest() failed!', start=mark),
                        self.host.messages()[mark:])
        self.assertTrue(any(message in m for m in self.host.messages()[mark:]), (message, self.host.messages()[mark:]))
        self.assertIsNone((sender or self.node).reply(timeout=0.3))

    def count(self):
        # The file is rewritten in place: read again when a rewrite is under way.
        for _ in range(100):
            m = re.match(r'# Current mobility bindings \((\d+)\):', self.host.bindings() or '')
            if m:
                return int(m.group(1))
            time.sleep(0.01)
        self.fail('no bindings status: %r' % self.host.bindings())

    def assert_count(self, n):
        # A deregistration's binding goes right after its reply was sent.
        deadline = time.time() + 30
        while self.count() != n and time.time() < deadline:
            time.sleep(0.02)
        self.assertEqual(self.count(), n, self.host.bindings())

    def routes(self):
        return self.topo.ha.out('ip', 'route', 'show', 'dev', 'mip0')

    def test_accepted_request_gets_an_authenticated_reply(self):
        for spi in (0x100, 0x200):  # HMAC-MD5 and prefix-suffix MD5
            before = mc.timestamp_now()
            data = self.node.request(spi=spi, lifetime=120, ident=ident(low=0x1234 + spi))
            self.node.send(data)
            got = self.node.reply()
            after = mc.timestamp_now()
            self.assertIsNotNone(got, self.host.messages())
            reply, raw = got
            key, alg = mipnet.KEYS[spi]
            self.assertTrue(mc.verify(reply, key, alg))
            self.assertFalse(mc.verify(reply, key + b'x', alg))
            self.assertEqual(reply['code'], 0)
            self.assertEqual(reply['lifetime'], 120)
            self.assertEqual(reply['home'], '10.1.0.2')
            self.assertEqual(reply['agent'], '10.1.0.1')
            self.assertEqual(reply['id'][1], 0x1234 + spi)
            self.assertTrue(before - 1 <= reply['id'][0] <= after + 1, (before, reply['id'][0], after))
            self.assertEqual([e['type'] for e in reply['extensions']], [32])
            self.assertEqual(mc.find(reply, 32)['spi'], spi)
            # A second SPI for the same home address: the first binding must go first.
            self.node.register(spi=spi, lifetime=0)
        self.assert_count(0)

    def test_timestamp_window(self):
        mark = self.log_mark()
        early_in_second()
        self.assertIsNotNone(self.node.register(ident=ident(+15)), self.host.messages())
        self.assertTrue(any('Time stamp delta:' in m for m in self.host.messages()[mark:]))
        mark = self.log_mark()
        early_in_second()
        self.assert_refused(self.node.request(ident=ident(-16)), 'Invalid time stamp (Delta:', mark)
        mark = self.log_mark()
        self.assert_refused(self.node.request(ident=ident(+400)), 'Invalid time stamp (Delta:', mark)

    def test_refusals_send_no_reply(self):
        cases = [
            ('no authentication', dict(auth=False), 'No mobile home authentication extension!'),
            ('unknown SPI', dict(spi=0x999), 'No credentials for SPI 999!'),
            ('wrong key', dict(key=b'guess'), 'Invalid authenticator!'),
            ('wrong algorithm', dict(algorithm=0), 'Invalid authenticator!'),
            ('prefix length 0', dict(network=('0.0.0.0', 0)), 'Invalid mobile network prefix length 0!'),
            # Longer than an IPv4 address: was granted as a /32.
            ('prefix length 33', dict(network=('10.9.8.0', 33)), 'Invalid mobile network prefix length 33!'),
            ('prefix length 255', dict(network=('10.9.8.0', 255)), 'Invalid mobile network prefix length 255!'),
            # Networks no packet may be routed to through a tunnel: 0.0.0.0 was bound without
            # an acknowledgement or a route; the others took over this host's own loopback,
            # multicast and broadcast traffic.
            ('zero network', dict(network=('0.0.0.0', 8)),
             'Mobile network 0.0.0.0/8 overlaps the reserved network 0.0.0.0/8!'),
            ('inside the zero network', dict(network=('0.1.0.0', 16)),
             'Mobile network 0.1.0.0/16 overlaps the reserved network 0.0.0.0/8!'),
            ('loopback', dict(network=('127.5.0.0', 16)),
             'Mobile network 127.5.0.0/16 overlaps the reserved network 127.0.0.0/8!'),
            ('multicast', dict(network=('239.1.2.0', 24)),
             'Mobile network 239.1.2.0/24 overlaps the reserved network 224.0.0.0/4!'),
            ('broadcast', dict(network=('255.255.255.255', 32)),
             'Mobile network 255.255.255.255/32 overlaps the reserved network 255.255.255.255/32!'),
            ('holds broadcast', dict(network=('240.0.0.0', 4)),
             'Mobile network 240.0.0.0/4 overlaps the reserved network 255.255.255.255/32!'),
        ]
        for what, kw, message in cases:
            with self.subTest(what):
                mark = self.log_mark()
                self.assert_refused(self.node.request(**kw), message, mark)
        # An extension behind the authentication extension.
        data = self.node.request()
        data += mc._encode_extension(mc.udp_tunnel_request(True), data)
        self.assert_refused(data, 'Message contains extensions in wrong order!', self.log_mark())
        self.assert_count(0)
        self.assertNotIn('via', self.routes())

    def test_second_spi_for_a_held_home_address(self):
        self.assertIsNotNone(self.node.register(spi=0x100))
        self.assert_refused(self.node.request(spi=0x300), 'Home address already in use by client with SPI 100!',
                            self.log_mark())
        self.assertIn(' 100 ', self.host.bindings())
        self.assert_count(1)

    def test_full_table(self):
        low = 1
        for i in range(4):
            got = self.node.register(home='10.1.0.%d' % (10 + i), ident=ident(low=low))
            low += 1
            self.assertIsNotNone(got, self.host.messages())
        self.assert_count(4)
        self.assert_refused(self.node.request(home='10.1.0.20', ident=ident(low=low)),
                            'Could not add mobility binding!', self.log_mark())
        # A replacement of a held home address still works in a full table.
        self.assertIsNotNone(self.node.register(home='10.1.0.11', ident=ident(low=low + 1), lifetime=77))
        self.assert_count(4)
        self.assertIn('10.1.0.11 ', self.host.bindings())

    def test_replays_are_refused(self):
        first = self.node.request(lifetime=60, ident=ident(low=10))
        self.node.send(first)
        self.assertIsNotNone(self.node.reply())
        # The same request again, from the node and from another address.
        self.assert_refused(first, 'Replayed identification', self.log_mark())
        other = mipnet.FakeNode(self.topo.mn, coa='192.0.2.2')
        try:
            self.assert_refused(first, 'Replayed identification', self.log_mark(), sender=other)
        finally:
            other.close()
        # An older identification is refused too; a newer one is accepted.
        self.assert_refused(self.node.request(ident=ident(-5, low=99)), 'Replayed identification', self.log_mark())
        dereg = self.node.request(lifetime=0, ident=ident(low=11))
        self.node.send(dereg)
        self.assertIsNotNone(self.node.reply())
        self.assert_count(0)
        self.assert_refused(first, 'Replayed identification', self.log_mark())
        self.assert_count(0)
        # A replayed deregistration does not remove a newer binding.
        self.assertIsNotNone(self.node.register(lifetime=60, ident=ident(low=12)))
        self.assert_refused(dereg, 'Replayed identification', self.log_mark())
        self.assert_count(1)

    def test_reflected_reply_is_not_a_request(self):
        self.assertIsNotNone(self.node.register(lifetime=60))
        before = self.host.bindings()
        _, raw = self.node.register(lifetime=60)
        other = mipnet.FakeNode(self.topo.mn)
        try:
            self.assert_refused(raw, 'Not a registration request (type 3)!', self.log_mark(), sender=other)
        finally:
            other.close()
        self.assert_count(1)
        self.assertEqual(before, self.host.bindings().replace('00059', '00060'))

    def test_deregistration(self):
        # Without a binding: answered with lifetime 0, nothing stays.
        got = self.node.register(lifetime=0)
        self.assertIsNotNone(got)
        self.assertEqual(got[0]['lifetime'], 0)
        self.assert_count(0)
        # With one.
        self.assertIsNotNone(self.node.register(lifetime=60))
        self.assert_count(1)
        got = self.node.register(lifetime=0)
        self.assertEqual(got[0]['lifetime'], 0)
        self.assert_count(0)

    def test_bindings_status_text(self):
        start = time.time()
        got = self.node.register(lifetime=60, udp=True, network=('10.9.8.0', 24), coa='203.0.113.9')
        self.assertIsNotNone(got, self.host.messages())
        reply = got[0]
        self.assertEqual([e['type'] for e in reply['extensions']], [44, 148, 32])
        udp = mc.find(reply, 44)
        self.assertEqual((udp['code'], udp['force'], udp['keepalive']), (0, True, 30))
        ack = mc.find(reply, 148)
        self.assertEqual((ack['subtype'], ack['code'], ack['prefix'], ack['length']), (1, 0, '10.9.8.0', 24))
        os.unlink(self.host.status_path())
        self.host.signal(signal.SIGUSR2)
        # The file is written in place: read until the whole text is there.
        deadline = time.time() + 30
        while True:
            text = self.host.bindings()
            m = re.match(r'^# Current mobility bindings \(1\):\n'
                         r'# home-address mobile-network care-of-address node-address agent-address life spi flags\n'
                         r'10\.1\.0\.2 10\.9\.8\.0/24 192\.0\.2\.2 203\.0\.113\.9 10\.1\.0\.1 (\d{5}) 100 UN\n\n$',
                         text or '')
            if m or time.time() > deadline:
                break
            time.sleep(0.02)
        self.assertIsNotNone(m, text)
        # The life left counts down from 60 by the seconds gone since the request.
        self.assertTrue(60 - int(time.time() - start) - 2 <= int(m.group(1)) <= 60, (m.group(1), text))
        # A plain binding: no mobile network, no flags (the line ends with the blank).
        self.node.register(lifetime=0)
        start = time.time()
        self.assertIsNotNone(self.node.register(spi=0x200, lifetime=600, home='10.1.0.3'))
        text = self.host.bindings()
        m = re.search(r'\n10\.1\.0\.3 0\.0\.0\.0/0 192\.0\.2\.2 192\.0\.2\.2 10\.1\.0\.1 (\d{5}) 200 \n', text)
        self.assertIsNotNone(m, text)
        self.assertTrue(600 - int(time.time() - start) - 2 <= int(m.group(1)) <= 600, (m.group(1), text))

    def test_mobile_network_routes(self):
        self.assertIsNotNone(self.node.register(lifetime=60, network=('10.9.8.0', 24), ident=ident(low=1)))
        self.assertRegex(self.routes(), r'10\.9\.8\.0/24 via 10\.1\.0\.2 ')
        # Same prefix again: the route stays.
        self.assertIsNotNone(self.node.register(lifetime=60, network=('10.9.8.0', 24), ident=ident(low=2)))
        self.assertRegex(self.routes(), r'10\.9\.8\.0/24 via 10\.1\.0\.2 ')
        # Another prefix: the routes are swapped.
        self.assertIsNotNone(self.node.register(lifetime=60, network=('10.9.9.0', 25), ident=ident(low=3)))
        routes = self.routes()
        self.assertRegex(routes, r'10\.9\.9\.0/25 via 10\.1\.0\.2 ')
        self.assertNotIn('10.9.8.0', routes)
        # Without a network: its route goes.
        self.assertIsNotNone(self.node.register(lifetime=60, ident=ident(low=4)))
        self.assertNotIn('via', self.routes())
        self.assertIsNotNone(self.node.register(lifetime=60, network=('10.9.8.0', 24), ident=ident(low=5)))
        self.assertIsNotNone(self.node.register(lifetime=0, network=('10.9.8.0', 24), ident=ident(low=6)))
        self.assert_count(0)
        self.assertNotIn('via', self.routes())
        self.assertIn('10.1.0.0/24', self.routes())

    def test_malformed_network_in_a_renewal_or_deregistration(self):
        # Refused as in a first request: the held binding and its route stay as they were.
        self.assertIsNotNone(self.node.register(lifetime=60, network=('10.9.8.0', 24)), self.host.messages()[-20:])
        cases = [(('0.0.0.0', 8), 'Mobile network 0.0.0.0/8 overlaps the reserved network 0.0.0.0/8!'),
                 (('10.9.8.0', 33), 'Invalid mobile network prefix length 33!')]
        for lifetime in (60, 0):
            for network, message in cases:
                with self.subTest(lifetime=lifetime, network=network):
                    self.assert_refused(self.node.request(lifetime=lifetime, network=network), message,
                                        self.log_mark())
                    self.assert_count(1)
                    self.assertIn('\n10.1.0.2 10.9.8.0/24 ', self.host.bindings())
                    self.assertRegex(self.routes(), r'10\.9\.8\.0/24 via 10\.1\.0\.2 ')

    def test_mobile_network_holding_another_nodes_home_address(self):
        # A's network holds B's home address and the tunnel network itself.
        b = mipnet.FakeNode(self.topo.mn, home='10.1.0.3')
        self.addCleanup(b.close)
        self.assert_refused(self.node.request(spi=0x100, network=('10.1.0.0', 25)),
                            'Mobile network 10.1.0.0/25 overlaps the tunnel network!', self.log_mark())
        self.assert_count(0)
        self.assertNotIn('10.1.0.0/25', self.routes())
        self.assertIsNotNone(b.register(spi=0x200), self.host.messages()[-20:])
        self.assert_count(1)
        self.assert_refused(self.node.request(spi=0x100, network=('10.1.0.0', 25)),
                            'Mobile network 10.1.0.0/25 overlaps the tunnel network!', self.log_mark())
        self.assertIn(' 200 ', self.host.bindings())
        self.assertNotIn('10.1.0.0/25', self.routes())

    def test_overlapping_mobile_networks_are_refused(self):
        # B holds 10.9.8.0/24, C the home address 172.16.5.5 outside the tunnel network.
        self.assertIsNotNone(self.node.register(spi=0x200, home='10.1.0.3', network=('10.9.8.0', 24)))
        self.assertIsNotNone(self.node.register(spi=0x300, home='172.16.5.5'))
        cases = [
            (dict(network=('10.1.0.128', 25)), 'Mobile network 10.1.0.128/25 overlaps the tunnel network!'),
            (dict(network=('10.0.0.0', 8)), 'Mobile network 10.0.0.0/8 overlaps the tunnel network!'),
            (dict(network=('198.51.100.0', 25)),
             "Mobile network 198.51.100.0/25 holds the home agent's address 198.51.100.1!"),
            (dict(network=('127.0.0.1', 32)), "Mobile network 127.0.0.1/32 holds the home agent's address 127.0.0.1!"),
            (dict(network=('172.16.0.0', 16)),
             'Mobile network 172.16.0.0/16 holds the home address of client with SPI 300!'),
            (dict(network=('10.9.8.128', 25)),
             'Mobile network 10.9.8.128/25 overlaps the mobile network of client with SPI 200!'),
            (dict(network=('10.9.0.0', 16)),
             'Mobile network 10.9.0.0/16 overlaps the mobile network of client with SPI 200!'),
            (dict(spi=0x400, home='10.9.8.7'), 'Home address already in use by client with SPI 200!'),
        ]
        for kw, message in cases:
            with self.subTest(message):
                self.assert_refused(self.node.request(**kw), message, self.log_mark())
                self.assert_count(2)
        self.assertEqual(len(re.findall(' via ', self.routes())), 1, self.routes())
        # A network beside all of them is granted.
        got = self.node.register(spi=0x100, network=('10.9.9.0', 24))
        self.assertIsNotNone(got, self.host.messages()[-20:])
        self.assertEqual(mc.find(got[0], 148)['code'], 0)
        self.assert_count(3)

    def test_home_address_in_another_nodes_network(self):
        # A more specific route into mip0 (from a route hook) hides B's network from the
        # lookup of a held home address; the home address is refused all the same.
        self.topo.host.stop()
        hook = '#!/bin/sh\nip route add 10.9.8.0/25 via 10.1.0.9 dev mip0\n'
        self.host = self.topo.start(BUILD, hooks={'sroute.mip0': hook})
        self.assertTrue(self.host.wait_log('Route: 10.9.8.0/25 -> 10.1.0.9'), self.host.messages())
        self.assertIsNotNone(self.node.register(spi=0x200, home='10.1.0.3', network=('10.9.8.0', 24)))
        self.assert_refused(self.node.request(spi=0x400, home='10.9.8.7'),
                            'Home address 10.9.8.7 lies in the mobile network of client with SPI 200!', self.log_mark())
        self.assert_count(1)

    def test_care_of_address_in_a_mobile_network(self):
        # Node A sits at 192.0.2.130, inside the network B asks for below.
        self.topo.mn.run('ip', 'addr', 'add', '192.0.2.130/24', 'dev', 'mn-ha')
        self.topo.ha.run('sysctl', '-q', '-w', 'net.ipv4.conf.ha-mn.rp_filter=0')
        a = mipnet.FakeNode(self.topo.mn, coa='192.0.2.130', source='192.0.2.130')
        self.addCleanup(a.close)
        # Its own network holding it: every packet for A would come back through mip0.
        self.assert_refused(a.request(spi=0x100, network=('192.0.2.128', 26)),
                            'Care-of address 192.0.2.130 would loop through the tunnel interface!', self.log_mark(),
                            sender=a)
        self.assert_count(0)
        # B's network holding it: A is reached through B's tunnel, nothing loops.
        self.assertIsNotNone(self.node.register(spi=0x200, home='10.1.0.3', network=('192.0.2.128', 26)))
        a.send(a.request(spi=0x100, network=('172.16.0.0', 24)))
        self.assert_count(2)
        deadline = time.time() + 30
        inner = None
        while inner is None and time.time() < deadline:
            r, _, _ = select.select([self.node.raw], [], [], 1)
            if r:
                pkt, src = self.node.raw.recvfrom(65536)
                packet = pkt[(pkt[0] & 15) * 4:]
                if src[0] == '192.0.2.1' and packet[16:20] == bytes([192, 0, 2, 130]):
                    inner = packet
        self.assertIsNotNone(inner, 'no reply for A through B\'s tunnel')
        self.assertEqual(inner[28], mc.REPLY)
        # A then asking for the network that holds B's care-of address closes the circle.
        self.assert_refused(a.request(spi=0x100, network=('192.0.2.2', 31)),
                            'Care-of address 192.0.2.130 would loop through the tunnel interface!', self.log_mark(),
                            sender=a)
        self.assert_count(2)
        self.assertNotIn('192.0.2.2/31', self.routes())


if __name__ == '__main__':
    BUILD = sys.argv.pop(1)
    unittest.main(verbosity=2)
