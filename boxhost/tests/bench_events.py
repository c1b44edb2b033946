"""Figures for make bench (never a test): events written to "/host/event/control" per
second with no listener and with ten, and events read per second by the ten listeners."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.environ.get("KX_SOURCE_DIR", "."), "testing", "boxhost"))
import boxharness as bh  # noqa: E402

bh.enter_namespaces()

ROUNDS = 200 if os.environ.get("KX_BENCH_SMOKE") == "1" else 2000


def main():
    with bh.BoxHost() as box:
        control = box.path("/host/event/control")
        w = os.open(control, os.O_WRONLY)
        t = time.monotonic()
        for i in range(ROUNDS):
            os.write(w, b"event %d" % i)
        print("events written, no listener: %.0f/s" % (ROUNDS / (time.monotonic() - t)))
        listeners = [os.open(control, os.O_RDONLY) for _ in range(10)]
        written = read = 0
        t_write = t_read = 0.0
        for i in range(ROUNDS // 10):
            t = time.monotonic()
            for j in range(10):  # fill every listener's ten places
                os.write(w, b"event %d" % j)
            t_write += time.monotonic() - t
            written += 10
            t = time.monotonic()
            for fd in listeners:
                for _ in range(10):
                    os.read(fd, 256)
                    read += 1
            t_read += time.monotonic() - t
        print("events written to ten listeners: %.0f/s" % (written / t_write))
        print("events read by the ten listeners: %.0f/s (%d reads)" % (read / t_read, read))
        for fd in listeners + [w]:
            os.close(fd)


main()
