"""run_task and run_task_loop: scheduler tasks run in this process through a Python agent callable."""

import json
import os
import subprocess
import sys
import threading
import time

import pytest

import halyn_runtime as hr

PATIENCE_S = 60

NO_RUNNER = "no agent runner: pass agent_fn or call register_agent_runner() first"


def task(trigger="manual", schedule="", **fields):
    base = {"id": "abcdef12-3", "name": "worker", "prompt": "do the thing", "trigger": trigger,
            "schedule": schedule, "watch_path": "", "agent_metadata": {}, "max_turns": 10, "system_prompt": "",
            "status": "pending", "created_at": "2026-01-01T00:00:00Z", "last_run_at": None, "run_count": 0,
            "executions": [], "enabled": True}
    base.update(fields)
    return json.dumps(base)


def answering(answer="done"):
    calls = []

    def agent_fn(spec_json, text):
        spec = json.loads(spec_json)
        calls.append((spec, text))
        return json.dumps({"name": spec["name"], "answer": answer, "turns": 1, "tool_calls": 0,
                           "duration_ms": 1.0, "error": None})

    agent_fn.calls = calls
    return agent_fn


def run_alone(script):
    """Runs `script` in a fresh interpreter, where no runner is registered."""
    ran = subprocess.run([sys.executable, "-c", "import halyn_runtime as hr\n" + script], capture_output=True,
                         text=True, timeout=PATIENCE_S)
    assert ran.returncode == 0, ran.stderr
    return ran.stdout


def test_run_task_gives_a_completed_execution_and_builds_the_agent_from_the_task():
    agent_fn = answering("42")
    execution = json.loads(hr.run_task(task(system_prompt="sys", max_turns=3, agent_metadata={"k": 1}),
                                       agent_fn=agent_fn))
    assert list(execution) == ["execution_id", "started_at", "finished_at", "status", "answer", "error",
                               "duration_ms"]
    assert execution["status"] == "completed"
    assert execution["answer"] == "42"
    assert execution["error"] is None
    assert len(execution["execution_id"]) == 10
    [(spec, text)] = agent_fn.calls
    assert text == "do the thing"
    assert spec["name"] == "worker" and spec["system_prompt"] == "sys" and spec["max_turns"] == 3
    assert spec["metadata"] == {"k": 1} and spec["tools"] == []


def test_an_agent_that_raises_gives_a_failed_execution():
    def agent_fn(spec_json, text):
        raise ValueError("boom")

    execution = json.loads(hr.run_task(task(), agent_fn=agent_fn))
    assert execution["status"] == "failed"
    assert execution["answer"] == ""
    assert execution["error"].startswith("agent 'worker' failed: Python agent error: ")
    assert "boom" in execution["error"]


def test_a_loop_on_an_interval_runs_each_period():
    agent_fn = answering()
    executions = json.loads(hr.run_task_loop(task("interval", "2s"), agent_fn=agent_fn, max_iterations=3))
    assert len(executions) == 3
    assert len({e["execution_id"] for e in executions}) == 3
    assert all(e["execution_id"].startswith("abcdef12-3:int:") for e in executions)
    assert len(agent_fn.calls) == 3


@pytest.mark.parametrize("trigger, schedule, runs", [
    ("interval", "1h", 0), ("cron", "0 * * * *", 0), ("file_watch", "", 0), ("once", "", 1), ("manual", "", 1),
])
def test_a_disabled_task_loops_only_for_once_and_manual(trigger, schedule, runs):
    agent_fn = answering()
    executions = json.loads(hr.run_task_loop(task(trigger, schedule, enabled=False), agent_fn=agent_fn,
                                             max_iterations=5))
    assert len(executions) == runs
    assert len(agent_fn.calls) == runs
    assert json.loads(hr.run_task(task(trigger, schedule, enabled=False), agent_fn=agent_fn))["status"] == "completed"


