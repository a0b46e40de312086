#!/usr/bin/env python3
"""Peer of halyn_model_store_bench: the cache walk of a purge in plain Python.

    model_store_bench.py walk DIR ROUNDS

walks DIR without following links, and for every file whose resolved path
lies in a "blobs" directory and is named by 64 hex digits compares its
SHA-256 (64 KiB chunks) with its name, as the purge does before it removes
anything. Prints {"min": s, "median": s, "files": n} over ROUNDS rounds.
"""

from __future__ import annotations

import hashlib
import json
import os
import string
import sys
import time

HEX = set(string.hexdigits)


def verified(path: str) -> bool:
    real = os.path.realpath(path)
    name = os.path.basename(real)
    if os.path.basename(os.path.dirname(real)) != "blobs" or len(name) != 64 or not set(name) <= HEX:
        return os.path.isfile(real) and os.path.getsize(real) > 0
    digest = hashlib.sha256()
    with open(real, "rb") as f:
        while chunk := f.read(65536):
            digest.update(chunk)
    return digest.hexdigest() == name.lower()


def walk(root: str) -> int:
    files = 0
    for directory, _, names in os.walk(root):
        for name in names:
            files += 1
            if not verified(os.path.join(directory, name)):
                raise SystemExit(f"corrupt: {os.path.join(directory, name)}")
    return files


def main() -> None:
    _, mode, root, rounds = sys.argv
    assert mode == "walk"
    walk(root)
    times = []
    files = 0
    for _ in range(int(rounds)):
        start = time.perf_counter()
        files = walk(root)
        times.append(time.perf_counter() - start)
    times.sort()
    print(json.dumps({"min": times[0], "median": times[len(times) // 2], "files": files}))


if __name__ == "__main__":
    main()
