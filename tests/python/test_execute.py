"""`execute`: a proposal run in this process, its host tools served by a
Python callable."""

import gc
import json
import os
import subprocess
import sys
import threading
import weakref
from pathlib import Path

import pytest

import halyn_runtime as hr

# Long enough never to be reached on a loaded machine; a wait that reaches it
# fails the test instead of hanging it.
PATIENCE_S = 60


def tool(action_id, name="fetch", **fields):
    return {"id": action_id, "type": "tool_call", "tool": name, **fields}


def write(action_id, key, value, **fields):
    return {"id": action_id, "type": "state_write", "parameters": {"key": key, "value": value}, **fields}


def proposal(*actions):
    return json.dumps({"id": "p", "source": "test", "actions": list(actions)})


class Tools:
    """A tool_fn that records its calls and answers with `answer(name, params)`."""

    def __init__(self, answer=lambda name, params: "{}"):
        self.answer = answer
        self.calls = []

    def __call__(self, name, params_json):
        self.calls.append((name, params_json))
        return self.answer(name, json.loads(params_json))


def run(actions, tool_fn, names=("fetch",)):
    return json.loads(hr.execute(proposal(*actions), list(names), tool_fn))


def only_result(actions, tool_fn, names=("fetch",)):
    (result,) = run(actions, tool_fn, names)["results"]
    return result


# ---- Arguments.

ONE_CALL = proposal(tool("a"))


@pytest.mark.parametrize("call, error, message", [
    (lambda: hr.execute(), TypeError,
     "execute() missing 3 required positional arguments: 'proposal_json', 'tool_names', and 'tool_fn'"),
    (lambda: hr.execute(ONE_CALL, ["fetch"]), TypeError,
     "execute() missing 1 required positional argument: 'tool_fn'"),
    (lambda: hr.execute(ONE_CALL, ["fetch"], Tools(), 1), TypeError,
     "execute() takes 3 positional arguments but 4 were given"),
    (lambda: hr.execute(ONE_CALL, ["fetch"], Tools(), x=1), TypeError,
     "execute() got an unexpected keyword argument 'x'"),
    (lambda: hr.execute(ONE_CALL, ["fetch"], Tools(), tool_fn=Tools()), TypeError,
     "execute() got multiple values for argument 'tool_fn'"),
    (lambda: hr.execute(ONE_CALL, "fetch", Tools()), TypeError,
     "argument 'tool_names': 'str' object cannot be converted to 'list[str]'"),
    (lambda: hr.execute(ONE_CALL, ["fetch", 1], Tools()), TypeError,
     "argument 'tool_names': 'int' object cannot be converted to 'str'"),
    (lambda: hr.execute(None, ["fetch"], Tools()), TypeError,
     "argument 'proposal_json': 'NoneType' object cannot be converted to 'str'"),
    (lambda: hr.execute(None, "fetch", Tools()), TypeError,
     "argument 'proposal_json': 'NoneType' object cannot be converted to 'str'"),
], ids=["nothing", "missing", "surplus", "unknown_keyword", "doubled", "str_names", "int_name", "none_proposal",
        "first_bad_argument"])