def test_a_serviced_once_task_is_answered_from_its_history():
    done = {"execution_id": "abcdef12-3:once:0", "started_at": "2026-01-01T00:00:01Z", "finished_at": None,
            "status": "completed", "answer": "earlier", "error": None, "duration_ms": None}
    agent_fn = answering()
    execution = json.loads(hr.run_task(task("once", executions=[done]), agent_fn=agent_fn))
    assert execution == done
    assert agent_fn.calls == []


def test_a_malformed_task_is_reported_before_the_runner_is_chosen():
    out = run_alone(
        "for text in ('{', '{\"id\": 1}'):\n"
        "    try:\n"
        "        hr.run_task(text)\n"
        "    except ValueError as e:\n"
        "        print(str(e).startswith('invalid task JSON: '))\n"
        "try:\n"
        "    hr.run_task_loop('{')\n"
        "except ValueError as e:\n"
        "    print(str(e).startswith('invalid task JSON: '))\n")
    assert out == "True\nTrue\nTrue\n"


def test_without_a_runner_a_wellformed_task_is_a_runtime_error():
    out = run_alone(
        f"t = {task()!r}\n"
        "for f in (hr.run_task, hr.run_task_loop):\n"
        "    try:\n"
        "        f(t)\n"
        "    except RuntimeError as e:\n"
        "        print(e)\n")
    assert out == NO_RUNNER + "\n" + NO_RUNNER + "\n"


@pytest.mark.parametrize("limit", [-1, 2**32])
def test_an_out_of_range_limit_is_an_overflow_error(limit):
    with pytest.raises(OverflowError):
        hr.run_task_loop(task("interval", "1s"), agent_fn=answering(), max_iterations=limit)


@pytest.mark.parametrize("schedule", ["-5s", "nan", "1e20"])
def test_an_unusable_interval_is_refused_before_any_run(schedule):
    agent_fn = answering()
    with pytest.raises(RuntimeError) as raised:
        hr.run_task_loop(task("interval", schedule), agent_fn=agent_fn, max_iterations=2)
    assert str(raised.value) == (
        f'task abcdef12-3 has an unusable interval schedule "{schedule}": the wait must be a finite, '
        "non-negative number of seconds below 2^64")
    assert agent_fn.calls == []


def test_other_python_threads_run_while_a_loop_waits():
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.01)

    thread = threading.Thread(target=ticker)
    agent_fn = answering()
    seen_at_second_run = []

    def counting(spec_json, text):
        seen_at_second_run.append(len(ticks))
        return agent_fn(spec_json, text)

    thread.start()
    try:
        hr.run_task_loop(task("interval", "1s"), agent_fn=counting, max_iterations=2)
    finally:
        stop.set()
        thread.join()
    # The ticker advanced during the one-second wait between the two runs.
    assert seen_at_second_run[1] > seen_at_second_run[0]


def test_a_file_watch_loop_runs_on_a_change(tmp_path):
    watched = tmp_path / "w.txt"
    agent_fn = answering()
    stop = threading.Event()

    # Whenever the loop takes its baseline, a later poll sees other content.
    def keep_editing():
        n = 0
        while not stop.is_set():
            n += 1
            watched.write_text(str(n))
            stop.wait(0.3)

    writer = threading.Thread(target=keep_editing)
    writer.start()
    try:
        executions = json.loads(hr.run_task_loop(task("file_watch", watch_path=str(watched)), agent_fn=agent_fn,
                                                 max_iterations=1))
    finally:
        stop.set()
        writer.join()
    [execution] = executions
    assert execution["execution_id"].startswith("abcdef12-3:file:")
    assert len(agent_fn.calls) == 1


def test_registration_order_and_signatures():
    names = list(vars(hr))
    at = names.index("unschedule_task")
    assert names[at + 1:at + 4] == ["run_task", "run_task_loop", "ensure_dream_task"]
    assert names.index("run_task_loop") < names.index("rank_proposals")
    assert hr.run_task.__text_signature__ == "(task_json, agent_fn=None)"
    assert hr.run_task_loop.__text_signature__ == "(task_json, agent_fn=None, max_iterations=None)"
    assert not hr.run_task.__doc__ and not hr.run_task_loop.__doc__
