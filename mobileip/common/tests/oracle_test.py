#!/usr/bin/env python3
"""Cross-checks the registration wire code (through mip_probe) against the independent
Python codec testing/mobileip/mipcodec.py: digests, random messages both ways with both
authenticator algorithms, byte-exact encodings."""
import os
import random
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../../../testing/mobileip'))
import mipcodec as mc  # noqa: E402

PROBE = None


class Probe:
    def __init__(self, path):
        self.p = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def ask(self, line):
        self.p.stdin.write(line + '\n')
        self.p.stdin.flush()
        return self.p.stdout.readline().strip()

    def close(self):
        self.p.stdin.close()
        self.p.wait(timeout=10)


def rand_ip(rng):
    return mc.int2ip(rng.getrandbits(32))


def random_message(rng):
    type_ = rng.choice([mc.REQUEST, mc.REPLY])
    msg = {'type': type_, 'lifetime': rng.getrandbits(16), 'home': rand_ip(rng), 'agent': rand_ip(rng),
           'id': (rng.getrandbits(32), rng.getrandbits(32))}
    exts = []
    if type_ == mc.REQUEST:
        msg['flags'] = ''.join(l for l in 'SBDMGT' if rng.random() < 0.5)
        msg['coa'] = rand_ip(rng)
        for _ in range(rng.randint(0, 3)):
            if rng.random() < 0.5:
                exts.append(mc.udp_tunnel_request(rng.random() < 0.5, rng.random() < 0.5, rng.choice([4, 47, 55, 9])))
            else:
                exts.append(mc.mobile_network_request(rand_ip(rng), rng.randint(0, 32)))
    else:
        msg['code'] = rng.getrandbits(8)
        for _ in range(rng.randint(0, 3)):
            if rng.random() < 0.5:
                exts.append(mc.udp_tunnel_reply(rng.choice([0, 64, 7]), False, rng.getrandbits(16)))
            else:
                exts.append(mc.mobile_network_ack(rng.randint(0, 5), rand_ip(rng), rng.randint(0, 32), subtype=1))
    key = bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 60)))
    algorithm = rng.choice([0, 1])
    spi = rng.getrandbits(32)
    if rng.random() < 0.9 and not (algorithm == 1 and False):
        exts.append(mc.auth_extension(spi, key, algorithm))
    msg['extensions'] = exts
    return msg, key, algorithm


def probe_encode_line(msg):
    fields = ['type=%d' % msg['type'], 'life=%d' % msg['lifetime'], 'home=%08x' % mc.ip2int(msg['home']),
              'agent=%08x' % mc.ip2int(msg['agent']), 'idh=%08x' % msg['id'][0], 'idl=%08x' % msg['id'][1]]
    if msg['type'] == mc.REQUEST:
        flags = 0
        for l in msg['flags']:
            flags |= mc.FLAG_BITS[l]
        fields += ['flags=%d' % flags, 'coa=%08x' % mc.ip2int(msg['coa'])]
    else:
        fields.append('code=%d' % msg['code'])
    for e in msg['extensions']:
        t = e['type']
        if t == 144:
            fields.append('x144=%d,%d,%d' % (e['force'], e['fa_required'], e['encapsulation']))
        elif t == 44:
            fields.append('x44=%d,%d,%d' % (e['code'], e['force'], e['keepalive']))
        elif t == 148 and 'code' not in e:
            fields.append('x148=%d,%08x' % (e['length'], mc.ip2int(e['prefix'])))
        elif t == 148:
            fields.append('x148a=%d,%d,%d,%08x' % (e['subtype'], e['code'], e['length'], mc.ip2int(e['prefix'])))
        elif t == 32:
            fields.append('auth=%08x,%d,%s' % (e['spi'], e['algorithm'], e['key'].hex() or '-'))
    return 'E ' + ' '.join(fields)


def parse_probe_decode(answer):
    words = answer.split()
    out = {'ext': []}
    for w in words[1:]:
        k, v = w.split('=', 1)
        if k == 'ext':
            out['ext'].append(v)
        else:
            out[k] = v
    return out


def expected_ext_words(msg):
    words = []
    for pos, e in enumerate(msg['extensions']):
        t = e['type']
        if t == 144:
            words.append('144:%d:%d:%d:%d' % (pos, e['force'], e['fa_required'], e['encapsulation']))
        elif t == 44:
            words.append('44:%d:%d:0:%d' % (pos, e['code'], e['keepalive']))  # F is not decoded
        elif t == 148 and 'code' not in e:
            words.append('148:%d:%d:%08x' % (pos, e['length'], mc.ip2int(e['prefix'])))
        elif t == 148:
            words.append('148a:%d:%d:%d:%d:%08x' % (pos, e['subtype'], e['code'], e['length'],
                                                    mc.ip2int(e['prefix'])))
        elif t == 32:
            words.append('32:%d:%08x' % (pos, e['spi']))
    return words


