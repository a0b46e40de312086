"""The Python peer of the dedup store benchmark. Prints one JSON line with
the seconds of each round.

    python bench/workflow_dedup_bench.py BASE STORE NEW ROUNDS
        copies the seen set BASE to STORE, then times: read and json.loads
        of STORE, the SHA-256 of json.dumps(item, sort_keys=True,
        separators=(",", ":")) of NEW items {"id", "title"}, the merge, and
        the sorted json.dumps(indent=2) written to a temporary file, synced,
        renamed over STORE and the directory synced (as the store does)

Standard library only.
"""

import hashlib
import json
import os
import shutil
import sys
import time


def call(store: str, items: list, now: str) -> int:
    with open(store, encoding="utf-8") as f:
        seen = json.load(f)
    hashes = seen.get("hashes", {})
    fresh = 0
    for item in items:
        digest = hashlib.sha256(json.dumps(item, sort_keys=True, separators=(",", ":")).encode()).hexdigest()
        if digest not in hashes:
            hashes[digest] = now
            fresh += 1
    text = json.dumps({"hashes": hashes}, indent=2, sort_keys=True, ensure_ascii=False)
    directory = os.path.dirname(store) or "."
    temporary = os.path.join(directory, ".peer.tmp")
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    os.replace(temporary, store)
    handle = os.open(directory, os.O_RDONLY)
    try:
        os.fsync(handle)
    finally:
        os.close(handle)
    return fresh


def main() -> None:
    base, store, count, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    items = [{"id": i, "title": f"item {i}"} for i in range(count)]
    seconds = []
    for round_ in range(rounds + 1):
        shutil.copyfile(base, store)
        start = time.perf_counter()
        if call(store, items, "2026-01-01T00:00:00+00:00") != count:
            raise SystemExit("items not new")
        if round_ > 0:
            seconds.append(time.perf_counter() - start)
    print(json.dumps({"seconds": seconds}))


if __name__ == "__main__":
    main()
