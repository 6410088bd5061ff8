#!/usr/bin/env python3
"""A release's change to a large file, streamed (the file never in memory):
1 % of it rewritten in scattered 4 KiB blocks, and eight 1 KiB inserts.
    mutate.py OLD NEW [SEED]"""
import os
import random
import sys

src, dst = sys.argv[1], sys.argv[2]
rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 7)
size = os.path.getsize(src)
events = [(rng.randrange(0, size - 4096), 4096) for _ in range(size // 100 // 4096)]
events += [(rng.randrange(0, size), 0) for _ in range(8)]  # 0: an insert
events.sort()
with open(src, "rb") as old, open(dst, "wb") as new:
    at = 0

    def copy(upto):
        global at
        while at < upto:
            piece = old.read(min(8 << 20, upto - at))
            new.write(piece)
            at += len(piece)

    for offset, length in events:
        if offset < at:
            continue  # inside the block before
        copy(offset)
        if length:
            new.write(rng.randbytes(length))
            old.seek(length, 1)
            at += length
        else:
            new.write(rng.randbytes(1024))
    copy(size)
