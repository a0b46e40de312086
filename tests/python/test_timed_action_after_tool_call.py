"""`execute` always returns when an action with a time-out follows a Python
tool call: the timed action's race against its deadline began on the thread
that had served the call and lost its end, and the run waited for good.

Each loop runs in an interpreter of its own under a watchdog, so that a call
that never returns fails the test with the traceback of every thread instead
of hanging it."""

import os
import subprocess
import sys
import textwrap

import pytest

# Per call: far beyond any call on a loaded machine (each takes a
# millisecond or so).
PATIENCE_S = 30

SCRIPT = textwrap.dedent("""
    import faulthandler, json, os, sys, threading, time
    import halyn_runtime

    # Start time and number of the call each thread is in.
    calls = {}
    calls_lock = threading.Lock()

    def watchdog():
        while True:
            time.sleep(0.5)
            now = time.monotonic()
            with calls_lock:
                late = [n for started, n in calls.values() if now - started > PATIENCE_S]
            if late:
                print(f"execute calls {late} did not return within {PATIENCE_S} s", file=sys.stderr, flush=True)
                faulthandler.dump_traceback(all_threads=True)
                os._exit(3)

    TOOLS = [lambda name, params: params, lambda name, params: "{}"]
    TIMEOUTS = [0, 1, 100, None]

    def proposal(n):
        second = ({"id": "b", "type": "state_write", "parameters": {"key": "k", "value": 1.5}} if n % 2 == 0
                  else {"id": "b", "type": "tool_call", "tool": "fetch"})
        timeout = TIMEOUTS[n // 2 % len(TIMEOUTS)]
        if timeout is not None:
            second["timeout_ms"] = timeout
        return json.dumps({"actions": [{"id": "d", "type": "tool_call", "tool": "fetch"}, second]})

    PROPOSALS = [proposal(n) for n in range(2 * len(TIMEOUTS))]

    def loop(runs, offset):
        me = threading.get_ident()
        for n in range(runs):
            with calls_lock:
                calls[me] = (time.monotonic(), n)
            result = json.loads(halyn_runtime.execute(PROPOSALS[(n + offset) % len(PROPOSALS)], ["fetch"],
                                                      TOOLS[n % len(TOOLS)]))
            assert [r["action_id"] for r in result["results"]] == ["d", "b"], result
        with calls_lock:
            del calls[me]

    errors = []
    threading.excepthook = lambda failed: errors.append(repr(failed.exc_value))
    threading.Thread(target=watchdog, daemon=True).start()
    threads = [threading.Thread(target=loop, args=(RUNS, t)) for t in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        sys.exit(f"failed calls: {errors[:5]}")
    print("ran", RUNS * THREADS)
""")


@pytest.mark.parametrize("threads, runs", [(1, 3000), (8, 500)], ids=["one_thread", "eight_threads"])
def test_timed_actions_after_a_tool_call_always_return(threads, runs):
    script = f"PATIENCE_S = {PATIENCE_S}\nTHREADS = {threads}\nRUNS = {runs}\n" + SCRIPT
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p), HALYN_NO_VERSION_WARNING="1")
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-6000:]
    assert done.stdout.split() == ["ran", str(threads * runs)]
