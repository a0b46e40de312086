"""The analyse-gate-enforce functions for intent drift, information flow,
concurrency anomalies and workflow graphs."""

import json

import pytest

import halyn_runtime as hr

DRIFT_REPORT = json.dumps(
    {
        "safe": True,
        "commit_blocked": [],
        "violations": [
            {
                "action": "a1",
                "kind": "tool_out_of_intent",
                "detail": "rm",
                "tool_influenced": False,
                "explanation": "tool rm is outside the intent",
            }
        ],
    }
)

LEAK_REPORT = json.dumps(
    {
        "safe": False,
        "violations": [
            {"kind": "sensitive_to_sink", "actions": ["a2"], "key": "k", "explanation": "e", "mitigation": "m"},
            {"kind": "forbidden_sequence", "actions": ["a1", "a2"], "explanation": "e", "mitigation": "m"},
        ],
    }
)

ANOMALY_REPORT = json.dumps(
    {
        "level": "l1",
        "serializable": False,
        "anomalies": [
            {"anomaly": "stale_generation", "key": "k", "ops": ["o2", "o1"], "explanation": "e"},
            {"anomaly": "phantom_tool", "key": "t", "ops": ["o1", "o2"], "explanation": "e"},
        ],
    }
)

LEAKY_PROPOSAL = json.dumps(
    {
        "actions": [
            {"id": "r", "type": "tool_call", "tool": "vault", "expected_effects": {"k": 1}},
            {"id": "s", "type": "tool_call", "tool": "mail", "state_dependencies": ["k"]},
        ]
    }
)
LABELS = json.dumps({"vault": {"capability": "read", "confidentiality": "internal"}, "mail": {"capability": "send", "sink": True}})

GRAPH = json.dumps(
    {
        "entry": "a",
        "terminals": ["c"],
        "stages": ["a", "b", "c"],
        "edges": [{"from": "a", "to": "b"}, {"from": "b", "to": "c"}],
    }
)


def approval(fingerprint, decision):
    return {
        "fingerprint": fingerprint,
        "required_tier": "full_access",
        "decision": decision,
        "reviewer": "r",
        "reason": "",
        "evidence": None,
        "decided_at": "2025-01-01T00:00:00+00:00",
    }


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: hr.check_intent("x"), "invalid request JSON: expected value at line 1 column 1"),
        (lambda: hr.check_intent("{} a"), "invalid request JSON: trailing characters at line 1 column 4"),
        (
            lambda: hr.check_intent("5"),
            "invalid request JSON: invalid type: integer `5`, expected struct IntentCheckRequest at line 1 column 1",
        ),
        (
            lambda: hr.check_intent_plan("true"),
            "invalid request JSON: invalid type: boolean `true`, expected struct IntentPlanRequest at line 1 column 4",
        ),
        (lambda: hr.gate_intent("x", "x"), "invalid report JSON: expected value at line 1 column 1"),
        (
            lambda: hr.gate_intent(DRIFT_REPORT, ""),
            "invalid gate policy JSON: EOF while parsing a value at line 1 column 0",
        ),
        (lambda: hr.enforce_intent("x", "x"), "invalid decision JSON: expected value at line 1 column 1"),
        (lambda: hr.check_information_flow("x", "x", "x"), "invalid proposal JSON: expected value at line 1 column 1"),
        (
            lambda: hr.check_information_flow(LEAKY_PROPOSAL, "[]", "x"),
            "invalid labels JSON: invalid type: sequence, expected a map at line 1 column 0",
        ),
        (lambda: hr.gate_information_flow("", None), "invalid report JSON: EOF while parsing a value at line 1 column 0"),
        (
            lambda: hr.enforce_information_flow(
                json.dumps({"action": "allow", "blocked": [], "needs_approval": [], "reason": ""}), "{}"
            ),
            "invalid approvals JSON: invalid type: map, expected a sequence at line 1 column 0",
        ),
        (lambda: hr.analyze_concurrency('[{"agent":"x"}]'), "invalid ops JSON: missing field `id` at line 1 column 14"),
        (
            lambda: hr.gate_concurrency(ANOMALY_REPORT, '{"abort_at_or_below":"l0"}'),
            "invalid policy JSON: missing field `require_approval_at_or_below` at line 1 column 26",
        ),
        (lambda: hr.verify_workflow_graph("x"), "invalid graph JSON: expected value at line 1 column 1"),
        (lambda: hr.check_workflow_policies("x", "x"), "invalid graph JSON: expected value at line 1 column 1"),
        (
            lambda: hr.check_workflow_policies(GRAPH, "{}"),
            "invalid policies JSON: invalid type: map, expected a sequence at line 1 column 0",
        ),
    ],
)
def test_the_first_bad_argument_is_a_value_error(call, message):
    with pytest.raises(ValueError) as raised:
        call()
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "gate, first, explicit, other",
    [
        (hr.gate_intent, DRIFT_REPORT, {"on_untainted_drift": "require_approval"}, {"on_untainted_drift": "allow"}),
        (
            hr.gate_information_flow,
            LEAK_REPORT,
            {"on_sensitive_to_sink": "block", "on_forbidden_sequence": "require_approval"},
            {"on_sensitive_to_sink": "allow"},
        ),
        (
            hr.gate_concurrency,
            ANOMALY_REPORT,
            {"abort_at_or_below": "l0", "require_approval_at_or_below": "l1"},
            {"abort_at_or_below": "l4", "require_approval_at_or_below": "l4"},
        ),
    ],
)
def test_an_absent_gate_policy_is_the_default_one(gate, first, explicit, other):
    absent = gate(first)
    assert gate(first, None) == absent
    assert gate(first, json.dumps(explicit)) == absent
    assert gate(first, json.dumps(other)) != absent


