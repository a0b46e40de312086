"""Python handle on the scripted HTTP(S) test server (fake_http.py beside this file).

`FakeHttp` starts the server (or a derived one: `script=` names it) as a
subprocess, reads its ready line and wraps the control API; `fake_http` is the
pytest fixture: one server per test session (per xdist worker), reset before
each test. The interpreter is the test daemon's (`daemon_python()`).
"""

from __future__ import annotations

import json
import selectors
import ssl
import subprocess
import urllib.error
import urllib.request
from pathlib import Path
from typing import Any, Iterator

import pytest

from daemon_fixture import ControlError, daemon_python

SERVER_SCRIPT = Path(__file__).resolve().with_name("fake_http.py")


class FakeHttp:
    """A running scripted HTTP(S) server; use as a context manager or call start()/stop()."""

    def __init__(self, script: str | Path | None = None, python: str | None = None,
                 extra_args: list[str] | None = None, start_timeout: float = 30.0):
        self._argv = [python or daemon_python(), str(script or SERVER_SCRIPT), *(extra_args or [])]
        self._start_timeout = start_timeout
        self._proc: subprocess.Popen[bytes] | None = None
        self.http_url = self.https_url = self.ca_bundle = self.control_url = ""

    def start(self) -> "FakeHttp":
        self._proc = subprocess.Popen(self._argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        assert self._proc.stdout is not None
        with selectors.DefaultSelector() as selector:
            selector.register(self._proc.stdout, selectors.EVENT_READ)
            if not selector.select(self._start_timeout):
                self.stop()
                raise RuntimeError(f"fake HTTP server not ready within {self._start_timeout}s")
        line = self._proc.stdout.readline()
        if not line:
            code = self._proc.wait()
            raise RuntimeError(f"fake HTTP server exited with {code} before it was ready")
        ready = json.loads(line)
        self.http_url, self.https_url = ready["http"], ready["https"]
        self.ca_bundle, self.control_url = ready["ca"], ready["control"]
        return self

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

    def __enter__(self) -> "FakeHttp":
        return self.start()

    def __exit__(self, *exc: object) -> None:
        self.stop()

    def ssl_context(self) -> ssl.SSLContext:
        """A client context that trusts the server's CA (and nothing else)."""
        return ssl.create_default_context(cafile=self.ca_bundle)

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

    def script(self, routes: dict[str, Any], replace: bool = False) -> dict[str, Any]:
        """Sets the reply of each "METHOD /path" (a reply spec, a list of them, or None to remove)."""
        return self.call("POST", "/script", {"routes": routes, "replace": replace})["routes"]

    def requests(self, min_count: int = 0, timeout: float = 5.0) -> list[dict[str, Any]]:
        """Requests received since start or reset, waiting up to `timeout` for at least `min_count`."""
        query = f"?min={min_count}&timeout_ms={int(timeout * 1000)}"
        return self.call("GET", "/requests" + query, timeout=timeout + 10)["requests"]

    def reset(self) -> None:
        """No script, no requests; hanging and delayed replies end at once."""
        self.call("POST", "/reset", {})


@pytest.fixture(scope="session")
def fake_http_server() -> Iterator[FakeHttp]:
    """The session's scripted HTTP(S) server (one per xdist worker)."""
    with FakeHttp() as server:
        yield server


@pytest.fixture
def fake_http(fake_http_server: FakeHttp) -> FakeHttp:
    """The session's scripted HTTP(S) server, reset for this test."""
    fake_http_server.reset()
    return fake_http_server
