"""The multi-agent pattern functions, their agents played by Python callables."""

import json
import subprocess
import sys
import threading

import pytest

import halyn_runtime as hr

# Long enough never to be reached on a loaded machine; a wait that reaches it
# fails the test instead of hanging it.
PATIENCE_S = 60


def spec(name, **fields):
    return {"name": name, "system_prompt": "", "tools": [], "max_turns": 10, "metadata": {}, **fields}


def agents(*names):
    return json.dumps([spec(name) for name in names])


def output(name, answer, error=None):
    return json.dumps({"name": name, "answer": answer, "turns": 1, "tool_calls": 0, "duration_ms": 1.0,
                       "error": error})


def answering(answers):
    """An agent_fn answering each agent by name; it records the calls."""
    calls = []

    def agent_fn(spec_json, task):
        name = json.loads(spec_json)["name"]
        calls.append((name, task))
        return output(name, answers.get(name, f"{name} done"))

    agent_fn.calls = calls
    return agent_fn


# ---- The agent callable.

def test_without_any_agent_callable_the_json_is_never_read():
    # A process of its own: nothing may be registered there.
    script = (
        "import halyn_runtime as hr\n"
        "try:\n"
        "    hr.run_swarm('parallel', '{not json', 'T')\n"
        "except RuntimeError as e:\n"
        "    print(e)\n"
    )
    ran = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=PATIENCE_S)
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout == "no agent runner: pass agent_fn or call register_agent_runner() first\n"


def test_a_given_agent_fn_wins_over_the_registered_one():
    registered = answering({})
    given = answering({})
    hr.register_agent_runner(registered)
    result = json.loads(hr.run_swarm("sequential", agents("a", "b"), "T", agent_fn=given))
    assert [name for name, _ in given.calls] == ["a", "b"]
    assert registered.calls == []
    json.loads(hr.run_pipeline(agents("c"), "T"))
    assert registered.calls == [("c", "T")]
    assert result["final_summary"] == "## a\na done\n\n## b\nb done"


@pytest.mark.parametrize("agent_fn, error_start", [
    (lambda s, t: 5, "agent 'a' failed: Python agent error: "),
    (lambda s, t: "nope", "agent 'a' failed: invalid AgentOutput JSON: "),
], ids=["returns_an_int", "returns_no_json"])
def test_a_failing_agent_is_an_output_not_an_exception(agent_fn, error_start):
    result = json.loads(hr.run_swarm("parallel", agents("a"), "T", agent_fn=agent_fn))
    [out] = result["outputs"]
    assert out["error"].startswith(error_start)
    assert out["answer"] == ""
    assert result["final_summary"] == "[no agent produced an answer]"


def test_a_raising_agent_says_what_it_raised():
    def agent_fn(spec_json, task):
        raise ValueError("boom")
    [out] = json.loads(hr.run_swarm("parallel", agents("a"), "T", agent_fn=agent_fn))["outputs"]
    assert out["error"] == "agent 'a' failed: Python agent error: ValueError: boom"


def interrupting(raised, at):
    """An agent_fn that raises `raised` for the agent named `at`; it records the calls."""
    calls = []

    def agent_fn(spec_json, task):
        name = json.loads(spec_json)["name"]
        calls.append(name)
        if name == at:
            raise raised()
        return output(name, f"{name} done")

    agent_fn.calls = calls
    return agent_fn


@pytest.mark.parametrize("raised", [KeyboardInterrupt, SystemExit])
def test_an_interrupted_agent_stops_the_pattern_and_is_raised_as_itself(raised):
    f = interrupting(raised, "b")
    with pytest.raises(raised):
        hr.run_swarm("sequential", agents("a", "b", "c"), "T", agent_fn=f, synthesizer_json=json.dumps(spec("s")))
    assert f.calls == ["a", "b"]
    # In parallel the agents wait for the interpreter in any order; whichever
    # had not started when b raised never does, nor does the synthesizer.
    f = interrupting(raised, "b")
    with pytest.raises(raised):
        hr.run_swarm("parallel", agents("a", "b", "c"), "T", agent_fn=f, synthesizer_json=json.dumps(spec("s")))
    assert "b" in f.calls and "s" not in f.calls
    f = interrupting(raised, "w")
    with pytest.raises(raised):
        hr.run_supervisor(agents("w"), json.dumps(spec("s")), "T", 3, agent_fn=f)
    assert f.calls == ["w"]


# ---- Arguments, in the order they are read.

