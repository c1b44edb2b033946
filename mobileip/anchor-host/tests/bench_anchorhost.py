#!/usr/bin/env python3
"""make bench: throughput (iperf3 TCP) and small-packet rate (iperf3 UDP, 64-byte payloads)
from a correspondent through anchor-host to a mobile node, over an IP-in-IP and an
IP-in-UDP binding, with the home agent's CPU time. Prints figures; never fails on one.

The mobile node's end of the tunnel is a kernel ipip device where the kernel has one, else
(and always for IP-in-UDP) the Python pump of the tests' fake node, which then bounds the
figures."""
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '../../../testing/mobileip'))
import mipnet  # noqa: E402

SECONDS = 1 if os.environ.get('KX_BENCH_SMOKE') == '1' else 3


def descendants(pid):
    out = []
    try:
        with open('/proc/%d/task/%d/children' % (pid, pid)) as f:
            kids = [int(x) for x in f.read().split()]
    except OSError:
        return out
    for k in kids:
        out.append(k)
        out.extend(descendants(k))
    return out


def cpu_seconds(pid):
    with open('/proc/%d/stat' % pid) as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')


def anchor_pid(host):
    for p in descendants(host.proc.pid):
        try:
            with open('/proc/%d/cmdline' % p, 'rb') as f:
                if f.read().split(b'\0')[0].endswith(b'/anchor-host'):
                    return p
        except OSError:
            pass
    return None


def iperf(topo, udp):
    server = topo.mn.popen('iperf3', '-s', '-1', '-B', '10.1.0.2', stdout=open(os.devnull, 'w'),
                           stderr=open(os.devnull, 'w'))
    # The client starts once the server listens (a busy machine may take a while).
    deadline = time.time() + mipnet.WAIT
    while ':5201 ' not in topo.mn.out('ss', '-ltnH') and server.poll() is None and time.time() < deadline:
        time.sleep(0.05)
    args = ['iperf3', '-c', '10.1.0.2', '-t', SECONDS, '-J']
    if udp:
        args += ['-u', '-l', '64', '-b', '0']
    r = topo.cn.run(*args, check=False, capture=True, timeout=SECONDS + 20)
    try:
        server.wait(mipnet.WAIT)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait()
    return json.loads(r.stdout) if r.stdout.strip() else {}


def main(build):
    if not mipnet.available() or not os.path.exists('/usr/bin/iperf3'):
        print('anchor-host bench: needs root and iperf3; skipped')
        return
    for kind in ('IP-in-IP', 'IP-in-UDP'):
        topo = mipnet.Topology(build)
        node = mipnet.FakeNode(topo.mn)
        try:
            udp = kind == 'IP-in-UDP'
            if node.register(lifetime=600, udp=udp) is None:
                print('%s: registration failed' % kind)
                continue
            pump = 'Python pump'
            if not udp and topo.mn.run('ip', 'link', 'add', 'mt', 'type', 'ipip', 'local', '192.0.2.2', 'remote',
                                       '192.0.2.1', check=False) == 0:
                topo.mn.run('ip', 'addr', 'add', '10.1.0.2/32', 'dev', 'mt')
                topo.mn.run('ip', 'link', 'set', 'mt', 'mtu', '1468', 'up')
                topo.mn.run('ip', 'route', 'add', '198.51.100.0/24', 'dev', 'mt')
                pump = 'kernel ipip'
            else:
                node.start_tunnel(udp_mode=udp)
            print('%s binding, mobile node end: %s' % (kind, pump))
            pid = anchor_pid(topo.host)
            for label, small in (('TCP throughput', False), ('UDP 64-byte packets', True)):
                before = cpu_seconds(pid) if pid else 0
                result = iperf(topo, small)
                cpu = (cpu_seconds(pid) - before) if pid else float('nan')
                end = result.get('end', {})
                if small:
                    s = end.get('sum', {})
                    packets = s.get('packets', 0) * (1 - s.get('lost_percent', 0) / 100.0)
                    print('%-9s %-20s %10.0f packets/s received (%.1f %% lost), anchor-host CPU %.2f s in %d s'
                          % (kind, label, packets / SECONDS, s.get('lost_percent', 0), cpu, SECONDS))
                else:
                    bps = end.get('sum_received', {}).get('bits_per_second', 0)
                    print('%-9s %-20s %10.1f Mbit/s, anchor-host CPU %.2f s in %d s'
                          % (kind, label, bps / 1e6, cpu, SECONDS))
        finally:
            node.close()
            topo.close()


def through_roam_client(build):
    """The same figures with roam-client as the mobile node (both daemons in the road)."""
    hooks = {'sroute.mip0': '#!/bin/sh\nip route replace 198.51.100.0/24 dev mip0\n'}
    for kind, udp in (('IP-in-IP', 0), ('IP-in-UDP', 1)):
        topo = mipnet.Topology(build)
        node = None
        try:
            node = mipnet.RoamClientRun(build, topo.mn, mipnet.node_settings(**{'0.udpEncapsulation': udp}),
                                        hooks=hooks)
            if not node.wait_status('active'):
                print('roam-client %s: no registration' % kind)
                continue
            pid = anchor_pid(topo.host)
            for label, small in (('TCP throughput', False), ('UDP 64-byte packets', True)):
                before = cpu_seconds(pid) if pid else 0
                result = iperf(topo, small)
                cpu = (cpu_seconds(pid) - before) if pid else float('nan')
                end = result.get('end', {})
                if small:
                    s = end.get('sum', {})
                    packets = s.get('packets', 0) * (1 - s.get('lost_percent', 0) / 100.0)
                    print('roam-client %-9s %-20s %10.0f packets/s received (%.1f %% lost), anchor-host CPU %.2f s'
                          % (kind, label, packets / SECONDS, s.get('lost_percent', 0), cpu))
                else:
                    bps = end.get('sum_received', {}).get('bits_per_second', 0)
                    print('roam-client %-9s %-20s %10.1f Mbit/s, anchor-host CPU %.2f s'
                          % (kind, label, bps / 1e6, cpu))
        finally:
            if node:
                node.stop()
            topo.close()


if __name__ == '__main__':
    build = sys.argv[1] if len(sys.argv) > 1 else None
    main(build)
    if mipnet.available() and os.path.exists('/usr/bin/iperf3'):
        through_roam_client(build)
