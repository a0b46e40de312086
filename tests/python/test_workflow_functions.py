"""The workflow functions: running, chaining, resuming, listing, checking and
recipes, their agents played by plain Python callables."""

import json
import os
import subprocess
import sys
import threading
import time

import pytest

import halyn_runtime as hr

PATIENCE_S = 60


def spec(name):
    return {"name": name, "system_prompt": "", "tools": [], "max_turns": 10, "metadata": {}}


def answering(answers=None, sleep=0.0):
    """An agent_fn answering each agent by name; it records the calls."""
    answers = answers or {}
    calls = []

    def agent_fn(spec_json, task):
        name = json.loads(spec_json)["name"]
        calls.append((name, task))
        if sleep:
            time.sleep(sleep)
        return json.dumps({"name": name, "answer": answers.get(name, f"{name} done"), "turns": 1,
                           "tool_calls": 0, "duration_ms": 1.0, "error": None})

    agent_fn.calls = calls
    hr.register_agent_runner(agent_fn)
    return agent_fn


def pattern_stage(stage_id, *names, task="T"):
    return {"id": stage_id, "name": stage_id,
            "step": {"type": "pattern", "pattern": "pipeline", "task": task, "agents": [spec(n) for n in names]}}


def gate_stage(stage_id, output_key="review", fields=()):
    return {"id": stage_id, "name": stage_id,
            "step": {"type": "approval", "prompt": "ok?", "output_key": output_key, "fields": list(fields)}}


def workflow(stages, edges=(), wid="w", **extra):
    return {"id": wid, "name": "n", "start": stages[0]["id"] if stages else "s", "stages": list(stages),
            "edges": [{"from": a, "to": b} for a, b in edges], **extra}


def run(document, state=None):
    return json.loads(hr.run_workflow(json.dumps(document), state))


def paused_at_gate(tmp_gate_fields=(), output_key="review"):
    answering()
    result = run(workflow([pattern_stage("a", "A"), gate_stage("g", output_key, tmp_gate_fields),
                           pattern_stage("b", "B")], [("a", "g"), ("g", "b")]))
    assert result["status"] == "paused"
    return result["paused"]


# ---- Running one workflow.

def test_without_a_registered_runner_nothing_else_is_looked_at():
    script = (
        "import halyn_runtime as hr\n"
        "for call in (lambda: hr.run_workflow('{', '[bad'), lambda: hr.workflow_chain('{', '[bad'),\n"
        "             lambda: hr.resume_workflow('x', 'y')):\n"
        "    try:\n"
        "        call()\n"
        "    except RuntimeError as e:\n"
        "        print(e)\n"
    )
    ran = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=PATIENCE_S)
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout == "no agent runner: pass agent_fn or call register_agent_runner() first\n" * 3


@pytest.mark.parametrize("function", [hr.run_workflow, hr.workflow_chain])
@pytest.mark.parametrize("state", ["[]", "1", ""])
def test_an_initial_state_must_be_an_object(function, state):
    answering()
    with pytest.raises(ValueError, match="^invalid initial state JSON: "):
        function("[]", state)


def test_run_workflow_errors_and_results():
    answering()
    with pytest.raises(RuntimeError, match="^invalid workflow JSON: "):
        hr.run_workflow("{")
    empty = {"id": "w", "name": "n", "start": "s", "stages": [], "edges": []}
    with pytest.raises(RuntimeError, match="^workflow error: no start stage defined$"):
        hr.run_workflow(json.dumps(empty))
    same = run(workflow([pattern_stage("s", "A")]), "{}")
    assert same["status"] == "completed"
    assert list(same) == ["workflow_id", "workflow_name", "status", "stages", "compensations", "duration_ms",
                          "timestamp", "final_state"]


def test_a_goal_in_the_initial_state_never_reaches_a_stage():
    agent = answering()
    run(workflow([pattern_stage("s", "A")]), json.dumps({"goal": "injected"}))
    assert agent.calls == [("A", "T")]
    run(workflow([pattern_stage("s", "A")], goal="real"), json.dumps({"goal": "injected"}))
    assert agent.calls[-1] == ("A", "Overall goal: real\n\nCurrent step: T")


