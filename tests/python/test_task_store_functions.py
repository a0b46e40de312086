"""The task store and OS-schedule functions, with the fake launchctl of a checking build."""

import json
import os
import plistlib
import stat
import sys
import xml.dom.minidom
from pathlib import Path

import pytest

import halyn_runtime as hr

FAKE = Path(__file__).resolve().parents[1] / "support" / "fake_launchctl.py"
PREFIX = "com.ostrel.halyn.task."
NO_BACKEND = "no OS scheduling backend for this platform"


@pytest.fixture
def homes(tmp_path, monkeypatch):
    """A state root and a home of the test's own; no launchctl stand-in."""
    state = tmp_path / "state"
    home = tmp_path / "home"
    home.mkdir()
    monkeypatch.setenv("HALYN_HOME", str(state))
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.delenv("HALYN_TEST_LAUNCHCTL_TOOL", raising=False)
    return {"tasks": state / "tasks", "agents": home / "Library" / "LaunchAgents", "tmp": tmp_path}


@pytest.fixture
def launchctl(homes, checking_build, monkeypatch):
    """The fake launchctl: its log lines, and a script setter."""
    checking_build("HALYN_TEST_LAUNCHCTL_TOOL")
    tmp = homes["tmp"]
    wrapper = tmp / "launchctl"
    wrapper.write_text(f"#!/bin/sh\nexec '{sys.executable}' '{FAKE}' \"$@\"\n")
    wrapper.chmod(0o700)
    log = tmp / "launchctl.log"
    script = tmp / "launchctl.json"
    monkeypatch.setenv("HALYN_TEST_LAUNCHCTL_TOOL", str(wrapper))
    monkeypatch.setenv("FAKE_LAUNCHCTL_LOG", str(log))
    monkeypatch.setenv("FAKE_LAUNCHCTL_SCRIPT", str(script))

    class Fake:
        def runs(self):
            return [json.loads(line)["argv"] for line in log.read_text().splitlines()] if log.exists() else []

        def script(self, answers):
            script.write_text(json.dumps(answers))

    return Fake()


def request(**fields):
    base = {"name": "backup", "program": "/usr/bin/true", "cadence": {"interval_secs": 60}}
    base.update(fields)
    return json.dumps(base)


def task_json(trigger="cron", schedule="0 9 * * 1-5", id="t1"):
    return json.dumps({"id": id, "name": "n", "prompt": "", "trigger": trigger, "schedule": schedule,
                       "watch_path": "", "agent_metadata": {}, "max_turns": 10, "system_prompt": "",
                       "status": "pending", "created_at": "2026-01-01T00:00:00Z", "last_run_at": None,
                       "run_count": 0, "executions": [], "enabled": True})


def task_files(homes):
    return sorted(p.name for p in homes["tasks"].glob("*.json")) if homes["tasks"].exists() else []


# ---- schedule_task, unschedule_task, list_scheduled_tasks.

def test_a_daemon_schedule_is_stored_only(homes):
    result = json.loads(hr.schedule_task(request(durable=False)))
    assert list(result) == ["backend", "durable", "id", "task"]
    assert result["backend"] == "daemon" and result["durable"] is False
    task = result["task"]
    assert list(task) == sorted(task)
    assert task["trigger"] == "interval" and task["schedule"] == "60" and task["status"] == "scheduled"
    assert task["command"] == {"args": [], "env": {}, "program": "/usr/bin/true"}
    assert task_files(homes) == [result["id"] + ".json"]


def test_durable_is_the_default_and_installs(homes, launchctl):
    result = json.loads(hr.schedule_task(request()))
    assert result["backend"] == "launchd" and result["durable"] is True
    plist = homes["agents"] / (PREFIX + result["id"] + ".plist")
    assert plistlib.loads(plist.read_bytes())["StartInterval"] == 60
    assert [run[0] for run in launchctl.runs()] == ["unload", "load"]
    listed = json.loads(hr.list_scheduled_tasks())
    assert [(e["id"], e["backend"], e["durable"]) for e in listed] == [(result["id"], "os", True)]


def test_without_a_backend_a_durable_schedule_fails_and_stores_nothing(homes):
    with pytest.raises(RuntimeError, match=f"^{NO_BACKEND}$"):
        hr.schedule_task(request())
    assert task_files(homes) == []
    assert not homes["agents"].exists()


@pytest.mark.parametrize("fields, message", [
    ({"cadence": {"interval_secs": 60, "cron": "0 9 * * *"}}, "cadence must specify only one of interval_secs or cron"),
    ({"cadence": {}}, "cadence must specify interval_secs or cron"),
    ({"cadence": {"cron": "0 9 * * *"}, "durable": False},
     "a cron cadence is scheduled via the OS backend (durable); set durable:true, or use interval_secs for a "
     "daemon-native timer"),
])
def test_a_bad_cadence_stores_nothing(homes, fields, message):
    with pytest.raises(RuntimeError) as raised:
        hr.schedule_task(request(**fields))
    assert str(raised.value) == message
    assert task_files(homes) == []


