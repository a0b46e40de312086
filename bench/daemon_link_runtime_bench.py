"""The daemon link load through the module: CALLERS Python threads, each
making CALLS sequential HalynRuntime.daemon_call("echo", ...) calls on one
runtime. Prints one JSON line like daemon_link_bench.py.

    HALYN_DAEMON_URL=URL python bench/daemon_link_runtime_bench.py [CALLERS] [CALLS]
"""

import json
import sys
import threading
import time

import halyn_runtime
from daemon_link_bench import report


def main(callers: int, calls: int) -> None:
    runtime = halyn_runtime.HalynRuntime()
    runtime.daemon_call("echo", "{}")
    latencies: list[float] = []
    lock = threading.Lock()

    def caller(index: int) -> None:
        mine = []
        for n in range(calls):
            params = json.dumps({"caller": index, "n": n}, separators=(",", ":"))
            started = time.perf_counter()
            reply = runtime.daemon_call("echo", params)
            mine.append(time.perf_counter() - started)
            assert json.loads(reply) == {"caller": index, "n": n}
        with lock:
            latencies.extend(mine)

    cpu_before = time.process_time()
    started = time.perf_counter()
    threads = [threading.Thread(target=caller, args=(i,)) for i in range(callers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.perf_counter() - started
    report(latencies, elapsed, time.process_time() - cpu_before)
    runtime.close()


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 8, int(sys.argv[2]) if len(sys.argv) > 2 else 5000)
