"""What Python sees of the module itself: import, versions, exception types,
the memory namespace."""

import os
import subprocess
import sys
import textwrap

import pytest

import halyn_runtime

CLIENT_VERSION = "0.57.1-nightly.20261009"


def run_python(code, env=None):
    """Runs `code` in a fresh interpreter that finds the same module."""
    full_env = dict(os.environ)
    full_env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    full_env.update(env or {})
    done = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        env=full_env,
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def test_versions():
    assert halyn_runtime.__version__ == CLIENT_VERSION
    assert halyn_runtime.client_version() == CLIENT_VERSION
    assert halyn_runtime.protocol_version() == 3
    assert type(halyn_runtime.protocol_version()) is int


@pytest.mark.parametrize("name", ["DaemonRpcError", "TerminalToolError"])
def test_exception_types(name):
    cls = getattr(halyn_runtime, name)
    assert cls.__mro__ == (cls, Exception, BaseException, object)
    assert cls.__module__ == "halyn_runtime"
    assert cls.__qualname__ == name
    assert cls.__doc__ is None
    assert cls is getattr(halyn_runtime, name)


def test_module_docstring_and_text_signatures():
    assert halyn_runtime.__doc__ == ""
    assert halyn_runtime.set_memory_namespace.__text_signature__ == "(namespace=None)"
    assert halyn_runtime.client_version.__text_signature__ == "()"


def test_functions_take_no_arguments_when_they_have_none():
    with pytest.raises(TypeError):
        halyn_runtime.client_version(1)
    with pytest.raises(TypeError):
        halyn_runtime.get_memory_namespace(namespace="x")


def test_import_starts_no_thread():
    code = """
        import os
        before = len(os.listdir("/proc/self/task"))
        import halyn_runtime
        print(before, len(os.listdir("/proc/self/task")))
    """
    before, after = run_python(code).split()
    assert before == after


def test_importing_again_gives_the_same_module():
    code = """
        import sys
        import halyn_runtime as first
        del sys.modules["halyn_runtime"]
        import halyn_runtime as second
        print(first is second, first.TerminalToolError is second.TerminalToolError)
    """
    assert run_python(code) == "True True"


def test_sub_interpreters_are_refused():
    code = """
        import _xxsubinterpreters as interpreters
        sub = interpreters.create()
        try:
            interpreters.run_string(sub, "import halyn_runtime")
        except interpreters.RunFailedError as e:
            print(e)
    """
    pytest.importorskip("_xxsubinterpreters")
    assert "ImportError" in run_python(code)


def test_empty_sys_executable_still_imports():
    code = """
        import sys
        sys.executable = ""
        import halyn_runtime
        print(halyn_runtime.client_version())
    """
    assert run_python(code) == CLIENT_VERSION


def test_memory_namespace():
    code = """
        import halyn_runtime as h
        cases = [
            ("get", None),
            ("set", "  team-a \\t"),
            ("get", None),
            ("set", "   "),
            ("set", "b"),
            ("set", None),
            ("set", "c"),
            ("set", ""),
        ]
        for op, arg in cases:
            print(repr(h.get_memory_namespace() if op == "get" else h.set_memory_namespace(arg)))
        h.set_memory_namespace(namespace=" kw ")
        print(repr(h.get_memory_namespace()))
        print(repr(h.set_memory_namespace()))
    """
    with_env = run_python(code, env={"HALYN_MEMORY_NAMESPACE": "  from-env "}).splitlines()
    assert with_env == [
        "'from-env'",
        "'team-a'",
        "'team-a'",
        "'from-env'",
        "'b'",
        "'from-env'",
        "'c'",
        "'from-env'",
        "'kw'",
        "'from-env'",
    ]
    without_env = run_python(code, env={"HALYN_MEMORY_NAMESPACE": " "}).splitlines()
    assert without_env[0] == "None"
    assert without_env[3] == "None"


def test_memory_namespace_trims_unicode_white_space():
    code = """
        import halyn_runtime as h
        print(ascii(h.set_memory_namespace("\\u3000\\u00a0ns\\u2003\\n")))
    """
    assert run_python(code) == "'ns'"


def test_memory_namespace_ignores_an_environment_value_that_is_not_utf8():
    code = """
        import halyn_runtime as h
        print(repr(h.get_memory_namespace()))
    """
    # Encoded back to the lone byte 0xff in the child's environment.
    assert run_python(code, env={"HALYN_MEMORY_NAMESPACE": "\udcff"}) == "None"


@pytest.mark.parametrize("value", [5, b"name", ["a"], 1.5])
def test_set_memory_namespace_refuses_other_types(value):
    before = halyn_runtime.get_memory_namespace()
    with pytest.raises(TypeError, match="argument 'namespace'"):
        halyn_runtime.set_memory_namespace(value)
    assert halyn_runtime.get_memory_namespace() == before
