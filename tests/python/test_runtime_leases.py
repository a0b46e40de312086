"""The execution-lease and supervision methods of HalynRuntime: each sends its
request text unchanged; intents reach Python only through a notification
handler, and nothing is subscribed again after a reconnect."""

import json
import threading

import pytest

from method_rows import NOTHING, Raises, Row, row_id, run_row
from runtime_support import clean_handlers, make_runtime, runtime, sent  # noqa: F401

LEASE_METHODS = [
    ("lease_acquire", "lease.acquire"), ("lease_renew", "lease.renew"), ("lease_release", "lease.release"),
    ("lease_status", "lease.status"), ("supervision_subscribe", "supervision.subscribe"),
    ("supervision_unsubscribe", "supervision.unsubscribe"), ("supervision_pending", "supervision.pending"),
    ("supervision_decide", "supervision.decide"),
]

ROWS = [
    Row("acquire with an empty text", "lease_acquire", ("",), daemon_method="lease.acquire", sent=NOTHING,
        outcome=Raises(RuntimeError, "invalid lease.acquire request: EOF while parsing a value at line 1 column 0")),
    Row("pending with an empty text", "supervision_pending", ("",), daemon_method="supervision.pending",
        sent=NOTHING, outcome=Raises(RuntimeError, prefix="invalid supervision.pending request: ")),
    Row("pending with {}", "supervision_pending", ("{}",), daemon_method="supervision.pending",
        reply={"result": []}, sent="{}", outcome="[]"),
    Row("status without a lease", "lease_status", ("{}",), daemon_method="lease.status", reply={"result": None},
        sent="{}", outcome="null"),
    Row("lease refused", "lease_renew", ('{"agent_id":"a"}',), daemon_method="lease.renew",
        reply={"error": {"code": -32010, "message": "not the holder"}}, sent='{"agent_id":"a"}',
        outcome=Raises(RuntimeError, "-32010 not the holder")),
] + [
    Row(f"{name} sends {method}", name, ('{"b":[1],"a":{}}',), daemon_method=method, reply={"echo": True},
        sent='{"a":{},"b":[1]}', outcome='{"a":{},"b":[1]}')
    for name, method in LEASE_METHODS
]


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_lease_and_supervision_methods(row, make_runtime, test_daemon, monkeypatch):
    run_row(row, make_runtime, test_daemon, monkeypatch)


def test_a_notification_handler_decides_a_pushed_intent(runtime, test_daemon):
    test_daemon.script({"supervision.subscribe": {"result": {"ok": True}},
                        "supervision.decide": {"result": {"decided": True}}})
    answered = threading.Event()
    outcome = []

    def supervisor(params_json):
        intent = json.loads(params_json)
        decision = {"intent_id": intent["intent_id"], "decision": {"kind": "deny", "reason": "test"}}
        outcome.append(runtime.supervision_decide(json.dumps(decision)))
        answered.set()

    runtime.register_daemon_notification_handler("supervision.intent", supervisor)
    assert runtime.supervision_subscribe('{"filter":{"tools":["fs.write"]}}') == '{"ok":true}'
    test_daemon.notify("supervision.intent", {"intent_id": "i-7", "tool": "fs.write"})
    assert answered.wait(timeout=30)
    assert outcome == ['{"decided":true}']
    assert sent(test_daemon, "supervision.decide") == [{"intent_id": "i-7", "decision": {"kind": "deny",
                                                                                          "reason": "test"}}]


def test_after_close_nothing_is_subscribed_again(runtime, test_daemon):
    test_daemon.script({"supervision.subscribe": {"result": {"ok": True}}, "lease.status": {"result": None}})
    runtime.supervision_subscribe("{}")
    runtime.close()
    assert runtime.lease_status('{"agent_id":"a"}') == "null"
    connections = [c["conn"] for c in test_daemon.connections(min_count=2)]
    assert len(connections) == 2
    assert len(sent(test_daemon, "supervision.subscribe", conn=connections[0])) == 1
    assert sent(test_daemon, "lease.status", conn=connections[1]) == [{"agent_id": "a"}]
    assert sent(test_daemon, "supervision.subscribe", conn=connections[1]) == []
