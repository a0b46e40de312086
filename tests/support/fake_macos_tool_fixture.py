"""Python handle on the macOS tool double (fake_macos_tool.py beside this file).

`FakeMacosTool` writes, in a directory of the test, an `sh` wrapper named
after the tool that runs the double with the tool's name, script and log;
`fake_macos_tool` is the pytest fixture: a factory that makes one double per
tool asked for and points HALYN_TEST_<TOOL>_TOOL at its wrapper for the
test, so a checking build runs it in place of the tool. Only a checking build
does, so on any other module the test skips, naming the variable;
`macos_tool_double` is the same factory for the double's own tests, which run
it without the module. The interpreter is the test daemon's
(`daemon_python()`).
"""

from __future__ import annotations

import json
import shlex
from pathlib import Path
from typing import Any, Callable

import pytest

from checking_build import require_checking_build
from daemon_fixture import daemon_python

DOUBLE_SCRIPT = Path(__file__).resolve().with_name("fake_macos_tool.py")


class FakeMacosTool:
    """The double of one tool ("osascript", "sqlite3", "plutil", "swiftc", "codesign", "swift")."""

    def __init__(self, directory: Path, tool: str, python: str | None = None):
        directory.mkdir(parents=True, exist_ok=True)
        self.tool = tool
        self.variable = f"HALYN_TEST_{tool.upper()}_TOOL"
        self.wrapper = directory / tool
        self._script = directory / "script.json"
        self._log = directory / "log.jsonl"
        self.script([])
        self.wrapper.write_text(
            "#!/bin/sh\n"
            f"FAKE_MACOS_TOOL_NAME={shlex.quote(tool)} FAKE_MACOS_TOOL_SCRIPT={shlex.quote(str(self._script))} "
            f"FAKE_MACOS_TOOL_LOG={shlex.quote(str(self._log))} "
            f"exec {shlex.quote(python or daemon_python())} {shlex.quote(str(DOUBLE_SCRIPT))} \"$@\"\n",
            encoding="utf-8")
        self.wrapper.chmod(0o700)

    def script(self, answers: list[dict[str, Any]]) -> None:
        """The answers of the next runs (see fake_macos_tool.py)."""
        self._script.write_text(json.dumps(answers), encoding="utf-8")

    def log(self) -> list[dict[str, Any]]:
        """One record per run so far."""
        if not self._log.exists():
            return []
        return [json.loads(line) for line in self._log.read_text(encoding="utf-8").splitlines()]


def _doubles(tmp_path: Path, monkeypatch: pytest.MonkeyPatch, for_the_module: bool) -> Callable[[str], FakeMacosTool]:
    made: dict[str, FakeMacosTool] = {}

    def make(tool: str) -> FakeMacosTool:
        if tool not in made:
            double = FakeMacosTool(tmp_path / f"fake-{tool}", tool)
            if for_the_module:
                require_checking_build(double.variable)
            made[tool] = double
            monkeypatch.setenv(double.variable, str(double.wrapper))
        return made[tool]

    return make


@pytest.fixture
def fake_macos_tool(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Callable[[str], FakeMacosTool]:
    """fake_macos_tool("osascript") -> the tool's double, selected for this
    test; skips the test where the module is not a checking build."""
    return _doubles(tmp_path, monkeypatch, for_the_module=True)


@pytest.fixture
def macos_tool_double(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Callable[[str], FakeMacosTool]:
    """macos_tool_double("osascript") -> the tool's double with its variable
    set, for tests that run it themselves."""
    return _doubles(tmp_path, monkeypatch, for_the_module=False)