@pytest.mark.parametrize("mode, reason", [
    ("Parallel", "unknown variant"),
    (" parallel", "unknown variant"),
    ('par"allel', None),
], ids=["capital", "leading_space", "quote"])
def test_a_mode_is_one_of_three_exact_words(mode, reason):
    with pytest.raises(RuntimeError) as raised:
        hr.run_swarm(mode, agents("a"), "T", agent_fn=answering({}))
    text = str(raised.value)
    assert text.startswith(f"invalid mode '{mode}': ")
    if reason:
        assert reason in text
        for word in ("parallel", "sequential", "debate"):
            assert f"`{word}`" in text
    else:
        assert "unknown variant" not in text


def test_debate_is_a_mode():
    result = json.loads(hr.run_swarm("debate", agents("a", "b"), "T", agent_fn=answering({})))
    assert [o["name"] for o in result["outputs"]] == ["a", "b", "a_critique", "b_critique"]


@pytest.mark.parametrize("call, message", [
    (lambda f: hr.run_swarm("parallel", json.dumps(spec("a")), "T", agent_fn=f), "invalid agents JSON: "),
    (lambda f: hr.run_swarm("nope", "[", "T", agent_fn=f, budget_json="["), "invalid agents JSON: "),
    (lambda f: hr.run_swarm("parallel", "[]", "T", agent_fn=f, synthesizer_json="[1]"), "invalid synthesizer JSON: "),
    (lambda f: hr.run_swarm("parallel", "[]", "T", agent_fn=f, budget_json=""), "invalid budget JSON: "),
    (lambda f: hr.run_swarm("parallel", "[]", "T", agent_fn=f, budget_json="null"), "invalid budget JSON: "),
    (lambda f: hr.run_pipeline("{}", "T", agent_fn=f, budget_json="["), "invalid stages JSON: "),
    (lambda f: hr.run_pipeline("[]", "T", agent_fn=f, budget_json='{"max_agents":-1}'), "invalid budget JSON: "),
], ids=["agents_as_one_object", "agents_before_mode_and_budget", "synthesizer", "empty_budget", "null_budget",
        "stages_before_budget", "negative_cap"])
def test_the_first_argument_that_does_not_read_is_reported(call, message):
    f = answering({})
    with pytest.raises(RuntimeError) as raised:
        call(f)
    assert str(raised.value).startswith(message)
    assert "line 1 column" in str(raised.value)
    assert f.calls == []


def test_a_budget_sets_only_the_limits_it_names():
    result = json.loads(hr.run_swarm("parallel", agents("a", "b", "c"), "T", agent_fn=answering({}),
                                     budget_json='{"max_agents":2,"x":1}'))
    assert [o["error"] for o in result["outputs"]] == [
        None, None, "coordination budget agent cap reached: 2 of 2 agents already started"]
    for budget in (None, "{}"):
        result = json.loads(hr.run_swarm("parallel", agents("a", "b", "c"), "T", agent_fn=answering({}),
                                         budget_json=budget))
        assert [o["error"] for o in result["outputs"]] == [None, None, None]


# ---- Results.

def test_parallel_blocks_and_the_empty_run():
    result = hr.run_swarm("parallel", agents("x", "y"), "T", agent_fn=answering({"x": "A", "y": "B"}))
    assert json.loads(result)["final_summary"] == "## x\nA\n\n## y\nB"
    empty = hr.run_swarm("parallel", "[]", "T", agent_fn=answering({}))
    assert empty == '{"task":"T","outputs":[],"final_summary":"[no agent produced an answer]"}'


def test_an_output_is_written_as_the_agent_gave_it():
    [out] = json.loads(hr.run_swarm("parallel", agents("x"), "T", agent_fn=answering({"x": "A"})))["outputs"]
    assert out == {"name": "x", "answer": "A", "turns": 1, "tool_calls": 0, "duration_ms": 1.0, "error": None}


def test_non_ascii_answers_come_back_as_utf8():
    result = hr.run_pipeline(agents("a"), "T", agent_fn=answering({"a": "héllo \"日本\"\n"}))
    assert '"final_answer":"héllo \\"日本\\"\\n"' in result
    assert json.loads(result)["final_answer"] == "héllo \"日本\"\n"


def test_a_pipeline_hands_on_the_findings():
    f = answering({"a": "A"})
    result = json.loads(hr.run_pipeline(agents("a", "b"), "T", agent_fn=f))
    assert f.calls == [("a", "T"), ("b", "T\n\nPrior agents' findings:\n- a: A")]
    assert list(result) == ["task", "stages", "final_answer"]
    assert result["final_answer"] == "b done"


# ---- Concurrency.

