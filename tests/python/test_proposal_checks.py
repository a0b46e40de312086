"""The static proposal checks, the learned effect model's loop and the
proposal ranking as Python sees them: argument reading, the first fault
reported, the results and the exceptions."""

import json
import math

import pytest

import halyn_runtime as hr


def proposal(*actions):
    return json.dumps({"id": "p", "actions": list(actions)})


def write(action_id, key, value, **extra):
    return {"id": action_id, "type": "state_write", "parameters": {"key": key, "value": value}, **extra}


def tool(action_id, name="fetch", **extra):
    return {"id": action_id, "type": "tool_call", "tool": name, **extra}


ONE_WRITE = proposal(write("w", "k", 1))
ONE_CALL = proposal(tool("a"))


def event(kind="state_changed", **fields):
    return json.dumps({"kind": kind, "timestamp": "2026-01-01T00:00:00Z", **fields})


def changed(changes, **fields):
    return event(data={"changes": changes}, **fields)


# --- Reading the JSON arguments ---------------------------------------------

@pytest.mark.parametrize("call, message", [
    (lambda: hr.check_plan("x"), "invalid request JSON: expected value at line 1 column 1"),
    (lambda: hr.check_plan("{} a"), "invalid request JSON: trailing characters at line 1 column 4"),
    (lambda: hr.simulate(ONE_WRITE, ""), "invalid state JSON: EOF while parsing a value at line 1 column 0"),
    (lambda: hr.equivalent("x", "y"), "invalid proposal1 JSON: expected value at line 1 column 1"),
    (lambda: hr.equivalent(ONE_WRITE, "y"), "invalid proposal2 JSON: expected value at line 1 column 1"),
    (lambda: hr.cwm_transitions_from_events("", ""),
     "invalid initial_state JSON: EOF while parsing a value at line 1 column 0"),
], ids=["not_json", "trailing", "empty_optional", "both_bad", "second_bad", "empty_initial_state"])
def test_read_faults_name_the_role_and_the_place(call, message):
    with pytest.raises(ValueError) as raised:
        call()
    assert type(raised.value) is ValueError
    assert str(raised.value) == message


@pytest.mark.parametrize("call, prefix", [
    (lambda: hr.verify("{}"), "invalid proposal JSON: missing field `actions`"),
    (lambda: hr.verify(ONE_WRITE, "[]"), "invalid state JSON: "),
    (lambda: hr.verify(ONE_WRITE, None, None, None, "{}"), "invalid tool schemas JSON: "),
    (lambda: hr.simulate(ONE_WRITE, "null"), "invalid state JSON: "),
    (lambda: hr.optimize("["), "invalid proposal JSON: "),
    (lambda: hr.transaction_check(ONE_WRITE, '{"k": -1}'), "invalid versions JSON: "),
    (lambda: hr.transaction_check(ONE_WRITE, None, "1"), "invalid state JSON: "),
    (lambda: hr.transaction_check_with_predictions(ONE_WRITE, "x", "x"), "invalid versions JSON: "),
    (lambda: hr.transaction_check_with_predictions(ONE_WRITE, "x", None, "x"), "invalid state JSON: "),
    (lambda: hr.transaction_check_with_predictions(ONE_WRITE, '{"w": "k"}'), "invalid predictions JSON: "),
    (lambda: hr.simulate_monte_carlo(ONE_CALL, "x", "x"), "invalid state JSON: "),
    (lambda: hr.simulate_monte_carlo(ONE_CALL, None, "x", "x"), "invalid tool success rates JSON: "),
    (lambda: hr.simulate_monte_carlo(ONE_CALL, None, None, "{}", "x"), "invalid goal JSON: "),
    (lambda: hr.simulate_monte_carlo(ONE_CALL, None, None, None, "x"), "invalid monte carlo config JSON: "),
    (lambda: hr.evaluate_goal("{}"), "invalid request JSON: missing field `condition`"),
    (lambda: hr.evaluate_goal("5"), "invalid request JSON: invalid type: integer `5`, expected struct GoalEvalRequest"),
    (lambda: hr.check_plan('{"steps": 1}'), "invalid request JSON: "),
    (lambda: hr.cwm_transitions_from_events("", None, "[]"), "invalid actions JSON: "),
    (lambda: hr.cwm_transitions_from_events("", "x", "x"), "invalid initial_state JSON: "),
    (lambda: hr.cwm_score("x", "x"), "invalid transitions JSON: "),
    (lambda: hr.cwm_score("[]", "{}"), "invalid predictions JSON: "),
    (lambda: hr.simulate_with_predictions("x", "x", 0.5, "x"), "invalid proposal JSON: "),
    (lambda: hr.simulate_with_predictions(ONE_WRITE, "x", 0.5, "x"), "invalid initial_state JSON: "),
    (lambda: hr.simulate_with_predictions(ONE_WRITE, "x", 0.5), "invalid predictions JSON: "),
], ids=["verify_proposal", "verify_state", "verify_schemas", "simulate_null_state", "optimize", "versions_negative",
        "transaction_state", "versions_before_predictions", "state_before_predictions", "predictions",
        "mc_state_first", "mc_rates", "mc_goal", "mc_config", "goal_condition", "goal_type", "plan_steps",
        "cwm_actions", "cwm_state_first", "score_transitions", "score_predictions", "swp_proposal",
        "swp_state_before_predictions", "swp_predictions"])
