#!/usr/bin/env python3
"""anchor-host removes a binding lifetime + 30 seconds after the request that made it (and
its mobile-network route with it); the status stops listing it once its life has run out."""
import os
import re
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '../../../testing/mobileip'))
import mipnet  # noqa: E402

BUILD = None


@unittest.skipUnless(mipnet.available(), 'needs root, unshare, nsenter and ip')
class Expiry(unittest.TestCase):
    def test_binding_expires_after_lifetime_plus_30_seconds(self):
        topo = mipnet.Topology(BUILD)
        node = mipnet.FakeNode(topo.mn)
        try:
            host = topo.host
            start = time.time()
            self.assertIsNotNone(node.register(lifetime=5, network=('10.9.8.0', 24)))
            self.assertIn('10.9.8.0/24 via 10.1.0.2', topo.ha.out('ip', 'route', 'show', 'dev', 'mip0'))
            # After its life has run out the record stays (count 1) but is not listed.
            time.sleep(6.5)
            os.unlink(host.status_path())
            host.signal(__import__('signal').SIGUSR2)
            # The file is written in place: wait for the whole of it.
            listed = r'^# Current mobility bindings \(1\):\n#[^\n]*\n\n$'
            deadline = time.time() + mipnet.WAIT
            while not re.match(listed, host.bindings() or '') and time.time() < deadline:
                time.sleep(0.02)
            self.assertRegex(host.bindings(), listed)
            # Removed at about 35 s.
            removed = None
            while time.time() - start < 45:
                if host.wait_log('expired. Currently having 1 bindings.', timeout=0.2):
                    removed = time.time() - start
                    break
            self.assertIsNotNone(removed, host.messages())
            self.assertGreaterEqual(removed, 34.5)
            deadline = time.time() + mipnet.WAIT
            while not re.match(r'# Current mobility bindings \(0\)', host.bindings() or '') and time.time() < deadline:
                time.sleep(0.02)
            self.assertRegex(host.bindings(), r'^# Current mobility bindings \(0\):')
            self.assertNotIn('10.9.8.0', topo.ha.out('ip', 'route', 'show', 'dev', 'mip0'))
        finally:
            node.close()
            topo.close()


if __name__ == '__main__':
    BUILD = sys.argv.pop(1)
    unittest.main(verbosity=2)
