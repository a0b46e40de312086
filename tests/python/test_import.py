"""What importing the module gives, and what it must not do."""

import inspect
import os
import subprocess
import sys
import textwrap

import pytest

import halyn_runtime


def test_versions_agree():
    assert halyn_runtime.__version__ == "0.57.1-nightly.20261009"
    assert halyn_runtime.client_version() == halyn_runtime.__version__
    assert halyn_runtime.protocol_version() == 3
    assert type(halyn_runtime.protocol_version()) is int


@pytest.mark.parametrize("name", ["DaemonRpcError", "TerminalToolError"])
def test_exception_classes(name):
    cls = getattr(halyn_runtime, name)
    assert cls.__module__ == "halyn_runtime"
    assert f"{cls.__module__}.{cls.__qualname__}" == f"halyn_runtime.{name}"
    assert cls.__mro__ == (cls, Exception, BaseException, object)
    assert cls.__doc__ is None


def test_docstrings_carry_text_signatures():
    assert halyn_runtime.__doc__ == ""
    assert str(inspect.signature(halyn_runtime.client_version)) == "()"
    assert str(inspect.signature(halyn_runtime.set_memory_namespace)) == "(namespace=None)"
    assert halyn_runtime.HalynRuntime.__doc__ in (None, "")


def _run_fresh(code: str) -> str:
    env = dict(os.environ)
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, env=env, timeout=60
    )
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


def test_import_starts_no_thread_and_opens_no_socket():
    out = _run_fresh(
        """
        import os

        def sockets():
            count = 0
            for fd in os.listdir("/proc/self/fd"):
                try:
                    count += os.readlink(f"/proc/self/fd/{fd}").startswith("socket:")
                except OSError:
                    pass
            return count

        before, sockets_before = len(os.listdir("/proc/self/task")), sockets()
        import halyn_runtime
        after, sockets_after = len(os.listdir("/proc/self/task")), sockets()
        print(before, after, sockets_before, sockets_after)
        """
    )
    before, after, sockets_before, sockets_after = map(int, out.split())
    assert after == before
    assert sockets_after == sockets_before


def test_reimport_returns_the_same_module():
    out = _run_fresh(
        """
        import importlib, sys
        import halyn_runtime as first
        again = importlib.import_module("halyn_runtime")
        print(first is again)
        """
    )
    assert out == "True"


def test_empty_sys_executable_still_imports():
    out = _run_fresh(
        """
        import sys
        sys.executable = ""
        import halyn_runtime
        print(halyn_runtime.client_version())
        """
    )
    assert out == "0.57.1-nightly.20261009"


def test_panic_exception_is_private_and_not_an_exception():
    public = {name for name in dir(halyn_runtime) if not name.startswith("__")}
    assert "InternalPanic" not in public


def test_the_module_exports_its_init_function_alone():
    """Anything else exported could be interposed on by another extension in the process."""
    nm = subprocess.run(["nm", "-D", "--defined-only", halyn_runtime.__file__], capture_output=True, text=True,
                        check=True)
    exported = [line.split()[-1] for line in nm.stdout.splitlines() if line.strip()]
    assert exported == ["PyInit_halyn_runtime"]
