"""The memory namespace sent with the next daemon authentication."""

import pytest

import halyn_runtime


@pytest.fixture(autouse=True)
def _clean(monkeypatch):
    monkeypatch.delenv("HALYN_MEMORY_NAMESPACE", raising=False)
    halyn_runtime.set_memory_namespace(None)
    yield
    halyn_runtime.set_memory_namespace(None)


def test_override_is_trimmed_and_wins_over_the_environment(monkeypatch):
    monkeypatch.setenv("HALYN_MEMORY_NAMESPACE", "from-env")
    assert halyn_runtime.set_memory_namespace("  team-a  ") == "team-a"
    assert halyn_runtime.get_memory_namespace() == "team-a"


@pytest.mark.parametrize("cleared_by", [None, "", "   \t"])
def test_blank_or_none_clears_back_to_the_environment(monkeypatch, cleared_by):
    halyn_runtime.set_memory_namespace("x")
    assert halyn_runtime.set_memory_namespace(cleared_by) is None
    monkeypatch.setenv("HALYN_MEMORY_NAMESPACE", "  env-ns ")
    assert halyn_runtime.get_memory_namespace() == "env-ns"
    assert halyn_runtime.set_memory_namespace(namespace=cleared_by) == "env-ns"


@pytest.mark.parametrize("bad", [5, b"bytes", ["x"]])
def test_other_types_raise_type_error(bad):
    with pytest.raises(TypeError):
        halyn_runtime.set_memory_namespace(bad)
