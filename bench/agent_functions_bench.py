"""The agent functions against the installed module, beside their floors:

- `agents_tail_log` on a 100 MiB log with n 100 and n 0, beside `tail -n 100`
  on the same file in the same run and a plain Python tail (tail_peer.py:
  seek to the last 64 KiB, read, split; it counts no lines, where ours
  counts the 8 MiB of its total): time, and the peak resident growth of this
  process. Goals for n 100: no slower than `tail`, peak growth at most 2 MB.
- `agents_list()` with 500 registered agents on this process's supervisor:
  ms per call, beside `json.loads` of the same listing text (the floor).
  Goal: under 5 ms per call.

Run with the .venv interpreter, PYTHONPATH naming the built module:

    python bench/agent_functions_bench.py [ROUNDS]

Standard library only.
"""

import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

from tail_peer import tail as python_tail

LOG_BYTES = 100 * 1024 * 1024
AGENTS = 500


def spread(seconds):
    return min(seconds), statistics.median(seconds)


def timed(call, rounds):
    seconds = []
    for _ in range(rounds):
        start = time.perf_counter()
        call()
        seconds.append(time.perf_counter() - start)
    return spread(seconds)


def peak_kb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def row(what, ours, floor_what, floor):
    print(f"  {what:<34} min {ours[0] * 1e3:8.2f} ms  median {ours[1] * 1e3:8.2f} ms")
    print(f"  {floor_what:<34} min {floor[0] * 1e3:8.2f} ms  median {floor[1] * 1e3:8.2f} ms")
    print(f"  ratio at the median: {ours[1] / floor[1]:.2f}x")


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    root = tempfile.mkdtemp(prefix="halyn-agent-bench-")
    os.environ["HALYN_HOME"] = root
    os.environ.setdefault("HALYN_DAEMON_URL", "ws://127.0.0.1:9")
    import halyn_runtime as hr

    logs = os.path.join(root, "logs")
    os.makedirs(logs)
    log = os.path.join(logs, "a.stdout.log")
    line = ("x" * 99 + "\n").encode()
    with open(log, "wb") as out:
        for _ in range(LOG_BYTES // len(line)):
            out.write(line)

    hr.agents_list()  # takes the supervisor
    before = peak_kb()
    tail_100 = timed(lambda: hr.agents_tail_log("a", n=100), rounds)
    growth_100 = (peak_kb() - before) / 1024
    tail_all = timed(lambda: hr.agents_tail_log("a", n=0), rounds)
    growth_all = (peak_kb() - before) / 1024
    peer = timed(lambda: subprocess.run(["tail", "-n", "100", log], stdout=subprocess.DEVNULL, check=True), rounds)
    plain = timed(lambda: python_tail(log, 100), rounds)
    print(f"agents_tail_log on a {LOG_BYTES >> 20} MiB log ({rounds} rounds):")
    row("agents_tail_log n=100", tail_100, "tail -n 100", peer)
    row("agents_tail_log n=100", tail_100, "Python seek-and-split tail", plain)
    print(f"  agents_tail_log n=0 (8 MiB window) min {tail_all[0] * 1e3:.2f} ms  median {tail_all[1] * 1e3:.2f} ms")
    print(f"  peak resident growth: n=100 {growth_100:.1f} MB (goal <= 2 MB), with n=0 too {growth_all:.1f} MB; "
          "goal for n=100: time <= 1x tail")

    for i in range(AGENTS):
        hr.agents_upsert(json.dumps({"id": f"agent-{i:03d}", "name": f"agent {i}", "command": "/bin/sleep",
                                     "args": ["600"]}))
    text = hr.agents_list()
    listing = timed(hr.agents_list, rounds * 4)
    floor = timed(lambda: json.loads(text), rounds * 4)
    print(f"agents_list() with {AGENTS} agents ({len(text) / 1e6:.2f} MB of JSON):")
    row("agents_list()", listing, "json.loads of the same text", floor)
    print(f"  goal: under 5 ms per call (median {listing[1] * 1e3:.2f} ms)")


if __name__ == "__main__":
    main()