def test_argument_errors(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert type(raised.value) is error
    assert str(raised.value) == message


@pytest.mark.parametrize("call", [
    lambda tools: hr.execute(proposal_json=ONE_CALL, tool_names=["fetch"], tool_fn=tools),
    lambda tools: hr.execute(ONE_CALL, ("fetch",), tools),
    lambda tools: hr.execute(ONE_CALL, ["fetch", "fetch"], tools),
], ids=["keywords", "tuple", "repeated_name"])
def test_accepted_argument_forms(call):
    tools = Tools()
    result = json.loads(call(tools))
    assert [r["status"] for r in result["results"]] == ["succeeded"]
    assert tools.calls == [("fetch", "{}")]


def test_signature_and_place_in_the_module():
    assert hr.execute.__text_signature__ == "(proposal_json, tool_names, tool_fn)"
    assert not hr.execute.__doc__
    names = list(vars(hr))
    assert names.index("execute") < names.index("verify") < names.index("__version__")


# ---- proposal_json.

@pytest.mark.parametrize("text, message", [
    ("?", "expected value at line 1 column 1"),
    ('{"id": "p"}', "missing field `actions` at line 1 column 11"),
    ('{"actions": []} x', "trailing characters at line 1 column 17"),
    ('{"actions": [{"id": "a"}]}', "missing field `type` at line 1 column 24"),
], ids=["not_json", "missing_actions", "trailing", "missing_type"])
def test_malformed_proposal_raises_value_error_before_any_call(text, message):
    tools = Tools()
    with pytest.raises(ValueError) as raised:
        hr.execute(text, ["fetch"], tools)
    assert type(raised.value) is ValueError
    assert str(raised.value) == message
    assert tools.calls == []


# ---- What tool_fn answers.

class Fatal(hr.TerminalToolError):
    pass


def raising(error):
    def answer(name, params):
        raise error
    return answer


def sleeping_until(event):
    def answer(name, params):
        event.wait(PATIENCE_S)
        return "{}"
    return answer


def calling_execute(name, params):
    hr.execute(proposal(), [], Tools())
    return "{}"


RETRY = {"failure_behavior": "retry", "max_retries": 2}


@pytest.mark.parametrize("answer, fields, error, terminal, calls", [
    (raising(hr.TerminalToolError("x")), RETRY, "Python tool error: TerminalToolError: x", True, 1),
    (raising(Fatal("x")), RETRY, "Python tool error: Fatal: x", True, 1),
    (raising(ValueError("boom")), RETRY, "Python tool error: ValueError: boom", False, 3),
    (raising(ValueError("boom")), {}, "Python tool error: ValueError: boom", False, 1),
    (lambda name, params: None, {}, "Python tool error: TypeError: 'NoneType' object cannot be converted to 'str'",
     False, 1),
    (lambda name, params: "nope", {}, "invalid tool result JSON: expected ident at line 1 column 2", False, 1),
    (lambda name, params: "9007199254740993", RETRY,
     "tool output failed JCS/I-JSON validation after dispatch; external effect may have occurred and was not "
     "undone: ", None, 1),
    (calling_execute, {}, "Python tool error: InternalPanic: ", False, 1),
], ids=["terminal", "terminal_subclass", "retried", "abort_tries_once", "none", "not_json", "unsafe_integer",
        "reentry"])
def test_tool_failures(answer, fields, error, terminal, calls):
    tools = Tools(answer)
    result = only_result([tool("a", **fields)], tools)
    assert result["status"] == "failed"
    assert result["error"].startswith(error), result["error"]
    if terminal is not None:
        assert result.get("terminal", False) is terminal
    assert len(tools.calls) == calls


def test_a_tool_fn_that_cannot_be_called_fails_each_call():
    result = only_result([tool("a")], 42)
    assert result["status"] == "failed"
    assert result["error"] == "Python tool error: TypeError: 'int' object is not callable"
    assert "terminal" not in result


def test_a_tool_fn_that_reenters_gets_the_panic_exception():
    seen = []

    def answer(name, params):
        try:
            hr.execute(proposal(), [], Tools())
        except BaseException as e:
            seen.append(type(e).__name__)
        return "{}"

    assert only_result([tool("a")], Tools(answer))["status"] == "succeeded"
    assert seen == ["InternalPanic"]


def test_a_tool_past_its_time_out_fails_the_action():
    # The tool cannot return before execute does, so only the time-out ends
    # the action.
    released = threading.Event()
    try:
        result = only_result([tool("a", timeout_ms=50)], Tools(sleeping_until(released)))
    finally:
        released.set()
    assert result["status"] == "failed"
    assert result["error"] == "action timed out after 50ms"


@pytest.mark.parametrize("answer", [
    '[1, 2.5, "x", null]',
    '{"z": {"\\u00e9": "\\u2028\\n"}, "a": [true, false], "n": -7, "f": 1e-07}',
    json.dumps(list(range(100_000))),
], ids=["array", "nested_unicode", "large"])
def test_the_answer_text_is_the_output(answer):
    result = only_result([tool("a")], Tools(lambda name, params: answer))
    assert result["status"] == "succeeded"
    assert result["output"] == json.loads(answer)


# ---- What tool_fn is handed.

@pytest.mark.parametrize("parameters, text", [
    ({}, "{}"),
    ({"b": 1, "a": {"d": [1, 2.5, None], "c": "x"}, "B": True}, '{"B":true,"a":{"c":"x","d":[1,2.5,null]},"b":1}'),
    ({"\u00e9": "\u65e5\u672c", "z": "\u2028", "q": 'a"b\\c\n\x01'},
     '{"q":"a\\"b\\\\c\\n\\u0001","z":"\u2028","\u00e9":"\u65e5\u672c"}'),
    ({"i": -7, "u": 9007199254740991, "f": 0.1, "e": 1e-07, "big": 1e16, "w": 2.0, "nz": -0.0},
     '{"big":1e16,"e":1e-7,"f":0.1,"i":-7,"nz":-0.0,"u":9007199254740991,"w":2.0}'),
], ids=["none", "nested", "unicode_and_escapes", "numbers"])
def test_tool_fn_gets_the_parameters_as_compact_text_in_key_order(parameters, text):
    tools = Tools()
    assert only_result([tool("a", parameters=parameters)], tools)["status"] == "succeeded"
    assert tools.calls == [("fetch", text)]


# ---- The road of a proposal.

def test_duplicate_action_ids_refuse_the_whole_proposal():
    tools = Tools()
    results = run([tool("a"), tool("b"), tool("b")], tools)["results"]
    assert [r["error"] for r in results] == ["duplicate action id 'b'"] * 3
    assert tools.calls == []


@pytest.mark.parametrize("names", [["other"], []], ids=["unlisted", "no_names"])
def test_a_tool_outside_tool_names_is_not_called(names):
    tools = Tools()
    result = only_result([tool("a")], tools, names)
    assert result["status"] == "rejected"
    assert result["error"] == "tool 'fetch' is not registered"
    assert tools.calls == []


def test_inference_names_reach_tool_fn():
    tools = Tools(lambda name, params: '{"text": "hi"}')
    result = only_result([tool("a", "infer", parameters={"prompt": "p"})], tools, ["infer"])
    assert result["status"] == "succeeded"
    assert result["output"] == {"text": "hi"}
    assert tools.calls == [("infer", '{"prompt":"p"}')]


@pytest.mark.parametrize("name, error", [
    ("messaging.send", "messaging.send: messaging is not configured on this runtime — attach a message sink via "
                       "Runtime::with_message_sink"),
    ("memory.consolidate", "memory.consolidate requires memgine (attach with with_learning)"),
])
def test_built_in_tools_without_their_engine_fail_without_a_call(name, error):
    tools = Tools()
    result = only_result([tool("a", name, parameters={"to": "x", "text": "t"})], tools, [name])
    assert result["status"] == "failed"
    assert result["error"] == error
    assert tools.calls == []


def test_an_assertion_compares_json_numbers_exactly():
    results = run([write("w", "k", 1.0),
                   {"id": "c", "type": "assertion", "parameters": {"key": "k", "expected": 1},
                    "state_dependencies": ["k"]}], Tools())["results"]
    assert results[1]["error"] == "assertion failed: state['k'] = Number(1.0), expected Number(1)"


def test_an_aborting_failure_rolls_the_write_back():
    tools = Tools(raising(ValueError("down")))
    result = run([write("w", "k", 1), tool("a", state_dependencies=["k"])], tools)
    written, failed = result["results"]
    assert written["rolled_back"] is True
    assert written["error"] == ("proposal aborted; state effects were rolled back; external effects may remain and "
                                "were not undone")
    assert failed["error"] == "Python tool error: ValueError: down"


def test_the_result_keeps_the_declared_field_order():
    result = run([tool("a")], Tools())
    assert list(result) == ["proposal_id", "original_proposal_id", "final_proposal", "replan_lineage",
                            "accepted_proposal_preimages", "results", "cost"]
    assert list(result["results"][0])[:2] == ["action_id", "status"]
    assert list(result["cost"]) == ["tool_calls", "actions_executed", "actions_rejected", "actions_skipped",
                                    "total_duration_ms", "retries"]


def test_two_runs_of_one_proposal_share_nothing():
    # The read sees no earlier write, and the idempotent call is made again.
    actions = [{"id": "r", "type": "state_read", "parameters": {"key": "k"}}, write("w", "k", 1),
               tool("t", idempotent=True, state_dependencies=["k"])]
    tools = Tools()
    first, second = run(actions, tools), run(actions, tools)
    assert first["results"][0]["output"] == second["results"][0]["output"]
    assert [r["status"] for r in second["results"]] == ["succeeded"] * 3
    assert len(tools.calls) == 2


# ---- Threads.

def test_tool_fn_runs_on_another_thread():
    threads = []
    run([tool("a")], Tools(lambda name, params: threads.append(threading.get_ident()) or "{}"))
    assert threads and threads[0] != threading.get_ident()


def test_two_threads_run_at_once_while_a_third_keeps_running():
    # Each run's tool waits for the other run's tool, and both for a third
    # thread: the runs end only if all three ran at the same time.
    started = {"first": threading.Event(), "second": threading.Event()}
    third_ran = threading.Event()
    outcomes = {}

    def meet(me, other):
        def answer(name, params):
            started[me].set()
            met = started[other].wait(PATIENCE_S) and third_ran.wait(PATIENCE_S)
            return json.dumps({"met": met})
        return answer

    def caller(me, other):
        outcomes[me] = only_result([tool("a")], Tools(meet(me, other)))["output"]

    def third():
        if started["first"].wait(PATIENCE_S) and started["second"].wait(PATIENCE_S):
            third_ran.set()

    threads = [threading.Thread(target=caller, args=("first", "second")),
               threading.Thread(target=caller, args=("second", "first")), threading.Thread(target=third)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert outcomes == {"first": {"met": True}, "second": {"met": True}}


def test_no_reference_to_tool_fn_is_kept():
    tools = Tools()
    alive = weakref.ref(tools)
    run([tool("a"), tool("b", failure_behavior="skip")], tools)
    del tools
    gc.collect()
    assert alive() is None


def test_a_concurrent_level_starts_few_threads():
    def thread_count():
        return len(os.listdir("/proc/self/task"))

    run([tool("warm-up")], Tools())
    before = thread_count()
    names = [f"tool.{i}" for i in range(1000)]
    actions = [tool(f"a{i}", names[i], failure_behavior="skip") for i in range(1000)]
    result = run(actions, Tools(), names)
    assert result["cost"]["tool_calls"] == 1000
    # One thread serves the run's Python calls; one each would be hundreds.
    # Counted after the run: a thread started for it idles in the pool for
    # seconds, while a count inside the tool would be I/O that gives the
    # interpreter lock back, which calls may rightly do side by side.
    assert thread_count() - before <= 4


def level(count, prefix="tool"):
    """A level of `count` independent tool calls ("skip", so they run at
    once), each of its own tool; answers the actions and the tool names."""
    names = [f"{prefix}.{i}" for i in range(count)]
    return [tool(f"a{i}", names[i], failure_behavior="skip") for i in range(count)], names


@pytest.mark.parametrize("parties", [4, 64])
def test_tools_of_one_level_that_wait_for_each_other_all_run(parties):
    # Each tool waits until every tool of the level is inside: the level ends
    # only if they all ran side by side.
    barrier = threading.Barrier(parties, timeout=PATIENCE_S)
    actions, names = level(parties)
    results = run(actions, Tools(lambda name, params: json.dumps({"arrived": barrier.wait()})), names)["results"]
    assert [r["status"] for r in results] == ["succeeded"] * parties
    assert sorted(r["output"]["arrived"] for r in results) == list(range(parties))


def test_a_level_of_trivial_tools_is_served_by_few_threads():
    threads = set()
    actions, names = level(1000)
    result = run(actions, Tools(lambda name, params: threads.add(threading.get_ident()) or "{}"), names)
    assert result["cost"]["tool_calls"] == 1000
    # One thread serves them. A loaded machine that stalls it adds one thread
    # per look of the queue's watcher (every half millisecond) while the stall
    # lasts, so a few dozen can show up there; one each would be a thousand.
    assert len(threads) <= 100


def test_a_waiting_tool_holds_back_none_of_the_trivial_ones_beside_it():
    # The first tool returns only once the hundred after it have: with their
    # calls queued behind it, it would wait out its patience first.
    returned, all_returned, guard = [], threading.Event(), threading.Lock()

    def answer(name, params):
        if name == "wait":
            all_returned.wait(PATIENCE_S)
        with guard:
            returned.append(name)
            if len(returned) == 100:
                all_returned.set()
        return "{}"

    trivial, names = level(100)
    result = run([tool("w", "wait", failure_behavior="skip"), *trivial], Tools(answer), ["wait", *names])
    assert [r["status"] for r in result["results"]] == ["succeeded"] * 101
    assert returned[-1] == "wait"
    assert sorted(returned[:-1]) == sorted(names)


# ---- The example.

def test_the_demo_prints_its_summary():
    demo = Path(__file__).resolve().parents[2] / "examples" / "demo.py"
    done = subprocess.run([sys.executable, str(demo)], capture_output=True, text=True, timeout=120,
                          env={**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)})
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[1:] == [
        "proposal demo:",
        '  city      succeeded  "written: city" (rolled back)',
        '  forecast  succeeded  {"city": "Lisbon", "high_c": 19, "sky": "clear"} (rolled back)',
        "  report    failed     Python tool error: TerminalToolError: mail server refused ops@example.com (terminal)",
        "run aborted: proposal aborted; state effects were rolled back; external effects may remain and were not "
        "undone",
        "cost: tool calls 1, actions executed 3, retries 1, skipped 0, rejected 0",
    ]
