#!/usr/bin/env python3
"""The disk's floor for the update engine's durability: writes COUNT files of
4 KiB into a scratch folder from 1, 2, 16 and 64 threads, with no flush, an
fsync per file (what the engine does before a file takes its name), and one
sync of everything after the lot (what no Windows program may do without
administrator rights). Prints seconds per mode and thread count.
    bench/flush_floor.py [COUNT]"""
import os
import shutil
import sys
import tempfile
import threading
import time


def run(folder, count, threads, mode):
    shutil.rmtree(folder, ignore_errors=True)
    os.mkdir(folder)
    data = os.urandom(4096)

    def work(first):
        for i in range(first, count, threads):
            fd = os.open(os.path.join(folder, f"f{i}"), os.O_WRONLY | os.O_CREAT, 0o644)
            os.write(fd, data)
            if mode == "fsync each":
                os.fsync(fd)
            os.close(fd)

    start = time.monotonic()
    workers = [threading.Thread(target=work, args=(k,)) for k in range(threads)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    if mode == "one sync":
        os.sync()
    return time.monotonic() - start


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    scratch = tempfile.mkdtemp(prefix="orvanel-flush-", dir="/tmp")
    try:
        for mode in ("no flush", "fsync each", "one sync"):
            times = [f"{threads} threads {run(os.path.join(scratch, 'f'), count, threads, mode):.3f} s"
                     for threads in (1, 2, 16, 64)]
            print(f"{count} x 4 KiB, {mode}: " + ", ".join(times))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
