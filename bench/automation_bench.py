"""The Python peer of halyn_automation_bench: subprocess.run of the same
osascript double with the same arguments and script on standard input, the
floor the runner is measured against. Standard library only.

    python bench/automation_bench.py DOUBLE SCRIPT_FILE RUNS

Prints one JSON line: {"seconds": [the wall seconds of each run]}.
"""

import json
import subprocess
import sys
import time
from pathlib import Path


def main(double, script_path, runs):
    script = Path(script_path).read_bytes()
    argv = [double, "-l", "AppleScript", "-"]

    def run():
        done = subprocess.run(argv, input=script, capture_output=True, check=False)
        if done.returncode != 0 or done.stdout != b"done\n":
            raise SystemExit("the double failed")

    run()
    seconds = []
    for _ in range(runs):
        start = time.perf_counter()
        run()
        seconds.append(time.perf_counter() - start)
    print(json.dumps({"seconds": seconds}))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]))
