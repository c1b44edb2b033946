"""`make demo`: Modbus through kxsp with real Modbus peers.

Starts three kxsp units and the stand-ins around them, then lets a Modbus RTU master (on unit
A's serial line) and a Modbus TCP client (on unit C's Modbus-TCP channel) read and write one
Modbus RTU slave (on unit B's serial line) at the same time for a few seconds. The masters,
the client and the slave are libmodbus programs; between them only kxsp carries the frames.
Every transaction is printed as it completes, then a summary; everything started is stopped.

    python3 testing/demo/modbus_demo.py [BUILD_DIR]      (BUILD_DIR defaults to ./build)

MODBUS_DEMO_SECONDS sets how long the masters run (default 5).
"""

import os
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.dirname(os.path.dirname(HERE))
sys.path[:0] = [os.path.join(SRC, "testing/support"), os.path.join(SRC, "testing/harness"),
                 os.path.join(SRC, "testing/modbus")]

import kxharness as kh  # noqa: E402
import kxprograms  # noqa: E402
import mbscenario as ms  # noqa: E402

FUNCTIONS = {1: "read coils", 2: "read discrete inputs", 3: "read holding registers",
             4: "read input registers", 5: "write coil", 6: "write register",
             15: "write coils", 16: "write registers"}
EXCEPTIONS = {1: "illegal function", 2: "illegal data address", 3: "illegal data value",
              4: "slave device failure"}

# What each side asks for, round after round (kxmbpeer operations, see testing/modbus);
# the RTU master's first round also sends a broadcast write and reads it back.
RTU_SCRIPT = ["rh:0:4", "wr:10:%(n)d", "rh:10:1", "wcs:0:1,0,1", "rc:0:4", "ri:0:2", "rh:99:2"]
RTU_FIRST = ["slave:0", "wr:11:4242", "slave:1", "rh:11:1"]
TCP_SCRIPT = ["rh:20:3", "wrs:20:%(n)d,%(m)d", "rh:20:2", "wc:8:1", "rc:8:1", "rd:0:4",
              "ri:200:1"]


def describe(who, r):
    fn = FUNCTIONS.get(r["fn"], "function %d" % r["fn"])
    target = "broadcast" if r["slave"] == 0 else "slave %d" % r["slave"]
    if r["fn"] in (1, 2, 3, 4):
        what = "%-23s %-9s addr %3d x%-3d" % (fn, target, r["addr"], r["n"])
    else:
        what = "%-23s %-9s addr %3d     " % (fn, target, r["addr"])
    if r["ok"]:
        result = "-> %s" % r["values"]
    elif r["exception"]:
        result = "-> exception %d (%s)" % (r["exception"], EXCEPTIONS.get(r["exception"], "?"))
    elif r["slave"] == 0:
        result = "-> sent, no answer (a broadcast is never answered)"
    else:
        result = "-> %s" % r["error"]
    return "%-11s %s %-44s %7.1f ms" % (who, what, result, r["rtt_us"] / 1000.0)


class Side(threading.Thread):
    """Runs one master's script in rounds until the time is up, printing each transaction."""

    def __init__(self, who, args, script, seconds, lock, first=()):
        super().__init__(daemon=True)
        self.who, self.args, self.script, self.seconds, self.lock = who, args, script, seconds, lock
        self.first = list(first)
        self.results = []

    def run(self):
        end = time.monotonic() + self.seconds
        n = 1
        while time.monotonic() < end:
            ops = [op % {"n": 100 + n, "m": 200 + n} for op in self.script]
            if n == 1:
                ops = self.first + ops
            proc = ms.start_master(self.args, ops, timeout_ms=1500)
            for line in proc.stdout:
                if not line.startswith("{"):
                    continue
                r = ms.json.loads(line)
                self.results.append(r)
                with self.lock:
                    print(describe(self.who, r), flush=True)
            proc.wait()
            proc.stdout.close()
            proc.stderr.close()
            n += 1


def summarize(who, results):
    answered = [r for r in results if r["ok"] or r["exception"]]
    ok = sum(1 for r in results if r["ok"])
    exc = sum(1 for r in results if r["exception"])
    bcast = sum(1 for r in results if r["slave"] == 0)
    lost = len(results) - len(answered) - bcast
    rtts = sorted(r["rtt_us"] / 1000.0 for r in answered)
    line = "%-11s %3d transactions: %3d answered (%d with data, %d exceptions), %d broadcasts, %d lost" % (
        who, len(results), len(answered), ok, exc, bcast, lost)
    if rtts:
        line += "; round trip median %.1f ms, max %.1f ms" % (statistics.median(rtts), rtts[-1])
    return line


def main():
    kxprograms.use_build(sys.argv[1] if len(sys.argv) > 1 else None, "kxsp", "kxmbpeer")
    if os.geteuid() != 0:
        sys.exit("the demo runs its units in a network namespace of its own: run it as root")
    kh.isolate()

    print(__doc__.split("\n\n")[1])
    print("""
    RTU master (libmodbus) -- pty -- unit A  kxsp --com2       (master side, slave 1 by table)
                                        |  UDP 5006 -> 6005, broadcasts via the radio-link stand-in
    TCP client (libmodbus) -- TCP 1502 -- unit C  kxsp --ethtcpmod1  (unit id 1 -> 10.0.0.1:6005)
                                        v
                                     unit B  kxsp --com1       (slave side, detects RTU or TCP form
                                        |                       per request, answers in that form)
                                        +-- pty -- RTU slave 1 (libmodbus, 115200 bit/s)
""")
    print("starting the units ...", flush=True)
    road = ms.Road(rtu_master=True, tcp=True, decide_auto=True, verbosity=2)
    try:
        lock = threading.Lock()
        seconds = float(os.environ.get("MODBUS_DEMO_SECONDS") or 5)
        sides = [Side("RTU master", road.master_args(), RTU_SCRIPT, seconds, lock, RTU_FIRST),
                 Side("TCP client", road.client_args(), TCP_SCRIPT, seconds, lock)]
        print("running for about %g seconds ...\n" % seconds, flush=True)
        for s in sides:
            s.start()
        for s in sides:
            s.join()
        print("\nsummary")
        for s in sides:
            print("  " + summarize(s.who, s.results))
        print("  the RTU slave served %d requests (%d broadcasts passed by the radio-link stand-in)" % (
            len(road.slave.served), road.relay.passed))
        print("  (unit B serves one sender at a time: after a broadcast, which nobody answers, it\n"
              "   holds the other master's request for its guard time of 500 ms)")
        names = {"a": "unit A (COM2, master side)", "b": "unit B (COM1, slave side)",
                 "c": "unit C (Modbus-TCP channel)"}
        for name, (status, leaked) in sorted(road.stop().items()):
            print("  %-28s stopped with status %s, %d pool blocks left" % (names[name], status, leaked))
    finally:
        road.close()


if __name__ == "__main__":
    main()