def test_durable_null_is_a_reading_error(homes):
    with pytest.raises(RuntimeError, match="^invalid schedule JSON: "):
        hr.schedule_task(request(durable=None))


def test_a_failing_install_leaves_no_task_file(homes, launchctl):
    launchctl.script([{"exit": 0}, {"exit": 1, "stderr": " Load failed: 5\n"}])
    with pytest.raises(RuntimeError, match="^launchctl failed: Load failed: 5$"):
        hr.schedule_task(request())
    assert task_files(homes) == []


def test_unschedule_by_id_or_label(homes, launchctl):
    first = json.loads(hr.schedule_task(request()))["id"]
    second = json.loads(hr.schedule_task(request()))["id"]
    assert json.loads(hr.unschedule_task(first)) == {"deleted": True, "id": first, "os_removed": True}
    assert json.loads(hr.unschedule_task(PREFIX + second)) == {"deleted": True, "id": second, "os_removed": True}
    assert json.loads(hr.unschedule_task("nothing")) == {"deleted": False, "id": "nothing", "os_removed": False}
    assert json.loads(hr.unschedule_task(PREFIX)) == {"deleted": False, "id": "", "os_removed": False}
    assert task_files(homes) == []


@pytest.mark.parametrize("bad", ["../x", "a/b", "..", "a\nb"])
def test_an_id_that_is_not_one_name_touches_no_file(homes, launchctl, bad):
    outside = homes["tmp"] / "x.json"
    outside.write_text("keep")
    expected = "a label must be one file-name component without control characters"
    for call in (hr.unschedule_task, hr.uninstall_os_schedule):
        with pytest.raises(RuntimeError, match=expected):
            call(bad)
    with pytest.raises(RuntimeError, match=expected):
        hr.install_os_schedule(task_json(id=bad, trigger="interval", schedule="60"), "/usr/bin/true", "[]")
    assert outside.read_text() == "keep"
    assert launchctl.runs() == []


def test_list_scheduled_tasks_lists_command_tasks_only(homes):
    daemon = json.loads(hr.schedule_task(request(durable=False, args=["-v"])))["id"]
    homes["tasks"].joinpath("prompt.json").write_text(task_json(id="prompt"))
    [entry] = json.loads(hr.list_scheduled_tasks())
    assert entry == {"args": ["-v"], "backend": "daemon", "durable": False, "enabled": True, "id": daemon,
                     "name": "backup", "program": "/usr/bin/true", "schedule": "60", "trigger": "interval"}


# ---- create_task, suggest_schedule, analyze_schedule, ensure_dream_task.

@pytest.mark.parametrize("kwargs, trigger, schedule", [
    ({"trigger": "Cron", "schedule": "0 9 * * *"}, "manual", "0 9 * * *"),
    ({"trigger": "hourly"}, "manual", ""),
    ({"schedule": "1h"}, "manual", ""),
    ({"trigger": "interval", "schedule": "1h", "system_prompt": "s"}, "interval", "1h"),
])
def test_create_task_stores_nothing(homes, kwargs, trigger, schedule):
    task = json.loads(hr.create_task("n", "p", **kwargs))
    assert list(task)[:4] == ["id", "name", "prompt", "trigger"]
    assert (task["trigger"], task["schedule"]) == (trigger, schedule)
    assert task["system_prompt"] == kwargs.get("system_prompt", "")
    assert task_files(homes) == []


def test_suggest_and_analyze(homes):
    assert json.loads(hr.suggest_schedule("hourly"))["cadence"]["schedule"] == "1h"
    analysis = json.loads(hr.analyze_schedule(json.dumps({"units": [{"id": "a", "duration": 2}]})))
    assert analysis["makespan"] == 2
    with pytest.raises(ValueError, match="^invalid graph JSON: "):
        hr.analyze_schedule("{")
    with pytest.raises(RuntimeError):
        hr.render_os_schedule("{", "/p", "[]")


def test_ensure_dream_task_creates_it_once(homes):
    assert hr.ensure_dream_task() is True
    assert hr.ensure_dream_task() is False
    [name] = task_files(homes)
    assert json.loads((homes["tasks"] / name).read_text())["name"] == "halyn-dream"


# ---- render, install, list, uninstall, reconcile.

