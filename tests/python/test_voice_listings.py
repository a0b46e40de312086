"""The voiceprint listing and removal and the provider table."""

import json

import pytest

import halyn_runtime as hr

NO_ROOT = "configuration error: no HALYN_HOME/HOME/USERPROFILE set; cannot resolve enrollment dir"


@pytest.fixture
def state(tmp_path, monkeypatch):
    monkeypatch.setenv("HALYN_HOME", str(tmp_path))
    return tmp_path


def test_an_empty_store_lists_nothing(state):
    assert hr.list_enrollments() == '{"enrollments":[]}'
    assert not (state / "voiceprints").exists()


def test_removing_a_label_never_enrolled_counts_as_removed(state):
    assert json.loads(hr.remove_enrollment("x")) == {"label": "x", "removed": True}


@pytest.mark.parametrize("label", ["a b", "a/b", "x" * 65])
def test_an_invalid_label_is_refused(state, label):
    with pytest.raises(RuntimeError) as raised:
        hr.remove_enrollment(label)
    assert str(raised.value).startswith(f"configuration error: invalid enrollment label '{label}'")


def test_a_corrupt_voiceprint_is_skipped(state):
    (state / "voiceprints").mkdir(mode=0o700)
    (state / "voiceprints" / "bad.toml").write_text("not = [toml")
    assert hr.list_enrollments() == '{"enrollments":[]}'


def test_without_any_root_the_store_cannot_be_found(monkeypatch):
    for name in ("HALYN_HOME", "HOME", "USERPROFILE"):
        monkeypatch.delenv(name, raising=False)
    for call in (hr.list_enrollments, lambda: hr.remove_enrollment("x")):
        with pytest.raises(RuntimeError) as raised:
            call()
        assert str(raised.value) == NO_ROOT


def test_the_provider_table():
    rows = json.loads(hr.list_voice_providers())
    assert len(rows) == 8
    assert [row["id"] for row in rows if not row["available"]] == ["kokoro"]
    assert all(list(row) == ["id", "kind", "available", "description"] for row in rows)


def test_order_after_the_chat_handler_functions():
    names = list(vars(hr))
    at = names.index("unregister_chat_handler")
    assert names[at + 1:at + 13] == [
        "transcribe_stream", "transcribe_stream_stop", "transcribe_stream_push", "tts_stream_start",
        "tts_stream_cancel", "list_tts_streams", "list_voice_sessions", "list_voice_providers", "enroll_speaker",
        "list_enrollments", "remove_enrollment", "run_workflow"]
    assert hr.list_enrollments.__text_signature__ == "()"
    assert hr.remove_enrollment.__text_signature__ == "(label)"
