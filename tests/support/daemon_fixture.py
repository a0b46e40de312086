"""Python handle on the test daemon (test_daemon.py beside this file).

`TestDaemon` starts the daemon as a subprocess, reads its ready line and wraps
every control endpoint in a typed method; `test_daemon` is the pytest fixture
(one fresh daemon per test). `closed_port()` gives a loopback port on which
nothing listens. A `TestDaemon` is meant for the test's own thread; call it
from several threads only for independent requests (each is one HTTP request).
"""

from __future__ import annotations

import base64
import json
import os
import selectors
import socket
import subprocess
import sys
import urllib.error
import urllib.request
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Iterator

import pytest

DAEMON_SCRIPT = Path(__file__).resolve().with_name("test_daemon.py")
# Seconds a test server may take to print its ready line. This only detects a
# server that never starts (one that exits fails at once): on a loaded machine
# a Python server's start alone can take tens of seconds.
SERVER_START_LIMIT = 120.0


class _Omitted:
    def __repr__(self) -> str:
        return "OMIT"


#: Leaves a member out of a pushed frame (as opposed to sending JSON null).
OMIT: Any = _Omitted()


class ControlError(RuntimeError):
    """The daemon refused a control request; `status` is the HTTP status."""

    def __init__(self, status: int, message: str):
        super().__init__(f"test daemon control error {status}: {message}")
        self.status = status
        self.message = message


@dataclass(frozen=True)
class Frame:
    """One WebSocket data frame as the daemon saw it ("in") or sent it ("out")."""

    seq: int
    direction: str
    kind: str  # "text" or "binary"
    at_ms: float
    text: str | None = None
    data: bytes | None = None

    @classmethod
    def from_record(cls, record: dict[str, Any]) -> "Frame":
        data = base64.b64decode(record["base64"]) if record["type"] == "binary" else None
        return cls(record["seq"], record["dir"], record["type"], record["at_ms"], record.get("text"), data)

    @property
    def raw(self) -> bytes:
        """The frame's exact payload bytes."""
        return self.text.encode("utf-8") if self.text is not None else self.data or b""

    def json(self) -> Any:
        return json.loads(self.raw)


class ScriptServer:
    """A test server script run as a subprocess that prints one JSON ready line.

    Subclasses give the command line and read the ready line in `_ready`;
    they answer control requests through `call` on `control_url`.
    """

    _name = "test server"

    def __init__(self, argv: list[str], start_timeout: float):
        self._argv = argv
        self._start_timeout = start_timeout
        self._proc: subprocess.Popen[bytes] | None = None
        self.control_url = ""

    def _ready(self, ready: dict[str, Any]) -> None:
        raise NotImplementedError

    def start(self):
        self._proc = subprocess.Popen(self._argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self._ready(json.loads(self._read_ready_line()))
        return self

    def _read_ready_line(self) -> bytes:
        assert self._proc is not None and self._proc.stdout is not None
        with selectors.DefaultSelector() as selector:
            selector.register(self._proc.stdout, selectors.EVENT_READ)
            if not selector.select(self._start_timeout):
                self.stop()
                raise RuntimeError(f"{self._name} not ready within {self._start_timeout}s")
        line = self._proc.stdout.readline()
        if not line:
            code = self._proc.wait()
            raise RuntimeError(f"{self._name} exited with {code} before it was ready")
        return line

    def stop(self) -> None:
        proc, self._proc = self._proc, None
        if proc is None:
            return
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        for pipe in (proc.stdin, proc.stdout):
            if pipe is not None:
                pipe.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc: object) -> None:
        self.stop()

    def call(self, method: str, path: str, body: dict[str, Any] | None = None,
             timeout: float = 30.0) -> dict[str, Any]:
        """One control request; raises ControlError on a non-200 answer."""
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.control_url + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read())
        except urllib.error.HTTPError as err:
            payload = err.read()
            try:
                message = json.loads(payload)["error"]
            except (ValueError, KeyError):
                message = payload.decode(errors="replace")
            raise ControlError(err.code, message) from None


