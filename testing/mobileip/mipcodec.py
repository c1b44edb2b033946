"""Reference codec for Mobile IP registration messages, written from the RFCs alone.

RFC 3344: registration request (type 1), registration reply (type 3), Mobile-Home
authentication extension (type 32: SPI and authenticator over everything before it).
RFC 3519: UDP tunnel request (type 144) and reply (type 44) extensions, and the tunnel
data message (type 4, next header 4) that carries an IPv4 packet over UDP.
RFC 5177: mobile network request (type 148, sub-type 0) and acknowledgement (sub-type 1).

Addresses are dotted strings; the identification is a (high, low) pair of 32-bit words.
Only the standard library is used (struct, hmac, hashlib), so that this codec stays
independent of the C++ code it checks. It also serves the fake mobile nodes and home
agents of the system tests.
"""
import hashlib
import hmac
import socket
import struct
import time

REQUEST = 1
REPLY = 3
TUNNEL_DATA = 4
NTP_OFFSET = 2208988800

AUTH_PREFIX_SUFFIX_MD5 = 0
AUTH_HMAC_MD5 = 1

FLAG_BITS = {'S': 0x80, 'B': 0x40, 'D': 0x20, 'M': 0x10, 'G': 0x08, 'r': 0x04, 'T': 0x02, 'x': 0x01}


class CodecError(ValueError):
    pass


def ip2int(text):
    return struct.unpack('!I', socket.inet_aton(text))[0]


def int2ip(value):
    return socket.inet_ntoa(struct.pack('!I', value & 0xFFFFFFFF))


def authenticator(algorithm, key, covered):
    """RFC 3344 section 3.5.1: prefix-suffix MD5 is MD5(key | data | key); HMAC-MD5 per
    RFC 2104. Any algorithm value other than HMAC-MD5 is treated as prefix-suffix."""
    if algorithm == AUTH_HMAC_MD5:
        return hmac.new(key, covered, hashlib.md5).digest()
    return hashlib.md5(key + covered + key).digest()


def timestamp_now(now=None):
    return (int(time.time() if now is None else now) + NTP_OFFSET) & 0xFFFFFFFF


# ---- extensions -----------------------------------------------------------------------
# Each extension is a dict with 'type' and its fields; 'auth' extensions carry 'spi' and,
# once decoded, 'authenticator' and 'covered' (the bytes the authenticator covers).

def udp_tunnel_request(force=False, fa_required=False, encapsulation=4):
    return {'type': 144, 'force': bool(force), 'fa_required': bool(fa_required), 'encapsulation': encapsulation}


def udp_tunnel_reply(code=0, force=False, keepalive=0):
    return {'type': 44, 'code': code, 'force': bool(force), 'keepalive': keepalive}


def mobile_network_request(prefix='0.0.0.0', length=0):
    return {'type': 148, 'subtype': 0, 'prefix': prefix, 'length': length}


def mobile_network_ack(code=0, prefix='0.0.0.0', length=0, subtype=1):
    return {'type': 148, 'subtype': subtype, 'code': code, 'prefix': prefix, 'length': length}


def auth_extension(spi, key, algorithm=AUTH_PREFIX_SUFFIX_MD5):
    return {'type': 32, 'spi': spi, 'key': key, 'algorithm': algorithm}


def _encode_extension(ext, sofar):
    t = ext['type']
    if t == 144:
        flags = (0x80 if ext['force'] else 0) | (0x40 if ext['fa_required'] else 0)
        return struct.pack('!BBBBBBH', 144, 6, 0, 0, flags, ext['encapsulation'], 0)
    if t == 44:
        return struct.pack('!BBBBHH', 44, 6, 0, ext['code'], 0x8000 if ext['force'] else 0, ext['keepalive'])
    if t == 148 and ext.get('subtype', 0) == 0 and 'code' not in ext:
        return struct.pack('!BBBB4s', 148, 6, 0, ext['length'], socket.inet_aton(ext['prefix']))
    if t == 148:
        return struct.pack('!BBBBBB4s', 148, 8, ext['subtype'], ext['code'], ext['length'], 0,
                           socket.inet_aton(ext['prefix']))
    if t == 32:
        head = struct.pack('!BBI', 32, 20, ext['spi'])
        return head + authenticator(ext.get('algorithm', 0), ext['key'], sofar + head)
    if 'raw' in ext:
        return ext['raw']
    raise CodecError('cannot encode extension type %d' % t)