class Digests(unittest.TestCase):
    def test_md5_and_hmac_against_python(self):
        rng = random.Random(7)
        for n in range(200):
            key = bytes(rng.getrandbits(8) for _ in range(n))
            data = bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 300)))
            self.assertEqual(mc.authenticator(1, key, data).hex(),
                             PROBE.ask('H hmac %s %s' % (key.hex() or '-', data.hex() or '-')), n)
            self.assertEqual(mc.authenticator(0, b'', data).hex(), PROBE.ask('H md5 - %s' % (data.hex() or '-')))


class Messages(unittest.TestCase):
    def test_python_encoded_messages_decode_and_verify(self):
        rng = random.Random(11)
        for i in range(300):
            msg, key, algorithm = random_message(rng)
            wire = mc.encode(msg)
            has_auth = mc.find(msg, 32) is not None
            answer = PROBE.ask('D %s %d %s' % (wire.hex(), algorithm, key.hex() or '-'))
            self.assertTrue(answer.startswith('OK'), (i, answer, msg))
            got = parse_probe_decode(answer)
            self.assertEqual(int(got['len']), len(wire))
            self.assertEqual(int(got['type']), msg['type'])
            self.assertEqual(int(got['life']), msg['lifetime'])
            self.assertEqual(got['home'], '%08x' % mc.ip2int(msg['home']))
            self.assertEqual(got['agent'], '%08x' % mc.ip2int(msg['agent']))
            self.assertEqual((int(got['idh'], 16), int(got['idl'], 16)), msg['id'])
            if msg['type'] == mc.REQUEST:
                self.assertEqual(got['coa'], '%08x' % mc.ip2int(msg['coa']))
                flags = 0
                for l in msg['flags']:
                    flags |= mc.FLAG_BITS[l]
                self.assertEqual(int(got['flags']), flags)
            else:
                self.assertEqual(int(got['code']), msg['code'])
            self.assertEqual(got['ext'], expected_ext_words(msg))
            self.assertEqual(got['verify'], '1' if has_auth else '0', (i, msg))
            if has_auth:
                wrong = bytes([key[0] ^ 1]) + key[1:] if key else b'x'
                answer = PROBE.ask('D %s %d %s' % (wire.hex(), algorithm, wrong.hex()))
                self.assertTrue(answer.endswith('verify=0'), answer)
                answer = PROBE.ask('D %s %d %s' % (wire.hex(), 1 - algorithm, key.hex() or '-'))
                self.assertTrue(answer.endswith('verify=0'), answer)

    def test_probe_encoded_messages_match_python_byte_for_byte(self):
        rng = random.Random(13)
        for i in range(300):
            msg, key, algorithm = random_message(rng)
            answer = PROBE.ask(probe_encode_line(msg))
            self.assertTrue(answer.startswith('OK '), (i, answer))
            wire = bytes.fromhex(answer[3:])
            self.assertEqual(wire.hex(), mc.encode(msg).hex(), (i, msg))
            back = mc.decode(wire)
            self.assertEqual(back['home'], msg['home'])
            if mc.find(msg, 32) is not None:
                self.assertTrue(mc.verify(back, key, algorithm), (i, msg))

    def test_truncations_are_refused(self):
        rng = random.Random(17)
        for _ in range(60):
            msg, key, algorithm = random_message(rng)
            wire = mc.encode(msg)
            minimum = 24 if msg['type'] == mc.REQUEST else 20
            for cut in range(1, len(wire)):
                answer = PROBE.ask('D %s' % wire[:cut].hex())
                try:
                    mc.decode(wire[:cut])
                    python_ok = cut >= minimum
                except mc.CodecError:
                    python_ok = False
                # Every cut inside an extension or the fixed part is refused by both.
                self.assertEqual(answer.startswith('OK'), python_ok, (cut, wire.hex(), answer))

    def test_tunnel_data_round_trip(self):
        packet = bytes(range(40))
        self.assertEqual(mc.untunnel_data(mc.tunnel_data(packet)), packet)
        self.assertEqual(mc.tunnel_data(packet)[:4], b'\x04\x04\x00\x00')


if __name__ == '__main__':
    PROBE = Probe(sys.argv.pop(1))
    try:
        unittest.main(verbosity=1)
    finally:
        PROBE.close()