def test_a_paused_run_returns_its_checkpoint_and_writes_nothing(tmp_path):
    os.chdir(tmp_path)
    paused = paused_at_gate()
    assert paused["paused_stage_id"] == "g"
    assert list(tmp_path.iterdir()) == []


def test_the_lock_is_released_while_agents_work():
    answering(sleep=0.2)
    ticks = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.005)

    counter = threading.Thread(target=count)
    counter.start()
    try:
        before = len(ticks)
        run(workflow([pattern_stage("s", "A")]))
        during = len(ticks) - before
    finally:
        stop.set()
        counter.join(PATIENCE_S)
    assert during > 0


# ---- Chains.

def test_chain_arguments_are_refused_before_anything_runs():
    agent = answering()
    with pytest.raises(RuntimeError, match="^workflow chain requires at least one workflow$"):
        hr.workflow_chain("[]")
    with pytest.raises(RuntimeError, match=r"^invalid workflows JSON \(expected an array\): "):
        hr.workflow_chain("{}")
    broken = {"id": "bad", "name": "n", "start": "nowhere", "stages": [], "edges": []}
    with pytest.raises(RuntimeError) as raised:
        hr.workflow_chain(json.dumps([workflow([pattern_stage("s", "A")]), broken]))
    assert str(raised.value) == ("workflow at index 1 ('bad') failed static verification: "
                                 "start stage 'nowhere' does not exist")
    assert agent.calls == []


def test_a_chain_stops_where_a_member_does_not_complete():
    answering()
    gate = workflow([gate_stage("g")], wid="first")
    later = workflow([pattern_stage("s", "A")], wid="later")
    paused = json.loads(hr.workflow_chain(json.dumps([gate, later, later])))
    assert (len(paused["results"]), paused["status"], paused["paused_at_index"]) == (1, "paused", 0)
    assert "failed_at_index" not in paused and "error" not in paused

    failing = workflow([{"id": "s", "name": "s", "step": {"type": "pattern", "pattern": "map_reduce", "task": "T",
                                                        "agents": [spec("A")]}}], wid="failing")
    failed = json.loads(hr.workflow_chain(json.dumps([failing, later, later])))
    assert (len(failed["results"]), failed["status"]) == (1, "failed")
    assert "failed_at_index" not in failed and "error" not in failed

    loop = {"id": "looping", "name": "n", "start": "s", "stages": [pattern_stage("s", "A")],
            "edges": [{"from": "s", "to": "s"}], "max_iterations": 2}
    errored = json.loads(hr.workflow_chain(json.dumps([later, loop, later])))
    assert errored["status"] == "failed"
    assert errored["failed_at_index"] == 1
    assert errored["error"] == "workflow 'looping': cycle limit reached after 2 iterations"
    assert len(errored["results"]) == 1
    assert list(errored) == ["error", "failed_at_index", "results", "status"]
    assert list(errored["results"][0]) == sorted(errored["results"][0])


def test_a_chain_carries_state_from_member_to_member():
    seen = []

    def agent_fn(spec_json, task):
        seen.append(task)
        return json.dumps({"name": "A", "answer": "a", "turns": 1, "tool_calls": 0, "duration_ms": 1.0,
                           "error": None})

    hr.register_agent_runner(agent_fn)
    writes = {"id": "one", "name": "n", "start": "s", "stages": [
        {"id": "s", "name": "s", "step": {"type": "proposal", "proposal": {"id": "p", "source": "t", "actions": [
            {"id": "w", "type": "state_write", "parameters": {"key": "both", "value": "from member 1"}}]}}}],
        "edges": []}
    reads = {"id": "two", "name": "n", "start": "s", "stages": [
        {"id": "s", "name": "s", "step": {"type": "pattern", "pattern": "adversarial_review", "task": "T",
                                           "agents": [spec("A")], "config": {"review_key": "both"}}},
        {"id": "t", "name": "t", "step": {"type": "pattern", "pattern": "adversarial_review", "task": "T",
                                           "agents": [spec("A")], "config": {"review_key": "only"}}}],
        "edges": [{"from": "s", "to": "t"}]}
    chain = json.loads(hr.workflow_chain(json.dumps([writes, reads]),
                                         json.dumps({"both": "initial", "only": "kept"})))
    assert chain["status"] == "completed"
    assert "from member 1" in seen[0] and "## Work Output to Review\nkept\n" in seen[1]


