#!/usr/bin/env python3
"""anchor-host start-up: command line, configuration checks with their log lines, the
credentials that come out of them, and the route hook scripts."""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '../../../testing/mobileip'))
import mipcodec as mc  # noqa: E402
import mipnet  # noqa: E402

BUILD = None
BASE = 'anchorhost.tunnelIpAddress=10.1.0.1\nanchorhost.tunnelIpMask=255.255.255.0\n'
FAILED = 'Setting up home agent failed!'


class CommandLine(unittest.TestCase):
    def test_usage(self):
        program = mipnet.program(BUILD, 'anchor-host')
        for args in (['-h'], ['-x'], ['-?'], ['-c']):
            with self.subTest(args=args):
                r = subprocess.run([program] + args, capture_output=True, text=True, timeout=mipnet.WAIT,
                                   env=dict(os.environ, ROUTER_ROOT='/nonexistent'))
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, 'Usage: %s [-c <config-file>] [-L <log-level>]\n'
                                           '  Default config file is /etc/anchor-host.cfg\n'
                                           '  SIGUSR2 updates status file system\n' % program)


def kmsg_readable():
    try:
        os.close(os.open('/proc/kmsg', os.O_RDONLY | os.O_NONBLOCK))
        return True
    except OSError:
        return False


@unittest.skipUnless(mipnet.available(), 'needs root, unshare, nsenter and ip')
class Configuration(unittest.TestCase):
    def run_host(self, config, args=None, hooks=None):
        ns = mipnet.Netns('ha')
        self.addCleanup(ns.close)
        host = mipnet.AnchorHostRun(BUILD, ns, config=config, args=args, hooks=hooks)
        self.addCleanup(host.stop)
        return host

    def test_refused_configurations(self):
        cases = [
            ('no file', None, 'Could not open config file ('),
            ('no address', 'anchorhost.tunnelIpMask=255.255.255.0\n',
             'No or invalid tunnel interface ip address in configuration file!'),
            ('address 0.0.0.0', 'anchorhost.tunnelIpAddress=0.0.0.0\nanchorhost.tunnelIpMask=255.255.255.0\n',
             'No or invalid tunnel interface ip address in configuration file!'),
            ('address with junk', 'anchorhost.tunnelIpAddress=10.1.0.1x\nanchorhost.tunnelIpMask=255.255.255.0\n',
             'No or invalid tunnel interface ip address in configuration file!'),
            ('no mask', 'anchorhost.tunnelIpAddress=10.1.0.1\n',
             'No or invalid tunnel network mask in configuration file!'),
            ('mask 0', 'anchorhost.tunnelIpAddress=10.1.0.1\nanchorhost.tunnelIpMask=0.0.0.0\n',
             'No or invalid tunnel network mask in configuration file!'),
            ('mask with holes', 'anchorhost.tunnelIpAddress=10.1.0.1\nanchorhost.tunnelIpMask=255.0.255.0\n',
             'No or invalid tunnel network mask in configuration file!'),
        ]
        # A file that cannot be read, never waited on: a FIFO (its open would wait for a
        # writer), a link to /proc/kmsg (regular to fstat, its read waits for the next kernel
        # message, when the ones queued are read).
        cases += [('a FIFO', os.mkfifo, 'Could not open config file (')]
        if kmsg_readable():
            cases += [('a link to /proc/kmsg', lambda path: os.symlink('/proc/kmsg', path),
                       'Could not open config file (')]
        for what, config, message in cases:
            with self.subTest(what):
                host = self.run_host(config)
                self.assertEqual(host.wait_exit(), 1, host.lines())
                errors = host.messages(3)
                self.assertTrue(errors and message in errors[0], (message, errors))
                self.assertEqual(errors[-1], FAILED)

    def test_node_entries(self):
        config = BASE + (
            'anchorhost.maxMobilityBindings=3\n'
            'anchorhost.node.0.spi=1f\nanchorhost.node.0.sharedSecret=first\n'
            'anchorhost.node.0.sharedSecretEncoding=ASCII\n'
            'anchorhost.node.1.spi=zz\nanchorhost.node.1.sharedSecret=00\n'
            'anchorhost.node.2.spi=1F\nanchorhost.node.2.sharedSecret=0011\n'
            'anchorhost.node.3.spi=bad\nanchorhost.node.3.sharedSecret=0011\n')
        host = self.run_host(config, args=['-f', '-L', '7'])
        self.assertTrue(host.wait_ready(), host.lines())
        self.assertTrue(host.wait_log('Updating routing cache'))
        lines = host.lines()
        self.assertIn('3|Invalid SPI (zz) for mobile node 1 (Must be hexadecimal string)!', lines)
        self.assertIn('6|Duplicate SPI:1f!', lines)
        self.assertIn('3|Could not add credentials!', lines)
        self.assertFalse(any('(bad)' in l for l in lines))  # node 3 lies above the maximum
        # The tunnel device: up, MTU 1468, the tunnel address, and the tunnel network's route
        # (metric field 6, which the kernel shows as 5).
        link = host.ns.out('ip', 'addr', 'show', 'dev', 'mip0')
        self.assertRegex(link, r'<[^>]*\bUP\b[^>]*> mtu 1468 ')
        self.assertIn('inet 10.1.0.1/', link)
        self.assertIn('10.1.0.0/24 dev mip0 scope link metric 5', host.ns.out('ip', 'route'))
        for config, message in [
            ('anchorhost.node.0.spi=5\nanchorhost.node.0.sharedSecret=abc\n',
             'No or invalid shared secret for mobile node 0 (Must be hexadecimal string)!'),
            ('anchorhost.node.0.spi=5\n', 'No or invalid shared secret for mobile node 0 (Must be hexadecimal string)!'),
            ('anchorhost.maxMobilityBindings=0\nanchorhost.node.0.spi=5\nanchorhost.node.0.sharedSecret=00\n'
             'anchorhost.node.1.spi=zz\n', None),
        ]:
            with self.subTest(config=config):
                host = self.run_host(BASE + config)
                self.assertTrue(host.wait_ready(), host.lines())
                self.assertTrue(host.wait_log('Updating routing cache'))
                if message:
                    self.assertIn('3|' + message, host.lines())
                else:
                    self.assertFalse(any('Invalid SPI' in l for l in host.lines()))

    def test_credentials_from_the_file(self):
        config = BASE + (
            'anchorhost.maxMobilityBindings=0\n'  # a table of one binding
            'anchorhost.node.0.spi=1f\nanchorhost.node.0.sharedSecret=first\n'
            'anchorhost.node.0.sharedSecretEncoding=ascii\nanchorhost.node.0.authenticationType=HMAC-MD5\n')
        topo = mipnet.Topology(BUILD, start=False)
        self.addCleanup(topo.close)
        host = topo.start(BUILD, config=config)
        node = mipnet.FakeNode(topo.mn)
        self.addCleanup(node.close)
        # "HMAC-MD5" in upper case is prefix-suffix MD5.
        self.assertIsNone(node.register(spi=0x1f, key=b'first', algorithm=mc.AUTH_HMAC_MD5, timeout=2))
        got = node.register(spi=0x1f, key=b'first', algorithm=mc.AUTH_PREFIX_SUFFIX_MD5)
        self.assertIsNotNone(got, host.messages())
        self.assertTrue(mc.verify(got[0], b'first', mc.AUTH_PREFIX_SUFFIX_MD5))
        # One binding only.
        self.assertIsNone(node.register(spi=0x1f, key=b'first', algorithm=0, home='10.1.0.3', timeout=2))
        self.assertIn('3|Could not add mobility binding!', host.lines())

    def test_hooks_run_in_order_when_executable(self):
        names = ('sroute.mip0', 'eroute.mip0', 'sroute.any', 'eroute.any')
        body = '#!/bin/sh\necho "$0" >> "$ROUTER_ROOT/hooks.log"\n'
        for skipped in (None, 'eroute.mip0'):
            with self.subTest(skipped=skipped):
                hooks = {n: (body, 0o644 if n == skipped else 0o755) for n in names}
                host = self.run_host(BASE, hooks=hooks)
                self.assertTrue(host.wait_ready(), host.lines())
                with open(host.root + '/hooks.log') as f:
                    self.assertEqual(f.read().split(), [host.root + '/etc/default/' + n for n in names if n != skipped])


if __name__ == '__main__':
    BUILD = sys.argv.pop(1)
    unittest.main(verbosity=2)