class TestDaemon(ScriptServer):
    """A running test daemon; use as a context manager or call start()/stop()."""

    __test__ = False  # not a pytest test class

    _name = "test daemon"

    def __init__(self, config: dict[str, Any] | None = None, script: dict[str, Any] | None = None,
                 python: str | None = None, start_timeout: float = SERVER_START_LIMIT):
        argv = [python or sys.executable, str(DAEMON_SCRIPT)]
        if config:
            argv += ["--config", json.dumps(config)]
        if script:
            argv += ["--script", json.dumps(script)]
        super().__init__(argv, start_timeout)
        self.url = ""

    # ---- lifetime ----------------------------------------------------------

    def _ready(self, ready: dict[str, Any]) -> None:
        self.url, self.control_url = ready["url"], ready["control"]

    @property
    def port(self) -> int:
        return int(self.url.rsplit(":", 1)[1])

    # ---- control calls -----------------------------------------------------

    def configure(self, auth: dict[str, Any] | None = None, handshake: dict[str, Any] | None = None,
                  secrets: dict[str, Any] | None = None) -> dict[str, Any]:
        """Changes the given settings of the built-in methods; returns the whole configuration."""
        body = {k: v for k, v in (("auth", auth), ("handshake", handshake), ("secrets", secrets)) if v is not None}
        return self.call("POST", "/configure", body)["config"]

    def script(self, methods: dict[str, Any], replace: bool = False) -> dict[str, Any]:
        """Sets the reply of each method (a reply spec, a list of them, or None to remove)."""
        return self.call("POST", "/script", {"methods": methods, "replace": replace})["methods"]

    def connections(self, min_count: int = 0, timeout: float = 5.0) -> list[dict[str, Any]]:
        """Connections since start or reset, waiting up to `timeout` for at least `min_count`."""
        query = f"?min={min_count}&timeout_ms={int(timeout * 1000)}"
        return self.call("GET", "/connections" + query, timeout=timeout + 10)["connections"]

    def events(self, min_count: int = 0, timeout: float = 5.0) -> list[dict[str, Any]]:
        """Open/close events in order, waiting up to `timeout` for at least `min_count`."""
        query = f"?min={min_count}&timeout_ms={int(timeout * 1000)}"
        return self.call("GET", "/events" + query, timeout=timeout + 10)["events"]

    def frames(self, conn: int | None = None, direction: str = "in", min_count: int = 0,
               timeout: float = 5.0) -> list[Frame]:
        """Frames of a connection (default: the latest), waiting up to `timeout` for `min_count`."""
        query = f"?dir={direction}&min={min_count}&timeout_ms={int(timeout * 1000)}"
        if conn is not None:
            query += f"&conn={conn}"
        records = self.call("GET", "/frames" + query, timeout=timeout + 10)["frames"]
        return [Frame.from_record(r) for r in records]

    def received(self, conn: int | None = None, min_count: int = 0, timeout: float = 5.0) -> list[Any]:
        """The client's frames parsed as JSON (text frames only)."""
        return [f.json() for f in self.frames(conn, "in", min_count, timeout) if f.kind == "text"]

    def push_request(self, method: str, params: Any = OMIT, id: Any = 1, conn: int | None = None,
                     timeout: float = 5.0) -> dict[str, Any]:
        """Sends a daemon-to-client request and returns the client's parsed reply."""
        body = self._push_body(method, params, conn)
        body.update(id=id, timeout_ms=int(timeout * 1000))
        return self.call("POST", "/push", body, timeout=timeout + 10)["reply"]

    def push_request_nowait(self, method: str, params: Any = OMIT, id: Any = 1, conn: int | None = None) -> None:
        """Sends a daemon-to-client request without waiting; the reply shows up in frames()."""
        body = self._push_body(method, params, conn)
        body.update(id=id, wait=False)
        self.call("POST", "/push", body)

    def notify(self, method: str, params: Any = OMIT, conn: int | None = None) -> None:
        """Sends a daemon-to-client notification."""
        self.call("POST", "/push", self._push_body(method, params, conn))

    @staticmethod
    def _push_body(method: str, params: Any, conn: int | None) -> dict[str, Any]:
        body: dict[str, Any] = {"method": method}
        if params is not OMIT:
            body["params"] = params
        if conn is not None:
            body["conn"] = conn
        return body

    def send_raw(self, text: str | None = None, binary: bytes | None = None, frame: Any = OMIT,
                 conn: int | None = None) -> None:
        """Sends exactly one frame: `text` verbatim, `binary` bytes, or `frame` as compact JSON."""
        body: dict[str, Any] = {} if conn is None else {"conn": conn}
        if text is not None:
            body["text"] = text
        if binary is not None:
            body["binary"] = base64.b64encode(binary).decode("ascii")
        if frame is not OMIT:
            body["frame"] = frame
        self.call("POST", "/send_raw", body)

    def close_connection(self, conn: int | None = None, code: int = 1000, reason: str = "",
                         abort: bool = False) -> None:
        """Closes a connection from the daemon's side; `abort` drops TCP without a close frame."""
        body: dict[str, Any] = {"code": code, "reason": reason, "abort": abort}
        if conn is not None:
            body["conn"] = conn
        self.call("POST", "/close", body)

    def reset(self) -> None:
        """Back to the start state: default configuration, no script, no records, no connections."""
        self.call("POST", "/reset", {})

    def no_upgrade_listener(self) -> str:
        """URL of a listener that accepts TCP but never answers the WebSocket upgrade."""
        return self.call("POST", "/no_upgrade_listener", {})["url"]


def closed_port() -> int:
    """A loopback port that was just bound and released, so connecting to it is refused."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def daemon_python() -> str:
    """Interpreter for the daemon: HALYN_TEST_PYTHON, else the one running the tests."""
    return os.environ.get("HALYN_TEST_PYTHON") or sys.executable


@pytest.fixture
def test_daemon() -> Iterator[TestDaemon]:
    """A fresh test daemon for one test, stopped afterwards."""
    with TestDaemon(python=daemon_python()) as daemon:
        yield daemon