# ---- Resuming and listing.

def test_resume_refuses_what_it_cannot_read():
    paused = paused_at_gate()
    with pytest.raises(RuntimeError, match="^invalid paused checkpoint JSON: "):
        hr.resume_workflow("x", "{}")
    with pytest.raises(RuntimeError, match="^invalid approval input JSON: "):
        hr.resume_workflow(json.dumps(paused), "[]")


@pytest.mark.parametrize("output_key, fields, answer, error", [
    ("review", [{"name": "ok", "required": True}], {"ok": None},
     "workflow resume error: invalid approval input: required field 'ok' is missing"),
    ("review", [{"name": "x", "field_type": "options", "options": ["yes", "no"]}], {"x": "maybe"},
     'workflow resume error: invalid approval input: field \'x\' value "maybe" is not one of ["yes", "no"]'),
    ("review", [{"name": "x", "field_type": "options", "options": ["yes", "no"]}], {"x": 1},
     'workflow resume error: invalid approval input: field \'x\' value 1 is not one of ["yes", "no"]'),
])
def test_resume_checks_the_answer_against_the_form(output_key, fields, answer, error):
    paused = paused_at_gate(fields, output_key)
    with pytest.raises(RuntimeError) as raised:
        hr.resume_workflow(json.dumps(paused), json.dumps(answer))
    assert str(raised.value) == error


@pytest.mark.parametrize("output_key, error", [
    ("goal", "workflow resume error: invalid resume: approval output_key 'goal' is reserved (it is the drift anchor)"),
    (" ", "workflow resume error: invalid resume: approval stage 'g' has empty output_key"),
])
def test_resume_refuses_a_reserved_or_blank_output_key(output_key, error):
    paused = paused_at_gate()
    paused["workflow"]["stages"][1]["step"]["output_key"] = output_key
    with pytest.raises(RuntimeError) as raised:
        hr.resume_workflow(json.dumps(paused), "{}")
    assert str(raised.value) == error


def test_resume_writes_the_answer_and_goes_on():
    paused = paused_at_gate()
    result = json.loads(hr.resume_workflow(json.dumps(paused), json.dumps({"ok": True, "note": "x"})))
    assert result["status"] == "completed"
    state = result["final_state"]
    assert (state["review.note"], state["review.ok"], state["review"]) == ("x", True, {"note": "x", "ok": True})
    assert state["stage.g.succeeded"] is True
    assert state["stage.g.answer"] == '{"note":"x","ok":true}'

    answering()
    twice = run(workflow([gate_stage("g"), gate_stage("h", "second")], [("g", "h")]))
    again = json.loads(hr.resume_workflow(json.dumps(twice["paused"]), "{}"))
    assert again["status"] == "paused"
    assert again["paused"]["run_id"] == twice["paused"]["run_id"]


def test_list_paused_workflows_reads_only_regular_checkpoints(tmp_path):
    fresh = tmp_path / "new" / "runs"
    assert hr.list_paused_workflows(str(fresh)) == "[]"
    assert fresh.is_dir()

    paused = paused_at_gate()
    for name, run_id in (("b", "b"), ("a", "a"), ("other", "inner")):
        (tmp_path / f"{name}.json").write_text(json.dumps({**paused, "run_id": run_id}))
    for name in ("c.txt", "D.JSON", "notes.json.bak"):
        (tmp_path / name).write_text("x")
    (tmp_path / "c.json").write_text("{")
    (tmp_path / "x.json").mkdir()
    os.mkfifo(tmp_path / "f.json")
    rows = json.loads(hr.list_paused_workflows(str(tmp_path)))
    assert [row["run_id"] for row in rows] == ["a", "b", "inner"]
    assert all(list(row) == ["run_id", "paused_stage_id", "prompt", "created_at"] for row in rows)

    blocker = tmp_path / "file"
    blocker.write_text("x")
    with pytest.raises(RuntimeError, match=r"^File exists \(os error 17\)$"):
        hr.list_paused_workflows(str(blocker / "runs"))


