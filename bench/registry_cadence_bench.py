"""The peer of registry_cadence_bench: json.load of every entry file."""

import json
import os
import sys
import time


def list_entries(directory):
    entries = []
    for name in os.listdir(directory):
        if not name.endswith(".json"):
            continue
        try:
            with open(os.path.join(directory, name), encoding="utf-8") as source:
                entries.append(json.load(source))
        except (OSError, ValueError):
            continue
    entries.sort(key=lambda entry: entry["name"])
    return entries


def main():
    directory, rounds = sys.argv[1], int(sys.argv[2])
    list_entries(directory)
    seconds = []
    for _ in range(rounds):
        start = time.perf_counter()
        list_entries(directory)
        seconds.append(time.perf_counter() - start)
    print(json.dumps({"seconds": seconds}))


main()
