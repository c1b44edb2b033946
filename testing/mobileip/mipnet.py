"""Network namespaces, an anchor-host runner and a fake mobile node for the Mobile IP
system tests. Root only.

Namespaces are unnamed: each is held by a sleeping process made with `unshare -n`; commands
run inside through `nsenter`, and the test process itself enters one for a moment to
create sockets and TUN devices there (they stay in that namespace afterwards). Nothing is
created in the host's namespace and nothing has a global name, so tests run side by side.
"""
import contextlib
import ctypes
import fcntl
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

import mipcodec as mc

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import kxprograms  # noqa: E402

CLONE_NEWNET = 0x40000000
# The deadline of a wait for something a daemon or the kernel does: generous, since a wait
# ends as soon as it is met and a busy machine (sanitizers, parallel tests) may be slow.
WAIT = 60
_libc = ctypes.CDLL(None, use_errno=True)


def setns(fd):
    if _libc.setns(fd, CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), 'setns')


def die_with_parent():
    """preexec_fn: the child is killed when the test process ends, also when a time-out
    kills the test, so no namespace holder or daemon outlives it."""
    _libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def program(build, name):
    """The path of program name of build directory build (its programs.txt)."""
    return kxprograms.program(name, build)


def available():
    return os.geteuid() == 0 and shutil.which('unshare') and shutil.which('nsenter') and shutil.which('ip')


class Netns:
    def __init__(self, name):
        self.name = name
        self.holder = subprocess.Popen(['unshare', '-n', '--', 'sleep', '100000'], preexec_fn=die_with_parent)
        path = '/proc/%d/ns/net' % self.holder.pid
        deadline = time.time() + WAIT
        while os.readlink(path) == os.readlink('/proc/self/ns/net'):
            if time.time() > deadline:
                raise RuntimeError('namespace did not come up')
            time.sleep(0.01)
        self.pid = self.holder.pid
        self.run('ip', 'link', 'set', 'lo', 'up')

    def cmd(self, *args):
        return ['nsenter', '-t', str(self.pid), '-n', '--'] + [str(a) for a in args]

    def run(self, *args, check=True, capture=False, timeout=30):
        r = subprocess.run(self.cmd(*args), check=False, capture_output=True, text=True, timeout=timeout)
        if check and r.returncode != 0:
            raise RuntimeError('%s: %s failed: %s' % (self.name, ' '.join(map(str, args)), r.stderr))
        return r if capture else r.returncode

    def out(self, *args):
        return self.run(*args, capture=True).stdout

    def popen(self, *args, **kw):
        return subprocess.Popen(self.cmd(*args), **kw)

    @contextlib.contextmanager
    def entered(self):
        own = os.open('/proc/self/ns/net', os.O_RDONLY)
        target = os.open('/proc/%d/ns/net' % self.pid, os.O_RDONLY)
        try:
            setns(target)
            yield
        finally:
            setns(own)
            os.close(own)
            os.close(target)

    def close(self):
        self.holder.kill()
        self.holder.wait()


def veth(a, a_name, a_addr, b, b_name, b_addr):
    """A veth pair between namespaces a and b with addresses "x.x.x.x/len"."""
    a.run('ip', 'link', 'add', a_name, 'type', 'veth', 'peer', 'name', b_name)
    a.run('ip', 'link', 'set', b_name, 'netns', b.pid)
    a.run('ip', 'addr', 'add', a_addr, 'dev', a_name)
    b.run('ip', 'addr', 'add', b_addr, 'dev', b_name)
    a.run('ip', 'link', 'set', a_name, 'up')
    b.run('ip', 'link', 'set', b_name, 'up')


CONFIG = """anchorhost.tunnelIpAddress=10.1.0.1
anchorhost.tunnelIpMask=255.255.255.0
anchorhost.maxMobilityBindings=4
anchorhost.node.0.spi=100
anchorhost.node.0.sharedSecret=secret
anchorhost.node.0.sharedSecretEncoding=ascii
anchorhost.node.0.authenticationType=hmac-md5
anchorhost.node.1.spi=200
anchorhost.node.1.sharedSecret=00112233445566778899aabbccddeeff
anchorhost.node.2.spi=300
anchorhost.node.2.sharedSecret=other
anchorhost.node.2.sharedSecretEncoding=ascii
anchorhost.node.3.spi=400
anchorhost.node.3.sharedSecret=fourth
anchorhost.node.3.sharedSecretEncoding=ascii
"""

