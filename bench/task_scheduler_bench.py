"""The peer of task_scheduler_bench: json.load of every task file, oldest first."""

import json
import os
import sys
import time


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
    list_tasks(directory)
    seconds = []
    for _ in range(rounds):
        start = time.perf_counter()
        list_tasks(directory)
        seconds.append(time.perf_counter() - start)
    print(json.dumps({"seconds": seconds}))


main()
