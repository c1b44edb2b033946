"""Soak: a few seconds of random datagrams (0..9000 bytes) at the routing port and random IMC
frames (tasks, commands, junk) at the service socket. The unit must live, answer "status dbi"
throughout and give every pool block back."""

import os
import random
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import kxharness as kh  # noqa: E402

SECONDS = float(os.environ.get("KXH_SOAK_SECONDS", "3"))

COM1 = {("Kxsp1Main_v1", "COM_PROT_TYPE"): 3, ("Kxsp1Main_v1", "COM_IDLE_SIZE"): 5,
        ("Kxsp1Main_v1", "COM_MTU"): 1024, ("Kxsp1Main_v1", "COM_BREAK_LEN"): 10,
        "serial.opt.baud_rate": "115200"}

COMMANDS = [
    ["status", "dbi"], ["status", "dbuf"], ["status", "qscc"], ["status", "qtcp"],
    ["dbg", "datasvc", "sendbcast"], ["dbg", "datasvc", "sendbcast", "hex", "9", "0a0b"],
    ["dbg", "datasvc", "sendbcast", "str", "2000"], ["dbg", "datasvc", "sendbcast", "hex", "3", "zz"],
    ["dbg", "datasvc", "senddata", "rx", "dhex=01 02 03"], ["dbg", "datasvc", "senddata", "tx", "dstr=abc"],
    ["dbg", "datasvc", "senddata", "rx", "ddec=" + " ".join(["7"] * 1100)],
    ["stdout", "soak"], ["nosuch"], ["-h"], ["--HELP-ALL"], ["dbg"], [],
]

TASKS = [kh.TASK_FT_DATA, kh.TASK_FT_EOF, kh.TASK_BR_DATA, kh.TASK_BCAST, kh.TASK_FLOW_CTRL,
         0x3001, 0x3002, 0x3003, kh.TASK_IGNORED, 0x0101, 0x0102, 0x0103, 0x7777]


def random_imc(rng):
    kind = rng.randrange(6)
    if kind == 0:
        return bytes(rng.getrandbits(8) for _ in range(rng.randrange(40)))
    if kind == 1:
        words = rng.choice(COMMANDS)
        return kh.imc_encode(kh.SVC_COMMAND, kh.command_payload(words), rng.getrandbits(16), kh.IMC_FLAG_REQUEST)
    if kind == 2:
        # A command payload whose count and words do not agree.
        body = struct.pack(">H", rng.randrange(70)) + bytes(rng.getrandbits(8) for _ in range(rng.randrange(30)))
        return kh.imc_encode(kh.SVC_COMMAND, body, rng.getrandbits(16))
    if kind == 3:
        # A short break: its length stays within a few character times.
        return kh.imc_encode(kh.TASK_BREAK, struct.pack(">H", rng.randrange(4))[: rng.randrange(3)])
    ft = rng.choice([kh.IMC_FT_PLAIN, kh.IMC_FT_BLOCK])
    payload = bytes(rng.getrandbits(8) for _ in range(rng.choice([0, 1, 2, 5, 6, 7, 100, 3000])))
    data = kh.imc_encode(rng.choice(TASKS), payload, rng.getrandbits(16), frame_type=ft)
    if rng.random() < 0.2:
        data = data[: rng.randrange(len(data) + 1)]
    return data


class Soak(unittest.TestCase):
    def test_random_traffic(self):
        rng = random.Random(int(os.environ.get("KXH_SEED", "0")) or None)
        sink = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sink.bind(("127.0.0.1", 0))
        prot = {("ComP_AsyncLink", "COM_PAS_IP"): "127.0.0.1",
                ("ComP_AsyncLink", "COM_PAS_PORTMAN"): sink.getsockname()[1],
                ("ComP_AsyncLink", "COM_PAS_PORTSTD"): 0}
        with kh.Unit("soak", "--com1", 5000, main=COM1, prot=prot, verbosity=0) as u:
            u.start()
            baseline = u.pool()
            stop = threading.Event()

            def drain():
                while not stop.is_set():
                    u.pty_drain(0.05)
                    try:
                        while True:
                            sink.recv(65535, socket.MSG_DONTWAIT)
                    except OSError:
                        pass

            t = threading.Thread(target=drain, daemon=True)
            t.start()
            out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            out.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
            end = time.monotonic() + SECONDS
            sent = 0
            try:
                while time.monotonic() < end:
                    for _ in range(20):
                        size = rng.choice([0, 1, 2, rng.randrange(9001), 8192, 8193, 9000])
                        out.sendto(os.urandom(size), ("127.0.0.1", u.routing_port))
                        u.client.send_raw(u.svc_port, random_imc(rng))
                        sent += 2
                    if rng.random() < 0.3:
                        u.pty_write(os.urandom(rng.randrange(1, 300)))
                    # The unit keeps answering while it is flooded.
                    self.assertIsNotNone(u.command("status", "dbi", timeout=5), "no answer after %d" % sent)
                    self.assertTrue(u.alive(), u.log()[-4000:])
            finally:
                stop.set()
                t.join(2)
            self.assertEqual(u.wait_pool(baseline, timeout=10), baseline)
            self.assertEqual(u.stop(), 0, u.log()[-4000:])
            self.assertEqual(u.leak_report(), 0, u.log()[-4000:])
        sink.close()


if __name__ == "__main__":
    kh.isolate()
    unittest.main()
