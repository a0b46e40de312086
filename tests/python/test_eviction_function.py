"""Context eviction planning as Python sees it."""

import json

import pytest

import halyn_runtime as hr

PROBE = json.dumps(
    [
        {"id": "c", "kind": "constraint", "tokens": 50},
        {"id": "o", "kind": "observation", "tokens": 30, "persisted": True},
        {"id": "r", "kind": "agent_reasoning", "tokens": 30},
        {"id": "u", "kind": "user_turn", "tokens": 30},
    ]
)
PLAN = '{"evicted":["o","r"],"retained_tokens":80,"pinned_tokens":50,"within_budget":true}'


@pytest.mark.parametrize(
    "call, outcome",
    [
        (lambda: hr.plan_context_eviction(PROBE, 80), PLAN),
        (
            lambda: hr.plan_context_eviction("x", 80),
            ValueError("invalid episodes JSON: expected value at line 1 column 1"),
        ),
        (lambda: hr.plan_context_eviction(PROBE, -1), OverflowError),
        (lambda: hr.plan_context_eviction(PROBE, 1.5), TypeError),
        (lambda: hr.plan_context_eviction(PROBE), TypeError),
        (lambda: hr.plan_context_eviction.__text_signature__, "(episodes_json, budget)"),
        (lambda: hr.plan_context_eviction.__doc__, None),
    ],
)
def test_plan_context_eviction(call, outcome):
    if outcome is None:
        assert call() is None
    elif isinstance(outcome, str):
        result = call()
        assert type(result) is str
        assert result == outcome
    elif isinstance(outcome, BaseException):
        with pytest.raises(type(outcome)) as raised:
            call()
        assert type(raised.value) is type(outcome)
        assert str(raised.value) == str(outcome)
    else:
        with pytest.raises(outcome):
            call()
