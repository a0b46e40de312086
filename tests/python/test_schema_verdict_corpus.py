"""The schema verdicts the C++ checker is tested against are still what the
reference validator answers: regenerating the corpus changes nothing."""

import importlib.util
from pathlib import Path

import pytest

pytest.importorskip("jsonschema")

GENERATOR = Path(__file__).resolve().parents[2] / "components/halyn-validator/tests/make_verdict_corpus.py"


def test_verdict_corpus_is_current():
    spec = importlib.util.spec_from_file_location("make_verdict_corpus", GENERATOR)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    assert module.PATH.read_text(encoding="utf-8") == module.text(), (
        "verdict_corpus.json is stale: run make_verdict_corpus.py"
    )
