"""The type stubs installed with the module: stubtest finds no difference
between them and the module, the examples type-check against them in strict
mode, and docs/python-api.md is what scripts/python_api_doc.py writes from
them."""

import importlib.util
import os
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

import halyn_runtime

ROOT = Path(__file__).resolve().parents[2]
ALLOWLIST = ROOT / "tests" / "python" / "data" / "stubtest_allowlist.txt"


def installed_site() -> Path:
    """The site directory of the imported module; skips when the module was
    not installed by pip (a build tree on PYTHONPATH carries no stubs)."""
    module = Path(halyn_runtime.__file__).resolve().parent
    sites = {Path(sysconfig.get_paths()[key]).resolve() for key in ("platlib", "purelib")}
    if module not in sites:
        pytest.skip(f"halyn_runtime is imported from {module}, not from an installed wheel")
    return module


@pytest.fixture(scope="module")
def mypy_cache(tmp_path_factory) -> Path:
    """One cache for both mypy runs: the standard library's stubs are read once."""
    return tmp_path_factory.mktemp("mypy-cache")


def run_mypy_tool(args: list[str], cwd: Path, cache: Path) -> subprocess.CompletedProcess[str]:
    if importlib.util.find_spec("mypy") is None:
        pytest.skip("mypy is not installed (scripts/setup.sh venv installs it)")
    env = dict(os.environ, MYPY_CACHE_DIR=str(cache))
    env.pop("MYPYPATH", None)
    return subprocess.run([sys.executable, *args], cwd=cwd, env=env, capture_output=True, text=True, timeout=600)


def test_stubs_are_installed_beside_the_module_and_as_a_stub_package():
    site = installed_site()
    stub = site / "halyn_runtime.pyi"
    assert stub.is_file()
    assert (site / "halyn_runtime-stubs" / "__init__.pyi").read_bytes() == stub.read_bytes()
    assert (site / "halyn_runtime-stubs" / "py.typed").is_file()


def test_stubtest_finds_no_difference_between_stubs_and_module(tmp_path, mypy_cache):
    installed_site()
    done = run_mypy_tool([str(ROOT / "tests" / "support" / "stubtest_runner.py"), "halyn_runtime",
                          "--allowlist", str(ALLOWLIST)], tmp_path, mypy_cache)
    assert done.returncode == 0, done.stdout + done.stderr


def test_examples_type_check_in_strict_mode(tmp_path, mypy_cache):
    installed_site()
    done = run_mypy_tool(["-m", "mypy", "--strict", str(ROOT / "examples")], tmp_path, mypy_cache)
    assert done.returncode == 0, done.stdout + done.stderr


def test_api_page_is_what_the_script_writes():
    done = subprocess.run([sys.executable, str(ROOT / "scripts" / "python_api_doc.py"), "--check"],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
