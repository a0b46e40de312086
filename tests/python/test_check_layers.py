"""scripts/check_layers.sh, run on scratch copies of the tree's components
with one include planted in them."""

import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "check_layers.sh"


def check(root):
    return subprocess.run(["bash", str(SCRIPT), str(root)], capture_output=True, text=True)


@pytest.fixture
def tree(tmp_path):
    """The components' CMake files, sources and public headers (tests are
    not checked, so not copied)."""
    for component in (ROOT / "components").iterdir():
        if not (component / "CMakeLists.txt").is_file():
            continue
        target = tmp_path / "components" / component.name
        target.mkdir(parents=True)
        shutil.copy(component / "CMakeLists.txt", target)
        for part in ("src", "include"):
            if (component / part).is_dir():
                shutil.copytree(component / part, target / part)
    return tmp_path


def test_the_tree_keeps_its_floors():
    result = check(ROOT)
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.parametrize(
    "component, planted, include, complaint",
    [
        # A lower component reaching up.
        ("halyn-core", "src/text.cpp", "halyn/engine/runtime.hpp", "not a dependency of halyn-core"),
        ("halyn-core", "include/halyn/core/json.hpp", "halyn/ir/action.hpp", "not a dependency of halyn-core"),
        # Sideways, to a component of the same floor that is not declared.
        ("halyn-state", "src/state_store.cpp", "halyn/verify/verify.hpp", "not a dependency of halyn-state"),
        # Angle brackets count alike.
        ("halyn-ir", "src/precondition.cpp", "<halyn/policy/permission_tier.hpp>", "not a dependency of halyn-ir"),
        # A test fixture is nothing a component may use.
        ("halyn-engine", "src/rate_limit.cpp", "halyn/testing/manual_clock.hpp", "which is no component's"),
    ],
)
def test_an_undeclared_include_fails_the_check(tree, component, planted, include, complaint):
    path = tree / "components" / component / planted
    assert path.is_file(), path
    spelled = include if include.startswith("<") else f'"{include}"'
    path.write_text(f"#include {spelled}\n" + path.read_text())
    result = check(tree)
    assert result.returncode == 1
    assert result.stdout.splitlines() == [f"components/{component}/{planted}:1: includes "
                                          f"{include.strip('<>').rsplit('/', 1)[0]}/..., {complaint}"]


def test_a_declared_dependency_may_be_included(tree):
    path = tree / "components" / "halyn-engine" / "src" / "rate_limit.cpp"
    path.write_text('#include "halyn/state/state_store.hpp"\n' + path.read_text())
    assert check(tree).returncode == 0


def test_a_dependency_taken_away_fails_its_includes(tree):
    cmake = tree / "components" / "halyn-planner" / "CMakeLists.txt"
    cmake.write_text(cmake.read_text().replace("halyn::verify ", ""))
    result = check(tree)
    assert result.returncode == 1
    assert result.stdout
    assert all(line.endswith("includes halyn/verify/..., not a dependency of halyn-planner")
               for line in result.stdout.splitlines())


def test_a_tree_without_components_is_an_error(tmp_path):
    result = check(tmp_path)
    assert result.returncode == 2
    assert "no component" in result.stderr
