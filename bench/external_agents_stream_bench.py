"""Peer of external_agents_stream_bench: json.loads over every line of a
stream-JSON fixture, as a Python loop reading the file would do it.

Prints one JSON line {"min": seconds, "median": seconds, "lines": n}.
"""

import json
import statistics
import sys
import time


def one_pass(path: str) -> int:
    count = 0
    with open(path, "rb") as source:
        for line in source:
            line = line.strip()
            if line:
                json.loads(line)
                count += 1
    return count


def main() -> None:
    path, rounds = sys.argv[1], int(sys.argv[2])
    lines = one_pass(path)
    seconds = []
    for _ in range(rounds):
        start = time.perf_counter()
        one_pass(path)
        seconds.append(time.perf_counter() - start)
    print(json.dumps({"min": min(seconds), "median": statistics.median(seconds), "lines": lines}))


if __name__ == "__main__":
    main()
