#!/usr/bin/env python3
# Sums a GNU ld link map by input object and by archive: what each part brings into the
# program (text, data, read-only data, bss, unwind tables). Used by bench_footprint.sh.
import re, sys, collections
sz = collections.Counter()
lines = open(sys.argv[1]).read().split('\n')
start = next((i for i, l in enumerate(lines) if l.startswith('Linker script and memory map')), 0)
pend = None
for l in lines[start:]:
    m = re.match(r'^ (\.(?:text|data|rodata|bss|sdata|sbss|sdata2|data\.rel\.ro|tdata|tbss|gcc_except_table|eh_frame)\S*)\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S+)', l)
    if m:
        sz[m.group(4)] += int(m.group(3), 16); pend = None; continue
    m = re.match(r'^ (\.(?:text|data|rodata|bss|sdata|sbss|sdata2|data\.rel\.ro|tdata|tbss|gcc_except_table|eh_frame)\S*)$', l)
    if m:
        pend = True; continue
    if pend:
        m = re.match(r'^\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S+)', l)
        if m:
            sz[m.group(3)] += int(m.group(2), 16)
        pend = None
by_lib = collections.Counter()
for o, s in sz.items():
    lib = re.sub(r'.*/', '', o.split('(')[0])
    by_lib[lib] += s
print("by archive:")
for k, v in by_lib.most_common(8): print("  %8d %s" % (v, k))
print("by object:")
for k, v in sz.most_common(15): print("  %8d %s" % (v, re.sub(r'^.*/([^/]+\.a)\(', r'\1(', k)))
