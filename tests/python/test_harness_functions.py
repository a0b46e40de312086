"""Tool-claim grounding, harness metrics and intervention diagnosis."""

import json

import pytest

import halyn_runtime as hr

COUNT_CLAIM = json.dumps([{"kind": "count", "tool": "search", "count": 3, "text": "found 3"}])


def rejected(action_id):
    event = {"kind": "action_rejected", "action_id": action_id, "data": {}, "timestamp": "2025-03-01T09:30:05Z"}
    return json.dumps(event) + "\n"


def test_receipts_cover_the_window_unless_told_otherwise():
    complete = json.loads(hr.verify_tool_receipts(COUNT_CLAIM, "[]"))
    assert complete["grounded"] is False
    assert [h["kind"] for h in complete["hallucinations"]] == ["fabricated_tool_reference"]
    assert hr.verify_tool_receipts(COUNT_CLAIM, "[]", True) == hr.verify_tool_receipts(COUNT_CLAIM, "[]")

    partial = json.loads(hr.verify_tool_receipts(COUNT_CLAIM, "[]", window_complete=False))
    assert partial["grounded"] is True and partial["hallucinations"] == []
    assert [u["tool"] for u in partial["ungroundable"]] == ["search"]

    receipts = json.dumps([{"tool": "search", "result_count": 3}])
    assert hr.verify_tool_receipts(COUNT_CLAIM, receipts) == '{"grounded":true,"hallucinations":[]}'


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: hr.verify_tool_receipts("x", "x"), ValueError, "invalid claims JSON: expected value at line 1 column 1"),
        (
            lambda: hr.verify_tool_receipts("[]", "{}"),
            ValueError,
            "invalid receipts JSON: invalid type: map, expected a sequence at line 1 column 0",
        ),
        (lambda: hr.verify_tool_receipts("[]", "[]", window_complete=None), TypeError, "window_complete"),
        (lambda: hr.verify_tool_receipts("[]", "[]", 1), TypeError, "window_complete"),
        (lambda: hr.diagnose_harness_interventions("", -1), OverflowError, None),
        (lambda: hr.diagnose_harness_interventions("", 1.0), TypeError, "min_occurrences"),
    ],
)
def test_argument_failures(call, error, message):
    with pytest.raises(error) as raised:
        call()
    if message is not None:
        assert message in str(raised.value)


def test_event_text_never_fails():
    assert json.loads(hr.harness_metrics(""))["parse_errors"] == 0
    assert json.loads(hr.harness_metrics('not an event\n\n{"kind":3}\n'))["parse_errors"] == 2
    assert hr.diagnose_harness_interventions("junk\n", 1) == '{"interventions":[],"parse_errors":1}'


def test_a_threshold_of_zero_counts_as_one():
    events = rejected("a1")
    once = hr.diagnose_harness_interventions(events, 1)
    assert [i["target"] for i in json.loads(once)["interventions"]] == ["a1"]
    assert hr.diagnose_harness_interventions(events, 0) == once
    assert hr.diagnose_harness_interventions(events, min_occurrences=2) == '{"interventions":[],"parse_errors":0}'
    assert json.loads(hr.diagnose_harness_interventions(events * 2, 2))["interventions"][0]["evidence_count"] == 2
