"""The Python peer of the coding-agent detection benchmark: ROUNDS rounds of
launching the given launchers at once with `subprocess.Popen` (each with its
version-probe argument, standard output piped, standard error dropped) and
waiting for all of them. Prints one JSON line with the seconds of each round.

    python bench/external_agents_bench.py ROUNDS LAUNCHER...
"""

import json
import os
import subprocess
import sys
import time


def probe_args(launcher: str) -> list[str]:
    return [launcher, "--help" if os.path.basename(launcher) == "mini-swe-agent" else "--version"]


def main(rounds: int, launchers: list[str]) -> None:
    seconds = []
    for _ in range(rounds):
        start = time.perf_counter()
        children = [
            subprocess.Popen(probe_args(launcher), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
            for launcher in launchers
        ]
        for child in children:
            child.communicate()
        seconds.append(time.perf_counter() - start)
    print(json.dumps({"seconds": seconds}))


if __name__ == "__main__":
    main(int(sys.argv[1]), sys.argv[2:])
