#!/usr/bin/env python3
"""roam-client with the real anchor-host, in namespaces cn -- ha -- mn (and a NAT namespace
or a LAN behind the mobile node): a correspondent pings the home address over IP-in-IP,
UDP and UDP through NAT, and a LAN host through a mobile network; a capture decodes the
registration; the node registers again after the home agent restarted; "configure" with
status 0 deregisters."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '../../../testing/mobileip'))
import mipnet  # noqa: E402
from mipnet import node_settings  # noqa: E402

BUILD = None
ROUTE_HOOK = {'sroute.mip0': '#!/bin/sh\nip route replace 198.51.100.0/24 dev mip0\n'}


def ping(ns, address, count=3):
    return ns.run('busybox', 'ping', '-c', count, '-i', '0.3', '-W', '2', '-w', '8', address, check=False, timeout=20)


@unittest.skipUnless(mipnet.available(), 'needs root, unshare, nsenter and ip')
class EndToEnd(unittest.TestCase):
    def setUp(self):
        self.topo = mipnet.Topology(BUILD)
        self.addCleanup(self.topo.close)

    def node(self, **kw):
        node = mipnet.RoamClientRun(BUILD, self.topo.mn, node_settings(**kw), hooks=ROUTE_HOOK)
        self.addCleanup(node.stop)
        self.assertTrue(node.wait_status('active'), node.messages()[-15:])
        return node

    def bindings(self):
        return self.topo.host.bindings() or ''

    def test_ip_in_ip(self):
        self.node(**{'0.udpEncapsulation': 0})
        self.assertIn(' 100 \n', self.bindings())
        self.assertEqual(ping(self.topo.cn, '10.1.0.2'), 0)

    def test_udp_with_capture(self):
        tmp = tempfile.mkdtemp(prefix='mipcap')
        self.addCleanup(shutil.rmtree, tmp, True)
        pcap = os.path.join(tmp, 'ha.pcap')
        cap = None
        if shutil.which('tshark'):
            cap = self.topo.ha.popen('tshark', '-i', 'ha-mn', '-f', 'udp port 434', '-w', pcap, '-a', 'duration:30',
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            deadline = time.time() + mipnet.WAIT
            line = ''
            while time.time() < deadline and 'Capture started' not in line:
                line = cap.stderr.readline()
        self.node()
        self.assertIn(' 100 U\n', self.bindings())
        self.assertEqual(ping(self.topo.cn, '10.1.0.2'), 0)
        if cap:
            cap.terminate()
            cap.wait(10)
            out = subprocess.run(['tshark', '-n', '-r', pcap, '-T', 'fields', '-E', 'separator=|', '-e', 'mip.type',
                                  '-e', 'mip.flags', '-e', 'mip.ext.type', '-e', 'mip.auth.spi', '-e', 'mip.code',
                                  '-e', 'mip.nattt.nexthdr'],
                                 capture_output=True, text=True, check=True).stdout.splitlines()
            self.assertIn('1|0x22|144,32|0x00000100||', out)
            self.assertIn('3||44,32|0x00000100|0|', out)
            # The pings travelled as tunnel data (next header 4).
            self.assertTrue(any(l.endswith('|4') for l in out), out)

    def test_udp_through_nat(self):
        nat = mipnet.Netns('nat')
        self.addCleanup(nat.close)
        mn2 = mipnet.Netns('mn2')
        self.addCleanup(mn2.close)
        mipnet.veth(self.topo.ha, 'ha-nat', '203.0.113.1/24', nat, 'nat-ha', '203.0.113.2/24')
        mipnet.veth(nat, 'nat-mn', '192.168.7.1/24', mn2, 'mn-nat', '192.168.7.2/24')
        mn2.run('ip', 'route', 'add', 'default', 'via', '192.168.7.1')
        nat.run('sysctl', '-q', '-w', 'net.ipv4.ip_forward=1')
        nat.run('nft', 'add table ip nat')
        nat.run('nft', 'add chain ip nat post { type nat hook postrouting priority 100 ; }')
        nat.run('nft', 'add rule ip nat post oifname "nat-ha" masquerade')
        node = mipnet.RoamClientRun(BUILD, mn2, node_settings(**{'0.anchorHostAddress0': '203.0.113.1'}),
                                    hooks=ROUTE_HOOK)
        self.addCleanup(node.stop)
        self.assertTrue(node.wait_status('active'), node.messages()[-15:])
        # The home agent sees the NAT's address; the node reported its own.
        self.assertRegex(self.bindings(), r'10\.1\.0\.2 0\.0\.0\.0/0 203\.0\.113\.2 192\.168\.7\.2 203\.0\.113\.1 \d+ 100 UN\n')
        self.assertEqual(ping(self.topo.cn, '10.1.0.2'), 0)

    def test_lan_behind_a_mobile_network(self):
        lan = mipnet.Netns('lan')
        self.addCleanup(lan.close)
        mipnet.veth(self.topo.mn, 'mn-lan', '10.9.8.1/24', lan, 'lan-mn', '10.9.8.2/24')
        lan.run('ip', 'route', 'add', 'default', 'via', '10.9.8.1')
        self.topo.mn.run('sysctl', '-q', '-w', 'net.ipv4.ip_forward=1')
        self.node(**{'0.mobileNetworkAddress': '10.9.8.0', '0.mobileNetworkMask': '255.255.255.0',
                     '0.udpEncapsulation': 0})
        self.assertIn('10.9.8.0/24 via 10.1.0.2', self.topo.ha.out('ip', 'route', 'show', 'dev', 'mip0'))
        self.assertEqual(ping(self.topo.cn, '10.9.8.2'), 0)

    def test_registers_again_after_home_agent_restart(self):
        node = self.node(**{'0.udpEncapsulation': 0, '0.lifeTime': 30})
        self.assertEqual(ping(self.topo.cn, '10.1.0.2'), 0)
        self.topo.host.stop()
        host = self.topo.start(BUILD)  # a new anchor-host: no bindings
        # The renewal (15 s after the registration) brings the binding back. On a busy
        # machine it may come before the new host's empty table is ever looked at, so the
        # host's log tells the sequence: no binding for the home address, then one added.
        self.assertTrue(host.wait_log('Currently having 1 bindings.'), (host.messages(), node.messages()[-10:]))
        log = host.messages()
        missing = 'No mobility binding found for home address (10.1.0.2)!'
        self.assertIn(missing, log)
        added = next(i for i, m in enumerate(log) if m.startswith('Added mobility binding'))
        self.assertLess(log.index(missing), added, log)
        deadline = time.time() + mipnet.WAIT
        while ' 100 \n' not in self.bindings() and time.time() < deadline:
            time.sleep(0.2)
        self.assertIn(' 100 \n', self.bindings(), node.messages()[-10:])
        self.assertEqual(ping(self.topo.cn, '10.1.0.2'), 0)

    def test_configure_with_status_0_deregisters(self):
        node = self.node()
        self.assertIn('(1)', self.bindings())
        node.set(node_settings(**{'0.status': 0}))
        node.fifo('configure')
        deadline = time.time() + mipnet.WAIT
        while '(0)' not in self.bindings() and time.time() < deadline:
            time.sleep(0.1)
        self.assertIn('(0)', self.bindings())


if __name__ == '__main__':
    BUILD = sys.argv.pop(1)
    unittest.main(verbosity=2)
