"""The proposal methods of HalynRuntime that verify a proposal or build a
workflow, and host-tool requests served while a submitted proposal runs."""

import threading

import pytest

import halyn_runtime
from method_rows import NOTHING, Raises, Row, row_id, run_row
from runtime_support import InThread, clean_handlers, connected, make_runtime, on_the_wire, runtime  # noqa: F401


def verify(name, *args, outcome, sent=NOTHING, reply=None):
    return Row(name, "verify_proposal", args, daemon_method="verify", reply=reply, sent=sent, outcome=outcome)


def build(name, *args, outcome, sent=NOTHING, reply=None):
    return Row(name, "build_workflow", args, daemon_method="builder.build", reply=reply, sent=sent, outcome=outcome)


ROWS = [
    verify("malformed proposal", "x", outcome=Raises(ValueError, prefix="invalid proposal JSON: ")),
    verify("empty proposal", "", outcome=Raises(ValueError, "invalid proposal JSON: EOF while parsing a value at "
                                                            "line 1 column 0")),
    verify("wrapped proposal", '{"actions":[]}', reply={"echo": True}, sent='{"proposal":{"actions":[]}}',
           outcome='{"proposal":{"actions":[]}}'),
    verify("any JSON value", " [1, null] ", reply={"result": {"valid": False, "issues": []}},
           sent='{"proposal":[1,null]}', outcome='{"issues":[],"valid":false}'),
    verify("daemon error", "{}", reply={"error": {"code": -32602, "message": "bad"}}, sent='{"proposal":{}}',
           outcome=Raises(RuntimeError, "-32602 bad")),
    verify("not a str", None, outcome=Raises(TypeError, prefix="argument 'proposal_json': ")),
    build("malformed request", "x",
          outcome=Raises(RuntimeError, "invalid builder.build request JSON: expected value at line 1 column 1")),
    build("blank request", " ",
          outcome=Raises(RuntimeError, "invalid builder.build request JSON: EOF while parsing a value at line 1 "
                                       "column 1")),
    build("request sent unchanged", '{"goal":"g","max_attempts":2}', reply={"result": {"valid": True, "attempts": 1}},
          sent='{"goal":"g","max_attempts":2}', outcome='{"attempts":1,"valid":true}'),
    build("daemon error", "{}", reply={"error": {"code": -32000, "message": "no catalog"}}, sent="{}",
          outcome=Raises(RuntimeError, "-32000 no catalog")),
]


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_proposal_methods(row, make_runtime, test_daemon, monkeypatch):
    run_row(row, make_runtime, test_daemon, monkeypatch)


def test_tool_requests_pushed_while_a_submit_waits_are_answered_in_order(connected, test_daemon):
    seen = []
    halyn_runtime.register_tool_handler(lambda call: seen.append(call) or f'{{"n":{len(seen)}}}')
    # The submission is answered only once the test has pushed both requests
    # and had their answers, so the order is the test's, whatever the load.
    test_daemon.script({"proposal.submit": {"hang": True}})
    held = InThread(lambda: connected.submit_proposal('{"actions":[]}'))
    submit_id = on_the_wire(test_daemon, "proposal.submit")

    first = test_daemon.push_request("tools.execute", {"tool": "a", "request_id": "r1"}, id="t1")
    second = test_daemon.push_request("tools.execute", {"tool": "b", "request_id": "r2"}, id="t2")
    assert (first.get("result"), second.get("result")) == ({"n": 1}, {"n": 2})
    assert [call.split('"tool":')[1] for call in seen] == ['"a"}', '"b"}']
    assert held.pending()

    test_daemon.send_raw(frame={"jsonrpc": "2.0", "id": submit_id, "result": {"proposal_id": "p"}})
    held.join()
    assert held.error is None and held.value == '{"proposal_id":"p"}'
