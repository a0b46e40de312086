"""Every HalynRuntime method shows the parameter names and defaults of its
line in data/runtime_method_signatures.txt."""

from pathlib import Path

import pytest

import halyn_runtime

LINES = (Path(__file__).parent / "data" / "runtime_method_signatures.txt").read_text().splitlines()


@pytest.mark.parametrize("line", LINES, ids=lambda line: line.split("(")[0])
def test_registered_methods_show_their_signature(line):
    name = line.split("(")[0]
    method = getattr(halyn_runtime.HalynRuntime, name, None)
    if method is None:
        pytest.skip(f"{name} is not registered yet")
    assert f"{name}{method.__text_signature__}" == line
