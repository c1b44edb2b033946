"""Shared helpers of boxhost's mount tests (imported after boxharness)."""
import os
import re
import stat

import boxharness as bh

NODE_COST = 128  # what boxhost charges every name besides its data


def replay_accounting(lines, cut=None):
    """The accounting record as the latest boxhost's level-5 lines tell it: {path: data
    size} (the lines of earlier runs in the same capture are skipped). A move whose line
    was cut at the log line's bound (two long paths) takes its name out of sight; when cut
    is a list, such lines are added to it, and a name moved from out of sight comes back
    with its size unknown (None)."""
    starts = [i for i, l in enumerate(lines) if l.message.startswith("sandbox ")]
    if starts:
        lines = lines[starts[-1]:]
    rec = {}
    pats = [
        (re.compile(r"^added '(.*)' with size (\d+) \(total"), "add"),
        (re.compile(r"^removing '(.*)' with size (\d+) \("), "remove"),
        (re.compile(r"^increased '(.*)' by (\d+) \("), "inc"),
        (re.compile(r"^decreased '(.*)' by (\d+) \("), "dec"),
        (re.compile(r"^moved '(.*)' to '(.*)'$"), "move"),
    ]
    for line in lines:
        if cut is not None and line.message.startswith("moved '") and \
                not pats[4][0].match(line.message):
            cut.append(line)
            rec.pop(line.message[len("moved '"):].split("' to '")[0], None)
            continue
        for pat, kind in pats:
            m = pat.match(line.message)
            if not m:
                continue
            a, b = m.group(1), m.group(2)
            if kind == "add":
                rec[a] = int(b)
            elif kind == "remove":
                rec.pop(a, None)
            elif kind in ("inc", "dec"):
                if rec.get(a, 0) is not None:  # (None: a size not known)
                    rec[a] = rec.get(a, 0) + (int(b) if kind == "inc" else -int(b))
            elif a in rec or cut is None:
                rec[b] = rec.pop(a)
            else:
                rec[b] = None
            break
    return rec


def _walk(sandbox):
    """(relative path, lstat) of the sandbox, itself as "/", then of everything below it,
    looked at relative to directory descriptors (so paths of any length are reached)."""
    yield "/", os.lstat(sandbox)
    for dirpath, dirs, files, dirfd in os.fwalk(sandbox):
        rel = dirpath[len(sandbox):]
        for n in dirs + files:
            yield rel + "/" + n, os.lstat(n, dir_fd=dirfd)


def disk_tree(sandbox):
    """{relative path: (lstat size, is directory)} of the sandbox, itself as "/"."""
    return {p: (st.st_size, stat.S_ISDIR(st.st_mode)) for p, st in _walk(sandbox)}


def disk_charge(sandbox):
    """What the sandbox holds as boxhost charges it: every name a node charge, every
    directory its blocks, the data of every other node once however many names it has."""
    seen = set()
    total = 0
    for _, st in _walk(sandbox):
        total += NODE_COST
        if stat.S_ISDIR(st.st_mode):
            total += st.st_blocks * 512
        elif (st.st_dev, st.st_ino) not in seen:
            seen.add((st.st_dev, st.st_ino))
            total += st.st_size
    return total


def sink_down_a_chain(sandbox, files):
    """Moves the named files from the top of the sandbox to the foot of a new chain of 200
    directories with 190-character names (38 kB of path), made relative to descriptors
    (no path of the chain fits a system call)."""
    top = os.open(sandbox, os.O_RDONLY | os.O_DIRECTORY)
    fd = os.dup(top)
    for i in range(200):
        name = "%03d%s" % (i, "c" * 187)
        os.mkdir(name, dir_fd=fd)
        below = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = below
    for n in files:
        os.rename(n, n, src_dir_fd=top, dst_dir_fd=fd)
    os.close(fd)
    os.close(top)


def limit_of(box):
    return (box.size if box.size is not None else 2) << 20


def accounting_matches_disk(box, testcase):
    """The record names exactly what is on disk, with the disk's size for every file of
    one name (a directory's size is its blocks), and statfs reports as free what the disk
    leaves of the limit."""
    # Paths too long for a log line (a line names up to two paths in 1023 bytes) are
    # counted by statfs alone.
    def short(paths):
        return sorted(p for p in paths if len(p) < 450)

    cut = []
    rec = replay_accounting(box.log.lines(), cut)
    disk = disk_tree(box.sandbox)
    if cut:
        # Each cut line took one name out of sight: every name still in sight is on disk,
        # and the disk holds no more names besides than lines were cut.
        known, there = set(short(rec)), set(short(disk))
        testcase.assertEqual(sorted(known - there), [])
        testcase.assertLessEqual(len(there - known), len(cut))
    else:
        testcase.assertEqual(short(rec), short(disk))
    for p, (size, isdir) in disk.items():
        if len(p) >= 450 or rec.get(p) is None:
            continue
        if not isdir and os.lstat(box.sandbox + p).st_nlink == 1:
            testcase.assertEqual(rec[p], size, p)
    sv = os.statvfs(box.mnt)
    free = max(0, limit_of(box) - disk_charge(box.sandbox))
    testcase.assertEqual(sv.f_bavail, free // sv.f_bsize)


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


def write_once(box, path, data):
    """Opens path ("/host/...") on the mount for writing, writes data (text or bytes) at
    offset 0 in one call and closes it: the count, or the OSError of the open or the
    write."""
    fd = os.open(box.path(path), os.O_WRONLY)
    try:
        return os.write(fd, data.encode() if isinstance(data, str) else data)
    finally:
        os.close(fd)
