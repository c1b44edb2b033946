"""Shared helpers of boxhost's mount tests (imported after boxharness)."""
import os
import re

import boxharness as bh


def replay_accounting(lines):
    """The accounting record as boxhost's level-5 lines tell it: {path: size}."""
    rec = {}
    pats = [
        (re.compile(r"^added '(.*)' with size (\d+) \(total"), "add"),
        (re.compile(r"^removing '(.*)' with size (\d+) \("), "remove"),
        (re.compile(r"^increased '(.*)' by (\d+) \("), "inc"),
        (re.compile(r"^decreased '(.*)' by (\d+) \("), "dec"),
        (re.compile(r"^moved '(.*)' to '(.*)'$"), "move"),
    ]
    for line in lines:
        for pat, kind in pats:
            m = pat.match(line.message)
            if not m:
                continue
            a, b = m.group(1), m.group(2)
            if kind == "add":
                rec[a] = int(b)
            elif kind == "remove":
                rec.pop(a, None)
            elif kind == "inc":
                rec[a] += int(b)
            elif kind == "dec":
                rec[a] -= int(b)
            else:
                rec[b] = rec.pop(a)
            break
    return rec


def disk_tree(sandbox):
    """{relative path: (lstat size, is directory)} of the sandbox, itself as "/"."""
    out = {"/": (os.lstat(sandbox).st_size, True)}
    for dirpath, dirs, files in os.walk(sandbox):
        for n in dirs + files:
            p = os.path.join(dirpath, n)
            st = os.lstat(p)
            out["/" + os.path.relpath(p, sandbox)] = (st.st_size, os.path.isdir(p) and not os.path.islink(p))
    return out


def accounting_matches_disk(box, testcase):
    """The record names what is on disk, with the disk's size for everything but
    directories (whose size the file system changes as entries come and go). Files that
    were created but never written (size 0) need no entry."""
    rec = replay_accounting(box.log.lines())
    disk = disk_tree(box.sandbox)
    for p in rec:
        testcase.assertIn(p, disk, "the record holds %s, the disk not" % p)
    for p, (size, isdir) in disk.items():
        if p not in rec:
            testcase.assertTrue(not isdir and size == 0, "%s is not accounted" % p)
        elif not isdir:
            testcase.assertEqual(rec[p], size, p)


def outside_snapshot(box):
    """Every path of the board root outside the sandbox and the mount, with its lstat
    facts: whatever a script does must leave this unchanged."""
    snap = {}
    for dirpath, dirs, files in os.walk(box.root.path):
        if dirpath.startswith(box.sandbox) or dirpath.startswith(box.mnt):
            dirs[:] = []
            continue
        for n in dirs + files:
            p = os.path.join(dirpath, n)
            if p in (box.sandbox, box.mnt) or "/.stub-calls" in p:
                continue
            st = os.lstat(p)
            snap[p] = (st.st_mode, st.st_size, st.st_uid, st.st_mtime_ns)
    return snap