def test_first_bad_argument_in_reading_order(call, prefix):
    with pytest.raises(ValueError) as raised:
        call()
    assert type(raised.value) is ValueError
    assert str(raised.value).startswith(prefix)


@pytest.mark.parametrize("call, error, message", [
    (lambda: hr.verify(ONE_WRITE, tool_names="fetch"), TypeError,
     "argument 'tool_names': 'str' object cannot be converted to 'list[str]'"),
    (lambda: hr.verify(ONE_WRITE, tool_names=["fetch", 1]), TypeError,
     "argument 'tool_names': 'int' object cannot be converted to 'str'"),
    (lambda: hr.verify(ONE_WRITE, max_actions=-1), OverflowError, "out of range integral type conversion attempted"),
    (lambda: hr.verify(ONE_WRITE, max_actions=1.0), TypeError,
     "argument 'max_actions': 'float' object cannot be interpreted as an integer"),
    (lambda: hr.verify("x", max_actions=-1), OverflowError, "out of range integral type conversion attempted"),
    (lambda: hr.check_plan(None), TypeError,
     "argument 'request_json': 'NoneType' object cannot be converted to 'str'"),
    (lambda: hr.equivalent(ONE_WRITE), TypeError, "equivalent() missing 1 required positional argument: 'p2_json'"),
    (lambda: hr.optimize(ONE_WRITE, ONE_WRITE), TypeError,
     "optimize() takes 1 positional arguments but 2 were given"),
    (lambda: hr.simulate(ONE_WRITE, state_json="{}"), TypeError,
     "simulate() got an unexpected keyword argument 'state_json'"),
    (lambda: hr.simulate_with_predictions(ONE_WRITE, "{}"), TypeError,
     "simulate_with_predictions() missing 1 required positional argument: 'min_accuracy'"),
    (lambda: hr.simulate_with_predictions(ONE_WRITE, "{}", "1"), TypeError,
     "argument 'min_accuracy': must be real number, not str"),
    (lambda: hr.rank_proposals("[]", cost_weight="x"), TypeError,
     "argument 'cost_weight': must be real number, not str"),
], ids=["str_as_names", "int_name", "negative_limit", "float_limit", "conversion_before_reading", "none_text",
        "missing", "surplus", "unknown_keyword", "missing_real", "str_real", "str_weight"])
