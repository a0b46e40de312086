"""The agent-messaging and run-trace methods of HalynRuntime."""

import pytest

from method_rows import NOTHING, Raises, Row, row_id, run_row
from runtime_support import clean_handlers, make_runtime, runtime  # noqa: F401

METHODS = [
    ("agents_peers", "agents.peers"), ("agents_message", "agents.message"),
    ("agents_message_pending", "agents.message.pending"), ("agents_message_approve", "agents.message.approve"),
    ("runs_start", "runs.start"), ("runs_complete", "runs.complete"),
    ("runs_record_model_turn", "runs.record_model_turn"),
]
BLANK_TOLERANT = [("agents_peers", "agents.peers"), ("agents_message_pending", "agents.message.pending")]
BLANKS = {"empty": "", "spaces and a newline": " \n", "unicode spaces": "\u00a0\u3000"}


ROWS = [
    Row(f"{name} with a {label} text", name, (text,), daemon_method=method, reply={"echo": True}, sent="{}",
        outcome="{}")
    for name, method in BLANK_TOLERANT for label, text in BLANKS.items()
] + [
    Row("peers with a malformed text", "agents_peers", ("[",), daemon_method="agents.peers", sent=NOTHING,
        outcome=Raises(RuntimeError, prefix="invalid agents.peers request: ")),
    Row("peers parsed untrimmed", "agents_peers", (" {} x",), daemon_method="agents.peers", sent=NOTHING,
        outcome=Raises(RuntimeError, "invalid agents.peers request: trailing characters at line 1 column 5")),
    Row("peers with text around white space", "agents_peers", ('\n{"kind":"a"}\n',), daemon_method="agents.peers",
        reply={"echo": True}, sent='{"kind":"a"}', outcome='{"kind":"a"}'),
    Row("message with an empty text", "agents_message", ("",), daemon_method="agents.message", sent=NOTHING,
        outcome=Raises(RuntimeError, prefix="invalid agents.message request: ")),
    Row("approve with a blank text", "agents_message_approve", (" ",), daemon_method="agents.message.approve",
        sent=NOTHING, outcome=Raises(RuntimeError, prefix="invalid agents.message.approve request: ")),
    Row("message keeps from", "agents_message", ('{"to":"b","body":"x","from":"z"}',),
        daemon_method="agents.message", reply={"result": {"delivered": True}},
        sent='{"body":"x","from":"z","to":"b"}', outcome='{"delivered":true}'),
    Row("pending refused", "agents_message_pending", ("",), daemon_method="agents.message.pending",
        reply={"error": {"code": -32003, "message": "host only"}}, sent="{}",
        outcome=Raises(RuntimeError, "-32003 host only")),
    Row("start with an empty text", "runs_start", ("",), daemon_method="runs.start", sent=NOTHING,
        outcome=Raises(RuntimeError, "invalid runs.start params JSON: EOF while parsing a value at line 1 column 0")),
    Row("complete with a malformed text", "runs_complete", ("{",), daemon_method="runs.complete", sent=NOTHING,
        outcome=Raises(RuntimeError, prefix="invalid runs.complete params JSON: ")),
    Row("start by keyword", "runs_start", kwargs={"params_json": '{"intent":"i"}'}, daemon_method="runs.start",
        reply={"result": {"run_id": "r", "agent_id": "a"}}, sent='{"intent":"i"}',
        outcome='{"agent_id":"a","run_id":"r"}'),
] + [
    Row(f"{name} sends {method}", name, ('{"k":[true]}',), daemon_method=method, reply={"echo": True},
        sent='{"k":[true]}', outcome='{"k":[true]}')
    for name, method in METHODS
]


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_agent_and_run_methods(row, make_runtime, test_daemon, monkeypatch):
    run_row(row, make_runtime, test_daemon, monkeypatch)
