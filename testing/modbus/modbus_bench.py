"""The Modbus road through kxsp, measured (run by bench_modbus_road.sh from `make bench`).

Two runs with real Modbus peers (libmodbus), each for a few seconds of back-to-back requests
(read 4 holding registers):
  RTU   RTU master -- unit A (COM2) -- UDP -- unit B (COM1) -- RTU slave, 115200 bit/s and
        the smallest idle setting (120 characters)
  TCP   Modbus TCP client -- unit C (Modbus-TCP channel) -- UDP -- unit B -- RTU slave
For each: requests per second, round-trip median and 99th percentile; for each kxsp unit its
CPU time per request (from /proc/<pid>/schedstat or stat) and its peak resident memory (VmHWM); and the size
of the kxsp program. Figures are printed, never judged.

    python3 testing/modbus/modbus_bench.py BUILD_DIR [SECONDS]
"""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.dirname(os.path.dirname(HERE))
sys.path[:0] = [os.path.join(SRC, "testing/support"), os.path.join(SRC, "testing/harness"), HERE]

import kxharness as kh  # noqa: E402
import kxprograms  # noqa: E402
import mbscenario as ms  # noqa: E402

CLK_TCK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    # The scheduler's run time (nanoseconds) where the kernel keeps it, else the ticks of stat.
    try:
        with open("/proc/%d/schedstat" % pid) as f:
            return int(f.read().split()[0]) / 1e9
    except (OSError, ValueError, IndexError):
        pass
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the whole line (11 and 12 after the name).
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def peak_rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def measure(name, road, args, seconds):
    units = [u for u in road.units]
    ms.run_master(args, ["rh:0:4"], timeout_ms=2000)     # first request: every path is open
    before = {u.name: cpu_seconds(u.proc.pid) for u in units}
    r = ms.run_master(args, ["rh:0:4"], timeout_ms=2000, bench=seconds)[0]
    print("%s road: %d requests in %.1f s, %d errors: %.1f requests/s, round trip median %.2f ms, "
          "99th percentile %.2f ms" % (name, r["count"], r["seconds"], r["errors"], r["rps"],
                                       r["median_us"] / 1000.0, r["p99_us"] / 1000.0))
    for u in units:
        used = cpu_seconds(u.proc.pid) - before[u.name]
        per = used / r["count"] * 1e6 if r["count"] else 0.0
        print("  kxsp %s (%s): CPU %.0f us per request (%.2f s in all), peak resident memory %d KiB" % (
            u.name, u.channel, per, used, peak_rss_kib(u.proc.pid)))


def has_interpreter(path):
    """True when the ELF program asks for a program interpreter (it is dynamically linked)."""
    with open(path, "rb") as f:
        head = f.read(64)
        if head[:4] != b"\x7fELF":
            return True
        is64 = head[4] == 2
        order = "<" if head[5] == 1 else ">"
        if is64:
            phoff, = struct.unpack_from(order + "Q", head, 32)
            phentsize, phnum = struct.unpack_from(order + "HH", head, 54)
        else:
            phoff, = struct.unpack_from(order + "I", head, 28)
            phentsize, phnum = struct.unpack_from(order + "HH", head, 42)
        for i in range(phnum):
            f.seek(phoff + i * phentsize)
            ptype, = struct.unpack(order + "I", f.read(4))
            if ptype == 3:      # PT_INTERP
                return True
    return False


def main():
    kxprograms.use_build(sys.argv[1] if len(sys.argv) > 1 else None, "kxsp", "kxmbpeer")
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
    if os.geteuid() != 0:
        sys.exit("the benchmark runs its units in a network namespace of its own: run it as root")
    kh.isolate()

    kxsp = kxprograms.program("kxsp")
    static = "statically linked" if not has_interpreter(kxsp) else "dynamically linked"
    print("kxsp program: %d bytes (%s)" % (os.path.getsize(kxsp), static))

    road = ms.Road(rtu_master=True, tcp=False, verbosity=0)
    try:
        measure("RTU", road, road.master_args(), seconds)
        road.stop()
    finally:
        road.close()

    road = ms.Road(rtu_master=False, tcp=True, master_form_tcp=True, verbosity=0)
    try:
        measure("TCP", road, road.client_args(), seconds)
        road.stop()
    finally:
        road.close()


if __name__ == "__main__":
    main()
