"""The agent registry functions, on temporary registry directories."""

import json
import os
import time

import pytest

import halyn_runtime as h

INVALID_NAME = "invalid agent name (must be non-empty, alphanumeric + `-_.`): "


def entry(name, **members):
    return json.dumps({"name": name, "dashboard_url": "http://127.0.0.1:1", **members})


def write_entry(directory, file_name, name, heartbeat):
    with open(os.path.join(directory, file_name), "w", encoding="utf-8") as out:
        out.write(entry(name, last_heartbeat_at=heartbeat, registered_at=1))


def test_a_registered_entry_is_listed_with_every_member_and_the_current_time(tmp_path):
    before = int(time.time())
    assert h.register_agent(entry("bot", port=8080), registry_path=str(tmp_path)) == "null"
    (listed,) = json.loads(h.list_agents(str(tmp_path)))
    assert list(listed) == ["name", "dashboard_url", "status", "display_name", "capability", "port", "pid",
                            "registered_at", "last_heartbeat_at"]
    assert listed["status"] == "idle" and listed["port"] == 8080 and listed["pid"] is None
    assert before <= listed["registered_at"] == listed["last_heartbeat_at"] <= int(time.time())
    assert h.list_agents(str(tmp_path)).startswith('[{"name":"bot","dashboard_url":')


@pytest.mark.parametrize("text", [json.dumps({"name": "a"}), "[", '{"name":"a","dashboard_url":"u","status":"Up"}'])
def test_an_entry_that_does_not_read_is_refused_before_any_directory_is_made(tmp_path, text):
    missing = tmp_path / "not" / "yet"
    with pytest.raises(RuntimeError, match="^invalid AgentEntry JSON: "):
        h.register_agent(text, registry_path=str(missing))
    assert not (tmp_path / "not").exists()


@pytest.mark.parametrize("name", ["..", "a/b", ""])
def test_an_invalid_name_is_refused_and_nothing_written(tmp_path, name):
    with pytest.raises(RuntimeError) as raised:
        h.register_agent(entry(name), registry_path=str(tmp_path))
    assert str(raised.value) == INVALID_NAME + json.dumps(name)
    assert os.listdir(tmp_path) == []


def test_unknown_names_are_answered_without_an_error_or_a_file(tmp_path):
    assert h.agent_heartbeat("never", registry_path=str(tmp_path)) == '{"refreshed":false}'
    assert h.unregister_agent("x", registry_path=str(tmp_path)) == "null"
    assert os.listdir(tmp_path) == []


def test_a_heartbeat_renews_an_existing_entry_and_unregister_removes_it(tmp_path):
    write_entry(tmp_path, "a.json", "a", 5)
    assert h.agent_heartbeat("a", str(tmp_path)) == '{"refreshed":true}'
    (listed,) = json.loads(h.list_agents(str(tmp_path)))
    assert listed["last_heartbeat_at"] >= int(time.time()) - 60 and listed["registered_at"] == 1
    assert h.unregister_agent("a", str(tmp_path)) == "null"
    assert os.listdir(tmp_path) == []


def test_a_malformed_entry_file_fails_a_heartbeat_and_is_left_as_it_was(tmp_path):
    (tmp_path / "a.json").write_text("{")
    with pytest.raises(RuntimeError, match="^registry JSON error: "):
        h.agent_heartbeat("a", str(tmp_path))
    assert (tmp_path / "a.json").read_text() == "{"


def test_listing_a_missing_directory_creates_it(tmp_path):
    missing = tmp_path / "deep" / "registry"
    assert h.list_agents(registry_path=str(missing)) == "[]"
    assert missing.is_dir()


def test_reaping_removes_only_entries_before_the_cutoff_and_ignores_other_files(tmp_path):
    future = int(time.time()) + 86_400
    write_entry(tmp_path, "old.json", "old", 1)
    write_entry(tmp_path, "live.json", "live", future)
    write_entry(tmp_path, "other.txt", "other", 1)
    (tmp_path / "bad.json").write_text("not json")
    assert h.reap_stale_agents(int(time.time()) + 3_600, str(tmp_path)) == "[]"
    assert h.reap_stale_agents(0, registry_path=str(tmp_path)) == '["old"]'
    assert sorted(os.listdir(tmp_path)) == ["bad.json", "live.json", "other.txt"]


def test_a_negative_age_is_an_overflow_error(tmp_path):
    with pytest.raises(OverflowError):
        h.reap_stale_agents(-1, str(tmp_path))


@pytest.mark.parametrize("call", [h.list_agents, lambda path: h.agent_heartbeat("a", path),
                                  lambda path: h.register_agent(entry("a"), path)])
def test_a_registry_path_under_a_file_is_an_io_error(tmp_path, call):
    (tmp_path / "file").write_text("")
    with pytest.raises(RuntimeError, match="^registry I/O error: "):
        call(str(tmp_path / "file" / "registry"))


def test_the_default_registry_lives_under_the_state_root_or_says_there_is_none(tmp_path, monkeypatch):
    monkeypatch.setenv("HALYN_HOME", str(tmp_path / "state"))
    assert h.list_agents() == "[]"
    assert (tmp_path / "state" / "registry").is_dir()
    for name in ("HALYN_HOME", "HOME", "USERPROFILE"):
        monkeypatch.delenv(name, raising=False)
    with pytest.raises(RuntimeError, match="^could not resolve home directory$"):
        h.list_agents()


def test_the_five_functions_follow_the_memory_namespace_functions_in_order():
    names = list(vars(h))
    order = ["get_memory_namespace", "register_agent", "agent_heartbeat", "unregister_agent", "list_agents",
             "reap_stale_agents"]
    positions = [names.index(name) for name in order]
    assert positions == sorted(positions)
    assert h.register_agent.__text_signature__ == "(entry_json, registry_path=None)"
    assert h.reap_stale_agents.__text_signature__ == "(max_age_secs, registry_path=None)"
