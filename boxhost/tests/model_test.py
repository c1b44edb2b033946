"""Differential runs: random sequences of create, open, seek, read, write, truncate,
rename, unlink, mkdir and rmdir on the mount and on a plain directory must give the same
results, contents and tree, except for the documented differences:

- open sets a file's permission bits to 0644 and mkdir adds 0555, so modes are not
  compared;
- the sandbox is limited (the runs stay far below the limit).

At the end the accounting equals the disk."""
import errno
import os
import random
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("KX_SOURCE_DIR", "."), "testing", "boxhost"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import boxharness as bh  # noqa: E402

bh.enter_namespaces()
import boxmount  # noqa: E402

NAMES = ["/a", "/b", "/d", "/d/a", "/d/e", "/d/e/b", "/e", "/e/a"]


def outcome(fn, *args):
    try:
        r = fn(*args)
        return ("ok", r)
    except OSError as e:
        return ("err", e.errno)


def tree(root):
    out = {}
    for dirpath, dirs, files in os.walk(root):
        for n in sorted(dirs):
            out[os.path.relpath(os.path.join(dirpath, n), root)] = "dir"
        for n in sorted(files):
            p = os.path.join(dirpath, n)
            with open(p, "rb") as f:
                out[os.path.relpath(p, root)] = f.read()
    return out


class Side:
    """One side of the comparison: a root and its open descriptors by slot."""

    def __init__(self, root):
        self.root = root
        self.fds = {}

    def p(self, name):
        return self.root + name

    def op(self, kind, a, b, off, data, slot):
        if kind == "open":
            flags = [os.O_RDONLY, os.O_WRONLY | os.O_CREAT, os.O_RDWR | os.O_CREAT,
                     os.O_RDWR | os.O_CREAT | os.O_TRUNC][off % 4]
            fd = os.open(self.p(a), flags, 0o644)
            if slot in self.fds:
                os.close(self.fds.pop(slot))
            self.fds[slot] = fd
            return "opened"
        if kind == "close":
            if slot in self.fds:
                os.close(self.fds.pop(slot))
            return "closed"
        if kind == "pwrite":
            return os.pwrite(self.fds[slot], data, off) if slot in self.fds else "none"
        if kind == "pread":
            return os.pread(self.fds[slot], len(data) + 3, off) if slot in self.fds else "none"
        if kind == "seekwrite":
            if slot not in self.fds:
                return "none"
            os.lseek(self.fds[slot], off, os.SEEK_SET)
            return os.write(self.fds[slot], data)
        if kind == "seekread":
            if slot not in self.fds:
                return "none"
            os.lseek(self.fds[slot], off, os.SEEK_SET)
            return os.read(self.fds[slot], len(data) + 5)
        if kind == "truncate":
            return os.truncate(self.p(a), off)
        if kind == "rename":
            return os.rename(self.p(a), self.p(b))
        if kind == "unlink":
            return os.unlink(self.p(a))
        if kind == "mkdir":
            return os.mkdir(self.p(a))
        if kind == "rmdir":
            return os.rmdir(self.p(a))
        if kind == "size":
            return os.stat(self.p(a)).st_size
        if kind == "list":
            return sorted(os.listdir(self.p(a)))
        raise ValueError(kind)

    def close_all(self):
        for fd in self.fds.values():
            os.close(fd)
        self.fds = {}


KINDS = ["open", "open", "close", "pwrite", "pwrite", "pread", "seekwrite", "seekread",
         "truncate", "rename", "unlink", "mkdir", "rmdir", "size", "list"]


class Model(unittest.TestCase):
    def run_seed(self, box, seed, steps):
        rnd = random.Random(seed)
        plain = box.root.at("/plain%d" % seed)
        os.makedirs(plain)
        mount_dir = "/run%d" % seed
        os.mkdir(box.path(mount_dir))
        a_side, b_side = Side(box.path(mount_dir)), Side(plain)
        done = {}
        for step in range(steps):
            kind = rnd.choice(KINDS)
            a, b = rnd.choice(NAMES), rnd.choice(NAMES)
            off = rnd.choice([0, 1, 5, 100, 4095, 4096, 70000, rnd.randrange(0, 20000)])
            data = bytes(rnd.randrange(256) for _ in range(rnd.choice([1, 7, 100, 5000])))
            slot = rnd.randrange(3)
            ra = outcome(a_side.op, kind, a, b, off, data, slot)
            rb = outcome(b_side.op, kind, a, b, off, data, slot)
            self.assertEqual(ra, rb, "seed %d step %d: %s %s %s off=%d" % (seed, step, kind, a, b, off))
            if ra[0] == "ok" and ra[1] != "none":
                done[kind] = done.get(kind, 0) + 1
        a_side.close_all()
        b_side.close_all()
        return done
        self.assertEqual(tree(box.path(mount_dir)), tree(plain), "seed %d" % seed)
        shutil.rmtree(plain)

    def test_random_sequences(self):
        with bh.BoxHost(size=64, debug=2) as box:
            done = {}
            for seed in range(12):
                for k, n in self.run_seed(box, seed, 300).items():
                    done[k] = done.get(k, 0) + n
            # The runs did reach every kind of operation with success.
            for kind in set(KINDS):
                self.assertGreater(done.get(kind, 0), 10, kind)
            boxmount.accounting_matches_disk(box, self)
            # Emptying the tree through the mount empties the record down to the sandbox.
            for seed in range(12):
                for dirpath, dirs, files in os.walk(box.path("/run%d" % seed), topdown=False):
                    for n in files:
                        os.unlink(os.path.join(dirpath, n))
                    for n in dirs:
                        os.rmdir(os.path.join(dirpath, n))
                os.rmdir(box.path("/run%d" % seed))
            rec = boxmount.replay_accounting(box.log.lines())
            self.assertEqual(sorted(rec), ["/", "/host"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