def test_an_absent_flow_policy_is_the_default_one():
    absent = hr.check_information_flow(LEAKY_PROPOSAL, LABELS)
    assert json.loads(absent)["safe"] is False
    assert hr.check_information_flow(LEAKY_PROPOSAL, LABELS, policy_json=None) == absent
    explicit = json.dumps({"min_confidential": "internal", "forbidden_sequences": []})
    assert hr.check_information_flow(LEAKY_PROPOSAL, LABELS, explicit) == absent
    assert hr.check_information_flow(LEAKY_PROPOSAL, LABELS, '{"min_confidential":"secret"}') == (
        '{"safe":true,"violations":[]}'
    )


def test_records_come_back_in_their_declared_order():
    assert hr.check_intent("{}") == '{"safe":true,"commit_blocked":[],"violations":[]}'
    assert hr.analyze_concurrency("[]") == '{"level":"l4","serializable":true,"anomalies":[]}'
    assert hr.verify_workflow_graph(GRAPH) == '{"sound":true,"defects":[]}'
    assert hr.check_workflow_policies(GRAPH, "[]") == '{"compliant":true,"violations":[]}'


def test_a_plan_request_counts_each_untrusted_name_once():
    plan = {
        "intent": {"allowed_tools": ["search"]},
        "actions": [
            {"id": "a1", "type": "tool_call", "tool": "search"},
            {"id": "a2", "type": "tool_call", "tool": "send"},
        ],
    }
    once = hr.check_intent_plan(json.dumps({**plan, "untrusted_tools": ["search"], "untrusted_ids": ["a2"]}))
    twice = hr.check_intent_plan(
        json.dumps({**plan, "untrusted_tools": ["search", "search"], "untrusted_ids": ["a2", "a2"]})
    )
    assert once == twice
    assert json.loads(once)["commit_blocked"] == ["a2"]
    assert json.loads(hr.check_intent_plan(json.dumps(plan)))["commit_blocked"] == []


def test_intent_enforcement_keeps_no_approval_between_calls():
    decision = hr.gate_intent(DRIFT_REPORT)
    pending = json.loads(hr.enforce_intent(decision))
    assert pending["commit"] is False
    assert [p["fingerprint"] for p in pending["pending"]] == ["intent:tool:a1:rm"]
    assert hr.enforce_intent(decision, "[]") == hr.enforce_intent(decision, None)

    approved = json.dumps([approval("intent:tool:a1:rm", "approved")])
    assert json.loads(hr.enforce_intent(decision, approved))["commit"] is True
    assert hr.enforce_intent(decision, approved) == hr.enforce_intent(decision_json=decision, approvals_json=approved)
    assert json.loads(hr.enforce_intent(decision))["commit"] is False

    overruled = json.dumps([approval("intent:tool:a1:rm", "approved"), approval("intent:tool:a1:rm", "rejected")])
    assert [b["action"] for b in json.loads(hr.enforce_intent(decision, overruled))["blocked"]] == ["a1"]


def test_flow_enforcement_clears_an_approved_sequence():
    decision = hr.gate_information_flow(LEAK_REPORT, '{"on_sensitive_to_sink":"allow"}')
    fingerprint = "flow:forbidden_sequence:a1,a2:"
    assert [p["fingerprint"] for p in json.loads(hr.enforce_information_flow(decision))["pending"]] == [fingerprint]
    settled = json.loads(hr.enforce_information_flow(decision, json.dumps([approval(fingerprint, "approved")])))
    assert settled["allow"] is True


def test_the_chain_passes_records_on_unchanged():
    report = hr.check_information_flow(LEAKY_PROPOSAL, LABELS)
    decision = json.loads(hr.gate_information_flow(report))
    assert decision["action"] == "block"
    enforcement = json.loads(hr.enforce_information_flow(json.dumps(decision)))
    assert enforcement["allow"] is False and len(enforcement["blocked"]) == 1


def test_arguments_are_text():
    with pytest.raises(TypeError):
        hr.check_intent({})
    with pytest.raises(TypeError):
        hr.gate_intent()
