"""The Python peer of the registry benchmark. Prints one JSON line with the
seconds of each round.

    python bench/registry_bench.py snapshot ROWS ROUNDS
        the catalog digests over the rows of the JSON file ROWS: each row's
        SHA-256 over json.dumps(sort_keys=True, separators=(",", ":")), then
        the revision over the id-sorted list of {"model", "row_digest"}
    python bench/registry_bench.py latest REPO_DIR ROUNDS
        the current snapshot of a hub repository directory: refs/main when
        it names a ready snapshot, else the ready snapshot modified last

Standard library only.
"""

import hashlib
import json
import os
import sys

from peer_timing import timed


def digest(value) -> str:
    text = json.dumps(value, sort_keys=True, separators=(",", ":"))
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def snapshot(rows):
    ordered = sorted(rows, key=lambda row: row["id"])
    elements = [{"model": row, "row_digest": digest(row)} for row in ordered]
    return digest(elements)


def contains_weights(path: str) -> bool:
    try:
        entries = list(os.scandir(path))
    except OSError:
        return False
    for entry in entries:
        if entry.is_dir():
            if contains_weights(entry.path):
                return True
        elif entry.name.lower().endswith(".safetensors") and entry.name.lower() != ".safetensors":
            try:
                if entry.stat().st_size > 0:
                    return True
            except OSError:
                pass
    return False


def looks_ready(path: str) -> bool:
    return (os.path.exists(os.path.join(path, "config.json")) or
            os.path.exists(os.path.join(path, "model_index.json")) or contains_weights(path))


def latest(repo_dir: str):
    snapshots = os.path.join(repo_dir, "snapshots")
    try:
        with open(os.path.join(repo_dir, "refs", "main"), encoding="utf-8") as f:
            revision = f.read().strip()
        if revision and looks_ready(os.path.join(snapshots, revision)):
            return os.path.join(snapshots, revision)
    except OSError:
        pass
    best = None
    for entry in os.scandir(snapshots):
        if entry.is_dir() and looks_ready(entry.path):
            key = (entry.stat().st_mtime_ns, entry.path)
            best = key if best is None or key > best else best
    return best[1] if best else None


def main(mode: str, path: str, rounds: int) -> None:
    if mode == "snapshot":
        with open(path, encoding="utf-8") as f:
            rows = json.load(f)
        run = lambda: snapshot(rows)
    else:
        run = lambda: latest(path)
    print(json.dumps({"seconds": timed(run, rounds)}))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]))
