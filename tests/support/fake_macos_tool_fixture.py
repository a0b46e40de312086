"""Python handle on the macOS tool double (fake_macos_tool.py beside this file).

`FakeMacosTool` writes, in a directory of the test, an `sh` wrapper named
after the tool that runs the double with the tool's name, script and log;
`fake_macos_tool` is the pytest fixture: a factory that makes one double per
tool asked for and points HALYN_TEST_<TOOL>_TOOL at its wrapper for the
test, so a checking build runs it in place of the tool. The interpreter is
the test daemon's (`daemon_python()`).
"""

from __future__ import annotations

import json
import shlex
from pathlib import Path
from typing import Any, Callable

import pytest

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


@pytest.fixture
def fake_macos_tool(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Callable[[str], FakeMacosTool]:
    """fake_macos_tool("osascript") -> the tool's double, selected for this test."""
    made: dict[str, FakeMacosTool] = {}

    def make(tool: str) -> FakeMacosTool:
        if tool not in made:
            made[tool] = FakeMacosTool(tmp_path / f"fake-{tool}", tool)
            monkeypatch.setenv(made[tool].variable, str(made[tool].wrapper))
        return made[tool]

    return make
