"""The peers of os_schedule_bench.

"plist" rounds: plistlib.dumps of the dictionary of a LaunchAgent with ten
calendar entries, 10,000 times per round. "reconcile" rounds: reading every
plist of a directory and finding its HALYN_HOME entry (the floor of a
reconciliation).
"""

import json
import os
import plistlib
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from peer_timing import timed  # noqa: E402


def agent():
    return {
        "Label": "com.ostrel.halyn.task.bench",
        "ProgramArguments": ["/usr/bin/env", "halyn", "run-task", "bench"],
        "EnvironmentVariables": {"HALYN_HOME": "/home/u/.halyn"},
        "StartCalendarInterval": [{"Minute": 0, "Hour": h, "Weekday": d} for h in (9, 17) for d in range(1, 6)],
        "RunAtLoad": False,
    }


def plist_round():
    value = agent()
    for _ in range(10_000):
        plistlib.dumps(value)


def reconcile_round(directory):
    owners = {}
    key = "<key>HALYN_HOME</key>"
    for name in os.listdir(directory):
        if not name.endswith(".plist"):
            continue
        with open(os.path.join(directory, name), encoding="utf-8") as source:
            text = source.read()
        at = text.find(key)
        if at < 0:
            continue
        start = text.find("<string>", at) + len("<string>")
        owners[name] = text[start:text.find("</string>", start)]
    return owners


def main():
    kind, rounds = sys.argv[1], int(sys.argv[2])
    run = plist_round if kind == "plist" else (lambda: reconcile_round(sys.argv[3]))
    print(json.dumps({"seconds": timed(run, rounds)}))


main()
