"""The Python peer of halyn_swift_helpers_bench: subprocess.run of the same
built helper executable with the same argument and module-cache environment,
then json.loads of its reply: the floor of one calendar listing. Standard
library only.

    python bench/swift_helpers_bench.py EXECUTABLE TEMPORARY_DIR RUNS

Prints one JSON line: {"seconds": [the wall seconds of each call]}.
"""

import json
import os
import subprocess
import sys
import time


def main(executable, temporary, runs):
    env = dict(os.environ)
    env["SWIFT_MODULE_CACHE_PATH"] = os.path.join(temporary, "halyn-swift-module-cache")
    env["CLANG_MODULE_CACHE_PATH"] = os.path.join(temporary, "halyn-clang-module-cache")

    def call():
        done = subprocess.run([executable, "calendars"], stdin=subprocess.DEVNULL, capture_output=True, env=env,
                              check=False)
        if done.returncode != 0 or len(json.loads(done.stdout)["calendars"]) != 50:
            raise SystemExit("the helper failed")

    call()
    seconds = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        seconds.append(time.perf_counter() - start)
    print(json.dumps({"seconds": seconds}))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]))
