#!/usr/bin/env python3
"""Registration requests and replies encoded by the wire code (through mip_probe), wrapped
as UDP to port 434 by text2pcap, are dissected by tshark's Mobile IP dissector with the
same type, flags, lifetime, addresses, identification, extension types and SPI."""
import datetime
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, '../../../testing/mobileip'))
import mipcodec as mc  # noqa: E402
import oracle_test as ot  # noqa: E402

FIELDS = ['mip.type', 'mip.flags', 'mip.code', 'mip.life', 'mip.homeaddr', 'mip.haaddr', 'mip.coa', 'mip.ident',
          'mip.ext.type', 'mip.auth.spi', 'mip.ext.utrq.f', 'mip.ext.utrq.encaptype', 'mip.ext.utrp.keepalive']


def ident_seconds_text(high):
    # NTP time stamps with the top bit clear count from 2036 (RFC 4330 era rule), as
    # tshark shows them.
    era = 0 if high & 0x80000000 else 1 << 32
    when = datetime.datetime(1900, 1, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(seconds=high + era)
    return when.strftime('%b ') + ('%2d' % when.day) + when.strftime(', %Y %H:%M:%S')


class Tshark(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not shutil.which('tshark') or not shutil.which('text2pcap'):
            raise unittest.SkipTest('tshark or text2pcap missing')
        cls.dir = tempfile.mkdtemp(prefix='miptshark')

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def dissect(self, wires, ports):
        dump = os.path.join(self.dir, 'dump.txt')
        pcap = os.path.join(self.dir, 'out.pcap')
        with open(dump, 'w') as f:
            for w in wires:
                f.write('0000 ' + ' '.join('%02x' % b for b in w) + '\n\n')
        subprocess.run(['text2pcap', '-q', '-u', ports, dump, pcap], check=True)
        cmd = ['tshark', '-n', '-r', pcap, '-T', 'fields', '-E', 'separator=|', '-E', 'occurrence=a']
        for f in FIELDS:
            cmd += ['-e', f]
        out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
        rows = [dict(zip(FIELDS, line.split('|'))) for line in out.splitlines()]
        self.assertEqual(len(rows), len(wires))
        return rows

    def test_requests_and_replies(self):
        rng = random.Random(21)
        msgs = []
        while len(msgs) < 40:
            msg, _, _ = ot.random_message(rng)
            msgs.append(msg)
        wires = []
        for msg in msgs:
            answer = ot.PROBE.ask(ot.probe_encode_line(msg))
            self.assertTrue(answer.startswith('OK '), answer)
            wires.append(bytes.fromhex(answer[3:]))
        for ports in ('40000,434', '434,40000'):
            rows = self.dissect(wires, ports)
            for msg, row in zip(msgs, rows):
                self.assertEqual(int(row['mip.type']), msg['type'])
                self.assertEqual(int(row['mip.life']), msg['lifetime'])
                self.assertEqual(row['mip.homeaddr'], msg['home'])
                self.assertEqual(row['mip.haaddr'], msg['agent'])
                self.assertTrue(row['mip.ident'].startswith(ident_seconds_text(msg['id'][0])),
                                (row['mip.ident'], msg['id']))
                types = [str(e['type']) for e in msg['extensions']]
                self.assertEqual(row['mip.ext.type'], ','.join(types))
                auth = mc.find(msg, 32)
                self.assertEqual(row['mip.auth.spi'], '0x%08x' % auth['spi'] if auth else '')
                if msg['type'] == mc.REQUEST:
                    flags = 0
                    for l in msg['flags']:
                        flags |= mc.FLAG_BITS[l]
                    self.assertEqual(int(row['mip.flags'], 16), flags)
                    self.assertEqual(row['mip.coa'], msg['coa'])
                    udp = mc.find(msg, 144)
                    if udp:
                        self.assertEqual(row['mip.ext.utrq.encaptype'].split(',')[0], str(udp['encapsulation']))
                        self.assertEqual(row['mip.ext.utrq.f'].split(',')[0], '1' if udp['force'] else '0')
                else:
                    self.assertEqual(int(row['mip.code']), msg['code'])
                    udp = mc.find(msg, 44)
                    if udp:
                        self.assertEqual(row['mip.ext.utrp.keepalive'].split(',')[0], str(udp['keepalive']))


if __name__ == '__main__':
    ot.PROBE = ot.Probe(sys.argv.pop(1))
    try:
        unittest.main(verbosity=1)
    finally:
        ot.PROBE.close()
