"""The peer of task_scheduler_bench: json.load of every task file, oldest first."""

import json
import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from peer_timing import timed  # noqa: E402


def list_tasks(directory):
    tasks = []
    for name in os.listdir(directory):
        if not name.endswith(".json") or name == ".json":
            continue
        try:
            with open(os.path.join(directory, name), encoding="utf-8") as source:
                tasks.append(json.load(source))
        except (OSError, ValueError):
            continue
    tasks.sort(key=lambda task: task["created_at"])
    return tasks


def main():
    directory, rounds = sys.argv[1], int(sys.argv[2])
    print(json.dumps({"seconds": timed(lambda: list_tasks(directory), rounds)}))


main()