def test_parallel_agents_run_side_by_side():
    barrier = threading.Barrier(8, timeout=PATIENCE_S)

    def agent_fn(spec_json, task):
        barrier.wait()
        return output(json.loads(spec_json)["name"], "passed")

    names = [f"a{i}" for i in range(8)]
    result = json.loads(hr.run_swarm("parallel", agents(*names), "T", agent_fn=agent_fn))
    assert [o["answer"] for o in result["outputs"]] == ["passed"] * 8


def test_runs_from_two_threads_while_a_third_keeps_counting():
    counted = 0
    stop = threading.Event()

    def count():
        nonlocal counted
        while not stop.is_set():
            counted += 1

    results = {}

    def run(key):
        results[key] = json.loads(hr.run_swarm("parallel", agents("a", "b", "c"), key, agent_fn=answering({})))

    counter = threading.Thread(target=count)
    counter.start()
    runs = [threading.Thread(target=run, args=(key,)) for key in ("T1", "T2")]
    for thread in runs:
        thread.start()
    for thread in runs:
        thread.join(PATIENCE_S)
    stop.set()
    counter.join(PATIENCE_S)
    assert {key: result["task"] for key, result in results.items()} == {"T1": "T1", "T2": "T2"}
    assert all(len(result["outputs"]) == 3 for result in results.values())
    assert counted > 0


# ---- The vote, the supervisor and the tournament.

def test_a_vote_counts_answers_the_way_people_write_them():
    result = json.loads(hr.run_vote(agents("a", "b", "c"), "T",
                                    agent_fn=answering({"a": "Paris", "b": " paris ", "c": "Lyon"})))
    assert list(result) == ["task", "votes", "winner", "agreement_ratio"]
    assert result["winner"] == "Paris"
    assert result["agreement_ratio"] == 2 / 3
    assert '"agreement_ratio":0.6666666666666666}' in hr.run_vote(
        agents("a", "b", "c"), "T", agent_fn=answering({"a": "Paris", "b": "paris", "c": "Lyon"}))


def test_a_vote_with_a_synthesizer_takes_its_answer():
    f = answering({"a": "x", "b": "x", "s": "merged"})
    result = json.loads(hr.run_vote(agents("a", "b"), "T", agent_fn=f, synthesizer_json=json.dumps(spec("s"))))
    assert (result["winner"], result["agreement_ratio"]) == ("merged", 1.0)
    assert ("s", "Task: T\n\nVotes:\n- a: x\n- b: x\n\nPick the best answer or synthesize a consensus.") in f.calls


def test_a_supervisor_with_no_rounds_runs_no_agent():
    f = answering({})
    result = hr.run_supervisor(agents("w"), json.dumps(spec("s")), "T", 0, agent_fn=f)
    assert result == ('{"task":"T","rounds":[],"supervisor_feedback":[],'
                      '"final_answer":"[max supervision rounds reached] ","approved":false}')
    assert f.calls == []


def test_a_negative_round_count_overflows_before_the_runner_is_looked_at():
    script = (
        "import halyn_runtime as hr\n"
        "try:\n"
        "    hr.run_supervisor('[]', '{}', 'T', -1)\n"
        "except OverflowError:\n"
        "    print('overflow')\n"
    )
    ran = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=PATIENCE_S)
    assert ran.stdout == "overflow\n", ran.stderr


@pytest.mark.parametrize("reply, approved, final_answer", [
    ("APPROVED: All good.", True, "All good."),
    ("Not approved: fix the totals", False, "[max supervision rounds reached] Not approved: fix the totals"),
    ("never approved", False, "[max supervision rounds reached] never approved"),
    ("NOT APPROVED", False, "[max supervision rounds reached] NOT APPROVED"),
    ("unapproved", False, "[max supervision rounds reached] unapproved"),
    ("No issues found. APPROVED", True, "No issues found. APPROVED"),
    ("Looks good, no blockers. APPROVED", True, "Looks good, no blockers. APPROVED"),
    ("No blockers\nAPPROVED: ship it", True, "No blockers\nAPPROVED: ship it"),
])
def test_a_supervisor_approves_only_what_it_approves(reply, approved, final_answer):
    result = json.loads(hr.run_supervisor(agents("w"), json.dumps(spec("s")), "T", 1,
                                          agent_fn=answering({"s": reply})))
    assert (result["approved"], result["final_answer"]) == (approved, final_answer)
    assert result["supervisor_feedback"] == [reply]


def test_a_failing_supervisor_is_raised():
    def agent_fn(spec_json, task):
        if json.loads(spec_json)["name"] == "s":
            raise ValueError("boom")
        return output("w", "W")
    with pytest.raises(RuntimeError) as raised:
        hr.run_supervisor(agents("w"), json.dumps(spec("s")), "T", 2, agent_fn=agent_fn)
    assert str(raised.value) == "supervisor error: agent 's' failed: Python agent error: ValueError: boom"


