"""scripts/check_stand_ins.sh, run on scratch copies of the tests that run
stand-in programs through the scratch-prefix rules, with one offence planted."""

import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "check_stand_ins.sh"


def check(root):
    return subprocess.run(["bash", str(SCRIPT), str(root)], capture_output=True, text=True)


@pytest.fixture
def tree(tmp_path):
    """The two components whose tests run stand-ins through those rules, and
    the Python tests."""
    for name in ("halyn-registry", "halyn-external-agents"):
        target = tmp_path / "components" / name
        target.mkdir(parents=True)
        shutil.copy(ROOT / "components" / name / "CMakeLists.txt", target)
        shutil.copytree(ROOT / "components" / name / "tests", target / "tests")
    shutil.copytree(ROOT / "tests" / "python", tmp_path / "tests" / "python")
    return tmp_path


def test_the_tree_keeps_its_stand_ins_in_the_stand_in_root():
    result = check(ROOT)
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.parametrize("path, planted, complaint", [
    ("components/halyn-registry/tests/planted_test.cpp",
     'ScratchDir bin{fs::path(HALYN_REGISTRY_TEST_ROOT)};\n',
     "planted_test.cpp:1: a ScratchDir for stand-ins must be made in halyn_testing::stand_in_root()"),
    ("components/halyn-external-agents/CMakeLists.txt",
     'target_compile_definitions(halyn_external_agents_tests PRIVATE ROOT="${CMAKE_CURRENT_BINARY_DIR}/trees")\n',
     "CMakeLists.txt:{line}: tests must not keep stand-ins in the build tree"),
    ("tests/python/test_agent_functions.py",
     'TREES = Path(hr.__file__).resolve().parent / "trees"\n',
     "test_agent_functions.py:{line}: stand-ins must not live beside the installed module"),
], ids=["scratch-dir-base", "build-tree-definition", "beside-the-module"])
def test_a_stand_in_kept_where_the_rules_refuse_it_fails_the_check(tree, path, planted, complaint):
    target = tree / path
    before = target.read_text() if target.exists() else ""
    target.write_text(before + planted)
    result = check(tree)
    assert result.returncode == 1, result.stdout + result.stderr
    assert complaint.format(line=before.count("\n") + 1) in result.stdout, result.stdout
