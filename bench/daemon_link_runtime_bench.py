"""The daemon link load through the module: CALLERS Python threads, each
making CALLS sequential calls on one runtime. Prints one JSON line like
daemon_link_bench.py.

    HALYN_DAEMON_URL=URL python bench/daemon_link_runtime_bench.py [CALLERS] [CALLS] [METHOD]

METHOD picks the call:
  echo         HalynRuntime.daemon_call("echo", params), params distinct per call (the default)
  daemon_call  HalynRuntime.daemon_call("sync.status", "{}")
  sync_status  HalynRuntime.sync_status("{}"), the method table row of the same request
  large        one request of 10 MB echoed back through sync_status, CALLS times, beside
               json.dumps(json.loads(text), sort_keys=True, separators=(",", ":")) of the same
               text: prints {"row_s": [...], "python_s": [...]} (seconds of each repeat)
"""

import json
import sys
import threading
import time

import halyn_runtime
from daemon_link_bench import report


def one_call(runtime, method: str, index: int, n: int) -> None:
    if method == "echo":
        params = json.dumps({"caller": index, "n": n}, separators=(",", ":"))
        assert json.loads(runtime.daemon_call("echo", params)) == {"caller": index, "n": n}
    elif method == "daemon_call":
        assert runtime.daemon_call("sync.status", "{}") == "{}"
    else:
        assert runtime.sync_status("{}") == "{}"


def large_text(size: int) -> str:
    """About `size` bytes of JSON with keys out of order, numbers, escapes and
    nesting, like a large transcript."""
    turn = {"z_role": "assistant", "content": "line with \"quotes\" and \\ and é " * 4, "seq": 0,
            "meta": {"b": 1.5, "a": [1, 2, 3], "c": None, "d": True}}
    one = len(json.dumps(turn))
    return json.dumps({"turns": [dict(turn, seq=n) for n in range(size // one)], "id": "session"})


def large(runtime, repeats: int) -> None:
    text = large_text(10 * 1024 * 1024)
    expected = json.loads(text)
    row_s, python_s = [], []
    for _ in range(repeats):
        started = time.perf_counter()
        answer = runtime.sync_status(text)
        row_s.append(time.perf_counter() - started)
        # Python escapes what is not ASCII and this system does not: compare
        # the values.
        assert json.loads(answer) == expected
        started = time.perf_counter()
        json.dumps(json.loads(text), sort_keys=True, separators=(",", ":"))
        python_s.append(time.perf_counter() - started)
    print(json.dumps({"bytes": len(text), "row_s": row_s, "python_s": python_s}))


def main(callers: int, calls: int, method: str) -> None:
    runtime = halyn_runtime.HalynRuntime()
    runtime.daemon_call("echo", "{}")
    if method == "large":
        large(runtime, calls)
        runtime.close()
        return
    latencies: list[float] = []
    lock = threading.Lock()

    def caller(index: int) -> None:
        mine = []
        for n in range(calls):
            started = time.perf_counter()
            one_call(runtime, method, index, n)
            mine.append(time.perf_counter() - started)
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
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 8, int(sys.argv[2]) if len(sys.argv) > 2 else 5000,
         sys.argv[3] if len(sys.argv) > 3 else "echo")
