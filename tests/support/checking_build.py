"""Whether the module under test is a checking build: one that honours the
HALYN_TEST_* substitutions (tool doubles, test origins) a shipped build never
reads. A plain `pip install .` is not one, and the tests that steer the module
through those variables skip there, each naming the variable it needs.

All of them are switched on by one build option, so one probe tells: a
schedule through the launchctl double answers "launchd" only in a checking
build (elsewhere on Linux there is no OS scheduling backend). It runs once per
test process, in a child with a state root and home of its own."""

from __future__ import annotations

import functools
import os
import shutil
import subprocess
import sys
import tempfile

import pytest

_PROBE = """
import json, sys
import halyn_runtime as hr
try:
    answer = json.loads(hr.schedule_task(json.dumps(
        {"name": "probe", "program": "/usr/bin/true", "cadence": {"interval_secs": 60}})))
    print(answer.get("backend"))
except RuntimeError:
    print("refused")
"""


@functools.cache
def is_checking_build() -> bool:
    with tempfile.TemporaryDirectory(prefix="halyn-checking-probe-") as scratch:
        env = dict(os.environ, HALYN_HOME=os.path.join(scratch, "state"), HOME=os.path.join(scratch, "home"),
                   HALYN_TEST_LAUNCHCTL_TOOL=shutil.which("true") or "/bin/true", HALYN_NO_VERSION_WARNING="1")
        os.mkdir(env["HOME"])
        done = subprocess.run([sys.executable, "-c", _PROBE], env=env, capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise RuntimeError(f"the checking-build probe failed: {done.stderr}")
    return done.stdout.strip() == "launchd"


def require_checking_build(variable: str) -> None:
    """Skips the calling test on a module that is not a checking build."""
    if not is_checking_build():
        pytest.skip(f"not a checking build: {variable} is ignored")


@pytest.fixture
def checking_build():
    """checking_build("HALYN_TEST_OSASCRIPT_TOOL"): the test needs the module
    to honour that variable, and skips, naming it, where it does not."""
    return require_checking_build
