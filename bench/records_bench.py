"""The Python peer of records_bench: the same work on the same rows and
messages, with the standard library alone. Prints one JSON line: for each
measurement, the minimum and median milliseconds per operation over the runs.

    python bench/records_bench.py DATA.json RUNS

DATA.json holds {"rows_70": [...], "rows_1000": [...], "messages": [...]}:
catalog rows in their canonical form and a conversation in its JSON form.
"""

import hashlib
import json
import statistics
import sys
import time


def digest_all(rows):
    for row in rows:
        text = json.dumps(row, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
        hashlib.sha256(text.encode()).hexdigest()


def timed(run, runs, seconds=0.3):
    run()
    per_op = []
    for _ in range(runs):
        rounds, start = 0, time.perf_counter()
        while True:
            run()
            rounds += 1
            elapsed = time.perf_counter() - start
            if elapsed >= seconds:
                break
        per_op.append(elapsed * 1e3 / rounds)
    return {"min": min(per_op), "median": statistics.median_low(per_op)}


def main(path, runs):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    messages = data["messages"]
    print(json.dumps({
        "rows_70": timed(lambda: digest_all(data["rows_70"]), runs),
        "rows_1000": timed(lambda: digest_all(data["rows_1000"]), runs),
        "messages": timed(lambda: json.dumps(messages, separators=(",", ":"), ensure_ascii=False), runs),
    }))


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]))