def test_a_tournament_judges_pairs_and_ranks_them():
    judge = answering({"j_P_vs_Q": '{"winner":"B"}', "j_Q_vs_R": "Winner: A"})
    result = json.loads(hr.run_tournament(agents("P", "Q", "R"), json.dumps(spec("j")), "T", agent_fn=judge))
    assert list(result) == ["task", "candidates", "matches", "winner_name", "winner_answer", "ranking"]
    assert [(m["round"], m["a"], m["b"], m["winner"]) for m in result["matches"]] == [
        (1, "P", "Q", "Q"), (2, "Q", "R", "Q")]
    assert result["ranking"] == ["Q", "R", "P"]
    assert (result["winner_name"], result["winner_answer"]) == ("Q", "Q done")


# ---- Map-reduce and sub-tasks.

def test_map_reduce_of_no_items_still_reduces():
    f = answering({"r": "R"})
    result = json.loads(hr.run_map_reduce(json.dumps(spec("m")), json.dumps(spec("r")), "T", "[]", agent_fn=f))
    assert result == {"task": "T", "map_outputs": [], "reduced_answer": "R"}
    assert f.calls == [("r", "Original task: T\n\nResults from 0 sub-agents:\n\n\n"
                             "Combine these into a single coherent result.")]


def test_map_reduce_past_the_cap_reduces_to_the_lines():
    result = json.loads(hr.run_map_reduce(json.dumps(spec("m")), json.dumps(spec("r")), "T", '["a","b","c"]',
                                          agent_fn=answering({}), budget_json='{"max_agents":2}'))
    assert [o["name"] for o in result["map_outputs"]] == ["m_0", "m_1", "m_2"]
    assert result["map_outputs"][2]["error"] == "coordination budget agent cap reached: 2 of 2 agents already started"
    assert result["reduced_answer"] == "- [m_0] m_0 done\n- [m_1] m_1 done"


def test_map_reduce_items_must_be_a_list():
    with pytest.raises(RuntimeError) as raised:
        hr.run_map_reduce(json.dumps(spec("m")), json.dumps(spec("r")), "T", '{"a":1}', agent_fn=answering({}))
    assert str(raised.value).startswith("invalid items JSON: ")


def test_a_python_main_agent_spawns_nothing():
    result = json.loads(hr.run_subtask(json.dumps(spec("main", tools=["t1"])), "T", agent_fn=answering({"main": "M"})))
    assert result == {"task": "T", "final_answer": "M", "subtasks": []}


def test_a_failing_main_agent_is_named_once():
    def agent_fn(spec_json, task):
        raise ValueError("boom")
    with pytest.raises(RuntimeError) as raised:
        hr.run_subtask(json.dumps(spec("main")), "T", agent_fn=agent_fn)
    assert str(raised.value) == "spawn_subtask error: agent 'main' failed: Python agent error: ValueError: boom"


# ---- Registration.

def test_registration_order_and_docstrings():
    names = list(vars(hr))
    at = names.index("register_agent_runner")
    assert names[at + 1:at + 8] == ["run_swarm", "run_pipeline", "run_supervisor", "run_map_reduce", "run_vote",
                                    "run_tournament", "run_subtask"]
    assert hr.run_map_reduce.__text_signature__ == (
        "(mapper_json, reducer_json, task, items_json, agent_fn=None, budget_json=None)")
    assert hr.run_subtask.__text_signature__ == "(main_json, task, agent_fn=None, budget_json=None)"
    assert not hr.run_map_reduce.__doc__
    assert hr.run_subtask.__doc__.startswith("Run the main agent")
    assert hr.run_swarm.__text_signature__ == (
        "(mode, agents_json, task, agent_fn=None, synthesizer_json=None, budget_json=None)")
    assert hr.run_pipeline.__text_signature__ == "(stages_json, task, agent_fn=None, budget_json=None)"
    assert hr.run_supervisor.__text_signature__ == (
        "(workers_json, supervisor_json, task, max_rounds, agent_fn=None, budget_json=None)")
    assert hr.run_vote.__text_signature__ == "(agents_json, task, agent_fn=None, synthesizer_json=None, budget_json=None)"
    assert hr.run_tournament.__text_signature__ == "(competitors_json, judge_json, task, agent_fn=None, budget_json=None)"
    for undescribed in (hr.run_swarm, hr.run_pipeline, hr.run_supervisor, hr.run_vote):
        assert not undescribed.__doc__
    assert hr.run_tournament.__doc__.startswith("Rank the competitors")