def test_render_gives_each_form_or_its_error(homes):
    rendered = json.loads(hr.render_os_schedule(task_json(), "/usr/bin/env", json.dumps(["run", "a b"])))
    assert list(rendered) == ["crontab_error", "crontab_line", "label", "launchd_error", "launchd_plist",
                              "schtasks_error", "schtasks_xml"]
    assert rendered["label"] == PREFIX + "t1"
    assert rendered["crontab_line"] == f"0 9 * * 1-5 /usr/bin/env run 'a b' # {PREFIX}t1"
    assert rendered["crontab_error"] is None and rendered["launchd_error"] is None
    plist = plistlib.loads(rendered["launchd_plist"].encode())
    assert plist["ProgramArguments"] == ["/usr/bin/env", "run", "a b"]
    assert len(plist["StartCalendarInterval"]) == 5
    assert plist["EnvironmentVariables"] == {"HALYN_HOME": str(homes["tasks"].parent)}
    assert rendered["schtasks_xml"] is None
    assert "multi-valued day-of-week field" in rendered["schtasks_error"]

    daily = json.loads(hr.render_os_schedule(task_json(schedule="30 7 * * *"), "/usr/bin/env", "[]"))
    document = xml.dom.minidom.parseString(daily["schtasks_xml"].encode("utf-16"))
    [boundary] = document.getElementsByTagName("StartBoundary")
    assert boundary.firstChild.data == "2000-01-01T07:30:00"


@pytest.mark.parametrize("args_json", ["[1]", '{"a":"b"}', "["])
def test_render_refuses_args_that_are_not_texts(homes, args_json):
    with pytest.raises(RuntimeError, match=r"^invalid args JSON \(expected a string array\): "):
        hr.render_os_schedule(task_json(), "/p", args_json)


def test_render_of_a_manual_task_fails_as_a_whole(homes):
    with pytest.raises(RuntimeError, match="^trigger Manual is not OS-schedulable"):
        hr.render_os_schedule(task_json(trigger="manual", schedule=""), "/p", "[]")


def test_install_list_uninstall_and_reconcile(homes, launchctl):
    installed = json.loads(hr.install_os_schedule(task_json(trigger="interval", schedule="2h"), "/usr/bin/true", "[]"))
    assert installed["label"] == PREFIX + "t1" and installed["backend"] == "launchd"
    assert "conflict_preserved" not in installed
    assert task_files(homes) == ["t1.json"]
    assert json.loads(hr.list_os_schedules()) == [PREFIX + "t1"]
    assert json.loads(hr.reconcile_os_schedules()) == {"removed": [], "kept": 1, "errors": []}
    assert json.loads(hr.uninstall_os_schedule("t1")) == {"label": PREFIX + "t1", "removed": True}
    assert json.loads(hr.uninstall_os_schedule(PREFIX + "t1")) == {"label": PREFIX + "t1", "removed": False}
    assert task_files(homes) == ["t1.json"]


def test_reconcile_removes_an_orphan_of_this_root(homes, launchctl):
    hr.install_os_schedule(task_json(trigger="interval", schedule="60", id="gone"), "/usr/bin/true", "[]")
    (homes["tasks"] / "gone.json").unlink()
    assert json.loads(hr.reconcile_os_schedules()) == {"removed": [PREFIX + "gone"], "kept": 0, "errors": []}
    assert json.loads(hr.list_os_schedules()) == []


def test_reconcile_refuses_an_unreadable_store(homes, launchctl):
    hr.install_os_schedule(task_json(trigger="interval", schedule="60", id="a"), "/usr/bin/true", "[]")
    for name in os.listdir(homes["tasks"]):
        os.unlink(homes["tasks"] / name)
    homes["tasks"].rmdir()
    homes["tasks"].write_text("not a directory")
    with pytest.raises(RuntimeError, match=r"^could not read task store at ~/\.halyn/tasks \(refusing to reap "
                                           r"schedules\): "):
        hr.reconcile_os_schedules()
    assert json.loads(hr.list_os_schedules()) == [PREFIX + "a"]


def test_registration_order_and_signatures():
    names = list(vars(hr))
    at = names.index("run_subtask")
    assert names[at + 1:at + 16] == [
        "suggest_schedule", "create_task", "render_os_schedule", "analyze_schedule", "install_os_schedule",
        "uninstall_os_schedule", "list_os_schedules", "reconcile_os_schedules", "schedule_task",
        "list_scheduled_tasks", "unschedule_task", "run_task", "run_task_loop", "ensure_dream_task",
        "rank_proposals"]
    assert hr.create_task.__text_signature__ == "(name, prompt, trigger=None, schedule=None, system_prompt=None)"
    assert hr.render_os_schedule.__text_signature__ == "(task_json, program, args_json)"
    assert hr.suggest_schedule.__text_signature__ == "(phrase, timezone=None)"
    assert hr.ensure_dream_task.__text_signature__ == "()"
    assert not hr.schedule_task.__doc__
