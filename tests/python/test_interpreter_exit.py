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

# Run `index` connects with the path /exit-<index>, which tells its connection
# apart from those of the runs beside it. Its handlers are still running (or
# queued) when the script's last line has run.
SCRIPT = textwrap.dedent("""
    import sys, threading, time
    sys.path.insert(0, SUPPORT)
    from daemon_fixture import TestDaemon
    import halyn_runtime

    daemon = TestDaemon()
    daemon.url, daemon.control_url = URL, CONTROL
    path = f"/exit-{INDEX}"
    started = threading.Event()

    def busy(*args):
        started.set()
        if INDEX % 2:
            time.sleep(0.02)
        else:
            # Pure Python work that holds the interpreter lock between switches.
            end = time.monotonic() + 0.02
            while time.monotonic() < end:
                pass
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


def run_once(index: int, url: str, control: str, env: dict[str, str], home: Path) -> subprocess.CompletedProcess:
    code = f"SUPPORT = {str(SUPPORT)!r}\nURL = {url!r}\nCONTROL = {control!r}\nINDEX = {index}\n"
    (home / str(index)).mkdir()
    env = dict(env, HALYN_DAEMON_URL=f"{url}/exit-{index}", HALYN_HOME=str(home / str(index)))
    return subprocess.run([sys.executable, "-c", code + SCRIPT], env=env, capture_output=True, text=True,
                          timeout=120)


def test_exit_while_handlers_run_never_crashes(test_daemon, tmp_path):
    test_daemon.script({"proposal.submit": {"result": {}}})
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    env["HALYN_NO_VERSION_WARNING"] = "1"
    for name in ("HALYN_AUTH_TOKEN", "HALYN_AGENT_ID", "HALYN_AGENT_TOKEN"):
        env.pop(name, None)
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        runs = list(pool.map(lambda i: run_once(i, test_daemon.url, test_daemon.control_url, env, tmp_path), range(RUNS)))
    failed = [(i, run.returncode, run.stderr[-2000:]) for i, run in enumerate(runs) if run.returncode != 0]
    assert failed == []


# `execute` has returned, but the calls of its timed-out actions (most of
# them, on a machine that is not too slow) are still queued behind the one
# running: the serving thread holds the interpreter lock across them while
# the script ends.
ABANDONED_CALLS_SCRIPT = textwrap.dedent("""
    import json, time
    import halyn_runtime

    def tool(name, params):
        if INDEX % 2:
            time.sleep(0.02)
        else:
            end = time.monotonic() + 0.02
            while time.monotonic() < end:
                pass
        return "{}"

    names = [f"t{i}" for i in range(40)]
    actions = [{"id": n, "type": "tool_call", "tool": n, "failure_behavior": "skip", "timeout_ms": 10}
               for n in names]
    halyn_runtime.execute(json.dumps({"actions": actions}), names, tool)
""")


def failed_runs(script: str) -> list:
    """Runs `script` in RUNS fresh interpreters (INDEX set to the run's
    number) and answers the runs that did not exit cleanly."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p), HALYN_NO_VERSION_WARNING="1")

    def run(index: int) -> subprocess.CompletedProcess:
        return subprocess.run([sys.executable, "-c", f"INDEX = {index}\n" + script], env=env,
                              capture_output=True, text=True, timeout=120)

    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        runs = list(pool.map(run, range(RUNS)))
    return [(i, run.returncode, run.stderr[-2000:]) for i, run in enumerate(runs) if run.returncode != 0]


def test_exit_while_abandoned_calls_are_served_never_crashes():
    assert failed_runs(ABANDONED_CALLS_SCRIPT) == []


# A daemon thread is inside `execute` when the script ends: the run goes on
# without Python while the interpreter finalizes and the process exits. Its
# actions run at once ("skip") or one at a time ("abort"), when the thread
# serving the calls also continues the run between them.
DAEMON_THREAD_RUN_SCRIPT = textwrap.dedent("""
    import json, threading, time
    import halyn_runtime

    started = threading.Event()

    def tool(name, params):
        started.set()
        if INDEX % 2:
            time.sleep(0.001)
        else:
            end = time.monotonic() + 0.001
            while time.monotonic() < end:
                pass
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