# ---- Checking and recipes.

def test_verify_workflow_reports():
    report = json.loads(hr.verify_workflow(json.dumps({"id": "w", "name": "n", "start": "s", "stages": [],
                                                       "edges": []})))
    assert report == {"has_cycles": False,
                      "issues": ["WorkflowIssue { severity: \"error\", stage_id: None, message: "
                                 "\"start stage 's' does not exist\" }"],
                      "reachable_stages": [], "semantic": [], "unreachable_stages": [], "valid": False}
    assert list(report) == sorted(report)
    with pytest.raises(RuntimeError, match="^invalid workflow JSON: "):
        hr.verify_workflow("{")


def test_verify_workflow_issue_texts_escape_every_control_character():
    start = "s\u0080\u0085\u009f\u00a0"
    report = json.loads(hr.verify_workflow(json.dumps({"id": "w", "name": "n", "start": start, "stages": [],
                                                       "edges": []})))
    assert report["issues"] == ["WorkflowIssue { severity: \"error\", stage_id: None, message: "
                                "\"start stage 's\\u{80}\\u{85}\\u{9f}\u00a0' does not exist\" }"]


RECIPE = {"id": "auto", "name": "Auto", "poll": {"id": "p", "source": "s", "actions": []},
          "dedup_store": "seen", "worker": {"pattern": "pipeline", "task": "T", "agents": [spec("A")]}}


def test_build_automation_workflow(tmp_path, monkeypatch):
    monkeypatch.setenv("HALYN_HOME", str(tmp_path))
    built = json.loads(hr.build_automation_workflow(json.dumps(RECIPE)))
    assert [stage["id"] for stage in built["stages"]] == ["poll", "dedup", "process"]
    assert [edge["label"] for edge in built["edges"]] == ["polled", "deduped"]
    assert built["stages"][1]["step"] == {"type": "dedup", "items_from": "items", "into": "unseen_items",
                                          "store": "seen", "ttl_secs": 7776000}
    assert built["stages"][2]["step"]["max_concurrent"] == 0
    assert built["start"] == "poll"
    assert json.loads(hr.verify_workflow(json.dumps(built)))["valid"]
    answering()
    assert run(built)["status"] == "completed"

    four = json.loads(hr.build_automation_workflow(json.dumps({**RECIPE, "deliver": RECIPE["poll"],
                                                               "dedup_ttl_secs": None})))
    assert len(four["stages"]) == 4 and four["edges"][2]["label"] == "processed"
    assert "ttl_secs" not in four["stages"][1]["step"]
    with pytest.raises(RuntimeError, match="^invalid automation spec JSON: missing field `poll`"):
        hr.build_automation_workflow(json.dumps({"id": "a", "name": "n", "dedup_store": "s"}))
    for bad in (-1, 1.5):
        with pytest.raises(RuntimeError, match="^invalid automation spec JSON: "):
            hr.build_automation_workflow(json.dumps({**RECIPE, "max_concurrent": bad}))


def test_registration_order():
    names = list(vars(hr))
    run_names = ["run_workflow", "workflow_chain", "resume_workflow", "list_paused_workflows"]
    at = names.index("run_workflow")
    assert names[at:at + 4] == run_names
    assert names.index("unregister_chat_handler") < at < names.index("set_memory_namespace")
    check = names.index("verify_workflow")
    assert names[check:check + 2] == ["verify_workflow", "build_automation_workflow"]
    assert names.index("get_memory_namespace") < check
