"""The interpreter exits cleanly while the module's threads are calling Python
handlers: daemon requests and notifications keep arriving and being handled up
to the moment the script ends."""

import concurrent.futures
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

SUPPORT = Path(__file__).resolve().parents[1] / "support"
RUNS = 50

# Put before every script: its handlers keep busy in one of two ways, by the
# run's number: asleep (the interpreter lock released) or in pure Python work
# that holds the lock between switches.
KEEP_BUSY = textwrap.dedent("""
    import time

    def keep_busy(seconds):
        if INDEX % 2:
            time.sleep(seconds)
        else:
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                pass
""")

# Run `index` connects with the path /exit-<index>, which tells its connection
# apart from those of the runs beside it. Its handlers are still running (or
# queued) when the script's last line has run.
SCRIPT = textwrap.dedent("""
    import sys, threading
    sys.path.insert(0, SUPPORT)
    from daemon_fixture import TestDaemon
    import halyn_runtime

    daemon = TestDaemon()
    daemon.url, daemon.control_url = URL, CONTROL
    path = f"/exit-{INDEX}"
    started = threading.Event()

    def busy(*args):
        started.set()
        keep_busy(0.02)
        return '"ok"'

    halyn_runtime.register_voice_event_handler(busy)
    halyn_runtime.register_chat_handler(busy)
    halyn_runtime.register_tool_handler(busy)
    runtime = halyn_runtime.HalynRuntime()
    runtime.register_daemon_handler("custom.slow", busy)
    runtime.submit_proposal("{}")  # connects and installs the tools.execute bridge
    [conn] = [c["conn"] for c in daemon.connections() if c["path"] == path and c["open"]]
    for n in range(5):
        daemon.notify("voice.event", {"session_id": "s", "event": n}, conn=conn)
        daemon.push_request_nowait("tools.execute", {"tool": "t"}, id=f"tool-{n}", conn=conn)
        daemon.push_request_nowait("custom.slow", {"n": n}, id=f"slow-{n}", conn=conn)
        daemon.push_request_nowait("agent.chat", {"session_id": "s"}, id=f"chat-{n}", conn=conn)
    if INDEX % 3:
        started.wait(5)
""")


def test_exit_while_handlers_run_never_crashes(test_daemon, tmp_path):
    test_daemon.script({"proposal.submit": {"result": {}}})
    url, control = test_daemon.url, test_daemon.control_url

    def own_connection_and_home(index: int) -> dict[str, str]:
        (tmp_path / str(index)).mkdir()
        return {"HALYN_DAEMON_URL": f"{url}/exit-{index}", "HALYN_HOME": str(tmp_path / str(index))}

    prelude = f"SUPPORT = {str(SUPPORT)!r}\nURL = {url!r}\nCONTROL = {control!r}\n"
    assert failed_runs(prelude + SCRIPT, own_connection_and_home) == []


# `execute` has returned, but the calls of its timed-out actions (most of
# them, on a machine that is not too slow) are still queued behind the one
# running: the serving thread holds the interpreter lock across them while
# the script ends.
ABANDONED_CALLS_SCRIPT = textwrap.dedent("""
    import json
    import halyn_runtime

    def tool(name, params):
        keep_busy(0.02)
        return "{}"

    names = [f"t{i}" for i in range(40)]
    actions = [{"id": n, "type": "tool_call", "tool": n, "failure_behavior": "skip", "timeout_ms": 10}
               for n in names]
    halyn_runtime.execute(json.dumps({"actions": actions}), names, tool)
""")