KEYS = {0x100: (b'secret', mc.AUTH_HMAC_MD5), 0x200: (bytes.fromhex('00112233445566778899aabbccddeeff'), 0),
        0x300: (b'other', 0), 0x400: (b'fourth', 0)}


class AnchorHostRun:
    """anchor-host in a temporary board root, in namespace ns, its log captured."""

    def __init__(self, build, ns=None, config=CONFIG, hooks=None, args=None):
        self.build = build
        self.root = tempfile.mkdtemp(prefix='mipah')
        os.makedirs(self.root + '/etc/default')
        os.makedirs(self.root + '/dev/net')
        os.symlink('/dev/net/tun', self.root + '/dev/net/tun')
        with open(self.root + '/etc/ploverlog.cfg', 'w') as f:
            f.write('anchor-host 7\n')
        if callable(config):
            config(self.root + '/etc/anchor-host.cfg')  # puts what stands at the path
        elif config is not None:
            with open(self.root + '/etc/anchor-host.cfg', 'w') as f:
                f.write(config)
        for name, body in (hooks or {}).items():
            mode = 0o755
            if isinstance(body, tuple):
                body, mode = body
            path = self.root + '/etc/default/' + name
            with open(path, 'w') as f:
                f.write(body)
            os.chmod(path, mode)
        self.log = self.root + '/log'
        self.ns = ns
        env = dict(os.environ, ROUTER_ROOT=self.root)
        cmd = [program(build, 'mip_logrun'), self.log, program(build, 'anchor-host')] + (args or [])
        if ns is not None:
            cmd = ns.cmd(*cmd)
        self.proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     preexec_fn=die_with_parent)

    def status_path(self):
        return self.root + '/tmp/status/mobileip/bindings'

    def wait_ready(self, timeout=WAIT):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.exists(self.status_path()):
                return True
            if self.proc.poll() is not None:
                return False
            time.sleep(0.02)
        return False

    def wait_exit(self, timeout=WAIT):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def lines(self):
        try:
            with open(self.log) as f:
                return [l.rstrip('\n') for l in f]
        except FileNotFoundError:
            return []

    def messages(self, priority=None):
        out = []
        for l in self.lines():
            p, _, m = l.partition('|')
            if priority is None or int(p) == priority:
                out.append(m)
        return out

    def wait_log(self, text, timeout=WAIT, start=0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if any(text in m for m in self.messages()[start:]):
                return True
            time.sleep(0.02)
        return False

    def bindings(self):
        try:
            with open(self.status_path()) as f:
                return f.read()
        except FileNotFoundError:
            return None

    def signal(self, sig):
        self.proc.send_signal(sig)

    def stop(self):
        if getattr(self, 'stopped', False):
            return
        self.stopped = True
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()
        shutil.rmtree(self.root, ignore_errors=True)


# ---- the fake mobile node ---------------------------------------------------------------

TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000


def open_tun(name):
    fd = os.open('/dev/net/tun', os.O_RDWR)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack('16sH', name.encode(), IFF_TUN | IFF_NO_PI))
    return fd


