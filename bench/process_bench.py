"""The Python peer of the process benchmark: ROUNDS rounds of RUNS one-shot
`subprocess.run(["/bin/true"])` calls. Prints one JSON line with the seconds
of each round.

    python bench/process_bench.py [RUNS] [ROUNDS]
"""

import json
import subprocess
import sys
import time


def main(runs: int, rounds: int) -> None:
    seconds = []
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(runs):
            subprocess.run(["/bin/true"], check=True)
        seconds.append(time.perf_counter() - start)
    print(json.dumps({"runs": runs, "seconds": seconds}))


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 1000, int(sys.argv[2]) if len(sys.argv) > 2 else 5)
