#!/usr/bin/env python3
"""HalynRuntime.browser_run against the installed module, beside its floor.

    PYTHONPATH=<dir of halyn_runtime*.so> .venv/bin/python bench/browser_run_bench.py BUILD_DIR

Starts the scripted HTTP server with one small form page on 127.0.0.1 and
prints, in one run:

  first call   the launch of the first browser_run (an empty script), min and
               median over 3 fresh runtimes
  per script   100 scripts of navigate + observe on the loopback page through
               browser_run, beside the same scripts through the session
               interpreter called directly in C++ (BUILD_DIR/bench/
               halyn_browser_bench --script-ops), min and median, and the
               method's time over the floor's (goal: within 1.2x)
"""

from __future__ import annotations

import json
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "support"))
sys.path.insert(0, str(ROOT / "bench"))

from fake_http_fixture import FakeHttp  # noqa: E402

import halyn_runtime  # noqa: E402

ROUNDS = 100
FORM = ("<html><head><title>Form page</title></head><body><h1>Before</h1>"
        "<label for=\"name\">Your name</label><input id=\"name\" type=\"text\">"
        "<button>Submit order</button><p>Plain words here</p></body></html>")


def spread(seconds: list[float]) -> tuple[float, float]:
    return min(seconds) * 1e3, statistics.median(seconds) * 1e3


def main() -> int:
    build = Path(sys.argv[1])
    os.environ.setdefault("HALYN_NO_VERSION_WARNING", "1")
    with FakeHttp() as server:
        server.script({"GET /form": {"headers": {"Content-Type": "text/html"}, "body": FORM}})
        url = server.http_url + "/form"
        script = json.dumps({"operations": [{"op": "navigate", "url": url}, {"op": "observe"}]})

        launches = []
        for _ in range(3):
            rt = halyn_runtime.HalynRuntime()
            start = time.perf_counter()
            rt.browser_run('{"operations":[]}')
            launches.append(time.perf_counter() - start)
            rt.close()

        rt = halyn_runtime.HalynRuntime()
        rt.browser_run(script)
        ours = []
        for _ in range(ROUNDS):
            start = time.perf_counter()
            rt.browser_run(script)
            ours.append(time.perf_counter() - start)
        rt.close()

        floor = subprocess.run([str(build / "bench" / "halyn_browser_bench"), "--script-ops", url, str(ROUNDS)],
                               capture_output=True, text=True, check=True)
        floor_seconds = json.loads(floor.stdout.strip().splitlines()[-1])["seconds"]

    print("first browser_run (launch): min {:.1f} ms, median {:.1f} ms".format(*spread(launches)))
    o_min, o_med = spread(ours)
    f_min, f_med = spread(floor_seconds)
    print(f"{'ms per navigate+observe':<34} {'min':>9} {'median':>9}   {'floor':<26} {'min':>9} {'median':>9}   ratio")
    print(f"{'browser_run':<34} {o_min:>9.3f} {o_med:>9.3f}   {'BrowserSession::run (C++)':<26} "
          f"{f_min:>9.3f} {f_med:>9.3f}   {o_min / f_min:.2f}x {o_med / f_med:.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