def ip_checksum(data):
    if len(data) % 2:
        data += b'\0'
    s = sum(struct.unpack('!%dH' % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return (~s) & 0xFFFF


def ipv4_packet(src, dst, payload, proto=17, ihl=5, ttl=64):
    options = b'\x01' * (ihl * 4 - 20)
    header = struct.pack('!BBHHHBBH4s4s', 0x40 | ihl, 0, ihl * 4 + len(payload), 0x1234, 0, ttl, proto, 0,
                         socket.inet_aton(src), socket.inet_aton(dst)) + options
    header = header[:10] + struct.pack('!H', ip_checksum(header)) + header[12:]
    return header + payload


def udp_packet(src, sport, dst, dport, data):
    return ipv4_packet(src, dst, struct.pack('!HHHH', sport, dport, 8 + len(data), 0) + data, proto=17)


class FakeNode:
    """A mobile node in namespace ns: registers with the home agent through the reference
    codec and, when asked, carries data between a TUN device holding the home address and
    the tunnel (IP-in-IP on a raw socket of protocol 4, or IP-in-UDP on its UDP socket)."""

    def __init__(self, ns, agent='192.0.2.1', home='10.1.0.2', coa='192.0.2.2', port=0, source='0.0.0.0'):
        self.ns, self.agent, self.home, self.coa = ns, agent, home, coa
        with ns.entered():
            self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.udp.bind((source, port))
            self.raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, 4)
            if source != '0.0.0.0':
                self.raw.bind((source, 0))
        self.port = self.udp.getsockname()[1]
        self.tun = None
        self.stopping = False
        self.thread = None
        self.udp_mode = False
        self.received = []  # inner packets that came through the tunnel
        self.last_ident = (0, 0)

    def next_ident(self):
        """An NTP-style identification (seconds since 1900, fraction), always newer than the
        node's previous one."""
        now = time.time()
        ident = (mc.timestamp_now(now), int((now % 1) * (1 << 32)) & 0xFFFFFFFF)
        if ident <= self.last_ident:
            ident = (self.last_ident[0], self.last_ident[1] + 1) if self.last_ident[1] < 0xFFFFFFFF else \
                ((self.last_ident[0] + 1) & 0xFFFFFFFF, 0)
        self.last_ident = ident
        return ident

    def request(self, spi=0x100, lifetime=60, ident=None, extensions=None, key=None, algorithm=None, home=None,
                agent='10.1.0.1', coa=None, udp=False, network=None, flags='', auth=True, msg_type=mc.REQUEST):
        skey, salg = KEYS.get(spi, (b'', 0))
        key = skey if key is None else key
        algorithm = salg if algorithm is None else algorithm
        exts = list(extensions or [])
        if udp:
            exts.append(mc.udp_tunnel_request(True, False, 4))
        if network:
            prefix, length = network
            exts.append(mc.mobile_network_request(prefix, length))
        if auth:
            exts.append(mc.auth_extension(spi, key, algorithm))
        if ident is None:
            ident = self.next_ident()
        msg = {'type': msg_type, 'flags': flags, 'lifetime': lifetime, 'home': home or self.home, 'agent': agent,
               'coa': coa or self.coa, 'id': ident, 'extensions': exts}
        if msg_type == mc.REPLY:
            msg['code'] = 0
        return mc.encode(msg)

    def send(self, data, to=None):
        self.udp.sendto(data, (to or self.agent, 434))

    def reply(self, timeout=WAIT):
        """The next registration reply as (dict, bytes), or None. The wait leaves room for
        a busy machine; a test that expects no reply passes a short timeout."""
        deadline = time.time() + timeout
        while True:
            left = deadline - time.time()
            if left <= 0:
                return None
            r, _, _ = select.select([self.udp], [], [], left)
            if not r:
                return None
            data, src = self.udp.recvfrom(65536)
            if data and data[0] == mc.REPLY:
                return mc.decode(data), data

    def register(self, timeout=WAIT, **kw):
        """Sends a request and waits for its reply (None when none came)."""
        data = self.request(**kw)
        self.send(data)
        return self.reply(timeout)

    # -- data path --
    def start_tunnel(self, udp_mode, tun_name='mtun0', routes=('198.51.100.0/24',)):
        self.udp_mode = udp_mode
        if self.tun is None:
            with self.ns.entered():
                self.tun = open_tun(tun_name)
            self.ns.run('ip', 'addr', 'add', self.home + '/32', 'dev', tun_name)
            self.ns.run('ip', 'link', 'set', tun_name, 'up')
            for r in routes:
                self.ns.run('ip', 'route', 'add', r, 'dev', tun_name)
        self.stopping = False
        self.thread = threading.Thread(target=self._pump, daemon=True)
        self.thread.start()

    def stop_tunnel(self):
        self.stopping = True
        if self.thread:
            self.thread.join(5)
            self.thread = None

    def _pump(self):
        while not self.stopping:
            r, _, _ = select.select([self.tun, self.raw, self.udp], [], [], 0.1)
            for s in r:
                if s == self.tun:
                    pkt = os.read(self.tun, 65536)
                    if self.udp_mode:
                        self.udp.sendto(mc.tunnel_data(pkt), (self.agent, 434))
                    else:
                        self.raw.sendto(pkt, (self.agent, 0))
                elif s == self.raw:
                    pkt, src = self.raw.recvfrom(65536)
                    if src[0] != self.agent:
                        continue
                    ihl = (pkt[0] & 15) * 4
                    inner = pkt[ihl:]
                    self.received.append(('ipip', inner))
                    os.write(self.tun, inner)
                elif s == self.udp:
                    data, src = self.udp.recvfrom(65536)
                    if data and data[0] == mc.TUNNEL_DATA:
                        inner = mc.untunnel_data(data)
                        self.received.append(('udp', inner))
                        os.write(self.tun, inner)

    def close(self):
        self.stop_tunnel()
        self.udp.close()
        self.raw.close()
        if self.tun is not None:
            os.close(self.tun)


class Topology:
    """mn -- ha -- cn: the mobile node's network 192.0.2.0/24, the correspondent's
    198.51.100.0/24; forwarding on in ha; anchor-host in ha."""

    def __init__(self, build, config=CONFIG, hooks=None, start=True):
        self.mn = Netns('mn')
        self.ha = Netns('ha')
        self.cn = Netns('cn')
        veth(self.ha, 'ha-mn', '192.0.2.1/24', self.mn, 'mn-ha', '192.0.2.2/24')
        veth(self.ha, 'ha-cn', '198.51.100.1/24', self.cn, 'cn-ha', '198.51.100.2/24')
        self.cn.run('ip', 'route', 'add', 'default', 'via', '198.51.100.1')
        self.ha.run('sysctl', '-q', '-w', 'net.ipv4.ip_forward=1')
        for ns in (self.ha, self.mn):
            ns.run('sysctl', '-q', '-w', 'net.ipv4.conf.all.rp_filter=0')
            ns.run('sysctl', '-q', '-w', 'net.ipv4.conf.default.rp_filter=0')
        self.host = None
        if start:
            self.start(build, config, hooks)

    def start(self, build, config=CONFIG, hooks=None):
        self.host = AnchorHostRun(build, self.ha, config=config, hooks=hooks)
        if not self.host.wait_ready():
            raise RuntimeError('anchor-host did not start: %s %s' % (self.host.lines(), self.host.proc.poll()))
        self.ha.run('sysctl', '-q', '-w', 'net.ipv4.conf.mip0.rp_filter=0')
        return self.host

    def close(self):
        if self.host:
            self.host.stop()
        for ns in (self.mn, self.ha, self.cn):
            ns.close()


# ---- roam-client side ----------------------------------------------------------------------

class FakeAgent:
    """A scripted home agent in namespace ns on UDP port 434 (reference codec). It answers
    registration requests as self.mode says and records what arrives:
    requests [(time, dict)], data [(time, bytes)] (tunnel data datagrams)."""

    def __init__(self, ns, keys=None, address='0.0.0.0'):
        self.ns = ns
        self.keys = keys or {0x100: (b'secret', mc.AUTH_HMAC_MD5)}
        self.address = address
        with ns.entered():
            self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.sock.bind((address, 434))
        self.mode = {}
        self.requests = []
        self.data = []
        self.stopping = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.stopping:
            r, _, _ = select.select([self.sock], [], [], 0.1)
            if not r:
                continue
            data, src = self.sock.recvfrom(65536)
            now = time.time()
            if data and data[0] == mc.TUNNEL_DATA:
                self.data.append((now, data, src))
                continue
            try:
                req = mc.decode(data)
            except mc.CodecError:
                continue
            self.requests.append((now, req, src))
            if self.mode.get('silent'):
                continue
            reply = self.reply_for(req)
            if reply is not None:
                self.sock.sendto(reply, src)

    def reply_for(self, req):
        m = self.mode
        auth = mc.find(req, 32)
        spi = auth['spi'] if auth else 0
        key, alg = self.keys.get(spi, (b'', 0))
        if 'key' in m:
            key = m['key']
        exts = []
        udp = mc.find(req, 144)
        if udp and not m.get('no_udp_ext'):
            exts.append(mc.udp_tunnel_reply(m.get('udp_code', 0), True, m.get('keepalive', 30)))
        net = mc.find(req, 148)
        if net and not m.get('no_nemo_ext'):
            prefix, length = m.get('nemo', (net['prefix'], net['length']))
            exts.append(mc.mobile_network_ack(m.get('nemo_code', 0), prefix, length))
        exts.append(mc.auth_extension(spi, key, alg))
        if m.get('misorder') and len(exts) > 1:
            exts = [exts[-1]] + exts[:-1]
        low = req['id'][1] ^ (1 if m.get('wrong_cookie') else 0)
        reply = {'type': mc.REPLY, 'code': m.get('code', 0),
                 'lifetime': m.get('lifetime', req['lifetime']), 'home': req['home'], 'agent': req['agent'],
                 'id': (mc.timestamp_now() + m.get('clock_offset', 0), low), 'extensions': exts}
        # Misordered: the authentication extension first, the others behind it.
        wire = mc.encode(reply)
        return wire

    def close(self):
        self.stopping = True
        self.thread.join(5)
        self.sock.close()


class EventReader:
    """The event manager's FIFO below a board root: records of 136 bytes (id, argument in
    the machine's order, 128 bytes of text)."""

    def __init__(self, root):
        path = root + '/tmp/status/event-manager/throw'
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if not os.path.exists(path):
            os.mkfifo(path, 0o600)
        self.fd = os.open(path, os.O_RDWR | os.O_NONBLOCK)
        self.buf = b''
        self.events = []

    def poll(self):
        try:
            while True:
                chunk = os.read(self.fd, 4096)
                if not chunk:
                    break
                self.buf += chunk
        except BlockingIOError:
            pass
        while len(self.buf) >= 136:
            rec, self.buf = self.buf[:136], self.buf[136:]
            ident, arg = struct.unpack('=II', rec[:8])
            self.events.append((ident, arg, rec[8:].split(b'\0')[0].decode()))
        return self.events

    def close(self):
        os.close(self.fd)


MOBILEIP_UP = 4 << 24 | 10
MOBILEIP_DOWN = 4 << 24 | 11


class RoamClientRun:
    """roam-client in a temporary board root, in namespace ns, as the child of a PID
    namespace's process 1 (so it stays in the foreground), its settings served by
    configd-standin from a store file, its log captured."""

    def __init__(self, build, ns, settings, hooks=None, detached=False, root=None):
        self.build = build
        self.ns = ns
        self.root = root or tempfile.mkdtemp(prefix='miprc')
        for d in ('/etc/default', '/var/run', '/tmp/status'):
            os.makedirs(self.root + d, exist_ok=True)
        if not os.path.exists(self.root + '/dev/tun'):
            os.makedirs(self.root + '/dev', exist_ok=True)
            os.symlink('/dev/net/tun', self.root + '/dev/tun')
        with open(self.root + '/etc/ploverlog.cfg', 'w') as f:
            f.write('roam-client 7\n')
        for name, body in (hooks or {}).items():
            path = self.root + '/etc/default/' + name
            with open(path, 'w') as f:
                f.write(body)
            os.chmod(path, 0o755)
        self.env = dict(os.environ, ROUTER_ROOT=self.root)
        self.store = self.root + '/configd.store'
        self.set(settings)
        self.configd = None
        if not os.path.exists(self.root + '/var/run/configd/daemon.sock'):
            self.configd = subprocess.Popen([program(build, 'configd-standin'), '-c', self.store],
                                            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                            preexec_fn=die_with_parent)
            deadline = time.time() + WAIT
            while not os.path.exists(self.root + '/var/run/configd/daemon.sock') and time.time() < deadline:
                time.sleep(0.02)
        self.events = EventReader(self.root)
        self.log = self.root + '/log'
        client, logrun = program(build, 'roam-client'), program(build, 'mip_logrun')
        if detached:
            # The program detaches at once; its log is captured only until then.
            cmd = ns.cmd(logrun, self.log, client)
        else:
            cmd = ns.cmd('unshare', '-pf', '--kill-child', '--', logrun, self.log, client)
        self.proc = subprocess.Popen(cmd, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     preexec_fn=die_with_parent)

    def set(self, settings):
        """The settings as the store file; once the stand-in runs, through its write
        request (keys missing from settings are written empty)."""
        sock_path = self.root + '/var/run/configd/daemon.sock'
        if getattr(self, 'configd', None) is None or not os.path.exists(sock_path):
            with open(self.store, 'w') as f:
                for k, v in settings.items():
                    f.write('%s=%s\n' % (k, v))
            self.written = dict(settings)
            return
        values = {k: '' for k in self.written}
        values.update(settings)
        self.written = dict(values)
        request = ''.join('%s=%s\n' % (k, v) for k, v in values.items()).encode() + b'\0'
        client = self.root + '/var/run/configd/test-%d.sock' % os.getpid()
        s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        try:
            if os.path.exists(client):
                os.unlink(client)
            s.bind(client)
            s.connect(sock_path)
            s.settimeout(5)
            s.send(request)
            echo = s.recv(65536)
            if echo != request:
                raise RuntimeError('configd-standin did not echo the write')
        finally:
            s.close()
            if os.path.exists(client):
                os.unlink(client)

    def status(self):
        try:
            with open(self.root + '/tmp/status/mobileip/mip0/status') as f:
                return f.read().strip()
        except FileNotFoundError:
            return None

    def wait_status(self, value, timeout=WAIT):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.status() == value:
                return True
            time.sleep(0.05)
        return False

    def fifo(self, name, data=b'1\n'):
        fd = os.open(self.root + '/tmp/status/mobileip/mip0/' + name, os.O_WRONLY | os.O_NONBLOCK)
        os.write(fd, data)
        os.close(fd)

    def wait_fifos(self, timeout=WAIT):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.exists(self.root + '/tmp/status/mobileip/mip0/register'):
                return True
            time.sleep(0.02)
        return False

    def messages(self, priority=None):
        try:
            with open(self.log) as f:
                lines = [l.rstrip('\n').partition('|') for l in f]
        except FileNotFoundError:
            return []
        return [m for p, _, m in lines if priority is None or int(p) == priority]

    def wait_log(self, text, timeout=WAIT, start=0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if any(text in m for m in self.messages()[start:]):
                return True
            time.sleep(0.05)
        return False

    def stop(self):
        if getattr(self, 'stopped', False):
            return
        self.stopped = True
        if self.proc.poll() is None:
            # unshare passes no SIGTERM on; killed, it takes its PID namespace along.
            self.proc.kill()
            self.proc.wait()
        pidfile = self.root + '/var/run/roam_client.pid'
        if os.path.exists(pidfile):
            try:
                os.kill(int(open(pidfile).read().strip() or 0), signal.SIGKILL)
            except (ValueError, ProcessLookupError):
                pass
        if self.configd:
            self.configd.terminate()
            self.configd.wait(5)
        self.events.close()
        shutil.rmtree(self.root, ignore_errors=True)


def node_settings(**kw):
    s = {'mobileip.0.status': 1, 'mobileip.0.homeAddress': '10.1.0.2', 'mobileip.0.spi': '100',
         'mobileip.0.sharedSecret': 'secret', 'mobileip.0.sharedSecretEncoding': 'ascii',
         'mobileip.0.authenticationType': 'hmac-md5', 'mobileip.0.lifeTime': 600,
         'mobileip.0.udpEncapsulation': 1, 'mobileip.0.anchorHostAddress0': '192.0.2.1',
         'mobileip.registrationBaseTimeout': 1}
    for k, v in kw.items():
        key = 'mobileip.' + k.replace('__', '.')
        if v is None:
            s.pop(key, None)
        else:
            s[key] = v
    return s
