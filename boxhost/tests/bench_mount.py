"""Figures for make bench (never a test): write throughput and metadata operations per
second through the mount, against a plain directory; the start-up time with many
entries."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.environ.get("KX_SOURCE_DIR", "."), "testing", "boxhost"))
import boxharness as bh  # noqa: E402

bh.enter_namespaces(net=True)
import boxmount  # noqa: E402
import localservers as ls  # noqa: E402
import threading  # noqa: E402

MIB = 1 << 20
# KX_BENCH_SMOKE=1 (the smoke test): a sixteenth of the data and of the files.
SCALE = 16 if os.environ.get("KX_BENCH_SMOKE") == "1" else 1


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
            bs, dd(box.path("/dd"), bs, 16 * MIB // SCALE), dd(plain + "/dd", bs, 16 * MIB // SCALE)))
    print("metadata  boxhost %s" % metadata(box.mnt, 1000 // SCALE))
    print("metadata  plain   %s" % metadata(plain, 1000 // SCALE))


# Start-up: the scan that accounts the sandbox before the mount comes up, for entries side
# by side and for the same entries at the foot of a chain of 200 directories with long
# names (38 kB of path).
def start_up(box):
    t = time.monotonic()
    try:
        box.start(timeout=300)
        figure = "%.2f s" % (time.monotonic() - t)
    except (RuntimeError, subprocess.TimeoutExpired):
        figure = "more than 300 s"
    box.stop()
    if os.path.exists(box.root.at("/var/run/boxhost.pid")):
        os.unlink(box.root.at("/var/run/boxhost.pid"))
    return figure


for entries in (10000 // SCALE, 50000 // SCALE):
    box = bh.BoxHost(size=64, start=False)
    files = ["f%05d" % i for i in range(entries)]
    for n in files:
        open(box.sandbox + "/" + n, "wb").close()
    flat = start_up(box)
    boxmount.sink_down_a_chain(box.sandbox, files)
    print("start-up with %d entries: flat %s, deep %s" % (entries, flat, start_up(box)))
    box.root.remove()


# The RAM /tmp: appending in 4 KiB writes, then reading back.
with bh.BoxHost() as box:
    chunk = b"t" * 4096
    t = time.monotonic()
    with open(box.path("/tmp/append"), "wb", buffering=0) as f:
        for _ in range(255):
            f.write(chunk)
    dt = time.monotonic() - t
    t = time.monotonic()
    with open(box.path("/tmp/append"), "rb") as f:
        data = f.read()
    print("RAM /tmp: 1020 KiB appended in 4 KiB writes in %.3f s, read back (%d bytes) in %.3f s" % (
        dt, len(data), time.monotonic() - t))

# Transfers through the mount (one thread serves every script).
http = ls.HttpServer()
BIG = 32 * MIB // SCALE
http.files["big"] = os.urandom(BIG)
with bh.BoxHost(size=64) as box:
    def request(path, text):
        fd = os.open(box.path(path), os.O_WRONLY)
        os.write(fd, text.encode())
        os.close(fd)

    t = time.monotonic()
    request("/host/transfer/get/1", http.url("/files/big") + "|||")
    with open(box.path("/host/transfer/get/1"), "rb") as f:
        while f.read(1 << 20):
            pass
    print("download through the mount: %.1f MB/s (%d MiB, request and read back)" % (
        BIG / (time.monotonic() - t) / 1e6, BIG // MIB))
    with open(box.path("/own"), "wb") as f:
        f.write(b"x" * 4096)
    slow = threading.Thread(target=request, args=("/host/transfer/get/2", http.url("/slow/200") + "|||"))
    slow.start()
    time.sleep(0.3)
    t = time.monotonic()
    with open(box.path("/own"), "rb") as f:
        f.read()
    waited = time.monotonic() - t
    slow.join()
    print("a sandbox read while a 2 s transfer runs waited %.2f s" % waited)
http.stop()
