"""Permission tiers, the approval ledger file and the skill trust gate."""

import json

import pytest

import halyn_runtime as hr

DELETE = {"id": "a1", "type": "tool_call", "tool": "deleteFile", "parameters": {"path": "/tmp/x"}}
READ = {"id": "a2", "type": "state_read"}
DELETE_FINGERPRINT = 'tool_call|deleteFile|{"path":"/tmp/x"}'


def proposal(*actions):
    return json.dumps({"id": "p", "actions": list(actions)})


def decisions(rows_json):
    return [row["decision"] for row in json.loads(rows_json)]


def test_classification_rows():
    rows = json.loads(hr.permission_classify(proposal(DELETE, READ)))
    assert [row["required_tier"] for row in rows] == ["full_access", "read_only"]
    assert [row["reversibility"] for row in rows] == ["irreversible", "reversible"]
    assert list(rows[0]) == ["action_id", "missing_compensation", "required_tier", "reversibility", "tool"]
    assert hr.permission_classify('{"actions":[]}') == "[]"


def test_a_missing_ledger_reads_as_empty_and_is_not_created(tmp_path):
    ledger = tmp_path / "ledger.jsonl"
    with_path = hr.permission_evaluate(proposal(DELETE, READ), "sandbox_edit", str(ledger))
    assert with_path == hr.permission_evaluate(proposal(DELETE, READ), "sandbox_edit")
    assert not ledger.exists()
    rows = json.loads(with_path)
    assert [row["decision"] for row in rows] == ["needs_approval", "allow"]
    for row in rows:
        assert "fingerprint" in row and "reversibility" in row


def test_a_later_rejection_overrides_an_approval_and_junk_lines_are_skipped(tmp_path):
    ledger = str(tmp_path / "ledger.jsonl")
    approved = json.loads(hr.permission_record_decision(json.dumps(DELETE), True, "alice", "ok", ledger))
    assert approved["decision"] == "approved" and approved["evidence"] is None
    assert list(approved) == [
        "fingerprint",
        "required_tier",
        "decision",
        "reviewer",
        "reason",
        "evidence",
        "decided_at",
    ]
    assert decisions(hr.permission_evaluate(proposal(DELETE), "read", ledger)) == ["allow"]

    with open(ledger, "a") as f:
        f.write("not json\n{}\n")
    hr.permission_record_decision(json.dumps(DELETE), False, "bob", "no", ledger, evidence="log")
    lines = open(ledger).read().splitlines()
    assert len(lines) == 4
    assert json.loads(lines[-1])["evidence"] == "log"
    assert decisions(hr.permission_evaluate(proposal(DELETE), "full", ledger)) == ["deny"]


def test_recording_for_a_fingerprint_stores_the_full_tier_name(tmp_path):
    ledger = str(tmp_path / "ledger.jsonl")
    stored = json.loads(
        hr.permission_record_for_fingerprint("intent:tool:a1:rm", "edit", True, "r", "fine", ledger, evidence=None)
    )
    assert stored["fingerprint"] == "intent:tool:a1:rm"
    assert stored["required_tier"] == "sandbox_edit"
    assert stored["evidence"] is None


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda p: hr.permission_classify("x"), "invalid proposal JSON: expected value at line 1 column 1"),
        (lambda p: hr.permission_evaluate("x", "Edit"), "invalid proposal JSON: expected value at line 1 column 1"),
        (
            lambda p: hr.permission_evaluate(proposal(), "Edit"),
            "invalid tier 'Edit' (expected read_only|sandbox_edit|full_access)",
        ),
        (
            lambda p: hr.permission_evaluate(proposal(), "read", str(p)),
            "could not open ledger '{p}': Is a directory (os error 21)",
        ),
        (
            lambda p: hr.permission_record_for_fingerprint("f", "root", True, "r", "x", str(p)),
            "invalid tier 'root' (expected read_only|sandbox_edit|full_access)",
        ),
        (
            lambda p: hr.permission_record_decision("[", True, "r", "x", str(p)),
            "invalid action JSON: EOF while parsing a list at line 1 column 1",
        ),
        (
            lambda p: hr.permission_record_decision(json.dumps(DELETE), True, "r", "x", str(p / "missing" / "l.jsonl")),
            "failed to persist approval decision: No such file or directory (os error 2)",
        ),
        (
            lambda p: hr.gate_skill_deployment("nope", "root"),
            "invalid provenance JSON: expected ident at line 1 column 2",
        ),
        (
            lambda p: hr.gate_skill_deployment("{}", "root"),
            "invalid requested_tier 'root' (expected read_only|sandbox_edit|full_access)",
        ),
    ],
)
def test_failures_are_value_errors_in_their_order(tmp_path, call, message):
    with pytest.raises(ValueError) as raised:
        call(tmp_path)
    assert str(raised.value) == message.format(p=tmp_path)
    assert not (tmp_path / "missing").exists()


def test_a_dangling_link_at_the_ledger_path_is_named(tmp_path):
    ledger = tmp_path / "l.jsonl"
    ledger.symlink_to(tmp_path / "gone" / "l.jsonl")
    with pytest.raises(ValueError) as raised:
        hr.permission_record_decision(json.dumps(DELETE), True, "r", "x", str(ledger))
    assert str(raised.value) == (
        f"failed to persist approval decision: ledger '{ledger}' is a symbolic link whose target does not exist"
    )


def test_approve_is_a_flag(tmp_path):
    with pytest.raises(TypeError) as raised:
        hr.permission_record_decision(json.dumps(DELETE), 1, "r", "x", str(tmp_path / "l.jsonl"))
    assert "approve" in str(raised.value)
    assert not (tmp_path / "l.jsonl").exists()


def test_skill_deployment_decision():
    assert hr.gate_skill_deployment('{"scanned":true}', "full") == (
        '{"trust":"community","ceiling":"read_only","granted":"read_only","outcome":"downgrade",'
        '"reason":"skill is Community: requested full_access exceeds the read_only ceiling — downgraded to read_only"}'
    )