def test_argument_errors(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert type(raised.value) is error
    assert str(raised.value) == message


def test_module_order_and_docstrings():
    names = list(vars(hr))
    before_version = ["verify", "simulate", "simulate_monte_carlo", "optimize", "equivalent", "protocol_version",
                      "__version__"]
    after_version = ["__version__", "transaction_check", "transaction_check_with_predictions", "cwm_score",
                     "cwm_transitions_from_events", "simulate_with_predictions", "check_plan", "evaluate_goal",
                     "register_agent_runner", "rank_proposals", "register_voice_event_handler"]
    for order in (before_version, after_version):
        positions = [names.index(name) for name in order]
        assert positions == sorted(positions), order
    assert names.index("rank_proposals") + 1 == names.index("register_voice_event_handler")
    assert hr.verify.__text_signature__ == (
        "(proposal_json, initial_state_json=None, tool_names=None, max_actions=None, tool_schemas_json=None)")
    assert hr.simulate_with_predictions.__text_signature__ == (
        "(proposal_json, predictions_json, min_accuracy, initial_state_json=None)")
    assert hr.rank_proposals.__doc__ == (
        "Score and rank candidate proposals (standalone). Returns JSON array of ScoredProposal.")
    for undescribed in (hr.verify, hr.simulate, hr.optimize, hr.equivalent, hr.cwm_score):
        assert not undescribed.__doc__
    for described in (hr.simulate_monte_carlo, hr.transaction_check, hr.check_plan, hr.evaluate_goal):
        assert described.__doc__


# --- verify ------------------------------------------------------------------

def issue_messages(report):
    return [issue["message"] for issue in json.loads(report)["issues"]]


def test_verify_writes_six_keys_in_byte_order():
    report = hr.verify(ONE_WRITE)
    assert report.startswith('{"conflicts":[],"evidence":{"assumptions":')
    parsed = json.loads(report)
    assert list(parsed) == ["conflicts", "evidence", "execution_levels", "issues", "simulated_state", "valid"]
    assert list(parsed["evidence"]) == sorted(parsed["evidence"])
    assert parsed["execution_levels"] == [["w"]]
    assert parsed["simulated_state"] == {"k": 1}
    assert parsed["valid"] is True
    # Compact, and keys in byte order at every depth.
    assert report == json.dumps(parsed, separators=(",", ":"), sort_keys=True, ensure_ascii=False)


@pytest.mark.parametrize("kwargs, warned", [
    ({}, True),
    ({"max_actions": None}, True),
    ({"max_actions": 31}, False),
    ({"max_actions": 100}, False),
])
def test_verify_limits_actions_to_thirty_by_default(kwargs, warned):
    big = proposal(*(write(f"w{i}", f"k{i}", i) for i in range(31)))
    assert ("excessive actions: 31 (limit 30)" in issue_messages(hr.verify(big, **kwargs))) == warned


def test_verify_tool_registry():
    unregistered = "tool 'fetch' is not registered"
    assert unregistered not in issue_messages(hr.verify(ONE_CALL))
    issues = json.loads(hr.verify(ONE_CALL, tool_names=[]))["issues"]
    assert {"action_id": "a", "message": unregistered, "severity": "error",
            "tier": "decision_procedure"} in issues
    assert unregistered not in issue_messages(hr.verify(ONE_CALL, tool_names=("fetch", "fetch")))
    # With schemas the names are not used; a later schema replaces an earlier one.
    schemas = json.dumps([{"name": "fetch", "parameters": {"required": ["url"]}}, {"name": "fetch"}])
    assert unregistered not in issue_messages(hr.verify(ONE_CALL, None, [], None, schemas))
    assert unregistered in issue_messages(hr.verify(ONE_CALL, None, ["fetch"], None, "[]"))


@pytest.mark.parametrize(
    "writers, conflicts",
    [
        (("a", "b"), [["a", "b", "k"]]),
        (("w1", "w2", "w3"), [["w1", "w2", "k"], ["w1", "w3", "k"], ["w2", "w3", "k"]]),
    ],
)
def test_verify_conflicts_are_earlier_later_key(writers, conflicts):
    clashing = proposal(*(write(w, "k", n) for n, w in enumerate(writers)))
    assert json.loads(hr.verify(clashing))["conflicts"] == conflicts


# --- simulate, optimize, equivalent, transactions ---------------------------

def test_simulate_and_equivalent():
    assert json.loads(hr.simulate(ONE_WRITE)) == {"k": 1}
    assert hr.simulate(ONE_WRITE, None) == hr.simulate(ONE_WRITE)
    assert json.loads(hr.simulate(ONE_WRITE, '{"j": [1]}')) == {"j": [1], "k": 1}
    assert hr.equivalent(ONE_WRITE, proposal(write("other", "k", 1))) is True
    assert hr.equivalent(ONE_WRITE, proposal(write("w", "k", 1.0))) is False
    assert json.loads(hr.optimize(ONE_WRITE))["actions"][0]["id"] == "w"


def test_transaction_checks():
    clean = {"consistent": True, "conflicts": []}
    assert json.loads(hr.transaction_check(ONE_WRITE)) == clean
    assert hr.transaction_check(ONE_WRITE, None, None) == '{"consistent":true,"conflicts":[]}'
    two = proposal(write("a", "k", 1), tool("b"))
    assert json.loads(hr.transaction_check_with_predictions(two, "{}")) == clean
    widened = json.loads(hr.transaction_check_with_predictions(two, '{"b": ["k"]}'))
    assert widened["consistent"] is False
    assert [(c["kind"], c["key"], c["actions"]) for c in widened["conflicts"]] == [("write_write", "k", ["a", "b"])]


def test_monte_carlo_default_configuration():
    explicit = json.dumps({"trials": 1000, "seed": 0x0CA10CA10CA10CA1, "default_success_rate": 0.5,
                           "retry_attempts": 0})
    by_default = hr.simulate_monte_carlo(ONE_CALL)
    assert by_default == hr.simulate_monte_carlo(ONE_CALL, None, None, None, explicit)
    result = json.loads(by_default)
    assert (result["trials"], result["seed"]) == (1000, 910022485546699937)
    assert list(result)[:3] == ["trials", "seed", "p_goal_reached"]
    assert by_default != hr.simulate_monte_carlo(ONE_CALL, tool_success_rates_json='{"fetch": 1.0}')


# --- plans and goals ---------------------------------------------------------

def test_check_plan():
    request = {"initial": ["a"], "steps": [{"id": "s", "preconditions": ["a"], "add_effects": ["b"]}], "goal": ["b"]}
    report = json.loads(hr.check_plan(json.dumps(request)))
    assert (report["valid"], report["defects"]) == (True, [])
    assert json.loads(hr.check_plan("{}  "))["valid"] is True


@pytest.mark.parametrize("request_json, met", [
    ({"condition": {"kind": "state_predicate", "key": "k", "equals": 1}, "inputs": {"state": {"k": 1}}}, True),
    ({"condition": {"kind": "state_predicate", "key": "k", "equals": 1}}, False),
    ([{"kind": "state_predicate", "key": "k", "equals": 1}, {"state": {"k": 1}}], True),
])
def test_evaluate_goal(request_json, met):
    verdict = json.loads(hr.evaluate_goal(json.dumps(request_json)))
    assert list(verdict) == ["met", "grounded", "reason"]
    assert verdict["met"] is met


# --- the effect model's loop ---------------------------------------------------

def test_transitions_from_events():
    lines = [
        changed({"k": 1}, action_id="a1"),
        "",
        "   ",
        "garbage",
        event(kind="no_such_kind", data={"changes": {"x": 1}}),
        event(kind="action_started", data={"changes": {"y": 1}}),
        changed([1, 2], action_id="a2"),
        changed({"k": 2, "z": None}, action_id="a3"),
        changed({"q": True}),
    ]
    text = "\r\n".join(lines)  # and no line feed after the last line
    transitions = json.loads(hr.cwm_transitions_from_events(text, '{"s": 0}', '{"a3": {"tool": "t"}}'))
    assert transitions == [
        {"state_before": {"s": 0}, "action": {"id": "a1"}, "state_after": {"s": 0, "k": 1}},
        {"state_before": {"s": 0, "k": 1}, "action": {"tool": "t"}, "state_after": {"s": 0, "k": 2, "z": None}},
        {"state_before": {"s": 0, "k": 2, "z": None}, "action": None,
         "state_after": {"s": 0, "k": 2, "z": None, "q": True}},
    ]
    assert list(json.loads(hr.cwm_transitions_from_events(lines[0]))[0]) == ["state_before", "action", "state_after"]
    assert json.loads(hr.cwm_transitions_from_events(lines[0], None, '{"a1": null}'))[0]["action"] is None
    assert hr.cwm_transitions_from_events("\n\ngarbage\n") == "[]"


def test_cwm_score():
    transitions = json.dumps([{"state_before": {}, "action": None, "state_after": {"k": 1}}] * 2)
    with pytest.raises(ValueError) as raised:
        hr.cwm_score(transitions, "[{}, {}, {}]")
    assert str(raised.value) == "transitions (2) and predictions (3) differ in length"
    one = json.dumps([{"state_before": {}, "action": None, "state_after": {"k": 1}}])
    for predictions, error in [('[{"error": 5}]', "error"), ('[{"error": "boom"}]', "boom"),
                               ("[3]", "prediction is not an object: 3"),
                               ('["x"]', 'prediction is not an object: "x"')]:
        report = json.loads(hr.cwm_score(one, predictions))
        assert (report["errored"], report["failures"][0]["error"]) == (1, error), predictions
    report = json.loads(hr.cwm_score(one, '[{"k": 1}]'))
    assert list(report) == ["total", "correct", "errored", "accuracy", "failures"]
    assert (report["correct"], report["errored"]) == (1, 0)


@pytest.mark.parametrize("accuracy, min_accuracy, k", [
    (0.9, 0.9, "predicted"),
    (0.89, 0.9, "declared"),
    (1.0, 1, "predicted"),
    (1.0, math.nan, "declared"),
])
def test_simulate_with_predictions_gate(accuracy, min_accuracy, k):
    declared = proposal(tool("a", expected_effects={"k": "declared"}), tool("b", expected_effects={"j": 1}))
    predictions = json.dumps({"a": {"effects": {"k": "predicted"}, "accuracy": accuracy}})
    state = json.loads(hr.simulate_with_predictions(declared, predictions, min_accuracy, '{"s": 1}'))
    assert state == {"s": 1, "k": k, "j": 1}


# --- rank_proposals ------------------------------------------------------------

def ranked(candidates, **kwargs):
    # A proposal without a timestamp takes the current time, whose written
    # length varies with its fraction of a second, and the token estimate is
    # a quarter of the written length: pinned, two rankings compare.
    pinned = [{"timestamp": "2026-01-01T00:00:00Z", **c} for c in candidates]
    return json.loads(hr.rank_proposals(json.dumps(pinned), **kwargs))


def test_rank_proposals_reads_an_array():
    assert hr.rank_proposals("[]") == "[]"
    with pytest.raises(ValueError) as raised:
        hr.rank_proposals("{}")
    # The reader's message alone, with no role in front.
    assert str(raised.value).startswith("invalid type: map, expected a sequence at line 1 column ")
    with pytest.raises(ValueError, match=r"^EOF while parsing a list at line 1 column 1$"):
        hr.rank_proposals("[")


def test_rank_proposals_orders_and_scores():
    small = {"actions": [write("a", "k", 1)]}
    large = {"actions": [write("a", "k", 1), write("b", "j", 2)]}
    records = ranked([large, small, small])
    assert list(records[0]) == [
        "index", "score", "validity", "cost_efficiency", "error_count", "warning_count", "action_count",
        "tool_call_count", "parallelism_levels", "valid", "state_keys_written", "has_write_conflicts",
        "historical_confidence", "token_estimate", "quality_per_token", "outcome_value"]
    order = [r["index"] for r in records]
    assert order.index(1) < order.index(2)
    assert all(r["historical_confidence"] == 1.0 and r["outcome_value"] == 0.0 for r in records)
    # Validity alone: all three score alike, the fewer actions first, then input order.
    tied = ranked([large, small, small], cost_weight=0)
    assert len({r["score"] for r in tied}) == 1
    assert [r["index"] for r in tied] == [1, 2, 0]


def test_rank_proposals_weight_and_tools():
    candidates = [{"actions": [tool("a")]}, {"actions": [write("w", "k", 1)]}]
    assert ranked(candidates, cost_weight=1.5) == ranked(candidates, cost_weight=1.0)
    assert ranked(candidates, cost_weight=-1) == ranked(candidates, cost_weight=0.0)
    assert ranked(candidates, cost_weight=1) == ranked(candidates, cost_weight=1.0)
    assert ranked(candidates) == ranked(candidates, cost_weight=0.2)
    no_tools = ranked(candidates, tools=[])
    assert [(r["index"], r["error_count"] > 0, r["score"]) for r in no_tools][-1] == (0, True, 0.0)
    assert no_tools[-1]["quality_per_token"] == 0.0
    assert all(r["error_count"] == 0 for r in ranked(candidates, tools=None))
