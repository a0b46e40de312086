"""The Python floor of the infer_tracked benchmark: json.loads of the request
text and a sorted, compact json.dumps of what it gave, ROUNDS times. Prints
{"seconds": [...]} (one figure per round).

    python bench/infer_tracked_bench.py REQUEST_FILE ROUNDS
"""

import json
import sys
import time


def main(path: str, rounds: int) -> None:
    with open(path, encoding="utf-8") as f:
        text = f.read()
    json.dumps(json.loads(text), sort_keys=True, separators=(",", ":"))
    seconds = []
    for _ in range(rounds):
        started = time.perf_counter()
        json.dumps(json.loads(text), sort_keys=True, separators=(",", ":"))
        seconds.append(time.perf_counter() - started)
    print(json.dumps({"seconds": seconds}))


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]))
