"""The reference loop for the harness benchmark: json.loads on each non-blank
line of a JSON Lines file. Prints one JSON line with lines/s, MB/s and the
process's peak resident memory in MB.

    python bench/harness_bench.py FILE
"""

import json
import os
import resource
import sys
import time


def main(path: str) -> None:
    size = os.path.getsize(path)
    lines = 0
    start = time.perf_counter()
    with open(path, "rb") as f:
        for line in f:
            if line.strip():
                json.loads(line)
                lines += 1
    seconds = time.perf_counter() - start
    peak_mb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(json.dumps({"lines_per_s": lines / seconds, "mb_per_s": size / 1e6 / seconds, "peak_mb": peak_mb}))


if __name__ == "__main__":
    main(sys.argv[1])
