"""HalynRuntime construction, its drain threads, close and disconnect."""

import json
from pathlib import Path

import pytest

import halyn_runtime
from daemon_fixture import closed_port
from runtime_support import (clean_handlers, connected, make_runtime, point_at, run_python,  # noqa: F401
                             runtime)

SUPPORT = Path(__file__).resolve().parents[1] / "support"

THREAD_NAMES = """
    import collections, os
    def names():
        return collections.Counter(
            open(f"/proc/self/task/{t}/comm").read().strip() for t in os.listdir("/proc/self/task"))
"""


def test_each_instance_starts_its_three_named_drain_threads(tmp_path):
    code = THREAD_NAMES + """
    import halyn_runtime
    before = names()
    first = halyn_runtime.HalynRuntime()
    one = names()
    second = halyn_runtime.HalynRuntime()
    two = names()
    print(sum((one - before).values()), sum((two - one).values()))
    print(sorted((two - before).items()))
    """
    counts, names = run_python(code, {"HALYN_HOME": str(tmp_path)}).splitlines()
    assert counts == "3 3"
    assert names == str([("halyn-agent-cha", 2), ("halyn-tools-can", 2), ("halyn-voice-eve", 2)])


def test_drain_threads_started_on_demand(tmp_path, test_daemon):
    # Thread names are the first 15 bytes of "halyn-tools-execute",
    # "halyn-daemon-handler-<method>" and "halyn-daemon-notification-<method>".
    code = THREAD_NAMES + """
    import halyn_runtime
    runtime = halyn_runtime.HalynRuntime()
    before = names()
    halyn_runtime.register_tool_handler(lambda call: "null")
    halyn_runtime.register_tool_handler(lambda call: "null")
    after_tools = names()
    runtime.register_daemon_handler("custom.method", lambda params: "null")
    runtime.register_daemon_notification_handler("custom.note", lambda params: None)
    print(sorted((after_tools - before).items()))
    print(sorted((names() - after_tools).items()))
    """
    tools, handlers = run_python(code, {"HALYN_HOME": str(tmp_path), "HALYN_DAEMON_URL": test_daemon.url}).splitlines()
    assert tools == str([("halyn-tools-exe", 1)])
    assert handlers == str([("halyn-daemon-ha", 1), ("halyn-daemon-no", 1)])


def test_a_dropped_runtime_ends_its_threads_and_its_connection(tmp_path, test_daemon):
    # Counted in a fresh interpreter once the shared runtime's own threads
    # exist; polled, since threads and sockets end a little after `del`.
    code = f"""
    import collections, gc, os, sys, time
    sys.path.insert(0, {str(SUPPORT)!r})
    from daemon_fixture import TestDaemon
    import halyn_runtime

    daemon = TestDaemon()
    daemon.url, daemon.control_url = {test_daemon.url!r}, {test_daemon.control_url!r}

    # The blocking pool's threads come and go with its keep-alive, whatever
    # the runtimes do, so they are not counted.
    def threads():
        return collections.Counter(
            open(f"/proc/self/task/{{t}}/comm").read().strip() for t in os.listdir("/proc/self/task"))

    def state():
        counted = sum(n for name, n in threads().items() if name != "halyn-rt-block")
        return counted, sum(c["open"] for c in daemon.connections())

    def settled(expected):
        deadline = time.monotonic() + 25
        while state() != expected and time.monotonic() < deadline:
            time.sleep(0.05)
        return state()

    def use_one():
        runtime = halyn_runtime.HalynRuntime()
        runtime.register_daemon_handler("custom.method", lambda params: "null")
        runtime.register_daemon_notification_handler("custom.note", lambda params: None)
        runtime.daemon_call("echo", "{{}}")

    warm = halyn_runtime.HalynRuntime()
    warm.daemon_call("echo", "{{}}")
    # Without the three drain threads of `warm` and its connection's threads,
    # which may still be ending right after `close`.
    own = {{"halyn-agent-cha", "halyn-tools-can", "halyn-voice-eve", "halyn-link", "halyn-rt-block"}}
    expected = (sum(n for name, n in threads().items() if name not in own), 0)
    warm.close()
    del warm
    gc.collect()
    before = settled(expected)
    for _ in range(50):
        use_one()
        gc.collect()
    print(before == expected, before, settled(before), sep="\\n")
    """
    settled, before, after = run_python(code, {"HALYN_HOME": str(tmp_path), "HALYN_DAEMON_URL": test_daemon.url,
                                               "HALYN_NO_VERSION_WARNING": "1"}).splitlines()
    assert settled == "True", before
    assert after == before


def test_constructor_takes_no_arguments_and_does_not_connect(runtime, test_daemon):
    assert halyn_runtime.HalynRuntime.__text_signature__ == "()"
    with pytest.raises(TypeError):
        halyn_runtime.HalynRuntime(1)
    assert test_daemon.connections(timeout=0.2) == []


def test_close_is_idempotent_and_the_next_call_reconnects(connected, test_daemon):
    assert connected.close() is None
    assert connected.disconnect() is None
    assert connected.close() is None
    assert json.loads(connected.daemon_call("echo", '{"again":1}')) == {"again": 1}
    connections = test_daemon.connections(min_count=2)
    assert [c["open"] for c in connections] == [False, True]


def test_close_without_connection_does_nothing(runtime, test_daemon):
    assert runtime.close() is None
    assert test_daemon.connections(timeout=0.2) == []


def test_handlers_survive_close(connected, test_daemon):
    replies = []
    connected.register_daemon_handler("custom.ping", lambda params: replies.append(params) or '"pong"')
    connected.close()
    connected.daemon_call("echo", "{}")
    assert test_daemon.push_request("custom.ping", {"n": 1})["result"] == "pong"
    assert replies == ['{"n":1}']


def test_a_refused_connection_raises_runtime_error(monkeypatch, tmp_path):
    point_at(monkeypatch, f"ws://127.0.0.1:{closed_port()}", tmp_path)
    runtime = halyn_runtime.HalynRuntime()
    with pytest.raises(RuntimeError, match="^connect daemon at ") as raised:
        runtime.daemon_call("echo", "{}")
    assert not isinstance(raised.value, halyn_runtime.DaemonRpcError)
