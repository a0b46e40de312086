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
    """The components' CMake files, sources, public headers and the module's
    type stubs, its front (tests are not checked, so not copied)."""
    for component in (ROOT / "components").iterdir():
        if not (component / "CMakeLists.txt").is_file():
            continue
        target = tmp_path / "components" / component.name
        target.mkdir(parents=True)
        shutil.copy(component / "CMakeLists.txt", target)
        for part in ("src", "include", "python"):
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


@pytest.mark.parametrize(
    "component, planted, include, complaint",
    [
        # A catalog row reaching up to the task records, by public path.
        ("halyn-inference-types", "src/schema/model_schema.cpp", "halyn/inference/tasks/generate_request.hpp",
         "of tasks on floor 3 of halyn-inference-types, above schema on floor 0"),
        # The same by the private path of the engine's sources.
        ("halyn-inference", "src/breakers/circuit_breaker.cpp", "engine/pipeline.hpp",
         "of engine on floor 2 of halyn-inference, above breakers on floor 0"),
        # A public header reaching up alike.
        ("halyn-inference-store", "include/halyn/inference/hf_cache/hf_cache.hpp",
         "halyn/inference/registry/unified_registry.hpp",
         "of registry on floor 2 of halyn-inference-store, above hf_cache on floor 0"),
        # The Python module's machinery reaching up to a binding: its floors
        # are declared beside its library, not by halyn_component().
        ("halyn-ffi-python", "src/machinery/arguments.cpp", "runtime_class.hpp",
         "of runtime_class on floor 1 of halyn-ffi-python, above machinery on floor 0"),
    ],
)
def test_an_include_of_a_higher_module_fails_the_check(tree, component, planted, include, complaint):
    path = tree / "components" / component / planted
    assert path.is_file(), path
    path.write_text(f'#include "{include}"\n' + path.read_text())
    result = check(tree)
    assert result.returncode == 1
    assert result.stdout.splitlines() == [f"components/{component}/{planted}:1: includes {include}, {complaint}"]


def test_an_include_of_a_lower_or_same_floor_module_passes(tree):
    path = tree / "components" / "halyn-inference-types" / "src" / "tasks" / "classify.cpp"
    path.write_text('#include "halyn/inference/schema/model_schema.hpp"\n#include "halyn/inference/tasks/embed.hpp"\n'
                    + path.read_text())
    assert check(tree).returncode == 0


def test_a_module_on_no_floor_fails_the_check(tree):
    added = tree / "components" / "halyn-inference-remote" / "src" / "unplaced" / "unplaced.cpp"
    added.parent.mkdir()
    added.write_text("int unplaced();\n")
    result = check(tree)
    assert result.returncode == 1
    assert result.stdout.splitlines() == [
        "components/halyn-inference-remote: module unplaced is on none of the floors of halyn-inference-remote"]


def test_the_architecture_table_is_the_printed_one(tree):
    printed = subprocess.run(["bash", str(SCRIPT), "--table", str(tree)], capture_output=True, text=True)
    assert printed.returncode == 0
    core = subprocess.run(["grep", "-o", 'DESCRIPTION "[^"]*"', str(tree / "components/halyn-core/CMakeLists.txt")],
                          capture_output=True, text=True).stdout.strip()[len('DESCRIPTION "'):-1]
    assert printed.stdout.splitlines()[:3] == [
        "| Floor | Component | What it is for | Front header | May use |", "|---|---|---|---|---|",
        f"| 0 | `halyn-core` | {core} | `halyn/core/error.hpp` | third-party libraries only |"]
    assert "| 8 | `halyn-ffi-python` |" in printed.stdout
    assert "| `python/halyn_runtime.pyi` |" in printed.stdout
    doc = tree / "docs" / "architecture.md"
    doc.parent.mkdir()
    doc.write_text("# Tree\n\n" + printed.stdout + "\nMore.\n")
    assert check(tree).returncode == 0
    http = next(line for line in printed.stdout.splitlines() if line.startswith("| 1 | `halyn-http` |"))
    doc.write_text("# Tree\n\n" + printed.stdout.replace(http, http.replace("| 1 |", "| 2 |")) + "\nMore.\n")
    result = check(tree)
    assert result.returncode == 1
    assert result.stdout.splitlines() == [
        "docs/architecture.md: the components table is not the one `scripts/check_layers.sh --table` prints"]


@pytest.mark.parametrize(
    "component, old, new, complaint",
    [
        ("halyn-context", 'DESCRIPTION "', 'SUMMARY "', "halyn-context has no DESCRIPTION"),
        ("halyn-context", "FRONT halyn/context/work_context.hpp", "FRONT halyn/context/gone.hpp",
         "the FRONT of halyn-context, halyn/context/gone.hpp, is none of its files"),
        # Without FRONT the header named like the component is the front.
        ("halyn-context", "FRONT halyn/context/work_context.hpp", "",
         "halyn-context names no FRONT and has no halyn/context/context.hpp"),
        ("halyn-ffi-python", "FRONT python/halyn_runtime.pyi", "FRONT python/gone.pyi",
         "the FRONT of halyn-ffi-python, python/gone.pyi, is none of its files"),
    ],
)
def test_a_component_without_description_or_front_fails_the_check(tree, component, old, new, complaint):
    cmake = tree / "components" / component / "CMakeLists.txt"
    assert old in cmake.read_text()
    cmake.write_text(cmake.read_text().replace(old, new))
    result = check(tree)
    assert result.returncode == 1
    assert result.stdout.splitlines() == [f"components/{component}/CMakeLists.txt: {complaint}"]


def test_the_front_header_named_like_the_component_needs_no_front(tree):
    cmake = tree / "components" / "halyn-planner" / "CMakeLists.txt"
    assert "FRONT" not in cmake.read_text()
    printed = subprocess.run(["bash", str(SCRIPT), "--table", str(tree)], capture_output=True, text=True).stdout
    assert "| `halyn/planner/planner.hpp` | verify, ir, core |" in printed
    assert check(tree).returncode == 0
