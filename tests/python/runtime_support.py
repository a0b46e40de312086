"""Shared set-up of the HalynRuntime tests: a runtime pointed at the test
daemon with a private state root, the process-wide handlers cleared after each
test, and small readers of what the daemon received."""

from __future__ import annotations

import os
import queue
import subprocess
import sys
import textwrap
import threading
import time
from typing import Any

import pytest

import halyn_runtime

# Variables that would change how the client authenticates or warns.
CLIENT_VARIABLES = ("HALYN_AUTH_TOKEN", "HALYN_AGENT_ID", "HALYN_AGENT_TOKEN", "HALYN_MEMORY_NAMESPACE")


def point_at(monkeypatch, url: str, home) -> None:
    monkeypatch.setenv("HALYN_DAEMON_URL", url)
    monkeypatch.setenv("HALYN_HOME", str(home))
    monkeypatch.setenv("HALYN_NO_VERSION_WARNING", "1")
    for name in CLIENT_VARIABLES:
        monkeypatch.delenv(name, raising=False)


@pytest.fixture
def make_runtime(test_daemon, monkeypatch, tmp_path):
    """Builds runtimes that talk to the test daemon; each is closed at the end."""
    point_at(monkeypatch, test_daemon.url, tmp_path)
    made = []

    def make() -> halyn_runtime.HalynRuntime:
        runtime = halyn_runtime.HalynRuntime()
        made.append(runtime)
        return runtime

    yield make
    for runtime in made:
        runtime.close()


@pytest.fixture
def runtime(make_runtime):
    return make_runtime()


@pytest.fixture
def connected(runtime):
    """A runtime whose connection is open, so that the daemon can push to it."""
    runtime.daemon_call("echo", "{}")
    return runtime


@pytest.fixture(autouse=True)
def clean_handlers():
    yield
    halyn_runtime.unregister_tool_handler()
    halyn_runtime.unregister_tool_cancel_handler()
    halyn_runtime.unregister_chat_handler()
    halyn_runtime.register_voice_event_handler(lambda *args: None)


class Calls:
    """A Python handler that records its arguments and answers `reply`."""

    def __init__(self, reply: Any = None):
        self.reply = reply
        self.seen: queue.Queue = queue.Queue()

    def __call__(self, *args):
        self.seen.put(args)
        if isinstance(self.reply, BaseException):
            raise self.reply
        return self.reply

    def next(self, timeout: float = 5.0):
        return self.seen.get(timeout=timeout)

    def none_pending(self) -> bool:
        return self.seen.empty()


def sent(test_daemon, method: str, conn: int | None = None) -> list[Any]:
    """Params of every request or notification `method` the daemon received on
    connection `conn` (default: the latest)."""
    return [f.get("params") for f in test_daemon.received(conn) if f.get("method") == method]


def sent_eventually(test_daemon, method: str, count: int = 1, timeout: float = 5.0) -> list[Any]:
    """Params of `method` frames once there are `count` of them (or the time is up)."""
    deadline = time.monotonic() + timeout
    while True:
        found = sent(test_daemon, method)
        if len(found) >= count or time.monotonic() > deadline:
            return found
        time.sleep(0.02)


def sent_after_round_trip(runtime, test_daemon, method: str) -> list[Any]:
    runtime.daemon_call("echo", "null")
    return sent(test_daemon, method)


def replies(test_daemon, count: int, timeout: float = 5.0) -> list[dict[str, Any]]:
    """The client's first `count` replies to pushed requests, waiting for them."""
    deadline = time.monotonic() + timeout
    while True:
        found = [f for f in test_daemon.received() if "id" in f and "method" not in f]
        if len(found) >= count or time.monotonic() > deadline:
            return found
        time.sleep(0.02)


def raw_frame_of(test_daemon, method: str) -> str:
    frames = [f.text for f in test_daemon.frames() if f.text and f'"method":"{method}"' in f.text]
    assert frames, f"no frame for {method}"
    return frames[-1]


def run_python(code: str, env: dict[str, str] | None = None) -> str:
    """Runs `code` in a fresh interpreter that finds the same module."""
    full_env = dict(os.environ)
    full_env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    full_env.update(env or {})
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=full_env, capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


class InThread:
    """One call on a thread of its own; `value` or `error` once it ended."""

    def __init__(self, call):
        self.value = self.error = None
        self._thread = threading.Thread(target=self._run, args=(call,), daemon=True)
        self._thread.start()

    def _run(self, call):
        try:
            self.value = call()
        except BaseException as raised:  # noqa: B036 - handed to the test
            self.error = raised

    def pending(self) -> bool:
        return self._thread.is_alive()

    def join(self):
        self._thread.join(timeout=30)
        assert not self._thread.is_alive()


def on_the_wire(test_daemon, method: str) -> int:
    """The id of the one request `method` once the daemon received it."""
    connection = test_daemon.connections(min_count=1)[-1]["conn"]
    for count in range(3, 50):
        frames = test_daemon.received(connection, min_count=count)
        found = [f["id"] for f in frames if f.get("method") == method]
        if found:
            return found[0]
    raise AssertionError(f"{method} never reached the daemon")