def encode(msg):
    """msg: dict with 'type' (1 or 3), 'flags' (string of letters, request), 'code'
    (reply), 'lifetime', 'home', 'agent', 'coa' (request), 'id' (high, low) and
    'extensions' (list, in order; put the auth extension last)."""
    high, low = msg.get('id', (0, 0))
    if msg['type'] == REQUEST:
        flags = 0
        for letter in msg.get('flags', ''):
            flags |= FLAG_BITS[letter]
        data = struct.pack('!BBH4s4s4sII', 1, flags, msg.get('lifetime', 0), socket.inet_aton(msg['home']),
                           socket.inet_aton(msg['agent']), socket.inet_aton(msg.get('coa', '0.0.0.0')), high, low)
    elif msg['type'] == REPLY:
        data = struct.pack('!BBH4s4sII', 3, msg.get('code', 0), msg.get('lifetime', 0), socket.inet_aton(msg['home']),
                           socket.inet_aton(msg['agent']), high, low)
    else:
        raise CodecError('unknown message type %r' % msg['type'])
    for ext in msg.get('extensions', []):
        data += _encode_extension(ext, data)
    return data


def decode(data):
    """The dict form of a request or reply; CodecError for anything malformed. Unknown
    extensions of type 128 and above are skipped (kept as {'type': t, 'raw': ...}),
    below 128 refuse the message (RFC 3344 section 1.9)."""
    if len(data) < 1 or data[0] not in (REQUEST, REPLY):
        raise CodecError('not a registration message')
    msg = {'type': data[0]}
    if data[0] == REQUEST:
        if len(data) < 24:
            raise CodecError('short request')
        _, flags, life, home, agent, coa, high, low = struct.unpack('!BBH4s4s4sII', data[:24])
        msg['flags'] = ''.join(l for l, bit in FLAG_BITS.items() if flags & bit)
        msg['coa'] = socket.inet_ntoa(coa)
        off = 24
    else:
        if len(data) < 20:
            raise CodecError('short reply')
        _, code, life, home, agent, high, low = struct.unpack('!BBH4s4sII', data[:20])
        msg['code'] = code
        off = 20
    msg.update(lifetime=life, home=socket.inet_ntoa(home), agent=socket.inet_ntoa(agent), id=(high, low))
    exts = []
    while off < len(data):
        if off + 2 > len(data):
            raise CodecError('extension without length')
        t, length = data[off], data[off + 1]
        body = data[off + 2:off + 2 + length]
        if len(body) != length:
            raise CodecError('extension past the end')
        if t == 32:
            if length < 4:
                raise CodecError('short authentication extension')
            exts.append({'type': 32, 'spi': struct.unpack('!I', body[:4])[0], 'authenticator': bytes(body[4:]),
                         'covered': bytes(data[:off + 6])})
        elif t == 144 and msg['type'] == REQUEST:
            if length != 6:
                raise CodecError('bad UDP tunnel request length')
            exts.append({'type': 144, 'subtype': body[0], 'force': bool(body[2] & 0x80),
                         'fa_required': bool(body[2] & 0x40), 'encapsulation': body[3]})
        elif t == 44 and msg['type'] == REPLY:
            if length != 6:
                raise CodecError('bad UDP tunnel reply length')
            flags, keep = struct.unpack('!HH', body[2:6])
            exts.append({'type': 44, 'subtype': body[0], 'code': body[1], 'force': bool(flags & 0x8000),
                         'keepalive': keep})
        elif t == 148:
            sub = body[0] if body else None
            if sub == 0 and length == 6:
                exts.append({'type': 148, 'subtype': 0, 'length': body[1], 'prefix': socket.inet_ntoa(body[2:6])})
            elif sub == 1 and length == 8:
                exts.append({'type': 148, 'subtype': 1, 'code': body[1], 'length': body[2],
                             'prefix': socket.inet_ntoa(body[4:8])})
            else:
                raise CodecError('bad mobile network extension')
        elif t >= 128:
            exts.append({'type': t, 'raw': bytes(data[off:off + 2 + length])})
        else:
            raise CodecError('unknown non-skippable extension %d' % t)
        off += 2 + length
    msg['extensions'] = exts
    return msg


def find(msg, type_, subtype=None):
    for ext in msg.get('extensions', []):
        if ext['type'] == type_ and (subtype is None or ext.get('subtype', 0) == subtype):
            return ext
    return None


def verify(msg, key, algorithm=AUTH_PREFIX_SUFFIX_MD5):
    """True when the message's first authentication extension carries the authenticator
    of key over what it covers."""
    auth = find(msg, 32)
    if auth is None:
        return False
    return hmac.compare_digest(auth['authenticator'], authenticator(algorithm, key, auth['covered']))


# ---- UDP tunnel data (RFC 3519 section 3.3) ------------------------------------------------

def tunnel_data(ip_packet):
    return struct.pack('!BBH', TUNNEL_DATA, 4, 0) + ip_packet


def untunnel_data(data):
    if len(data) < 4 or data[0] != TUNNEL_DATA or data[1] != 4:
        raise CodecError('not a tunnel data message')
    return data[4:]
