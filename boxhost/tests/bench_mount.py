"""Figures for make bench (never a test): write throughput and metadata operations per
second through the mount, against a plain directory."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.environ.get("KX_SOURCE_DIR", "."), "testing", "boxhost"))
import boxharness as bh  # noqa: E402

bh.enter_namespaces()

MIB = 1 << 20


def dd(target, bs, total):
    count = total // bs
    t = time.monotonic()
    p = subprocess.run(["dd", "if=/dev/zero", "of=" + target, "bs=%d" % bs, "count=%d" % count],
                       capture_output=True)
    dt = time.monotonic() - t
    os.unlink(target)
    if p.returncode != 0:
        return "failed: " + p.stderr.decode().strip()
    return "%.1f MB/s" % (total / dt / 1e6)


def metadata(root, n):
    t = time.monotonic()
    for i in range(n):
        p = "%s/m%d" % (root, i)
        with open(p, "w") as f:
            f.write("x")
        os.stat(p)
        os.rename(p, p + "r")
        os.unlink(p + "r")
    return "%.0f files/s (create, write, stat, rename, unlink)" % (n / (time.monotonic() - t))


with bh.BoxHost(size=64) as box:
    plain = box.root.at("/plain")
    os.makedirs(plain)
    for bs in (4096, 128 * 1024):
        print("write bs=%-6d  boxhost %-14s plain %s" % (
            bs, dd(box.path("/dd"), bs, 16 * MIB), dd(plain + "/dd", bs, 16 * MIB)))
    print("metadata  boxhost %s" % metadata(box.mnt, 1000))
    print("metadata  plain   %s" % metadata(plain, 1000))
