"""The plain Python tail the log tail benchmark runs beside ours: seek to the
last 64 KiB, read, split. `python tail_peer.py LOG N ROUNDS` prints the
median seconds of ROUNDS calls after one warm-up; standard library only."""

import os
import statistics
import sys
import time


def tail(path, n):
    with open(path, "rb") as log:
        log.seek(max(0, log.seek(0, os.SEEK_END) - 65536))
        lines = log.read().decode("utf-8", "replace").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return lines[-n:]


def main():
    path, n, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    assert len(tail(path, n)) == n
    seconds = []
    for _ in range(rounds):
        start = time.perf_counter()
        tail(path, n)
        seconds.append(time.perf_counter() - start)
    print(statistics.median(seconds))


if __name__ == "__main__":
    main()
