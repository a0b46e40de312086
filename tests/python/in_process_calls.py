"""Shared pieces of the tests of the in-process HalynRuntime methods (the
personal-data, health, accounts and privacy-permission families): a runtime
that reaches no daemon and no tool double unless a test selects one, and the
outcomes their tables check."""

from __future__ import annotations

import json
from dataclasses import dataclass
from typing import Any, Callable

import pytest

import halyn_runtime
from daemon_fixture import closed_port
from method_rows import Raises

TOOL_VARIABLES = ("HALYN_TEST_OSASCRIPT_TOOL", "HALYN_TEST_SQLITE3_TOOL", "HALYN_TEST_PLUTIL_TOOL",
                  "HALYN_TEST_SWIFTC_TOOL", "HALYN_TEST_CODESIGN_TOOL", "HALYN_TEST_SWIFT_TOOL",
                  "HALYN_TEST_SECURITY_TOOL", "HALYN_TEST_KEYCHAIN_STATUS")


@pytest.fixture
def in_process(tmp_path, monkeypatch):
    """A runtime for in-process calls: a private state root and home, a
    daemon address nobody listens on, and no tool double selected."""
    monkeypatch.setenv("HALYN_DAEMON_URL", f"ws://127.0.0.1:{closed_port()}/")
    monkeypatch.setenv("HALYN_HOME", str(tmp_path / "state"))
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    monkeypatch.setenv("HALYN_NO_VERSION_WARNING", "1")
    for name in TOOL_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    runtime = halyn_runtime.HalynRuntime()
    yield runtime
    runtime.close()


@dataclass(frozen=True)
class ErrorObject:
    """RuntimeError whose text is the compact {"code", "message"} object, with
    this code and a message equal to `text` or starting with `prefix`."""

    code: str
    prefix: str = ""
    text: str | None = None

    def check(self, raised: BaseException) -> None:
        assert type(raised) is RuntimeError, f"{type(raised).__name__}: {raised}"
        error = json.loads(str(raised))
        assert str(raised) == json.dumps(error, separators=(",", ":")), str(raised)
        assert list(error) == ["code", "message"], str(raised)
        assert error["code"] == self.code, str(raised)
        if self.text is not None:
            assert error["message"] == self.text
        assert error["message"].startswith(self.prefix), str(raised)


@dataclass(frozen=True)
class Call:
    """One call on the runtime and its outcome: a Raises, an ErrorObject, the
    exact text answered, or a check of the answered JSON value."""

    name: str
    call: Callable[[Any], Any]
    outcome: Raises | ErrorObject | str | Callable[[Any], None]


def call_id(call: Call) -> str:
    return call.name


def check_call(runtime, row: Call) -> None:
    if isinstance(row.outcome, (Raises, ErrorObject)):
        with pytest.raises(BaseException) as raised:
            row.call(runtime)
        row.outcome.check(raised.value)
        return
    answer = row.call(runtime)
    assert type(answer) is str
    if isinstance(row.outcome, str):
        assert answer == row.outcome
    else:
        value = json.loads(answer)
        assert answer == json.dumps(value, separators=(",", ":"), sort_keys=True, ensure_ascii=False)
        row.outcome(value)
