"""Python handle on the scripted HTTP(S) test server (fake_http.py beside this file).

`FakeHttp` starts the server (or a derived one: `script=` names it) as a
subprocess, reads its ready line and wraps the control API; `fake_http` is the
pytest fixture: one server per test session (per xdist worker), reset before
each test. The interpreter is the test daemon's (`daemon_python()`).
"""

from __future__ import annotations

import ssl
from pathlib import Path
from typing import Any, Iterator

import pytest

from daemon_fixture import SERVER_START_LIMIT, ScriptServer, daemon_python

SERVER_SCRIPT = Path(__file__).resolve().with_name("fake_http.py")


class FakeHttp(ScriptServer):
    """A running scripted HTTP(S) server; use as a context manager or call start()/stop()."""

    _name = "fake HTTP server"

    def __init__(self, script: str | Path | None = None, python: str | None = None,
                 extra_args: list[str] | None = None, start_timeout: float = SERVER_START_LIMIT):
        super().__init__([python or daemon_python(), str(script or SERVER_SCRIPT), *(extra_args or [])],
                         start_timeout)
        self.http_url = self.https_url = self.ca_bundle = ""

    def _ready(self, ready: dict[str, Any]) -> None:
        self.http_url, self.https_url = ready["http"], ready["https"]
        self.ca_bundle, self.control_url = ready["ca"], ready["control"]

    def ssl_context(self) -> ssl.SSLContext:
        """A client context that trusts the server's CA (and nothing else)."""
        return ssl.create_default_context(cafile=self.ca_bundle)

    def script(self, routes: dict[str, Any], replace: bool = False) -> dict[str, Any]:
        """Sets the reply of each "METHOD /path" (a scripted reply, a list of them, or None to remove)."""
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


PROVIDER_EMULATOR = Path(__file__).resolve().with_name("provider_emulator.py")

#: The key every provider of the emulator accepts.
EMULATOR_KEY = "emulator-key"


@pytest.fixture(scope="session")
def provider_emulator_server() -> Iterator[FakeHttp]:
    """The session's provider emulator (provider_emulator.py), one per xdist worker."""
    with FakeHttp(script=PROVIDER_EMULATOR, extra_args=["--api-key", EMULATOR_KEY]) as server:
        yield server


@pytest.fixture
def provider_emulator(provider_emulator_server: FakeHttp) -> FakeHttp:
    """The session's provider emulator, reset for this test."""
    provider_emulator_server.reset()
    return provider_emulator_server