def failed_runs(script: str, env_of=lambda index: {}, within_s: float = 120) -> list:
    """Runs `script` in RUNS fresh interpreters (INDEX set to the run's
    number, `keep_busy` defined, `env_of(INDEX)` added to the environment)
    and answers the runs that did not exit cleanly within `within_s`."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p), HALYN_NO_VERSION_WARNING="1")
    for name in ("HALYN_AUTH_TOKEN", "HALYN_AGENT_ID", "HALYN_AGENT_TOKEN"):
        env.pop(name, None)

    def run(index: int) -> subprocess.CompletedProcess:
        try:
            done = subprocess.run([sys.executable, "-c", f"INDEX = {index}\n" + KEEP_BUSY + script],
                                  env=dict(env, **env_of(index)), capture_output=True, text=True, timeout=within_s)
        except subprocess.TimeoutExpired as late:
            return (index, f"still running after {within_s} s", str(late.stderr)[-2000:])
        if done.returncode != 0:
            return (index, done.returncode, done.stderr[-2000:])
        return None

    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        return [failed for failed in pool.map(run, range(RUNS)) if failed is not None]


def test_exit_while_abandoned_calls_are_served_never_crashes():
    assert failed_runs(ABANDONED_CALLS_SCRIPT) == []


# A daemon thread is inside `execute` when the script ends: the run goes on
# without Python while the interpreter finalizes and the process exits. Its
# actions run at once ("skip") or one at a time ("abort"), when the thread
# serving the calls also continues the run between them.
DAEMON_THREAD_RUN_SCRIPT = textwrap.dedent("""
    import json, threading
    import halyn_runtime

    started = threading.Event()

    def tool(name, params):
        started.set()
        keep_busy(0.001)
        return "{}"

    names = [f"t{i}" for i in range(200)]
    actions = [{"id": n, "type": "tool_call", "tool": n, "failure_behavior": FAILURE_BEHAVIOR} for n in names]
    proposal = json.dumps({"actions": actions})
    threading.Thread(target=halyn_runtime.execute, args=(proposal, names, tool), daemon=True).start()
    if INDEX % 3:
        started.wait(5)
""")


@pytest.mark.parametrize("failure_behavior", ["skip", "abort"])
def test_exit_while_a_daemon_thread_runs_a_proposal_never_crashes(failure_behavior):
    assert failed_runs(f"FAILURE_BEHAVIOR = {failure_behavior!r}\n" + DAEMON_THREAD_RUN_SCRIPT) == []


# A daemon thread's run is inside tools that sleep far longer than the exit
# waits for calls in flight (one, or a level of them side by side): the
# interpreter still ends within that wait (and the runtime's), not when the
# tools wake.
SLEEPING_TOOL_SCRIPT = textwrap.dedent("""
    import json, threading, time
    import halyn_runtime

    arrived = threading.Semaphore(0)

    def tool(name, params):
        arrived.release()
        time.sleep(30)
        return "{}"

    names = [f"slow{i}" for i in range(COUNT)]
    actions = [{"id": n, "type": "tool_call", "tool": n, **FIELDS} for n in names]
    proposal = json.dumps({"actions": actions})
    threading.Thread(target=halyn_runtime.execute, args=(proposal, names, tool), daemon=True).start()
    for _ in names:
        arrived.acquire(timeout=10)
""")

# The exit waits 2 s for calls in flight, then 2 s at most for the runtime's
# workers; the rest is a fresh interpreter's start on a loaded machine, far
# below the 30 s of the tool.
EXIT_BOUND_S = 20


@pytest.mark.parametrize("count, fields", [(1, {}), (1, {"timeout_ms": 60000}), (4, {"failure_behavior": "skip"})],
                         ids=["no_time_out", "time_out", "side_by_side"])
def test_exit_while_tools_sleep_ends_within_the_wait(count, fields):
    script = f"COUNT = {count}\nFIELDS = {fields!r}\n" + SLEEPING_TOOL_SCRIPT
    assert failed_runs(script, within_s=EXIT_BOUND_S) == []


# The script ends just after `execute` answered a large run, while that run's
# records may still be being freed: the exit waits for them or finds them
# gone, never frees what they use under them.
ANSWERED_RUN_SCRIPT = textwrap.dedent("""
    import json
    import halyn_runtime

    def tool(name, params):
        return "{}"

    names = ["t"]
    actions = [{"id": f"a{i}", "type": "tool_call", "tool": "t"} for i in range(2000)]
    halyn_runtime.execute(json.dumps({"actions": actions}), names, tool)
""")


def test_exit_just_after_an_answered_run_never_crashes():
    assert failed_runs(ANSWERED_RUN_SCRIPT) == []
